import { countLabel, isAtOrInside, lastPathSegment, stampTime } from '../common/text';

export interface LibraryProject {
  title: string;
  path: string;
  kind: 'book' | 'series';
  coverImagePath: string | null;
  shelved: boolean;
  books: LibraryProject[];
  /** Why the card cannot be opened (a folder name that is not UTF-8); absent when it can. */
  problem?: string;
}

export interface TrashedProject {
  title: string;
  kind: string;
  path: string;
  originalPath: string;
  trashedAt?: string | null;
}

export interface RecentBook {
  title: string;
  path: string;
  openedAt: string;
}

export interface IndexReport {
  projectPath: string;
  sampleFiles?: { kind?: string; title?: string | null }[];
  indexedFiles?: number;
  unreadablePaths?: string[];
}

export const RECENT_BOOKS_KEY = 'folionest-recent-books';
export const CLOSED_BOOKS_KEY = 'folionest-closed-sidebar-books';
export const RECENT_LIMIT = 12;
const EPOCH = new Date(0).toISOString();

function parse(text: string | null): unknown {
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function readRecentBooks(text: string | null): RecentBook[] {
  const value = parse(text);
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: RecentBook[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const { title, path, openedAt } = item as Record<string, unknown>;
    if (typeof path !== 'string' || !path || typeof title !== 'string' || !title) continue;
    if (seen.has(path)) continue;
    seen.add(path);
    out.push({ title, path, openedAt: typeof openedAt === 'string' && openedAt ? openedAt : EPOCH });
  }
  return out.slice(0, RECENT_LIMIT);
}

export function readClosedBooks(text: string | null): string[] {
  const value = parse(text);
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) if (typeof item === 'string' && item && !out.includes(item)) out.push(item);
  return out;
}

/** The title a recent-book entry carries. */
export function recentTitle(title: string | undefined, path: string): string {
  const trimmed = (title ?? '').trim();
  if (trimmed) return trimmed;
  const fromPath = lastPathSegment(path).replace(/[-_]+/g, ' ').trim();
  return fromPath || 'Untitled Book';
}

export function pushRecentBook(list: RecentBook[], title: string | undefined, path: string, now: Date): RecentBook[] {
  const entry = { title: recentTitle(title, path), path, openedAt: now.toISOString() };
  return [entry, ...list.filter((b) => b.path !== path)].slice(0, RECENT_LIMIT);
}

/** The previous books less those in the wastebasket (at or inside a trashed folder) that no book has taken the place of. */
export function withoutTrashed(recent: RecentBook[], trashed: TrashedProject[], present: Set<string>): RecentBook[] {
  return recent.filter((b) => present.has(b.path) || !trashed.some((t) => t.originalPath && isAtOrInside(b.path, t.originalPath)));
}

export function withoutClosed(entries: LibraryProject[], closed: string[]): LibraryProject[] {
  const hidden = new Set(closed);
  const out: LibraryProject[] = [];
  for (const e of entries) {
    if (e.kind === 'series') out.push({ ...e, books: (e.books ?? []).filter((b) => !hidden.has(b.path)) });
    else if (!hidden.has(e.path)) out.push(e);
  }
  return out;
}

export function allBooks(entries: LibraryProject[]): LibraryProject[] {
  return entries.flatMap((e) => (e.kind === 'series' ? (e.books ?? []) : [e]));
}

export function hasAnyBook(entries: LibraryProject[]): boolean {
  return allBooks(entries).length > 0;
}

export function seriesOf(entries: LibraryProject[], bookPath: string): LibraryProject | undefined {
  return entries.find((e) => e.kind === 'series' && (e.books ?? []).some((b) => b.path === bookPath));
}

export function findBook(entries: LibraryProject[], shelf: LibraryProject[], path: string): LibraryProject | undefined {
  if (!path) return undefined;
  return [...allBooks(entries), ...shelf].find((b) => b.path === path && b.kind === 'book');
}

/** The library entry a report stands for. */
export function entryFromReport(report: IndexReport): LibraryProject {
  const book = (report.sampleFiles ?? []).find((f) => f.kind === 'book' && f.title);
  const title = book?.title || lastPathSegment(report.projectPath) || 'Current book';
  return { title, path: report.projectPath, kind: 'book', coverImagePath: null, shelved: false, books: [] };
}

