import { tick } from 'svelte';
import { fileSourceUrl, invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import { bodyStart, readFrontMatter, removeFrontMatterField, replaceFrontMatterField, setFrontMatterFlag, splitFrontMatter } from '../editor/frontMatter';
import type { PositionSnapshot } from '../editor/offsets';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from '../library/library.svelte';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import type { TreeEntry } from '../manuscript/tree';
import {
  SCENE_MARKER,
  isChapter,
  isChapterNotes,
  isManuscriptDocument,
  isNote,
  isPdf,
  linkedChapterOf,
  type Scene
} from './kinds';
import { pictureRefs } from './pictures';
import { TextHash, fileTextHash } from './fileHash';
import { mergeApart } from '../editor/merge';

/** The back end's refusal of a save over a file another program changed since it was read. */
export const CHANGED_ON_DISK = 'This document was changed on disk by another program since it was opened';
/** Its refusal of a save whose file another program deleted or moved since it was read. */
export const GONE_FROM_DISK = 'This document was deleted or moved by another program since it was opened';

/**
 * A save refused because the file changed on disk, or is gone from it (`gone`): the text the
 * writer typed waits for a choice.
 */
export interface SaveConflict {
  projectPath: string;
  relativePath: string;
  gone?: boolean;
  /** False when the window's text is the one last saved: nothing typed is at stake. */
  unsaved?: boolean;
}

export const AUTOSAVE_MS = 700;
export const POSITION_MS = 900;

/** What the document view asks of the mounted editor surface. */
export interface SurfaceApi {
  currentDocumentPath(): string;
  getPositionSnapshot(): PositionSnapshot;
  restorePosition(p: PositionSnapshot): boolean;
  selectBodyRange(start: number, end: number): boolean;
  /** "after-block" puts block Markdown after the block at the offset instead of splitting it. */
  insertMarkdown(markdown: string, bodyOffset?: number, phrase?: string, placement?: 'caret' | 'after-block'): boolean;
  replaceSelectedImage(src: string, alt: string): boolean;
  removeSelectedImage(): boolean;
  trackBodyOffset(offset: number): { bodyOffset(): number; release(): void };
  currentBody(): string;
  /** Hands over the text's Markdown now when keys left it out of date (see `onTextEdited`). */
  flushText(): void;
  undo(): boolean;
  redo(): boolean;
  focus(): boolean;
}

/** What the open document asks of the features that show some documents in screens of their own. */
export interface DocumentPorts {
  /** The open document is about to become `doc`: another one (`other`), or the same shown again. */
  documentShown(doc: MarkdownDocument | null, other: boolean): void;
  /** A document just opened: true when a screen of its own took it (a codex entry). */
  takeDocument(book: string, doc: MarkdownDocument): boolean;
  /** Saves the edits those screens hold; false when that failed. */
  flushScreens(): Promise<boolean>;
  /** A document opened in the editor: its annotations, note links and picture layouts are loaded. */
  loadLists(book: string, doc: MarkdownDocument): void;
  /** Another document opens: the way back to a note that led here is forgotten, unless kept. */
  leaveLocateReturn(): void;
  /** The book's notes changed on disk (migrated links, a chapter notes document): their previews are read again. */
  notesChanged(book: string): void;
}

// Characters of a saved text hashed in one task: a few milliseconds.
const HASH_PIECE = 131_072;
const nextFrame = () => new Promise<void>((ok) => (typeof requestAnimationFrame === 'undefined' ? setTimeout(ok, 16) : requestAnimationFrame(() => ok())));

/** The open document: opening, autosave, reading position, its header fields, scenes and pictures. */
export class Documents {
  openDocument = $state<MarkdownDocument | null>(null);
  /** The open document's path ("" for none): unlike the document, it does not change as the writer types. */
  readonly openPath = $derived(this.openDocument?.relativePath ?? '');
  saveStatus = $state<'' | 'Unsaved' | 'Saved' | 'Save failed'>('');
  surfaceGeneration = $state(0);
  history = $state({ canUndo: false, canRedo: false });
  bookPanelTab = $state('summary');
  /** The document the writer just created: its surface takes the keys. */
  createdDocumentKey = $state('');
  /** Picture reference to loadable address for the open document's text. */
  assetUrls = $state<Record<string, string>>({});
  lastSavedMarkdown = '';
  /** The open document's save was refused because its file changed on disk. */
  conflict = $state<SaveConflict | null>(null);
  surface: SurfaceApi | null = null;

  private saveSequence = 0;
  private openings = 0;
  private autosaveTimer: ReturnType<typeof setTimeout> | undefined;
  /** When the writer last changed the text (Date.now()). */
  private editedAt = 0;
  private positionTimer: ReturnType<typeof setTimeout> | undefined;
  private savedTimer: ReturnType<typeof setTimeout> | undefined;
  private inFlight: Promise<boolean> | null = null;
  private inFlightText: string | null = null;
  private inFlightKey = '';
  private hashed = { text: '', hash: fileTextHash('') };
  // The text last saved, hashed a piece per task after the save, so that the next save of a long
  // chapter need not hash it all at once.
  private hashing: TextHash | null = null;
  private lastSaveError = '';
  private migratedBooks = new Set<string>();
  /** The document whose stored position is being brought back: no caret report saves over it meanwhile. */
  private restoringPosition = '';
  private holds = 0;

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly manuscript: Manuscript,
    private readonly ports: DocumentPorts
  ) {}

  documentKey(doc: MarkdownDocument | null = this.openDocument) {
    return doc ? `${doc.projectPath}::${doc.relativePath}` : '';
  }

  // ---- the surface ----------------------------------------------------------

  attachSurface(surface: SurfaceApi | null) {
    this.surface = surface;
  }
  detachSurface(surface: SurfaceApi | null) {
    if (this.surface === surface) this.surface = null;
  }
  setHistory(canUndo: boolean, canRedo: boolean) {
    this.history = { canUndo, canRedo };
  }
  setBookPanelTab(tab: string) {
    this.bookPanelTab = tab;
  }
  markCreated(relativePath: string) {
    if (this.openDocument?.relativePath === relativePath) this.createdDocumentKey = this.documentKey();
  }

  // ---- opening --------------------------------------------------------------

  /** Makes a read document the open one: its text counts as saved. */
  showDocument(doc: MarkdownDocument | null) {
    this.ports.documentShown(doc, this.documentKey(doc) !== this.documentKey());
    if (this.documentKey(doc) !== this.documentKey()) {
      this.createdDocumentKey = '';
      clearTimeout(this.autosaveTimer);
      // The hash of the document before is of no use to this one (a long chapter's text is large).
      this.hashed = { text: '', hash: fileTextHash('') };
      this.hashing = null;
      this.history = { canUndo: false, canRedo: false };
    } else if (doc && doc.markdown !== this.openDocument?.markdown) {
      // The same document read again with other text: its surface is drawn anew from it.
      this.surfaceGeneration += 1;
    }
    this.openDocument = doc;
    this.lastSavedMarkdown = doc?.markdown ?? '';
    this.hashSoon(this.lastSavedMarkdown);
    this.saveStatus = '';
    this.conflict = null;
    if (doc) this.manuscript.selectEntry(doc.relativePath);
  }

  closeDocument() {
    clearTimeout(this.autosaveTimer);
    clearTimeout(this.positionTimer);
    this.showDocument(null);
    this.manuscript.selectEntry('');
  }

  /**
   * Reads a document to open it; null when the opening was overtaken meanwhile: by a newer
   * opening, or by the writer going to another screen (the read must not take the screen back).
   */
  async readToOpen(book: string, path: string): Promise<MarkdownDocument | null> {
    const ticket = ++this.openings;
    const screen = this.frame.screenChanges;
    const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: path });
    if (ticket !== this.openings) return null;
    if (this.frame.leftEditorSince(screen)) return null;
    return doc;
  }

  /** Shows an opened document; false when a screen of its own took it (no reading position then). */
  private afterOpen(book: string, doc: MarkdownDocument): boolean {
    this.showDocument(doc);
    this.frame.showPanel('editor');
    if (this.ports.takeDocument(book, doc)) return false;
    if (doc.relativePath === 'book.md') this.bookPanelTab = 'summary';
    if (!isPdf(doc.relativePath)) {
      this.ports.loadLists(book, doc);
      void this.resolvePictures(book, doc);
    }
    return true;
  }

  /** A picture just put into the text loads from the address the picker found for it. */
  rememberPictureAddress(ref: string, url: string) {
    if (ref && url) this.assetUrls = { ...this.assetUrls, [ref]: url };
  }

  /** The surface of a document once it is drawn: up to ten rounds of an update and a frame. */
  async surfaceFor(relativePath: string): Promise<SurfaceApi | null> {
    for (let round = 0; round < 10; round++) {
      await tick();
      await nextFrame();
      if (this.openDocument?.relativePath !== relativePath) return null;
      if (this.surface?.currentDocumentPath() === relativePath) return this.surface;
    }
    return null;
  }

  private async resolvePictures(book: string, doc: MarkdownDocument) {
    const key = this.documentKey(doc);
    this.assetUrls = {};
    const refs = pictureRefs(doc.markdown);
    if (refs.length === 0) return;
    const answers = await Promise.allSettled(
      refs.map((assetRef) =>
        invokeCommand<{ assetRef: string; resolvedPath?: string | null }>('resolve_asset', { projectPath: book, documentPath: doc.relativePath, assetRef })
      )
    );
    if (this.documentKey() !== key) return;
    const urls: Record<string, string> = {};
    answers.forEach((a, i) => {
      if (a.status === 'fulfilled' && a.value?.resolvedPath) urls[refs[i]] = fileSourceUrl(a.value.resolvedPath);
    });
    this.assetUrls = urls;
  }

  async openTreeEntry(book: string, entry: TreeEntry) {
    this.frame.clearStatus();
    this.ports.leaveLocateReturn();
    if (!(await this.flushPendingSave())) return;
    if (entry.kind === 'notes_folder' || !entry.isDocument) return;
    try {
      const doc = await this.readToOpen(book, entry.relativePath);
      if (doc && !this.noticeChangedOnDisk(doc)) this.afterOpen(book, doc);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  async openDocumentAt(
    book: string,
    path: string,
    opts: { preserveLocateReturn?: boolean; skipPositionRestore?: boolean; afterOwnWrite?: boolean } = {}
  ) {
    this.frame.clearStatus();
    clearTimeout(this.positionTimer);
    await this.savePositionNow();
    // After the book's own write the file is no longer what the open text was read from: keys
    // typed since are carried into the new text below, never saved over it.
    if (!opts.afterOwnWrite && !(await this.flushPendingSave())) return false;
    if (!opts.preserveLocateReturn) this.ports.leaveLocateReturn();
    this.library.activateBook(book);
    // The browser's books have no note links to migrate, and it refuses the command.
    if (this.frame.native && !this.migratedBooks.has(book)) {
      this.migratedBooks.add(book);
      try {
        const r = await invokeCommand<{ migratedCount: number }>('migrate_note_source_links', { request: { projectPath: book } });
        if (r && r.migratedCount > 0) {
          await this.manuscript.reloadSectionTree('Manuscript', book);
          this.ports.notesChanged(book);
        }
      } catch (e) {
        this.frame.setStatus(errorText(e));
      }
    }
    let doc: MarkdownDocument | null;
    try {
      doc = await this.readToOpen(book, path);
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return false;
    }
    // Overtaken: nothing failed, the writer is elsewhere.
    // A re-read after the book's own change (a move rewrites the links in
    // every file) is no other program's doing.
    if (!doc || (!opts.afterOwnWrite && this.noticeChangedOnDisk(doc))) return true;
    // The keys typed while the book wrote this document, to carry into its new text.
    if (opts.afterOwnWrite) this.syncText();
    if (opts.afterOwnWrite && this.rewriteInPlace(doc)) return true;
    const open = this.openDocument;
    const typed = opts.afterOwnWrite && open && open.markdown !== this.lastSavedMarkdown ? { base: this.lastSavedMarkdown, mine: open.markdown } : null;
    if (isChapter(doc.relativePath, doc.markdown)) this.manuscript.focusChapter(book, doc.relativePath, false);
    else if (isNote(doc.markdown)) {
      const linked = (readFrontMatter(doc.markdown).linked_chapter ?? '').trim();
      if (linked) this.manuscript.focusChapter(book, linked, true);
    }
    const inSurface = this.afterOpen(book, doc);
    if (typed && inSurface) this.takeRewrite(doc, typed.base, typed.mine);
    if (isChapterNotes(doc.relativePath)) {
      void this.manuscript
        .reloadSectionTree('Notes', book)
        .then(() => this.ports.notesChanged(book))
        .catch(() => {});
    }
    if (inSurface && !opts.skipPositionRestore && !isPdf(doc.relativePath)) await this.restorePosition(doc);
    return true;
  }

  /**
   * The open document's file rewritten by the book itself (a move renumbers it and rewrites its
   * links): the surface takes the new text under the writer's caret, with the keys typed
   * meanwhile. Where those keys touch the rewritten words the writer's text stays and the
   * changed-on-disk bar offers the file's. False when it is not the document in the editor.
   */
  private rewriteInPlace(doc: MarkdownDocument): boolean {
    const open = this.openDocument;
    if (!open || this.documentKey(doc) !== this.documentKey(open) || isPdf(doc.relativePath)) return false;
    if (this.surface?.currentDocumentPath() !== doc.relativePath) return false;
    this.takeRewrite(doc, this.lastSavedMarkdown, open.markdown);
    this.manuscript.selectEntry(doc.relativePath);
    this.ports.loadLists(doc.projectPath, doc);
    return true;
  }

  /** The book's new text of the file, with the writer's changes since `base` carried into it. */
  private takeRewrite(doc: MarkdownDocument, base: string, mine: string) {
    const merged = mergeApart(base, mine, doc.markdown);
    this.openDocument = { ...doc, markdown: merged ?? mine };
    this.lastSavedMarkdown = doc.markdown;
    this.conflict = merged === null ? { projectPath: doc.projectPath, relativePath: doc.relativePath, unsaved: true } : null;
    if (this.openDocument.markdown !== doc.markdown) this.onMarkdownChange(this.openDocument.markdown);
    else this.saveStatus = '';
  }

  // ---- reading position -------------------------------------------------------

  private async restorePosition(doc: MarkdownDocument) {
    const key = this.documentKey(doc);
    this.restoringPosition = key;
    const asked = Date.now();
    try {
      const position = await invokeCommand<PositionSnapshot | null>('get_document_position', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath }
      });
      // Keys typed before the stored place came back are where the writer wants to be (their
      // Markdown may come only at the writer's pause).
      const typed = () => this.editedAt >= asked || this.openDocument?.markdown !== doc.markdown;
      if (!position || this.documentKey() !== key || typed()) return;
      await tick();
      // The surface of this document, once it is drawn (one update and two frames, more on a slow start).
      for (let frame = 0; frame < 2 || (frame < 60 && this.surface?.currentDocumentPath() !== doc.relativePath); frame++) await nextFrame();
      if (this.documentKey() === key && !typed()) this.surface?.restorePosition(position);
    } catch (e) {
      console.warn('Could not restore document position', e);
    } finally {
      if (this.restoringPosition === key) this.restoringPosition = '';
    }
  }

  onPositionChange() {
    clearTimeout(this.positionTimer);
    this.positionTimer = setTimeout(() => void this.savePositionNow(), POSITION_MS);
  }

  private async savePositionNow() {
    clearTimeout(this.positionTimer);
    const doc = this.openDocument;
    const surface = this.surface;
    if (!doc || !surface || this.frame.activePanel !== 'editor' || isPdf(doc.relativePath) || doc.relativePath === 'book.md') return;
    if (surface.currentDocumentPath() !== doc.relativePath || this.restoringPosition === this.documentKey(doc)) return;
    try {
      await invokeCommand('save_document_position', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath, mode: 'preview', ...surface.getPositionSnapshot() }
      });
    } catch (e) {
      console.warn('Could not save document position', e);
    }
  }

  /** Selects body offsets of the open text once its surface is drawn. */
  async selectInBody(doc: MarkdownDocument, start: number, end: number) {
    const surface = await this.surfaceFor(doc.relativePath);
    surface?.selectBodyRange(start, end);
  }

  /** A file written elsewhere: the open document is read again when it is that file. */
  async reloadIfOpen(book: string, path: string) {
    const open = this.openDocument;
    if (!open || open.projectPath !== book || open.relativePath !== path) return;
    if (!(await this.flushPendingSave())) return;
    try {
      const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: path });
      if (this.openDocument?.relativePath !== path) return;
      this.showDocument(doc);
      // The surface is drawn anew from the written text.
      this.surfaceGeneration += 1;
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** Selects a range of the open text once its surface is drawn (a search match). */
  async showMatch(doc: MarkdownDocument, matchStart: number, matchEnd: number) {
    await tick();
    await nextFrame();
    const start = bodyStart(doc.markdown);
    this.surface?.selectBodyRange(matchStart - start, matchEnd - start);
  }

  // ---- autosave ---------------------------------------------------------------

  /**
   * A key changed the surface's text. Its Markdown comes a moment later (`onMarkdownChange`), or
   * at once when a save or a reader asks for it (`syncText`): a key in a long chapter writes none.
   */
  onTextEdited() {
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath)) return;
    this.editedAt = Date.now();
    this.saveStatus = 'Unsaved';
    if (this.conflict?.unsaved === false && this.conflictOpen()) this.conflict = { ...this.conflict, unsaved: true };
    this.armAutosave();
  }

  /** The surface's current text, when it holds keys whose Markdown the open document does not have yet. */
  syncText() {
    this.surface?.flushText();
    this.takeTitleInHand();
  }

  /** A title typed in the header and not committed yet, for the document it was typed in. */
  private titleInHand: { projectPath: string; relativePath: string; title: string } | null = null;
  holdTitle(title: string) {
    const doc = this.openDocument;
    this.titleInHand = doc ? { projectPath: doc.projectPath, relativePath: doc.relativePath, title } : null;
  }
  dropTitle() {
    this.titleInHand = null;
  }
  /** Whatever saves the open text saves the title in hand with it: a close or another chapter must not lose it. */
  private takeTitleInHand() {
    const held = this.titleInHand;
    this.titleInHand = null;
    const doc = this.openDocument;
    const title = held?.title.trim();
    if (!held || !title || !doc || doc.projectPath !== held.projectPath || doc.relativePath !== held.relativePath) return;
    if (title === readFrontMatter(doc.markdown).title?.trim()) return;
    const next = replaceFrontMatterField(doc.markdown, 'title', title);
    if (next !== doc.markdown) this.openDocument = { ...doc, markdown: next, title };
  }

  /** A new text for the open document: the surface's (`from` says whose), or one made here. */
  onMarkdownChange(text: string, from?: { projectPath: string; documentPath: string }) {
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath)) return;
    // A surface that went with its document (another one is open now) has nothing to say about this one.
    if (from && (from.projectPath !== doc.projectPath || from.documentPath !== doc.relativePath)) return;
    this.openDocument = { ...doc, markdown: text };
    clearTimeout(this.autosaveTimer);
    if (text === this.lastSavedMarkdown) {
      this.saveStatus = '';
      return;
    }
    this.saveStatus = 'Unsaved';
    if (this.conflict?.unsaved === false && this.conflictOpen()) this.conflict = { ...this.conflict, unsaved: true };
    // The surface's text follows its keys: the save is due as long after the last key as ever.
    this.armAutosave(from ? Math.min(AUTOSAVE_MS, Math.max(0, AUTOSAVE_MS - (Date.now() - this.editedAt))) : AUTOSAVE_MS);
  }

  private armAutosave(wait = AUTOSAVE_MS) {
    clearTimeout(this.autosaveTimer);
    this.autosaveTimer = setTimeout(() => {
      if (this.holds === 0) void this.saveNow();
    }, wait);
  }

  /** The book writes the open document's file: the autosave waits until the text is read again. */
  holdSaves(): () => void {
    this.holds += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holds -= 1;
      this.syncText();
      const doc = this.openDocument;
      if (this.holds === 0 && doc && doc.markdown !== this.lastSavedMarkdown) this.armAutosave();
    };
  }

  /** Saves the open text; true when it was saved (or nothing needed saving). */
  saveNow(): Promise<boolean> {
    this.syncText();
    clearTimeout(this.autosaveTimer);
    const doc = this.openDocument;
    if (!doc) return Promise.resolve(true);
    const sent = doc.markdown;
    const key = this.documentKey(doc);
    // The writer chooses first: no save goes over the changed file meanwhile.
    if (this.conflictOpen()) return Promise.resolve(false);
    // The file holds what the last save sent (one still on its way), else what was read.
    const expectedHash = this.hashOf(this.inFlight && this.inFlightKey === key && this.inFlightText !== null ? this.inFlightText : this.lastSavedMarkdown);
    const sequence = ++this.saveSequence;
    const run = (async () => {
      try {
        const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
          request: { projectPath: doc.projectPath, relativePath: doc.relativePath, markdown: sent, expectedHash }
        });
        if (this.documentKey() === key) this.lastSavedMarkdown = sent;
        if (sequence !== this.saveSequence) return true;
        // A save that went through ends the sentence of the one that failed, whatever was typed since.
        if (this.lastSaveError && this.frame.statusMessage === this.lastSaveError) this.frame.clearStatus();
        this.lastSaveError = '';
        this.syncText();
        const open = this.openDocument;
        // Keys typed while the save was on its way stay pending.
        if (open && this.documentKey(open) === key && open.markdown === sent && answer?.document) {
          const remount = splitFrontMatter(answer.document.markdown).frontMatter !== splitFrontMatter(sent).frontMatter;
          this.openDocument = answer.document;
          this.lastSavedMarkdown = answer.document.markdown;
          this.hashSoon(this.lastSavedMarkdown);
          if (remount) this.surfaceGeneration += 1;
          this.saveStatus = 'Saved';
          clearTimeout(this.savedTimer);
          this.savedTimer = setTimeout(() => {
            if (this.saveStatus === 'Saved') this.saveStatus = '';
          }, 1200);
        }
        if (isManuscriptDocument(doc.relativePath)) void this.manuscript.reloadSectionTree('Manuscript', doc.projectPath).catch(() => {});
        return true;
      } catch (e) {
        const message = errorText(e);
        const gone = message.startsWith(GONE_FROM_DISK);
        if ((gone || message.startsWith(CHANGED_ON_DISK)) && this.documentKey() === key)
          this.conflict = { projectPath: doc.projectPath, relativePath: doc.relativePath, gone };
        if (sequence === this.saveSequence) {
          this.lastSaveError = message;
          this.frame.setStatus(this.lastSaveError);
          this.saveStatus = 'Save failed';
        }
        return false;
      }
    })();
    this.inFlight = run;
    this.inFlightText = sent;
    this.inFlightKey = key;
    void run.finally(() => {
      if (this.inFlight !== run) return;
      this.inFlight = null;
      this.inFlightText = null;
    });
    return run;
  }

  private hashOf(text: string) {
    if (this.hashed.text !== text) this.hashed = { text, hash: this.hashing?.text === text ? this.hashing.digest() : fileTextHash(text) };
    return this.hashed.hash;
  }

  /** Hashes a text the next save will be typed over (the one opened, or saved), a piece per task. */
  private hashSoon(text: string) {
    if (this.hashed.text === text || this.hashing?.text === text) return;
    const hash = new TextHash(text);
    this.hashing = hash;
    const next = () => {
      if (this.hashing === hash && !hash.more(HASH_PIECE)) setTimeout(next, 0);
    };
    setTimeout(next, 0);
  }

  private conflictOpen() {
    const c = this.conflict;
    return !!c && this.documentKey() === `${c.projectPath}::${c.relativePath}`;
  }

  /**
   * The open document read again from its file: when another program changed the file since
   * the page read or saved it, the writer's text stays and the changed-on-disk bar shows. Read
   * on opening, only a changed body counts: the book's own moves renumber the front matter and
   * read the document again to go on from that text.
   */
  private noticeChangedOnDisk(doc: MarkdownDocument, bodyOnly = true): boolean {
    this.syncText();
    const open = this.openDocument;
    if (!open || this.documentKey(doc) !== this.documentKey(open) || isPdf(doc.relativePath)) return false;
    // Only the editor shows the bar; a screen of its own reads the file as it is.
    if (this.surface?.currentDocumentPath() !== doc.relativePath) return false;
    const part = (text: string) => (bodyOnly ? splitFrontMatter(text).body : text);
    const disk = part(doc.markdown);
    if (disk === part(this.lastSavedMarkdown) || (this.inFlightText !== null && disk === part(this.inFlightText))) return false;
    this.conflict = { projectPath: doc.projectPath, relativePath: doc.relativePath, unsaved: open.markdown !== this.lastSavedMarkdown };
    this.frame.showPanel('editor');
    return true;
  }

  /** The window is back in front: the open document's file is read, and a change made meanwhile shows its bar. */
  async checkDiskText() {
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath) || this.frame.activePanel !== 'editor' || this.conflictOpen() || this.inFlight) return;
    const sequence = this.saveSequence;
    try {
      const disk = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: doc.projectPath, relativePath: doc.relativePath });
      // A save that began meanwhile decides what the file holds.
      if (this.saveSequence !== sequence || this.inFlight || this.documentKey() !== this.documentKey(doc)) return;
      this.noticeChangedOnDisk(disk, false);
    } catch {
      // A file that cannot be read now: the next save says why.
    }
  }

  /** The conflict's first way out: the file's text replaces the writer's unsaved one. */
  async loadDiskText() {
    const c = this.conflict;
    if (!c || !this.conflictOpen()) return;
    try {
      const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: c.projectPath, relativePath: c.relativePath });
      if (this.documentKey() !== `${c.projectPath}::${c.relativePath}`) return;
      this.showDocument(doc);
      this.surfaceGeneration += 1;
      this.frame.clearStatus();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** The other way out: the writer's text goes to a new file beside the changed one, which becomes the open document. */
  async keepTextAsCopy() {
    this.syncText();
    const c = this.conflict;
    const doc = this.openDocument;
    if (!c || !doc || !this.conflictOpen()) return;
    clearTimeout(this.autosaveTimer);
    try {
      const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
        request: { projectPath: c.projectPath, relativePath: c.relativePath, markdown: doc.markdown, keepAsCopy: true }
      });
      if (this.documentKey() !== `${c.projectPath}::${c.relativePath}`) return;
      this.showDocument(answer.document);
      this.surfaceGeneration += 1;
      const kept = answer.document;
      // A manuscript copy stays out of the printed book, right after its source in the tree.
      this.frame.setStatus(
        isManuscriptDocument(c.relativePath)
          ? `Your text was kept as “${kept.title || kept.relativePath}” in ${kept.relativePath}, after the original and left out of the book.`
          : `Your text was kept in ${kept.relativePath}.`
      );
      if (isManuscriptDocument(c.relativePath)) void this.manuscript.reloadSectionTree('Manuscript', c.projectPath).catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** A file gone from disk: the writer's text makes it again, where it was. */
  async saveAgain() {
    this.syncText();
    const c = this.conflict;
    const doc = this.openDocument;
    if (!c?.gone || !doc || !this.conflictOpen()) return;
    clearTimeout(this.autosaveTimer);
    const sent = doc.markdown;
    try {
      // Back meanwhile, with another program's text (an editor that saves by writing a new file):
      // the writer chooses again, as for a changed file.
      const back = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: c.projectPath, relativePath: c.relativePath }).then(
        () => true,
        () => false
      );
      if (back) {
        if (this.conflict === c) this.conflict = { projectPath: c.projectPath, relativePath: c.relativePath };
        return;
      }
      const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
        request: { projectPath: c.projectPath, relativePath: c.relativePath, markdown: sent }
      });
      if (this.documentKey() !== `${c.projectPath}::${c.relativePath}`) return;
      this.conflict = null;
      this.lastSavedMarkdown = sent;
      this.frame.clearStatus();
      const open = this.openDocument;
      // Keys typed since the refusal stay pending: the editor keeps its text and saves it next.
      if (open && open.markdown !== sent) this.onMarkdownChange(open.markdown);
      else if (answer?.document) {
        this.openDocument = answer.document;
        this.lastSavedMarkdown = answer.document.markdown;
        this.saveStatus = 'Saved';
      }
      if (isManuscriptDocument(c.relativePath)) void this.manuscript.reloadSectionTree('Manuscript', c.projectPath).catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** A file gone from disk, the other way out: the writer lets it go, and with it the unsaved text. */
  dropText() {
    const c = this.conflict;
    if (!c?.gone || !this.conflictOpen()) return;
    this.closeDocument();
    this.frame.clearStatus();
    if (isManuscriptDocument(c.relativePath)) void this.manuscript.reloadSectionTree('Manuscript', c.projectPath).catch(() => {});
  }

  /** The page is being hidden or unloaded: send the pending text now; there is no time to wait for a save in flight. */
  saveBeforeLeaving() {
    this.syncText();
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath) || doc.markdown === this.lastSavedMarkdown || doc.markdown === this.inFlightText) return;
    void this.saveNow();
  }

  /** Saves a pending edit now and waits for it; false when the save failed. */
  async flushPendingSave(): Promise<boolean> {
    if (!(await this.ports.flushScreens())) return false;
    if (this.inFlight) await this.inFlight;
    this.syncText();
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath) || doc.markdown === this.lastSavedMarkdown) return true;
    return this.saveNow();
  }

  // ---- header fields ----------------------------------------------------------

  /** A header edit: the new text replaces the open one and is saved at once; the surface keeps its text and history. */
  async applyHeaderChange(next: string) {
    const doc = this.openDocument;
    if (!doc || next === doc.markdown) return;
    this.openDocument = { ...doc, markdown: next, title: readFrontMatter(next).title?.trim() || doc.title };
    await this.saveNow();
    const p = doc.relativePath;
    if (isNote(next) || ((p.startsWith('notes/') || p.includes('/notes/')) && !isChapterNotes(p)))
      void this.manuscript.reloadSectionTree('Notes', doc.projectPath).catch(() => {});
  }

  setDocumentTitle(title: string) {
    this.syncText();
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(replaceFrontMatterField(doc.markdown, 'title', title));
  }
  clearDocumentTitle() {
    this.syncText();
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(removeFrontMatterField(doc.markdown, 'title'));
  }
  setIncludeInBook(flag: boolean) {
    this.syncText();
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(setFrontMatterFlag(doc.markdown, 'include_in_manuscript', flag));
  }

  // ---- scenes and linked documents --------------------------------------------

  goToScene(scene: Scene) {
    const doc = this.openDocument;
    if (!doc) return;
    const offset = scene.offset - bodyStart(doc.markdown);
    this.surface?.selectBodyRange(offset, offset);
  }

  insertSceneMarkerAt(bodyOffset: number) {
    this.surface?.insertMarkdown(SCENE_MARKER, bodyOffset, 'Untitled scene');
  }

  async openBeatSheet() {
    const doc = this.openDocument;
    if (!doc) return;
    if (!(await this.flushPendingSave())) return;
    try {
      const sheet = await invokeCommand<MarkdownDocument>('open_or_create_beat_sheet_for_manuscript_unit', {
        request: { projectPath: doc.projectPath, relativePath: doc.relativePath }
      });
      this.afterOpen(doc.projectPath, sheet);
      void this.manuscript.loadSectionTree('Notes', doc.projectPath).catch(() => {});
      void this.manuscript.reloadSectionTree('Manuscript', doc.projectPath).catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  async openLinkedChapter() {
    const doc = this.openDocument;
    if (!doc) return;
    const chapter = linkedChapterOf(doc.relativePath, doc.markdown);
    if (!chapter) {
      this.frame.setStatus('This beat sheet is not linked to a manuscript file.');
      return;
    }
    await this.openDocumentAt(doc.projectPath, chapter);
  }

  async openLinkedManuscript() {
    const doc = this.openDocument;
    if (!doc) return;
    const source = (readFrontMatter(doc.markdown).source_path ?? '').trim();
    if (!source) {
      this.frame.setStatus('This story summary is not linked to a manuscript file.');
      return;
    }
    await this.openDocumentAt(doc.projectPath, source);
  }

  async backToChapterNotes() {
    const doc = this.openDocument;
    if (!doc) return;
    const linked = (readFrontMatter(doc.markdown).linked_chapter ?? '').trim();
    if (!linked) {
      this.frame.setStatus('This note is not linked to a chapter.');
      return;
    }
    if (!(await this.flushPendingSave())) return;
    try {
      const notes = await invokeCommand<MarkdownDocument>('open_or_create_chapter_notes_for_manuscript_unit', {
        request: { projectPath: doc.projectPath, relativePath: linked }
      });
      this.afterOpen(doc.projectPath, notes);
      void this.manuscript
        .reloadSectionTree('Notes', doc.projectPath)
        .then(() => this.ports.notesChanged(doc.projectPath))
        .catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }
}
