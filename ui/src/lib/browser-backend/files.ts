// Rules over the files of a book kept in the browser: paths, titles, numbers, order and kinds.
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';

/** A leading "/" gone, "\" as "/", empty and "." segments dropped. */
export function normalizePath(path: string): string {
  return path
    .replace(/\\/g, '/')
    .split('/')
    .filter((part) => part !== '' && part !== '.')
    .join('/');
}

export function hasParentSegment(path: string): boolean {
  return path.split('/').includes('..');
}

export function isMarkdownFile(path: string): boolean {
  return /\.(md|mdx|markdown|mdown)$/i.test(path);
}

export function isBeatSheetPath(path: string): boolean {
  const name = fileName(path).toLowerCase();
  return name === 'beat-sheet.md' || name.endsWith('.beat-sheet.md');
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The folder of a path ("" at the top). */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

/** The back end's natural path order, one rule for every list. */
import { compareNaturally } from '../common/naturalOrder';
export const naturalCompare = compareNaturally;

const NUMBER_PREFIXES = ['act', 'chapter', 'section', 'note', 'character', 'location', 'organization', 'item', 'concept', 'event'];
const NUMBERED_SEGMENT = new RegExp(`^(?:${NUMBER_PREFIXES.join('|')})-(\\d+)`, 'i');

/** The number a file's name carries ("chapter-3.md" is 3); an "index.md" or "prose.md" takes its folder's. */
export function fileNumber(path: string): number | null {
  const parts = path.split('/');
  let name = parts[parts.length - 1];
  if (/^(index|prose)\.md$/i.test(name) && parts.length > 1) name = parts[parts.length - 2];
  const m = NUMBERED_SEGMENT.exec(name);
  return m ? Number(m[1]) : null;
}

/** One more than the highest "{folder}/{prefix}N" among the paths; 1 when there is none. */
export function nextNumber(paths: Iterable<string>, folder: string, prefix: string): number {
  const lead = (folder ? `${folder}/${prefix}` : prefix).toLowerCase();
  let highest = 0;
  for (const path of paths) {
    const lower = path.toLowerCase();
    if (!lower.startsWith(lead)) continue;
    const digits = /^\d+/.exec(lower.slice(lead.length));
    if (digits) highest = Math.max(highest, Number(digits[0]));
  }
  return highest + 1;
}

function integerValue(value: string | undefined): number | null {
  if (value === undefined) return null;
  const t = value.trim();
  return /^[+-]?\d+$/.test(t) ? Number(t) : null;
}

/** Front matter `order`, else `order_index`, else `sort_order`; else the file's number. */
export function manuscriptOrder(path: string, frontMatter: Record<string, string>): number | null {
  return (
    integerValue(frontMatter.order) ?? integerValue(frontMatter.order_index) ?? integerValue(frontMatter.sort_order) ?? fileNumber(path)
  );
}

export const CODEX_FOLDERS = ['characters', 'locations', 'organizations', 'items', 'concepts', 'events', 'style'];

// Codex files live under "codex/{folder}/", directly under "{folder}/", or under "people/".
function isCodexPath(path: string): boolean {
  const lower = path.toLowerCase();
  if (lower.startsWith('people/')) return true;
  return CODEX_FOLDERS.some((folder) => lower.startsWith(`codex/${folder}/`) || lower.startsWith(`${folder}/`));
}

const withoutExtension = (name: string) => name.replace(/\.(md|mdx)$/i, '');

/** The title a file gives itself: codex name, `title`, `name`, or its first "# " heading; "" for none. */
export function ownTitle(path: string, text: string, frontMatter = readFrontMatter(text)): string {
  const name = frontMatter.name?.trim();
  if (isCodexPath(path) && name) return name;
  return frontMatter.title?.trim() || name || firstHeading(text);
}

/** The title a file shows: its own, else its file name. */
export function fileTitle(path: string, text: string, frontMatter = readFrontMatter(text)): string {
  return ownTitle(path, text, frontMatter) || withoutExtension(fileName(path));
}

function firstHeading(text: string): string {
  for (const line of splitFrontMatter(text).body.split('\n')) {
    if (line.startsWith('# ')) return line.slice(2).trim();
  }
  return '';
}

/** A title made from a path: "act-1" is "Act 1". */
export function titleFromPath(path: string): string {
  const words = fileName(path).replace(/\.(md|mdx|markdown|mdown)$/i, '').replace(/[-_]+/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// Characters that end a word: white space (as /\s/ has it) and the Markdown marks # > * _ ` ~ - [ ] ( ).
const ASCII_BREAK = new Uint8Array(128);
for (const c of '\t\n\v\f\r #>*_`~-[]()') ASCII_BREAK[c.charCodeAt(0)] = 1;
const isWideBreak = (c: number) =>
  c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;

/** Words of a body once Markdown's marks are blanks; one pass, as chapters can be long. */
export function bodyWordCount(text: string): number {
  const body = splitFrontMatter(text).body;
  let count = 0;
  let inWord = false;
  for (let i = 0, n = body.length; i < n; i++) {
    const c = body.charCodeAt(i);
    const brk = c < 128 ? ASCII_BREAK[c] === 1 : isWideBreak(c);
    if (!brk && !inWord) count++;
    inWord = !brk;
  }
  return count;
}
