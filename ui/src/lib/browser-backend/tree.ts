// Tree entries and search over a browser book's files.
import type { DocumentSearchResult } from '../common/records';
import { bodyStart, readFrontMatter } from '../editor/frontMatter';
import type { TreeEntry } from '../manuscript/tree';
import {
  bodyWordCount,
  fileName,
  fileNumber,
  fileTitle,
  isBeatSheetPath,
  isMarkdownFile,
  manuscriptOrder,
  naturalCompare,
  titleFromPath
} from './files';

const CODEX_SECTIONS: Record<string, string> = {
  Characters: 'characters',
  Locations: 'locations',
  Organizations: 'organizations',
  Items: 'items',
  Concepts: 'concepts',
  Events: 'events',
  Style: 'style'
};

/** The folders a section's files live in. */
export function sectionFolders(section: string): string[] {
  if (section === 'Manuscript') return ['manuscript'];
  if (section === 'Notes') return ['notes'];
  if (section === 'Exports') return ['.folionest/exports'];
  const folder = CODEX_SECTIONS[section];
  return folder ? [`codex/${folder}`, folder] : [];
}

/** "Characters" is "character", "Style" is "style". */
export function singularOf(section: string): string {
  return section.toLowerCase().replace(/s$/, '');
}

function kindByName(path: string): string {
  const name = fileName(path).toLowerCase();
  if (/^act-\d/.test(name)) return 'act';
  if (/^chapter-\d/.test(name)) return 'chapter';
  if (/^section-\d/.test(name)) return 'section';
  if (/^copyright(?![a-z0-9])/.test(name)) return 'copyright_page';
  return 'note';
}

function entryKind(section: string, path: string, fm: Record<string, string>): string {
  if (section === 'Manuscript') {
    if (isBeatSheetPath(path)) return 'beat_sheet';
    return fm.unit_type?.trim() || kindByName(path);
  }
  if (section === 'Notes') return 'note';
  return fm.type?.trim() || singularOf(section);
}

const depthOf = (path: string) => path.split('/').length - 1;

export function listEntries(files: Record<string, string>, section: string): TreeEntry[] {
  const folders = sectionFolders(section);
  const manuscript = section === 'Manuscript';
  const entries = new Map<string, TreeEntry>();
  const folderRows = new Set<string>();
  for (const [path, text] of Object.entries(files)) {
    if (!isMarkdownFile(path) || path === 'book.md') continue;
    const root = folders.find((f) => path.startsWith(`${f}/`));
    if (!root) continue;
    if (manuscript && isBeatSheetPath(path)) continue;
    const fm = readFrontMatter(text);
    entries.set(path, {
      title: fileTitle(path, text, fm),
      relativePath: path,
      kind: entryKind(section, path, fm),
      depth: depthOf(path),
      isDocument: true,
      orderIndex: manuscript ? manuscriptOrder(path, fm) : fileNumber(path),
      wordCount: manuscript ? bodyWordCount(text) : null,
      shortDescription: fm.short_description ?? null,
      image: null
    });
    if (manuscript) {
      const parts = path.split('/');
      for (let i = root.split('/').length + 1; i < parts.length; i++) folderRows.add(parts.slice(0, i).join('/'));
    }
  }
  for (const folder of folderRows) {
    // A folder beside its own document ("act-1" and "act-1.md") is that document's row.
    if (entries.has(folder) || files[`${folder}.md`] !== undefined) continue;
    const index = files[`${folder}/index.md`] ?? files[`${folder}/prose.md`];
    const indexPath = files[`${folder}/index.md`] !== undefined ? `${folder}/index.md` : `${folder}/prose.md`;
    entries.set(folder, {
      title: index !== undefined ? fileTitle(indexPath, index) : titleFromPath(folder),
      relativePath: folder,
      kind: kindByName(folder),
      depth: depthOf(folder),
      isDocument: false,
      orderIndex: fileNumber(folder),
      wordCount: null,
      shortDescription: null,
      image: null
    });
  }
  // A folder's head file ("act-2.md") stands where its folder does, before what the folder holds.
  const stem = (path: string) => path.replace(/\.(md|mdx|markdown|mdown)$/i, '');
  return [...entries.values()].sort(
    (a, b) => naturalCompare(stem(a.relativePath), stem(b.relativePath)) || naturalCompare(a.relativePath, b.relativePath)
  );
}

