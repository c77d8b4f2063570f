import { invokeCommand, openPathDialog } from '../common/bridge';
import { storage } from '../common/storage';
import { countLabel, errorText, isAtOrInside } from '../common/text';
import type { MarkdownDocument } from '../common/records';
import type { Frame } from '../frame/frame.svelte';
import {
  NO_MANIFEST_TEXT,
  type FolderQuestion,
  CLOSED_BOOKS_KEY,
  RECENT_BOOKS_KEY,
  addOutsideEntry,
  allBooks,
  entryFromReport,
  findBook,
  folderHints,
  hasAnyBook,
  insideKnownSeries,
  listsPath,
  pushRecentBook,
  readClosedBooks,
  readRecentBooks,
  seriesOf,
  withOutsideEntries,
  withoutClosed,
  withoutTrashed,
  rebuiltIndexMessage,
  type IndexReport,
  type LibraryProject,
  type RecentBook,
  type TrashedProject
} from './library';

/** What opening and closing books asks of the features that show a book. */
export interface LibraryPorts {
  flushPendingSave(): Promise<boolean>;
  documentKey(): string;
  showDocument(doc: MarkdownDocument): void;
  /** Reads a document to open; null when the writer moved on meanwhile. */
  readToOpen(book: string, path: string): Promise<MarkdownDocument | null>;
  closeDocument(): void;
  /** The book file's panel back on its first tab. */
  showBookSummary(): void;
  loadSectionTree(section: string, book: string): Promise<unknown>;
  hasTree(book: string, section: string): boolean;
  reloadBookTrees(book: string, manuscriptToo: boolean): Promise<void>;
  expandManuscript(): void;
  /** No section of any book is the chosen one. */
  leaveSections(): void;
  saveWorkspace(): void;
}

/** The books on the desk and on the shelf, the recent and closed ones, and which book is active. */
export class Library {
  library = $state<LibraryProject[]>([]);
  shelf = $state<LibraryProject[]>([]);
  recentBooks = $state<RecentBook[]>([]);
  closedBooks = $state<string[]>([]);
  libraryLoaded = $state(false);
  activeBookPath = $state('');
  projectFolder = $state('');
  expandedBookPath = $state('');
  expandedSeriesPath = $state('');
  lastInspection = $state<IndexReport | null>(null);
  openPreviousShown = $state(false);
  /** The one question before a writer's folder opens as a book, or before its loose chapters join it. */
  folderQuestion = $state<FolderQuestion | null>(null);
  folderQuestionBusy = $state(false);
  movingBook = $state(false);

  /** Books opened from outside the library folder, by path: they stay listed across reloads. */
  private outside = new Map<string, LibraryProject>();
  /** Counts book openings, so that a slow one's late answers know a later one began. */
  private bookOpenings = 0;
  /** Counts the writer's folds and unfolds of the active book. */
  private bookFolds = 0;

  constructor(
    private readonly frame: Frame,
    private readonly ports: LibraryPorts
  ) {}

  get books() {
    return allBooks(this.library);
  }
  get currentBook() {
    return findBook(this.library, this.shelf, this.activeBookPath);
  }
  get currentSeries() {
    return seriesOf(this.library, this.activeBookPath);
  }
  /** The sidebar's books: the current one first, then the rest in library order. */
  get sidebarBooks() {
    const current = this.currentBook;
    const rest = this.books.filter((b) => b.path !== current?.path);
    return current && !current.shelved ? [current, ...rest] : rest;
  }
  /** Per book path, the folder name its row shows when its title is not the only one of its kind. */
  get folderHints() {
    return folderHints([...this.books, ...this.shelf]);
  }
  get seriesList() {
    return this.library.filter((e) => e.kind === 'series');
  }
  get libraryHasBook() {
    return hasAnyBook(this.library);
  }
  hasBook(path: string) {
    return !!findBook(this.library, this.shelf, path);
  }

