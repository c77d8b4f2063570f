// The notes galleries: which notes each shows, its texts, and where its add button puts a note.
import { isChapterNotes } from '../document/kinds';
import { personaById, type Persona } from '../board/personas';
import { MANUSCRIPT_NOTES_PATH, type TreeEntry } from '../manuscript/tree';

export type GalleryScope = 'root' | 'chapter';

/** The gallery shown in the centre: a notes folder row, a chapter notes document, or all notes. */
export interface GalleryState {
  bookPath: string;
  scope: GalleryScope;
  /** The notes folder row's path, the chapter notes document's path, or "" for all notes. */
  relativePath: string;
  /** The chapter (a folder row) or the chapter notes document (its gallery) the new notes go to. */
  chapterPath: string;
  title: string;
  kind: 'folder' | 'chapter-notes' | 'all';
}

export interface GalleryTexts {
  eyebrow: string;
  title: string;
  description: string;
  addLabel: string;
}

export const DEFAULT_GALLERY: GalleryTexts = {
  eyebrow: 'Notes',
  title: 'Note Cards',
  description: 'Loose thoughts, reminders, and research notes for this book.',
  addLabel: 'Add note'
};

const CHAPTER_DESCRIPTION = 'Notes captured for this chapter, including your notes and saved Editorial Board responses.';

export function galleryTexts(g: GalleryState): GalleryTexts {
  if (g.kind === 'all') return DEFAULT_GALLERY;
  if (g.scope === 'chapter')
    return { eyebrow: 'Chapter Notes', title: g.title.trim() || 'Chapter Notes', description: CHAPTER_DESCRIPTION, addLabel: 'Add chapter note' };
  return {
    eyebrow: 'Manuscript Notes',
    title: 'Manuscript Notes',
    description: 'Book-level and manuscript notes that are not tied to a specific chapter.',
    addLabel: 'Add note'
  };
}

/** Where the add button creates: a chapter's note in the manuscript, else a loose note. */
export function galleryAdd(g: GalleryState): { section: string; parentPath: string | null } {
  return g.scope === 'chapter' ? { section: 'Manuscript', parentPath: g.chapterPath } : { section: 'Notes', parentPath: null };
}

/** A chapter notes document's folder of notes: "notes.md" gives "notes", "x.notes.md" gives "x.notes". */
export function chapterNotesFolderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  const name = path.slice(slash + 1);
  if (name.toLowerCase() === 'notes.md') return `${path.slice(0, slash + 1)}notes`;
  return path.replace(/\.md$/i, '');
}

/** The notes a gallery lists. `rows` is the manuscript tree, `notes` the book's "Notes" list. */
export function galleryEntries(g: GalleryState, rows: readonly TreeEntry[], notes: readonly TreeEntry[]): TreeEntry[] {
  const documents = notes.filter((n) => n.isDocument);
  if (g.kind === 'all') return documents;
  if (g.kind === 'chapter-notes') {
    const folder = `${chapterNotesFolderOf(g.relativePath)}/`;
    return documents.filter((n) => n.relativePath.startsWith(folder) && !isChapterNotes(n.relativePath));
  }
  // A folder row: the notes the tree puts under it.
  const path = g.relativePath || MANUSCRIPT_NOTES_PATH;
  const at = rows.findIndex((r) => r.relativePath === path);
  if (at < 0) return [];
  const out: TreeEntry[] = [];
  for (let i = at + 1; i < rows.length && rows[i].depth > rows[at].depth; i++) if (rows[i].kind === 'note') out.push(rows[i]);
  return out;
}

/** The persona a captured note came from: a note whose board member is one of the board's. */
export function capturedPersona(entry: TreeEntry): Persona | undefined {
  return entry.kind === 'note' ? personaById(entry.boardMemberId) : undefined;
}

export function capturedLabel(entry: TreeEntry, persona: Persona): string {
  return `Captured from ${entry.boardMemberName?.trim() || persona.name}`;
}
