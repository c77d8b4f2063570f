// The notes galleries, the notes' previews, and the source links of the open note with the
// way back to it.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText, lastPathSegment } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import { isChapterNotes, isNote, linkedChapterOf } from '../document/kinds';
import { bodyStart } from '../editor/frontMatter';
import type { Frame } from '../frame/frame.svelte';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import type { TreeEntry } from '../manuscript/tree';
import { noteExcerpt } from './excerpt';
import { galleryAdd, galleryEntries, type GalleryState } from './galleries';
import type { NoteSourceLink, ResolvedNoteSourceLink } from './links';

/** The note the writer left through a source link. */
export interface LocateReturn {
  projectPath: string;
  relativePath: string;
  title: string;
  /** Counted in the whole note file. */
  anchorOffset: number;
}

export class Notes {
  /** A notes folder row's gallery, shown while no document is open. */
  folderGallery = $state<GalleryState | null>(null);
  /** Book path, "::" and note path to the note's preview. */
  excerpts = $state.raw<Record<string, string>>({});
  /** The open note's source links. */
  links = $state.raw<NoteSourceLink[]>([]);
  locateReturn = $state<LocateReturn | null>(null);
  adding = $state(false);

  constructor(
    private readonly frame: Frame,
    private readonly manuscript: Manuscript,
    private readonly documents: Documents
  ) {}

  // ---- galleries ------------------------------------------------------------

  /** The chapter's title in the manuscript tree, or "". */
  private chapterTitle(book: string, chapter: string): string {
    if (!chapter) return '';
    return this.manuscript.manuscriptTree(book).find((r) => r.relativePath === chapter)?.title ?? '';
  }