  /**
   * Whether the stored workspace's book can come back at start: a book of the library or the shelf,
   * or one opened from elsewhere whose folder still holds a book. That one joins the list again,
   * under the title its folder now gives, and Open Previous shows that title too.
   */
  async restorable(path: string): Promise<boolean> {
    if (this.hasBook(path)) return true;
    if (this.closedBooks.includes(path) || listsPath(this.library, path) || insideKnownSeries(this.library, path)) return false;
    // A folder that is gone or no longer a book is no error here: the start goes on without it.
    const entry = await invokeCommand<LibraryProject>('validate_folionest_book_project', { projectPath: path }).catch(() => null);
    if (!entry || entry.path !== path) return false;
    this.addOutside(entry);
    const title = entry.title.trim();
    if (title && this.recentBooks.some((b) => b.path === path && b.title !== title)) {
      this.recentBooks = this.recentBooks.map((b) => (b.path === path ? { ...b, title } : b));
      this.storeRecent();
    }
    return true;
  }

  /** The recent and closed books this browser remembers. */
  readStored() {
    this.recentBooks = readRecentBooks(storage()?.getItem(RECENT_BOOKS_KEY) ?? null);
    this.closedBooks = readClosedBooks(storage()?.getItem(CLOSED_BOOKS_KEY) ?? null);
  }

  async reloadLibrary() {
    const [library, shelf] = await Promise.all([
      invokeCommand<LibraryProject[]>('list_library_projects', {}),
      invokeCommand<LibraryProject[]>('list_shelf_projects', {})
    ]);
    const listed = library ?? [];
    const outside = await this.refreshOutside(listed);
    this.library = withoutClosed(withOutsideEntries(listed, outside), this.closedBooks);
    this.shelf = shelf ?? [];
    this.libraryLoaded = true;
  }

  /**
   * The outside books as their folders now stand (a saved summary has a new title); one that is
   * gone, moved or no longer a book is forgotten, and one the listing holds is left to it.
   */
  private async refreshOutside(listed: LibraryProject[]): Promise<LibraryProject[]> {
    const out: LibraryProject[] = [];
    for (const [path, entry] of [...this.outside]) {
      if (listsPath(listed, path)) {
        this.outside.delete(path);
        continue;
      }
      try {
        const fresh = await invokeCommand<LibraryProject>('validate_folionest_book_project', { projectPath: path });
        const kept = fresh?.path === path ? { ...entry, ...fresh } : entry;
        this.outside.set(path, kept);
        out.push(kept);
      } catch {
        this.outside.delete(path);
      }
    }
    return out;
  }

  /** A book from elsewhere joins the list, and stays in it when the library is listed again. */
  private addOutside(entry: LibraryProject) {
    this.outside.set(entry.path, entry);
    this.library = addOutsideEntry(this.library, entry);
  }