/** Puts an outside entry into the list, replacing one of the same path, ordered by title. */
export function addOutsideEntry(entries: LibraryProject[], entry: LibraryProject): LibraryProject[] {
  return [...entries.filter((e) => e.path !== entry.path), entry].sort((a, b) => a.title.localeCompare(b.title));
}

/** Whether a book folder lies in the books folder of a series the library lists. */
export function insideKnownSeries(entries: LibraryProject[], path: string): boolean {
  return entries.some((e) => e.kind === 'series' && isAtOrInside(path, `${e.path.replace(/\/+$/, '')}/books`));
}

/** Whether the list holds the path, as a book or series or as a series' book. */
export function listsPath(entries: LibraryProject[], path: string): boolean {
  return entries.some((e) => e.path === path || (e.books ?? []).some((b) => b.path === path));
}

/**
 * The books opened from outside the library folder, put back into a freshly listed library:
 * those the listing now holds itself are left to it.
 */
export function withOutsideEntries(entries: LibraryProject[], outside: LibraryProject[]): LibraryProject[] {
  let out = entries;
  for (const entry of outside) if (!listsPath(out, entry.path)) out = addOutsideEntry(out, entry);
  return out;
}

/**
 * Per path, the folder a row names beside its title when another row has the same title (an
 * imported copy keeps the title of the book it copies); "" for a title of its own. Two folders
 * of one name are told apart by their parent folders.
 */
export function folderHints(entries: { title: string; path: string }[]): Map<string, string> {
  const key = (title: string) => title.trim().toLocaleLowerCase();
  const byTitle = new Map<string, string[]>();
  for (const e of entries) byTitle.set(key(e.title), [...(byTitle.get(key(e.title)) ?? []), e.path]);
  const tail = (path: string, n: number) => path.split(/[\\/]+/).filter(Boolean).slice(-n).join('/');
  const out = new Map<string, string>();
  for (const e of entries) {
    const same = byTitle.get(key(e.title)) ?? [];
    if (same.length < 2) {
      out.set(e.path, '');
      continue;
    }
    const clash = same.some((p) => p !== e.path && lastPathSegment(p) === lastPathSegment(e.path));
    out.set(e.path, tail(e.path, clash ? 2 : 1));
  }
  return out;
}

export function formatOpenedAt(text: string, locale?: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString(locale, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export interface WastebasketRow {
  entry: TrashedProject;
  /** "Book", "Series", or "Folder" for an entry that does not say. */
  kind: string;
  /** The folder the entry was moved from, named only when another entry has the same title. */
  folder: string;
  /** When it was moved, in the writer's locale; "" when the entry does not say. */
  when: string;
}

/** The wastebasket's rows as a writer reads them: no raw time stamp, no whole path. */
export function wastebasketRows(entries: TrashedProject[], locale?: string): WastebasketRow[] {
  const folderOf = (e: TrashedProject) => e.originalPath || e.path;
  const hints = folderHints(entries.map((e) => ({ title: e.title, path: folderOf(e) })));
  return entries.map((entry) => ({
    entry,
    kind: entry.kind === 'series' ? 'Series' : entry.kind === 'book' ? 'Book' : 'Folder',
    folder: hints.get(folderOf(entry)) ?? '',
    when: stampTime(entry.trashedAt, locale)
  }));
}

/** The status line after Rebuild Index: what was indexed, and what could not be read. */
export function rebuiltIndexMessage(report: IndexReport): string {
  let text = `Rebuilt the index: ${countLabel(report.indexedFiles ?? 0, 'file')} indexed.`;
  const unreadable = report.unreadablePaths ?? [];
  if (unreadable.length > 0) text += ` Could not read ${unreadable.join(', ')}.`;
  return text;
}

/** The back end's refusal of a folder that has a book.md but no Folionest manifest: such a folder can be made a book. */
export const NO_MANIFEST_TEXT =
  "This folder has a book.md but no folionest.project.json, the list of the book's files that Folionest keeps.";

/** Before a writer's folder opens as a book ('adopt'), or before its chapters without an include flag join it. */
export interface FolderQuestion {
  kind: 'adopt' | 'include';
  path: string;
  issueIds: string[];
}
