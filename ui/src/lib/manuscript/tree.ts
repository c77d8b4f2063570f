// The manuscript tree: units in book order, each chapter followed by its notes folder.
import { compareNaturally } from '../common/naturalOrder';

export interface TreeEntry {
  title: string;
  relativePath: string;
  kind: string;
  depth: number;
  isDocument: boolean;
  orderIndex: number | null;
  wordCount: number | null;
  shortDescription?: string | null;
  image?: string | null;
  linkedChapter?: string | null;
  boardMemberId?: string | null;
  boardMemberName?: string | null;
}

export const MANUSCRIPT_UNIT_KINDS = new Set([
  'act', 'part', 'chapter', 'scene', 'section', 'essay', 'appendix', 'front_matter', 'back_matter', 'prologue',
  'preface', 'epigraph', 'quotation', 'dedication', 'copyright_page', 'page', 'manuscript_unit'
]);
export const DRAGGABLE_KINDS = new Set([
  'chapter', 'act', 'prologue', 'preface', 'epigraph', 'quotation', 'dedication', 'copyright_page', 'page', 'appendix'
]);

/** The codex's sections, in the sidebar's order. */
export const CODEX_TYPES = ['Characters', 'Locations', 'Organizations', 'Items', 'Concepts', 'Events', 'Style'];

export const MANUSCRIPT_NOTES_PATH = '__folionest__/manuscript-notes';
export const CHAPTER_NOTES_PREFIX = '__folionest__/chapter-notes/';

export function normalisePath(path: string): string {
  return path.trim().replace(/\\/g, '/').replace(/^\/+/, '');
}

const EXT = /\.(md|mdx|markdown|mdown)$/i;
const stem = (path: string) => path.replace(EXT, '');

function notesFolder(chapter: TreeEntry): TreeEntry {
  return {
    title: 'Notes',
    relativePath: CHAPTER_NOTES_PREFIX + encodeURIComponent(chapter.relativePath),
    kind: 'notes_folder',
    depth: chapter.depth + 1,
    isDocument: true,
    orderIndex: null,
    wordCount: null,
    shortDescription: null,
    image: null,
    linkedChapter: chapter.relativePath,
    boardMemberId: null,
    boardMemberName: null
  };
}

/** The folder a chapter's notes live in ("notes" for prose.md, "chapter-1.notes" for chapter-1.md). */
export function chapterNotesDirectory(chapterPath: string): string {
  const slash = chapterPath.lastIndexOf('/');
  const dir = slash >= 0 ? chapterPath.slice(0, slash + 1) : '';
  const name = chapterPath.slice(slash + 1);
  let notesFile: string;
  if (name === 'prose.md' || name === 'index.md') notesFile = 'notes.md';
  else if (name.endsWith('.md')) notesFile = `${name.slice(0, -3)}.notes.md`;
  else notesFile = `${name}.notes.md`;
  return dir + notesFile.slice(0, -3);
}

/** Units sorted by their containers: a path map finds each container once. */
export function sortUnits(units: TreeEntry[]): TreeEntry[] {
  const documents = new Map<string, TreeEntry>();
  for (const e of units) if (e.isDocument) documents.set(stem(e.relativePath), e);
  const containerOf = new Map<TreeEntry, TreeEntry>();
  for (const e of units) {
    let container = e;
    const parts = e.relativePath.split('/');
    // Deepest first: the longest folder prefix that is another document's stem.
    for (let i = parts.length - 1; i >= 1; i--) {
      const candidate = documents.get(parts.slice(0, i).join('/'));
      if (candidate && candidate !== e) {
        container = candidate;
        break;
      }
    }
    containerOf.set(e, container);
  }
  const order = (e: TreeEntry) => (e.orderIndex == null ? Number.MAX_SAFE_INTEGER : e.orderIndex);
  return [...units].sort((a, b) => {
    const ca = containerOf.get(a)!;
    const cb = containerOf.get(b)!;
    if (ca !== cb) {
      const d = order(ca) - order(cb);
      if (d !== 0) return d;
      const p = compareNaturally(ca.relativePath, cb.relativePath);
      if (p !== 0) return p;
    }
    if (a === ca && b !== cb) return -1;
    if (b === cb && a !== ca) return 1;
    return order(a) - order(b) || a.depth - b.depth || compareNaturally(a.relativePath, b.relativePath);
  });
}

export function buildManuscriptTree(manuscript: TreeEntry[], notes: TreeEntry[]): TreeEntry[] {
  const units = sortUnits(manuscript.filter((e) => MANUSCRIPT_UNIT_KINDS.has(e.kind)));
  const chapters = units.filter((u) => u.kind === 'chapter');
  const chapterPaths = new Set(chapters.map((c) => c.relativePath));
  const byChapter = new Map<string, TreeEntry[]>();
  const loose: TreeEntry[] = [];
  const dirs = chapters.map((c) => ({ chapter: c.relativePath, dir: chapterNotesDirectory(c.relativePath) + '/' }));
  for (const note of notes) {
    if (!note.isDocument) continue;
    let chapter = (note.linkedChapter ?? '').trim();
    if (!chapter) chapter = dirs.find((d) => note.relativePath.startsWith(d.dir))?.chapter ?? '';
    if (chapter && chapterPaths.has(chapter)) {
      const list = byChapter.get(chapter) ?? [];
      list.push(note);
      byChapter.set(chapter, list);
    } else loose.push(note);
  }
  const out: TreeEntry[] = [];
  for (const u of units) {
    out.push(u);
    if (u.kind === 'chapter') {
      const folder = notesFolder(u);
      out.push(folder);
      for (const n of byChapter.get(u.relativePath) ?? []) out.push({ ...n, depth: folder.depth + 1 });
    }
  }
  out.push({ ...notesFolder({ relativePath: '', depth: -1 } as TreeEntry), relativePath: MANUSCRIPT_NOTES_PATH, depth: 0, linkedChapter: null });
  for (const n of loose) out.push({ ...n, depth: 1 });
  return out;
}