  /** A notes folder row opened: no document, the row chosen, its gallery in the centre. */
  async openFolder(book: string, row: TreeEntry) {
    const before = this.documents.openDocument;
    if (!(await this.documents.flushPendingSave())) return;
    if (before) this.forgetExcerpt(before.projectPath, before.relativePath);
    this.documents.closeDocument();
    const chapter = (row.linkedChapter ?? '').trim();
    this.frame.showPanel('editor');
    this.folderGallery = {
      bookPath: book,
      scope: chapter ? 'chapter' : 'root',
      relativePath: row.relativePath,
      chapterPath: chapter,
      title: this.chapterTitle(book, chapter),
      kind: 'folder'
    };
    try {
      await this.manuscript.loadSectionTree('Notes', book);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
    void this.refreshExcerpts(book);
  }

  /** A document is shown: the folder's gallery gives way to it. */
  documentShown(doc: MarkdownDocument | null) {
    if (doc) this.folderGallery = null;
  }

  /** The gallery the centre shows for the open document (or none), the chosen section and the book. */
  galleryFor(book: string, doc: MarkdownDocument | null, selectedSection: string): GalleryState | null {
    if (doc) {
      if (!isChapterNotes(doc.relativePath)) return null;
      const chapter = linkedChapterOf(doc.relativePath, doc.markdown);
      return { bookPath: doc.projectPath, scope: 'chapter', relativePath: doc.relativePath, chapterPath: doc.relativePath, title: this.chapterTitle(doc.projectPath, chapter), kind: 'chapter-notes' };
    }
    if (this.folderGallery && this.folderGallery.bookPath === book) return this.folderGallery;
    if (book && selectedSection === 'Notes') return { bookPath: book, scope: 'root', relativePath: '', chapterPath: '', title: '', kind: 'all' };
    return null;
  }

  entries(g: GalleryState): TreeEntry[] {
    return galleryEntries(g, this.manuscript.manuscriptTree(g.bookPath), this.manuscript.treeEntries(g.bookPath, 'Notes'));
  }

  excerptFor(book: string, entry: TreeEntry): string {
    return this.excerpts[`${book}::${entry.relativePath}`] ?? (entry.shortDescription ?? '').trim();
  }

  private forgetExcerpt(book: string, path: string) {
    const key = `${book}::${path}`;
    if (!(key in this.excerpts)) return;
    const next = { ...this.excerpts };
    delete next[key];
    this.excerpts = next;
  }

  /** The book's notes changed on disk: every preview is read again. */
  async notesChanged(book: string) {
    const prefix = `${book}::`;
    this.excerpts = Object.fromEntries(Object.entries(this.excerpts).filter(([k]) => !k.startsWith(prefix)));
    await this.refreshExcerpts(book);
  }

  /** Reads every note of the book that has no preview yet, all at once. */
  async refreshExcerpts(book: string) {
    const missing = this.manuscript.treeEntries(book, 'Notes').filter((n) => n.isDocument && !(`${book}::${n.relativePath}` in this.excerpts));
    if (missing.length === 0) return;
    const previews = await Promise.all(
      missing.map(async (note) => {
        try {
          const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: note.relativePath });
          return noteExcerpt(doc?.markdown ?? '');
        } catch {
          return (note.shortDescription ?? '').trim();
        }
      })
    );
    const next = { ...this.excerpts };
    missing.forEach((note, i) => (next[`${book}::${note.relativePath}`] = previews[i]));
    this.excerpts = next;
  }

  /** The gallery's add button: a note where the gallery puts it, created and opened. */
  async addNote(g: GalleryState) {
    if (this.adding) return;
    const { section, parentPath } = galleryAdd(g);
    this.adding = true;
    try {
      await this.manuscript.createEntry(g.bookPath, section, 'project-note', parentPath ?? undefined);
    } finally {
      this.adding = false;
    }
  }

  async openNote(book: string, entry: TreeEntry) {
    await this.documents.openDocumentAt(book, entry.relativePath);
  }

  // ---- source links -------------------------------------------------------------

  clearLinks() {
    this.links = [];
  }

  async loadLinks(book: string, doc: MarkdownDocument) {
    this.links = [];
    if (!isNote(doc.markdown)) return;
    const key = this.documents.documentKey(doc);
    try {
      const links = await invokeCommand<NoteSourceLink[]>('list_note_source_links', { request: { projectPath: book, notePath: doc.relativePath } });
      if (this.documents.documentKey() === key) this.links = Array.isArray(links) ? links : [];
    } catch (e) {
      if (this.documents.documentKey() === key) this.frame.setStatus(errorText(e));
    }
  }

  private setLinkStatus(id: string, status: string) {
    this.links = this.links.map((l) => (l.id === id ? { ...l, status } : l));
  }

  /** A pin clicked: the linked passage opens, selected, and the note waits for the way back. */
  async followPin(id: string) {
    const note = this.documents.openDocument;
    if (!note || !this.links.some((l) => l.id === id)) return;
    const key = this.documents.documentKey(note);
    this.setLinkStatus(id, 'active');
    try {
      const r = await invokeCommand<ResolvedNoteSourceLink>('resolve_note_source_link', { request: { projectPath: note.projectPath, linkId: id } });
      if (!r?.resolved || typeof r.startOffset !== 'number' || typeof r.endOffset !== 'number') {
        this.frame.setStatus(r?.message || 'Folionest could not find this linked passage.');
        if (this.documents.documentKey() === key) this.setLinkStatus(id, 'unresolved');
        return;
      }
      if (this.documents.documentKey() !== key) return;
      this.locateReturn = {
        projectPath: note.projectPath,
        relativePath: note.relativePath,
        title: note.title || lastPathSegment(note.relativePath),
        anchorOffset: Number(r.link?.noteAnchorOffset) || 0
      };
      if (!(await this.documents.openDocumentAt(note.projectPath, r.targetPath, { preserveLocateReturn: true, skipPositionRestore: true }))) return;
      const surface = await this.documents.surfaceFor(r.targetPath);
      const target = this.documents.openDocument;
      if (surface && target) {
        const start = bodyStart(target.markdown);
        surface.selectBodyRange(r.startOffset - start, r.endOffset - start);
      }
      this.frame.clearStatus();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** Whether the header offers the way back: a note was left and another document is open. */
  returnShown(doc: MarkdownDocument | null): boolean {
    const back = this.locateReturn;
    return !!back && !!doc && !(doc.projectPath === back.projectPath && doc.relativePath === back.relativePath);
  }

  leaveLocateReturn() {
    this.locateReturn = null;
  }

  /** Back to the note, the caret where its pin's marker stood. */
  async returnToNote() {
    const back = this.locateReturn;
    if (!back) return;
    this.locateReturn = null;
    if (!(await this.documents.openDocumentAt(back.projectPath, back.relativePath, { skipPositionRestore: true }))) return;
    const surface = await this.documents.surfaceFor(back.relativePath);
    const note = this.documents.openDocument;
    if (surface && note) {
      const at = back.anchorOffset - bodyStart(note.markdown);
      surface.selectBodyRange(at, at);
    }
  }
}