  async reloadLibraryReporting() {
    try {
      await this.reloadLibrary();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  private storeRecent() {
    storage()?.setItem(RECENT_BOOKS_KEY, JSON.stringify(this.recentBooks));
  }
  private storeClosed() {
    storage()?.setItem(CLOSED_BOOKS_KEY, JSON.stringify(this.closedBooks));
  }
  pushRecent(title: string | undefined, path: string) {
    this.recentBooks = pushRecentBook(this.recentBooks, title, path, new Date());
    this.storeRecent();
  }
  private reopenClosed(path: string) {
    if (!this.closedBooks.includes(path)) return;
    this.closedBooks = this.closedBooks.filter((p) => p !== path);
    this.storeClosed();
  }

  /** The book becomes the active one, unfolded in the sidebar. */
  activateBook(book: string) {
    this.activeBookPath = book;
    this.expandedBookPath = book;
    this.projectFolder = book;
  }
  /** As `activateBook`, with its manuscript unfolded. */
  enterBook(book: string) {
    this.activateBook(book);
    this.ports.expandManuscript();
  }
  /** The stored workspace's book, as it was left. */
  restoreBook(book: string, expandedBookPath: string, expandedSeriesPath: string) {
    this.projectFolder = book;
    this.activeBookPath = book;
    this.expandedBookPath = expandedBookPath;
    this.expandedSeriesPath = expandedSeriesPath;
  }
  expandBook(path: string) {
    this.expandedBookPath = path;
  }
  expandSeries(path: string) {
    this.expandedSeriesPath = path;
  }

  async openBookFile(bookPath: string) {
    try {
      if (!(await this.ports.flushPendingSave())) return;
      const doc = await this.ports.readToOpen(bookPath, 'book.md');
      if (!doc) return;
      this.ports.showDocument(doc);
      void this.ports.loadSectionTree('Manuscript', bookPath).catch(() => {});
      this.ports.showBookSummary();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /**
   * A report refreshes the book's entry, the recent books and makes it active. `activate` false
   * refreshes the entry only: a report that arrives after the writer moved on changes no view.
   */
  refreshFromReport(report: IndexReport, activate = true) {
    this.lastInspection = report;
    const entry = entryFromReport(report);
    this.pushRecent(entry.title, entry.path);
    const known = listsPath(this.library, entry.path);
    if (!known && !insideKnownSeries(this.library, entry.path)) {
      this.addOutside(entry);
      this.reopenClosed(entry.path);
    } else {
      this.library = this.library.map((e) =>
        e.path === entry.path
          ? { ...e, title: entry.title }
          : { ...e, books: (e.books ?? []).map((b) => (b.path === entry.path ? { ...b, title: entry.title } : b)) }
      );
    }
    if (!activate) return;
    this.activeBookPath = entry.path;
    this.expandedBookPath = entry.path;
    this.ports.expandManuscript();
  }

  /** Opens a book that is not active: inspection, then its book file. */
  private async openInactiveBook(path: string) {
    if (!(await this.ports.flushPendingSave())) return;
    const opening = ++this.bookOpenings;
    const folds = this.bookFolds;
    const shown = this.ports.documentKey();
    // A sentence about the book before is no news about this one.
    this.frame.clearStatus();
    this.enterBook(path);
    const screen = this.frame.screenChanges;
    // The writer goes on clicking while the answers below are on their way (the index rebuild
    // takes a while on a long book): a later opening, a fold or an opened document wins.
    const current = () => opening === this.bookOpenings && this.activeBookPath === path;
    // The rows first: commands run one at a time, and the index rebuild behind
    // the report would hold the listing back on a long book.
    const listedBefore = this.ports.hasTree(path, 'Manuscript');
    await this.ports.loadSectionTree('Manuscript', path).catch((e) => this.frame.setStatus(errorText(e)));
    try {
      const report = await invokeCommand<IndexReport>('inspect_project', { projectPath: path });
      if (report) this.refreshFromReport(report, current() && folds === this.bookFolds);
    } catch (e) {
      // The book still opens; the index report is only a refresh of its entry.
      if (current()) this.frame.setStatus(errorText(e));
    }
    if (!current()) return;
    // A screen the writer went to meanwhile (the book's Manuscript page) stays; the book file
    // would only take it back.
    if (!this.frame.leftEditorSince(screen)) {
      this.frame.showPanel('editor');
      const shownScreen = this.frame.screenChanges;
      try {
        const doc = await invokeCommand<MarkdownDocument>('find_section_document', { projectPath: path, section: 'Overview' });
        if (!current() || this.ports.documentKey() !== shown || this.frame.leftEditorSince(shownScreen)) return;
        this.ports.showDocument(doc);
        this.ports.showBookSummary();
      } catch (e) {
        if (current()) this.frame.setStatus(errorText(e));
      }
    }
    this.ports.saveWorkspace();
    // The codex rows of this book, and its manuscript when the rows above came from an earlier visit.
    await this.ports.reloadBookTrees(path, listedBefore);
  }

  async clickBook(book: LibraryProject) {
    if (book.problem) {
      this.frame.setStatus(book.problem);
      return;
    }
    if (book.path === this.activeBookPath) {
      this.bookFolds += 1;
      if (this.expandedBookPath === book.path) {
        this.expandedBookPath = '';
      } else {
        this.expandedBookPath = book.path;
        this.frame.showPanel('editor');
        await this.openBookFile(book.path);
      }
      this.ports.saveWorkspace();
      return;
    }
    this.frame.clearStatus();
    this.reopenClosed(book.path);
    await this.openInactiveBook(book.path);
  }

  async clickCurrentBook() {
    const book = this.currentBook;
    if (!book) return;
    this.frame.showLibraryList();
    this.expandedBookPath = book.path;
    this.frame.showPanel('editor');
    await this.openBookFile(book.path);
    this.ports.saveWorkspace();
  }

  async openBookDialog() {
    if (!this.frame.native) {
      this.frame.setStatus('Open Book is available in the desktop app.');
      return;
    }
    let path: string | string[] | null;
    try {
      path = await openPathDialog({ title: 'Open Folionest Book', directory: true, multiple: false });
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    if (Array.isArray(path)) path = path[0] ?? null;
    if (!path) return;
    await this.openBookAt(path);
  }

  /** A new book from an archive; a plain browser has no folder to check, so it opens as a click on its row. */
  async openImportedBook(path: string) {
    if (this.frame.native) {
      await this.openBookAt(path);
      return;
    }
    const entry = this.books.find((b) => b.path === path);
    if (!entry) return;
    this.frame.showLibraryList();
    await this.clickBook(entry);
  }

  async openBookAt(path: string) {
    this.openPreviousShown = false;
    let entry: LibraryProject;
    try {
      entry = await invokeCommand<LibraryProject>('validate_folionest_book_project', { projectPath: path });
    } catch (e) {
      const message = errorText(e);
      // A folder of the writer's own with a book.md: one question, then Folionest adds its files.
      if (this.frame.native && message === NO_MANIFEST_TEXT) {
        this.frame.clearStatus();
        this.folderQuestion = { kind: 'adopt', path, issueIds: [] };
      } else this.frame.setStatus(message);
      return;
    }
    await this.openValidated(entry);
  }

  private async openValidated(entry: LibraryProject) {
    try {
      this.pushRecent(entry.title, entry.path);
      const known = this.books.some((b) => b.path === entry.path);
      if (!known && !insideKnownSeries(this.library, entry.path)) this.addOutside(entry);
      this.frame.clearStatus();
      this.reopenClosed(entry.path);
      await this.openInactiveBook(entry.path);
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    if (this.frame.native) await this.offerLooseChapters(entry.path);
  }

  /** Chapters copied into manuscript/ without an include flag: one question for them all. */
  private async offerLooseChapters(path: string) {
    const report = await invokeCommand<{ issues: { id: string; repairAction?: string | null }[] }>('run_project_health_check', {
      projectPath: path
    }).catch(() => null);
    const issueIds = (report?.issues ?? []).filter((i) => i.repairAction === 'addIncludeInManuscript').map((i) => i.id);
    if (issueIds.length > 0) this.folderQuestion = { kind: 'include', path, issueIds };
  }

  cancelFolderQuestion() {
    if (!this.folderQuestionBusy) this.folderQuestion = null;
  }

  async confirmFolderQuestion() {
    const q = this.folderQuestion;
    if (!q || this.folderQuestionBusy) return;
    this.folderQuestionBusy = true;
    try {
      if (q.kind === 'adopt') {
        const entry = await invokeCommand<LibraryProject>('make_folder_a_book', { projectPath: q.path });
        this.folderQuestion = null;
        await this.openValidated(entry);
      } else {
        await invokeCommand('repair_project_issues', { request: { projectPath: q.path, issueIds: q.issueIds } });
        this.folderQuestion = null;
        await this.ports.reloadBookTrees(q.path, true);
        this.frame.setStatus(`Included ${countLabel(q.issueIds.length, 'chapter')} in the book.`);
      }
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.folderQuestionBusy = false;
    }
  }

  showOpenPrevious() {
    this.recentBooks = readRecentBooks(storage()?.getItem(RECENT_BOOKS_KEY) ?? null);
    this.openPreviousShown = true;
    void this.leaveOutTrashed();
  }
  /** A book moved to the wastebasket is not offered: its folder is not where it was. */
  private async leaveOutTrashed() {
    try {
      const trashed = (await invokeCommand<TrashedProject[]>('list_trashed_projects', {})) ?? [];
      if (trashed.length === 0) return;
      const present = new Set(this.books.map((b) => b.path));
      this.recentBooks = withoutTrashed(this.recentBooks, trashed, present);
    } catch {
      // The list as stored: opening a book that is gone says so.
    }
  }
  closeOpenPrevious() {
    this.openPreviousShown = false;
  }
  removeRecent(path: string) {
    this.recentBooks = this.recentBooks.filter((b) => b.path !== path);
    this.storeRecent();
  }

  async closeBook(book: LibraryProject) {
    if (book.kind !== 'book') return;
    if (!this.closedBooks.includes(book.path)) this.closedBooks = [...this.closedBooks, book.path];
    this.storeClosed();
    this.library = withoutClosed(this.library, this.closedBooks);
    if (book.path !== this.activeBookPath) {
      if (this.expandedBookPath === book.path) this.expandedBookPath = '';
      return;
    }
    const next = this.books[0];
    if (next) {
      await this.openInactiveBook(next.path);
    } else {
      this.activeBookPath = '';
      this.projectFolder = '';
      this.ports.closeDocument();
      this.expandedBookPath = '';
      this.frame.showPanel('editor');
    }
  }

  async moveBook(book: LibraryProject, seriesPath: string | null) {
    this.frame.clearStatus();
    this.movingBook = true;
    try {
      const answer = await invokeCommand<{ book: LibraryProject }>('move_book_project', {
        request: { bookPath: book.path, seriesPath }
      });
      await this.reloadLibrary();
      if (seriesPath) this.expandedSeriesPath = seriesPath;
      this.reopenClosed(answer.book.path);
      await this.openInactiveBook(answer.book.path);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.movingBook = false;
    }
  }

  async putOnDesk(entry: LibraryProject) {
    if (entry.kind !== 'book') return;
    this.frame.clearStatus();
    try {
      const answer = await invokeCommand<{ project: LibraryProject }>('set_shelf_project', {
        request: { projectPath: entry.path, shelved: false }
      });
      await this.reloadLibrary();
      if (entry.path === this.activeBookPath) {
        this.activeBookPath = answer.project.path;
        this.expandedBookPath = answer.project.path;
        this.projectFolder = answer.project.path;
      }
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  async openShelvedBook(entry: LibraryProject) {
    this.frame.showLibraryList();
    await this.clickBook(entry);
  }

  /** A folder went to the wastebasket: the active book goes with it when it was in there. */
  leaveTrashed(path: string) {
    if (isAtOrInside(this.activeBookPath, path)) {
      this.activeBookPath = '';
      this.projectFolder = '';
      this.ports.leaveSections();
      this.ports.closeDocument();
      this.lastInspection = null;
      this.expandedBookPath = '';
      this.frame.showPanel('editor');
    }
    if (isAtOrInside(this.expandedSeriesPath, path)) this.expandedSeriesPath = '';
  }

  async rebuildIndex() {
    if (!this.projectFolder) {
      this.frame.setStatus('Choose a project folder first.');
      return;
    }
    // The index is built from the files: the edit in hand is written first.
    if (!(await this.ports.flushPendingSave())) return;
    let report: IndexReport;
    try {
      report = await invokeCommand<IndexReport>('rebuild_project_index', { projectPath: this.projectFolder });
      this.refreshFromReport(report);
    } catch (e) {
      this.frame.setStatus(`Could not rebuild the index: ${errorText(e)}`);
      return;
    }
    // Chapters added or written outside the page show, with their counts.
    const book = this.activeBookPath;
    if (book) await this.ports.reloadBookTrees(book, true);
    this.frame.setStatus(rebuiltIndexMessage(report));
  }
}