export function hasChildren(rows: TreeEntry[], index: number): boolean {
  const row = rows[index];
  if (row.kind === 'act') return true;
  const next = rows[index + 1];
  return !!next && next.depth > row.depth;
}

/** With no stored flag, chapters and notes folders start folded. */
export function isFolded(row: TreeEntry, stored: boolean | undefined, manuscript: boolean): boolean {
  if (stored !== undefined) return stored;
  return manuscript && (row.kind === 'chapter' || row.kind === 'notes_folder');
}

export function visibleRows(rows: TreeEntry[], folded: (row: TreeEntry) => boolean, manuscript: boolean): TreeEntry[] {
  const out: TreeEntry[] = [];
  let hideBelow = Infinity;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.depth > hideBelow) continue;
    hideBelow = Infinity;
    if (!manuscript && row.kind === 'note') continue;
    out.push(row);
    if (manuscript && hasChildren(rows, i) && folded(row)) hideBelow = row.depth;
  }
  return out;
}

/** The chapter a manuscript row belongs to: a chapter itself, a note's linked chapter. */
export function chapterOfRow(rows: TreeEntry[], row: TreeEntry): string {
  if (row.kind === 'chapter') return row.relativePath;
  if (row.kind === 'note' || row.kind === 'notes_folder') {
    if (row.linkedChapter) return row.linkedChapter;
    const i = rows.indexOf(row);
    for (let j = i - 1; j >= 0; j--) if (rows[j].depth < row.depth && rows[j].kind === 'chapter') return rows[j].relativePath;
  }
  return '';
}

export function isDraggable(row: TreeEntry): boolean {
  if (!row.isDocument || !DRAGGABLE_KINDS.has(row.kind)) return false;
  if (row.kind === 'chapter' || row.kind === 'act') return true;
  const parent = row.relativePath.split('/').slice(0, -1).join('/');
  return parent === 'manuscript';
}

export function isDropTarget(source: TreeEntry, target: TreeEntry): boolean {
  if (source === target || source.relativePath === target.relativePath) return false;
  if (!target.isDocument || !DRAGGABLE_KINDS.has(target.kind)) return false;
  const topLevel = target.kind === 'act' || target.relativePath.split('/').slice(0, -1).join('/') === 'manuscript';
  if (source.kind !== 'chapter' && !topLevel) return false;
  if (source.kind === 'act' && target.relativePath.startsWith(stem(source.relativePath) + '/')) return false;
  return true;
}

/**
 * Where a unit dragged over `target` lands, the pointer in its upper half or not, and where the
 * line that shows it is drawn among the `shown` rows: a chapter over an act's row goes into the
 * act, first; another unit below an act goes after all of the act's contents, its line under them.
 */
export function dropPlace(
  source: TreeEntry,
  target: TreeEntry,
  upper: boolean,
  shown: TreeEntry[]
): { position: 'before' | 'after' | 'inside'; linePath: string; linePosition: 'before' | 'after' | 'inside' } {
  const at = target.relativePath;
  if (upper) return { position: 'before', linePath: at, linePosition: 'before' };
  if (target.kind !== 'act') return { position: 'after', linePath: at, linePosition: 'after' };
  if (source.kind === 'chapter') return { position: 'inside', linePath: at, linePosition: 'inside' };
  const prefix = stem(at) + '/';
  let last = at;
  for (const row of shown) if (row.relativePath.startsWith(prefix) && row.relativePath !== source.relativePath) last = row.relativePath;
  return { position: 'after', linePath: last, linePosition: 'after' };
}

/** Rows drawn above and below the ones in view of a long tree: each move of the window costs a frame of
 * its own in the window's web view, whatever it adds, so a wide margin moves it seldom. */
export const TREE_MARGIN_ROWS = 160;
/** The drawn rows move once the view comes within this many rows of their edge. */
export const TREE_MOVE_AT = 10;

/**
 * The rows of a long tree to draw (`first`, `count`) for the rows from `top` to `bottom` in view:
 * the window held while the view keeps more than a few rows of margin inside it, else one
 * centred on the view. Holding it spares the frames of a scroll all but a redraw in ten.
 */
export function treeWindow(
  held: { first: number; count: number } | null,
  top: number,
  bottom: number,
  total: number
): { first: number; count: number } {
  const count = bottom - top + 2 * TREE_MARGIN_ROWS;
  if (held && held.count >= count) {
    const end = held.first + held.count;
    const roomAbove = held.first === 0 || top - held.first >= TREE_MOVE_AT;
    const roomBelow = end >= total || end - bottom >= TREE_MOVE_AT;
    if (roomAbove && roomBelow && top >= held.first && bottom <= end) return held;
  }
  return { first: Math.max(0, Math.min(top - TREE_MARGIN_ROWS, total - count)), count };
}