export const DEFAULT_SEARCH_LIMIT = 100;
const SNIPPET_WORDS = 50;

export function searchLimit(limit: unknown): number {
  const n = typeof limit === 'number' && Number.isFinite(limit) ? Math.floor(limit) : DEFAULT_SEARCH_LIMIT;
  return Math.min(DEFAULT_SEARCH_LIMIT, Math.max(1, n));
}

/** Where the lower-cased `needle` first occurs in `text` without regard to case, in `text`'s own offsets. */
export function findFolded(text: string, needle: string): [number, number] | null {
  const lower = text.toLowerCase();
  if (lower.length === text.length) {
    const at = lower.indexOf(needle);
    return at < 0 ? null : [at, at + needle.length];
  }
  // A few letters grow when lower-cased: map each folded unit back to the text.
  const origin: number[] = [];
  let folded = '';
  for (let i = 0; i < text.length; ) {
    const cp = text.codePointAt(i)!;
    const width = cp > 0xffff ? 2 : 1;
    const piece = String.fromCodePoint(cp).toLowerCase();
    for (let k = 0; k < piece.length; k++) origin.push(i);
    folded += piece;
    i += width;
  }
  origin.push(text.length);
  const at = folded.indexOf(needle);
  if (at < 0) return null;
  const endUnit = at + needle.length;
  let end = origin[endUnit];
  // A match that ends inside a grown letter takes the whole letter.
  if (endUnit > 0 && origin[endUnit - 1] === end) end = origin[endUnit - 1] + 1;
  return [origin[at], end];
}

function lastWords(text: string, count: number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  return words.slice(Math.max(0, words.length - count));
}

function firstWords(text: string, count: number): string[] {
  const out: string[] = [];
  for (const word of text.split(/\s+/)) {
    if (!word) continue;
    out.push(word);
    if (out.length === count) break;
  }
  return out;
}

/** The searched files: manuscript files that are not beat sheets, in book order (unordered last), then by path. */
export function searchedFiles(files: Record<string, string>): { path: string; text: string }[] {
  const list: { path: string; text: string; order: number | null }[] = [];
  for (const [path, text] of Object.entries(files)) {
    if (!path.startsWith('manuscript/') || !isMarkdownFile(path) || isBeatSheetPath(path)) continue;
    list.push({ path, text, order: manuscriptOrder(path, readFrontMatter(text)) });
  }
  list.sort((a, b) => {
    if (a.order !== b.order) {
      if (a.order === null) return 1;
      if (b.order === null) return -1;
      return a.order - b.order;
    }
    return naturalCompare(a.path, b.path);
  });
  return list;
}

export function searchFiles(projectPath: string, files: Record<string, string>, query: string, limit: unknown): DocumentSearchResult[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [];
  const max = searchLimit(limit);
  const results: DocumentSearchResult[] = [];
  for (const { path, text } of searchedFiles(files)) {
    // The writer's text only: a hit in the front matter could not be shown in the editor.
    const start = bodyStart(text);
    const match = findFolded(text.slice(start), needle);
    if (!match) continue;
    const [matchStart, matchEnd] = [match[0] + start, match[1] + start];
    const before = lastWords(text.slice(start, matchStart), SNIPPET_WORDS).join(' ');
    const matched = text.slice(matchStart, matchEnd);
    const after = firstWords(text.slice(matchEnd), SNIPPET_WORDS).join(' ');
    const snippetMatchStart = before ? before.length + 1 : 0;
    const snippet = [before, matched, after].filter(Boolean).join(' ');
    results.push({
      projectPath,
      relativePath: path,
      title: fileTitle(path, text),
      matchStart,
      matchEnd,
      snippet,
      snippetMatchStart,
      snippetMatchEnd: snippetMatchStart + matched.length
    });
    if (results.length >= max) break;
  }
  return results;
}
