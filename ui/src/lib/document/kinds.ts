// What an open document is, from its path and front matter, and the chapter tools' text rules.
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';

const fileName = (path: string) => path.split('/').pop() ?? path;

export function isManuscriptDocument(path: string): boolean {
  return /^(manuscript|books|scenes)\//.test(path);
}
export function isBeatSheet(path: string): boolean {
  const n = fileName(path).toLowerCase();
  return n === 'beat-sheet.md' || n.endsWith('.beat-sheet.md');
}
export function isChapterNotes(path: string): boolean {
  const n = fileName(path).toLowerCase();
  return isManuscriptDocument(path) && (n === 'notes.md' || n.endsWith('.notes.md'));
}
export function isPdf(path: string): boolean {
  return path.toLowerCase().endsWith('.pdf');
}

function isUnit(path: string, markdown: string, unit: 'chapter' | 'act'): boolean {
  if (!isManuscriptDocument(path) || isBeatSheet(path) || isChapterNotes(path)) return false;
  const fm = readFrontMatter(markdown);
  const declared = (fm.unit_type ?? fm.unitType ?? '').toLowerCase();
  if (declared === unit) return true;
  const parts = path.toLowerCase().split('/');
  const name = parts[parts.length - 1];
  const folder = parts.length > 1 ? parts[parts.length - 2] : '';
  if (name.startsWith(`${unit}-`) && name.endsWith('.md')) return true;
  if (folder.startsWith(`${unit}-`) && (name === 'prose.md' || name === 'index.md')) return true;
  return folder === `${unit}s`;
}
export const isChapter = (path: string, markdown: string) => isUnit(path, markdown, 'chapter');
export const isAct = (path: string, markdown: string) => isUnit(path, markdown, 'act');

/** A document's title without the number the tree puts before a chapter's ("3: The Storm"). */
export function unnumberedTitle(path: string, markdown: string, title: string): string {
  const numbered = isChapter(path, markdown) ? /^\d+: (.+)$/s.exec(title) : null;
  return numbered ? numbered[1] : title;
}

export function isNote(markdown: string): boolean {
  return readFrontMatter(markdown).type === 'note';
}

/** Whether the header offers "Include in book", and whether it is checked. */
export function includeInBook(path: string, markdown: string): { shown: boolean; checked: boolean } {
  const fm = readFrontMatter(markdown);
  // An act prints when one of its units does: a box of its own would do nothing.
  const declared = (fm.unit_type ?? fm.unitType ?? '').toLowerCase();
  if (isAct(path, markdown) || declared === 'part') return { shown: false, checked: false };
  const flag = fm.include_in_manuscript ?? fm.includeInManuscript;
  const shown =
    flag !== undefined ||
    fm.type === 'manuscript_unit' ||
    fm.unit_type !== undefined ||
    fm.unitType !== undefined ||
    (isManuscriptDocument(path) && !isBeatSheet(path) && !isChapterNotes(path));
  return { shown, checked: /^(true|yes|1)$/i.test((flag ?? '').trim()) };
}

export interface Scene {
  title: string;
  slug: string;
  line: number;
  offset: number;
  heading: string;
  order: number;
}

export function sceneSlug(title: string): string {
  const s = title
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/['"‘’“”]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s || 'untitled-scene';
}

// Any line a scene heading can be on starts a match of this: the body is scanned by the regex
// engine instead of being split into lines on every keystroke.
const SCENE_CANDIDATE = /^##\s+scene\s*:/gim;

export function chapterScenes(markdown: string): Scene[] {
  const { body } = splitFrontMatter(markdown);
  const start = markdown.length - body.length;
  const scenes: Scene[] = [];
  const seen = new Map<string, number>();
  let line = 1;
  let counted = 0;
  SCENE_CANDIDATE.lastIndex = 0;
  for (let m = SCENE_CANDIDATE.exec(body); m; m = SCENE_CANDIDATE.exec(body)) {
    const at = m.index;
    // The "m" flag also starts lines after "\r" and the Unicode line separators; lines here end at "\n" only.
    if (at > 0 && body[at - 1] !== '\n') continue;
    for (let nl = body.indexOf('\n', counted); nl >= 0 && nl < at; nl = body.indexOf('\n', nl + 1)) line += 1;
    counted = at;
    const end = body.indexOf('\n', at);
    const raw = end < 0 ? body.slice(at) : body.slice(at, end);
    const text = raw.replace(/\r$/, '');
    const found = /^##\s+scene\s*:(.*)$/i.exec(text);
    if (found) {
      const title = found[1].replace(/[\s#]+$/, '').trim() || 'Untitled scene';
      let slug = sceneSlug(title);
      const n = (seen.get(slug) ?? 0) + 1;
      seen.set(slug, n);
      if (n > 1) slug = `${slug}-${n}`;
      scenes.push({ title, slug, line, offset: start + at, heading: text, order: scenes.length + 1 });
    }
    if (end < 0) break;
    SCENE_CANDIDATE.lastIndex = end;
  }
  return scenes;
}

export const SCENE_MARKER = '## Scene: Untitled scene';

/** The body with a scene marker at `offset`, set apart from its neighbours by one empty line. */
export function insertSceneMarker(body: string, offset: number): { body: string; markerStart: number } {
  const at = Math.max(0, Math.min(offset, body.length));
  const before = body.slice(0, at);
  const after = body.slice(at);
  const lead = before === '' || /\n\s*\n$/.test(before) || /^\s*\n$/.test(before) ? '' : before.endsWith('\n') ? '\n' : '\n\n';
  const trail = after === '' || /^\n\s*\n/.test(after) ? '' : after.startsWith('\n') ? '\n' : '\n\n';
  return { body: before + lead + SCENE_MARKER + trail + after, markerStart: at + lead.length };
}

/** The chapter a beat sheet or chapter notes file belongs to, from its front matter or name. */
export function linkedChapterOf(path: string, markdown: string): string {
  const fm = readFrontMatter(markdown);
  const declared = (fm.for ?? fm.target ?? fm.target_path ?? '').trim();
  if (declared) return declared;
  const slash = path.lastIndexOf('/');
  const dir = slash >= 0 ? path.slice(0, slash + 1) : '';
  const name = path.slice(slash + 1);
  const lower = name.toLowerCase();
  if (lower === 'beat-sheet.md' || lower === 'notes.md') return `${dir}prose.md`;
  if (lower.endsWith('.beat-sheet.md')) return `${dir}${name.slice(0, -'.beat-sheet.md'.length)}.md`;
  if (lower.endsWith('.notes.md')) return `${dir}${name.slice(0, -'.notes.md'.length)}.md`;
  return '';
}
