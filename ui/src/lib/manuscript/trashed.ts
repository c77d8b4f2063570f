import { countLabel } from '../common/text';
import type { TreeEntry } from './tree';

/** What the question before a trash names: the item and the chapters that go with it. */
export interface TrashQuestion {
  book: string;
  path: string;
  title: string;
  kind: 'act' | 'folder' | 'manuscript';
  chapters: number;
}

/** One item of the open book's wastebasket, as the back end lists it. */
export interface TrashedItem {
  itemId: string;
  title: string;
  kind: string;
  relativePath: string;
  trashedAt: string;
  chapters: number;
}

const folderOf = (path: string) => path.replace(/\.(md|markdown|mdown|mdx)$/i, '');

/** The question a trash asks first, or null when it takes no chapter with it (a chapter, an empty act). */
export function trashQuestionFor(rows: TreeEntry[], book: string, path: string): TrashQuestion | null {
  const chaptersIn = (folder: string) => rows.filter((r) => r.kind === 'chapter' && r.relativePath.startsWith(`${folder}/`)).length;
  if (path === 'manuscript') return { book, path, title: 'the whole manuscript', kind: 'manuscript', chapters: chaptersIn('manuscript') };
  const row = rows.find((r) => r.relativePath === path);
  if (!row) return null;
  if (!row.isDocument) return { book, path, title: row.title, kind: 'folder', chapters: chaptersIn(path) };
  if (row.kind !== 'chapter') {
    const chapters = chaptersIn(folderOf(path));
    if (chapters > 0) return { book, path, title: row.title, kind: 'act', chapters };
  }
  return null;
}

/** The status line after a trash: what went (`kind` is the row's, "manuscript" for the whole of it). */
export function trashedSentence(kind: string, title: string, chapters: number): string {
  if (kind === 'manuscript') return `Moved the manuscript and its ${countLabel(chapters, 'chapter')} to the Wastebasket.`;
  const named = title ? `“${title}”` : 'the item';
  if (kind !== 'chapter' && chapters > 0) return `Moved ${named} and its ${countLabel(chapters, 'chapter')} to the Wastebasket.`;
  return `Moved ${named} to the Wastebasket.`;
}

const KIND_LABELS: Record<string, string> = { manuscript: 'Whole manuscript', folder: 'Folder', act: 'Act', chapter: 'Chapter', note: 'Note' };

/** A row's second line on the Wastebasket page: its kind, the chapters it holds, where it stood. */
export function trashedItemLine(item: TrashedItem): string {
  const kind = KIND_LABELS[item.kind] ?? item.kind.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
  const holds = item.kind !== 'chapter' && item.chapters > 0 ? ` · ${countLabel(item.chapters, 'chapter')}` : '';
  return `${kind}${holds} · ${item.relativePath}`;
}
