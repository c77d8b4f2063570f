import { tick } from 'svelte';
import { pictureRefs, type ImageLayout } from './document/pictures';
import {
  fileSourceUrl,
  invokeCommand,
  isNative,
  listenBackendEvent,
  onWindowCloseRequested,
  openPathDialog,
  platform,
  setWindowFullscreen
} from './bridge';
import {
  CLOSED_BOOKS_KEY,
  RECENT_BOOKS_KEY,
  WORKSPACE_KEY,
  addOutsideEntry,
  allBooks,
  entryFromReport,
  findBook,
  hasAnyBook,
  pushRecentBook,
  readClosedBooks,
  readRecentBooks,
  seriesOf,
  withoutClosed,
  type IndexReport,
  type LibraryProject,
  type RecentBook,
  type TrashedProject
} from './library';
import { isStartPage, leftSidebarShown, type Panel } from './navigation';
import { errorText, isAtOrInside } from './text';
import { BUILT_VERSION, applyDownloadEvent, appVersionLabel as versionLabel, type DownloadProgress } from './version';
import {
  BROWSER_LOCATION,
  DEFAULT_LOCATION,
  createBookRequest,
  createSeriesRequest,
  type SeriesType,
  type WizardValues
} from './wizard';

import {
  CHAPTER_NOTES_PREFIX,
  MANUSCRIPT_NOTES_PATH,
  buildManuscriptTree,
  chapterOfRow,
  hasChildren,
  isFolded,
  normalisePath,
  visibleRows,
  type TreeEntry
} from './tree/manuscript';
import { startSidebarTiming, type SidebarTiming } from './tree/timing';
import { bodyStart, readFrontMatter, removeFrontMatterField, replaceFrontMatterField, setFrontMatterFlag, splitFrontMatter } from './editor/frontMatter';
import { SCENE_MARKER, isChapter, isChapterNotes, isManuscriptDocument, isNote, isPdf, linkedChapterOf, type Scene } from './document/kinds';
import type { PositionSnapshot } from './editor/offsets';
import { ResearchDesk, type DeskTarget } from './research/desk.svelte';
import { ResearchSidebar } from './research/sidebar.svelte';

export const AUTOSAVE_MS = 700;
export const POSITION_MS = 900;
export const SEARCH_MS = 180;
export const CODEX_TYPES = ['Characters', 'Locations', 'Organizations', 'Items', 'Concepts', 'Events', 'Style'];

/** What the document view asks of the mounted editor surface. */
export interface SurfaceApi {
  currentDocumentPath(): string;
  getPositionSnapshot(): PositionSnapshot;
  restorePosition(p: PositionSnapshot): boolean;
  selectBodyRange(start: number, end: number): boolean;
  insertMarkdown(markdown: string, bodyOffset?: number, phrase?: string): boolean;
  undo(): boolean;
  redo(): boolean;
  focus(): boolean;
}

export interface DocumentSearchResult {
  relativePath: string;
  title: string;
  matchStart: number;
  matchEnd: number;
  snippet: string;
  snippetMatchStart: number;
  snippetMatchEnd: number;
}

interface Normalization {
  pathMappings?: { oldPath: string; newPath: string }[];
}
function mapPath(n: Normalization | null | undefined, path: string): string {
  return n?.pathMappings?.find((m) => m.oldPath === path)?.newPath ?? path;
}
const nextFrame = () => new Promise<void>((ok) => (typeof requestAnimationFrame === 'undefined' ? setTimeout(ok, 16) : requestAnimationFrame(() => ok())));

export interface MarkdownDocument {
  projectPath: string;
  relativePath: string;
  title: string;
  markdown: string;
}

export type ThemeMode = 'light' | 'dark' | 'system';
export const THEME_KEY = 'folionest-theme-mode';

type Confirmation = { kind: 'trash'; entry: LibraryProject } | { kind: 'empty'; count: number };

const MENU_EVENTS = [
  'folionest:new-book',
  'folionest:open-book',
  'folionest:open-previous',
  'folionest:import-book-archive',
  'folionest:export-book-archive',
  'folionest:rebuild-index',
  'folionest:advisor-progress',
  'folionest:book-export-progress',
  'folionest:book-import-progress'
] as const;

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export class App {
  // Navigation
  activePanel = $state<Panel>('editor');
  sidebarMode = $state<'library' | 'settings'>('library');
  leftPanelVisible = $state(true);
  rightPanelOpen = $state(false);
  focusMode = $state(false);
  statusMessage = $state('');
  transientMessage = $state('');
  activeBookPath = $state('');
  projectFolder = $state('');
  openDocument = $state<MarkdownDocument | null>(null);
  expandedBookPath = $state('');
  expandedSeriesPath = $state('');
  expandedSections = $state<Record<string, boolean>>({ Manuscript: true, Codex: true, 'Editorial Board': true });
  selectedSection = $state('');
  bookPanelTab = $state('summary');
  lastInspection = $state<IndexReport | null>(null);
  online = $state(true);

  // Library
  library = $state<LibraryProject[]>([]);
  shelf = $state<LibraryProject[]>([]);
  recentBooks = $state<RecentBook[]>([]);
  closedBooks = $state<string[]>([]);
  trash = $state<TrashedProject[]>([]);
  trashLoading = $state(false);
  libraryLoaded = $state(false);
  startFinished = $state(false);
  restoring = false;

  // Dialogs and forms
  wizardOpen = $state(false);
  wizardCreating = $state(false);
  wizardGeneration = $state(0);
  location = $state(DEFAULT_LOCATION);
  seriesTitle = $state('');
  seriesType = $state<SeriesType>('mixed');
  seriesCreating = $state(false);
  openPreviousShown = $state(false);
  confirmation = $state<Confirmation | null>(null);
  confirmBusy = $state(false);
  movingBook = $state(false);

  // Version and updater
  appVersion = $state(BUILT_VERSION);
  update = $state<{ version: string } | null>(null);
  checking = $state(false);
  installing = $state(false);
  updateStatus = $state('');
  updateError = $state('');
  progress: DownloadProgress = { downloaded: 0, total: null };

  theme = $state<ThemeMode>('system');
  hasAISettings = $state(false);

  readonly native = isNative();
  readonly researchDesk = new ResearchDesk((book) => void this.researchSidebar.load(book));
  readonly researchSidebar = new ResearchSidebar({
    native: this.native,
    setStatus: (message) => (this.statusMessage = message),
    openDesk: (book, target) => {
      // The row the writer made or chose shows in the section.
      this.expandedSections = { ...this.expandedSections, 'Research Desk': true };
      return this.showResearchDesk(book, target);
    }
  });
  private cleanups: (() => void)[] = [];
  private transientTimer: ReturnType<typeof setTimeout> | undefined;

  // Derived
  get startPage() {
    return isStartPage(this, this.library);
  }
  get sidebarShown() {
    return leftSidebarShown(this, this.startPage);
  }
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
  get seriesList() {
    return this.library.filter((e) => e.kind === 'series');
  }
  get libraryHasBook() {
    return hasAnyBook(this.library);
  }

  // ---- start-up -------------------------------------------------------

  async start() {
    void this.checkForUpdate(true);
    for (const name of MENU_EVENTS) {
      listenBackendEvent(name, (payload) => this.onBackendEvent(name, payload))
        .then((off) => this.cleanups.push(off))
        .catch((e) => (this.statusMessage = errorText(e)));
    }
    this.online = typeof navigator === 'undefined' ? true : navigator.onLine;
    void this.readVersion();
    this.recentBooks = readRecentBooks(storage()?.getItem(RECENT_BOOKS_KEY) ?? null);
    this.closedBooks = readClosedBooks(storage()?.getItem(CLOSED_BOOKS_KEY) ?? null);
    this.applyTheme(this.readTheme());

    void this.loadLibraryAndRestore();
    void this.loadEditorPreferences();
    void this.subscribeDeepLinks();
    this.saveWhenLeaving();
  }

  /** Words typed within the autosave pause are saved when the page goes away or its window closes. */
  private saveWhenLeaving() {
    if (typeof window === 'undefined') return;
    const leaving = () => this.saveBeforeLeaving();
    const hidden = () => {
      if (document.visibilityState === 'hidden') leaving();
    };
    window.addEventListener('pagehide', leaving);
    window.addEventListener('beforeunload', leaving);
    document.addEventListener('visibilitychange', hidden);
    this.cleanups.push(
      () => {
        window.removeEventListener('pagehide', leaving);
        window.removeEventListener('beforeunload', leaving);
        document.removeEventListener('visibilitychange', hidden);
      },
      // The window waits for the answer before it closes.
      onWindowCloseRequested(() => this.flushPendingSave())
    );
  }

  stop() {
    for (const off of this.cleanups.splice(0)) off();
  }

  onBackendEvent(name: string, _payload: unknown) {
    switch (name) {
      case 'folionest:new-book':
        this.openWizard();
        break;
      case 'folionest:open-book':
        void this.openBookDialog();
        break;
      case 'folionest:open-previous':
        this.showOpenPrevious();
        break;
      case 'folionest:rebuild-index':
        void this.rebuildIndex();
        break;
      case 'folionest:import-book-archive':
      case 'folionest:export-book-archive':
        this.statusMessage = 'Book archives are not available in this version yet.';
        break;
      default:
        break;
    }
  }

  private async loadEditorPreferences() {
    try {
      await invokeCommand('get_editor_preferences', {});
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  private async subscribeDeepLinks() {
    if (!this.native) return;
    // A failure here is not shown: deep links then simply do nothing.
    try {
      const current = await platform.currentDeepLinks();
      for (const url of current ?? []) this.handleDeepLink(url);
    } catch {
      /* ignored */
    }
    try {
      const off = await listenBackendEvent('deep-link://new-url', (payload) => {
        for (const url of Array.isArray(payload) ? payload : []) if (typeof url === 'string') this.handleDeepLink(url);
      });
      this.cleanups.push(off);
    } catch {
      /* ignored */
    }
  }

  lastDeepLink = $state('');
  handleDeepLink(url: string) {
    if (!url.startsWith('folionest://auth/confirm')) return;
    // The sign-in service is not configured in this version; keep the link for the account page.
    this.lastDeepLink = url;
  }

  // ---- status -----------------------------------------------------------

  flash(message: string) {
    this.transientMessage = message;
    clearTimeout(this.transientTimer);
    this.transientTimer = setTimeout(() => (this.transientMessage = ''), 1600);
  }

  // ---- theme --------------------------------------------------------------

  readTheme(): ThemeMode {
    const v = storage()?.getItem(THEME_KEY);
    return v === 'light' || v === 'dark' ? v : 'system';
  }
  applyTheme(mode: ThemeMode) {
    this.theme = mode;
    if (typeof document === 'undefined') return;
    const dark = mode === 'dark' || (mode === 'system' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches);
    document.documentElement.classList.toggle('dark', dark);
    document.documentElement.dataset.theme = mode;
  }
  cycleTheme() {
    const next: ThemeMode = this.theme === 'light' ? 'dark' : this.theme === 'dark' ? 'system' : 'light';
    storage()?.setItem(THEME_KEY, next);
    this.applyTheme(next);
  }

  // ---- panes and focus --------------------------------------------------

  setFocusMode(on: boolean) {
    this.focusMode = on;
    setWindowFullscreen(on).catch(() => {});
  }
  toggleRightPanel() {
    this.rightPanelOpen = !this.rightPanelOpen;
    if (this.rightPanelOpen) this.leftPanelVisible = false;
  }
  showLeftPanel() {
    this.leftPanelVisible = true;
    if (this.focusMode) this.setFocusMode(false);
  }
  handleEscape(): boolean {
    if (this.confirmation || this.openPreviousShown || this.wizardOpen) return false;
    if (this.focusMode) {
      this.setFocusMode(false);
      return true;
    }
    return false;
  }

  goSettings(panel: Panel) {
    this.statusMessage = '';
    this.sidebarMode = 'settings';
    if (this.focusMode) this.setFocusMode(false);
    this.activePanel = panel;
    if (panel === 'account-settings') {
      void this.readVersion();
      void this.checkForUpdate(true);
    }
    if (panel === 'wastebasket') void this.loadTrash();
  }
  openSettingsList() {
    this.sidebarMode = 'settings';
    if (this.focusMode) this.setFocusMode(false);
  }

  // ---- library ----------------------------------------------------------

  async reloadLibrary() {
    const [library, shelf] = await Promise.all([
      invokeCommand<LibraryProject[]>('list_library_projects', {}),
      invokeCommand<LibraryProject[]>('list_shelf_projects', {})
    ]);
    this.library = withoutClosed(library ?? [], this.closedBooks);
    this.shelf = shelf ?? [];
    this.libraryLoaded = true;
  }

  private async reloadLibraryReporting() {
    try {
      await this.reloadLibrary();
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  private async loadLibraryAndRestore() {
    try {
      await this.reloadLibrary();
    } catch (e) {
      this.statusMessage = errorText(e);
      this.startFinished = true;
      return;
    }
    await this.restoreWorkspace();
    this.startFinished = true;
  }

  private storeRecent() {
    storage()?.setItem(RECENT_BOOKS_KEY, JSON.stringify(this.recentBooks));
  }
  private storeClosed() {
    storage()?.setItem(CLOSED_BOOKS_KEY, JSON.stringify(this.closedBooks));
  }
  private pushRecent(title: string | undefined, path: string) {
    this.recentBooks = pushRecentBook(this.recentBooks, title, path, new Date());
    this.storeRecent();
  }
  /** Counts book openings, so that a slow one's late answers know a later one began. */
  private bookOpenings = 0;
  /** Counts the writer's folds and unfolds of the active book. */
  private bookFolds = 0;

  private reopenClosed(path: string) {
    if (!this.closedBooks.includes(path)) return;
    this.closedBooks = this.closedBooks.filter((p) => p !== path);
    this.storeClosed();
  }

  /** Saves the workspace record; only once the start has finished and while a book is active. */
  saveWorkspace() {
    if (!this.startFinished || this.restoring || !this.activeBookPath) return;
    const record = {
      bookPath: this.activeBookPath,
      documentPath: this.openDocument?.relativePath ?? '',
      selectedSection: this.selectedSection,
      expandedBookPath: this.expandedBookPath,
      expandedSeriesPath: this.expandedSeriesPath,
      expandedSections: this.expandedSections,
      documentMode: 'preview',
      bookPanelTab: this.bookPanelTab
    };
    storage()?.setItem(WORKSPACE_KEY, JSON.stringify(record));
  }

  private async restoreWorkspace() {
    let record: Record<string, unknown> | null = null;
    try {
      record = JSON.parse(storage()?.getItem(WORKSPACE_KEY) ?? 'null');
    } catch {
      record = null;
    }
    const bookPath = record && typeof record.bookPath === 'string' ? record.bookPath : '';
    if (!bookPath || !findBook(this.library, this.shelf, bookPath)) return;
    this.restoring = true;
    try {
      this.projectFolder = bookPath;
      this.activeBookPath = bookPath;
      this.expandedBookPath = typeof record!.expandedBookPath === 'string' && record!.expandedBookPath ? (record!.expandedBookPath as string) : bookPath;
      this.expandedSeriesPath = typeof record!.expandedSeriesPath === 'string' ? (record!.expandedSeriesPath as string) : '';
      const stored = record!.expandedSections && typeof record!.expandedSections === 'object' ? (record!.expandedSections as Record<string, boolean>) : {};
      this.expandedSections = { Manuscript: true, Codex: true, 'Editorial Board': true, ...stored };
      this.bookPanelTab = typeof record!.bookPanelTab === 'string' && record!.bookPanelTab ? (record!.bookPanelTab as string) : 'summary';
      this.selectedSection = typeof record!.selectedSection === 'string' ? (record!.selectedSection as string) : '';
      this.activePanel = 'editor';
      const documentPath = typeof record!.documentPath === 'string' ? (record!.documentPath as string) : '';
      void this.loadExpandedTrees(bookPath);
      if (documentPath && documentPath !== 'book.md') {
        // The same opening as a click on a search result: the reading position comes back too.
        const expanded = this.expandedBookPath;
        if (!(await this.openDocumentAt(bookPath, documentPath))) {
          this.statusMessage = '';
          await this.openBookFile(bookPath);
        }
        this.expandedBookPath = expanded;
      } else {
        try {
          // The book file keeps the stored tab of its panel.
          this.showDocument(await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: bookPath, relativePath: 'book.md' }));
        } catch {
          await this.openBookFile(bookPath);
        }
      }
    } finally {
      this.restoring = false;
    }
  }

  /** The trees of the sections the sidebar shows unfolded, one after another. */
  private async loadExpandedTrees(book: string) {
    const sections = ['Manuscript', ...(this.expandedSections.Codex ? CODEX_TYPES : [])].filter((s) => this.expandedSections[s]);
    for (const section of sections) await this.loadSectionTree(section, book).catch(() => {});
  }

  /** Every tree of the book's sections anew, one after another (a book opened from the list). */
  private async reloadBookTrees(book: string, manuscriptToo: boolean) {
    for (const section of [...(manuscriptToo ? ['Manuscript'] : []), ...CODEX_TYPES]) {
      if (this.activeBookPath !== book) return;
      await this.reloadSectionTree(section, book).catch(() => {});
    }
  }

  private async openBookFile(bookPath: string) {
    try {
      if (!(await this.flushPendingSave())) return;
      this.showDocument(await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: bookPath, relativePath: 'book.md' }));
      void this.loadSectionTree('Manuscript', bookPath).catch(() => {});
      this.bookPanelTab = 'summary';
    } catch (e) {
      this.statusMessage = errorText(e);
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
    const known = this.library.some((e) => e.path === entry.path || (e.books ?? []).some((b) => b.path === entry.path));
    if (!known && !entry.path.includes('/books/')) {
      this.library = addOutsideEntry(this.library, entry);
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
    this.expandedSections = { ...this.expandedSections, Manuscript: true };
  }

  /** Opens a book that is not active: inspection, then its book file. */
  private async openInactiveBook(path: string) {
    if (!(await this.flushPendingSave())) return;
    const opening = ++this.bookOpenings;
    const folds = this.bookFolds;
    const shown = this.documentKey();
    // A sentence about the book before is no news about this one.
    this.statusMessage = '';
    this.projectFolder = path;
    this.activeBookPath = path;
    this.expandedBookPath = path;
    this.expandedSections = { ...this.expandedSections, Manuscript: true };
    // The writer goes on clicking while the answers below are on their way (the index rebuild
    // takes a while on a long book): a later opening, a fold or an opened document wins.
    const current = () => opening === this.bookOpenings && this.activeBookPath === path;
    // The rows first: commands run one at a time, and the index rebuild behind
    // the report would hold the listing back on a long book.
    const listedBefore = !!this.treeEntriesCache[this.treeKey(path, 'Manuscript')];
    await this.loadSectionTree('Manuscript', path).catch((e) => (this.statusMessage = errorText(e)));
    try {
      const report = await invokeCommand<IndexReport>('inspect_project', { projectPath: path });
      if (report) this.refreshFromReport(report, current() && folds === this.bookFolds);
    } catch (e) {
      // The book still opens; the index report is only a refresh of its entry.
      if (current()) this.statusMessage = errorText(e);
    }
    if (!current()) return;
    this.activePanel = 'editor';
    try {
      const doc = await invokeCommand<MarkdownDocument>('find_section_document', { projectPath: path, section: 'Overview' });
      if (!current() || this.documentKey() !== shown) return;
      this.showDocument(doc);
      this.bookPanelTab = 'summary';
    } catch (e) {
      if (current()) this.statusMessage = errorText(e);
    }
    this.saveWorkspace();
    // The codex rows of this book, and its manuscript when the rows above came from an earlier visit.
    await this.reloadBookTrees(path, listedBefore);
  }

  async clickBook(book: LibraryProject) {
    if (book.path === this.activeBookPath) {
      this.bookFolds += 1;
      if (this.expandedBookPath === book.path) {
        this.expandedBookPath = '';
      } else {
        this.expandedBookPath = book.path;
        this.activePanel = 'editor';
        await this.openBookFile(book.path);
      }
      this.saveWorkspace();
      return;
    }
    this.statusMessage = '';
    this.reopenClosed(book.path);
    await this.openInactiveBook(book.path);
  }

  async clickCurrentBook() {
    const book = this.currentBook;
    if (!book) return;
    this.sidebarMode = 'library';
    this.expandedBookPath = book.path;
    this.activePanel = 'editor';
    await this.openBookFile(book.path);
    this.saveWorkspace();
  }

  async openBookDialog() {
    if (!this.native) {
      this.statusMessage = 'Open Book is available in the desktop app.';
      return;
    }
    let path: string | string[] | null;
    try {
      path = await openPathDialog({ title: 'Open Folionest Book', directory: true, multiple: false });
    } catch (e) {
      this.statusMessage = errorText(e);
      return;
    }
    if (Array.isArray(path)) path = path[0] ?? null;
    if (!path) return;
    await this.openBookAt(path);
  }

  async openBookAt(path: string) {
    this.openPreviousShown = false;
    try {
      const entry = await invokeCommand<LibraryProject>('validate_folionest_book_project', { projectPath: path });
      this.pushRecent(entry.title, entry.path);
      const known = this.books.some((b) => b.path === entry.path);
      if (!known && !entry.path.includes('/books/')) this.library = addOutsideEntry(this.library, entry);
      this.statusMessage = '';
      this.reopenClosed(entry.path);
      await this.openInactiveBook(entry.path);
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  showOpenPrevious() {
    this.recentBooks = readRecentBooks(storage()?.getItem(RECENT_BOOKS_KEY) ?? null);
    this.openPreviousShown = true;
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
      this.closeDocument();
      this.expandedBookPath = '';
      this.activePanel = 'editor';
    }
  }

  async moveBook(book: LibraryProject, seriesPath: string | null) {
    this.statusMessage = '';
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
      this.statusMessage = errorText(e);
    } finally {
      this.movingBook = false;
    }
  }

  async putOnDesk(entry: LibraryProject) {
    if (entry.kind !== 'book') return;
    this.statusMessage = '';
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
      this.statusMessage = errorText(e);
    }
  }

  async openShelvedBook(entry: LibraryProject) {
    this.sidebarMode = 'library';
    await this.clickBook(entry);
  }

  askTrash(entry: LibraryProject) {
    this.statusMessage = '';
    this.confirmation = { kind: 'trash', entry };
  }
  askEmpty() {
    this.statusMessage = '';
    this.confirmation = { kind: 'empty', count: this.trash.length };
  }
  cancelConfirmation() {
    if (!this.confirmBusy) this.confirmation = null;
  }

  async confirm() {
    const c = this.confirmation;
    if (!c || this.confirmBusy) return;
    this.confirmBusy = true;
    try {
      if (c.kind === 'trash') await this.trashEntry(c.entry);
      else await this.emptyWastebasket();
    } finally {
      this.confirmBusy = false;
    }
  }

  private async trashEntry(entry: LibraryProject) {
    try {
      await invokeCommand('trash_library_project', { request: { projectPath: entry.path } });
    } catch (e) {
      this.statusMessage = errorText(e);
      return;
    }
    this.confirmation = null;
    await this.reloadLibraryReporting();
    if (this.activePanel === 'wastebasket') await this.loadTrash();
    if (isAtOrInside(this.activeBookPath, entry.path)) {
      this.activeBookPath = '';
      this.projectFolder = '';
      this.selectedSection = '';
      this.closeDocument();
      this.lastInspection = null;
      this.expandedBookPath = '';
      this.activePanel = 'editor';
    }
    if (isAtOrInside(this.expandedSeriesPath, entry.path)) this.expandedSeriesPath = '';
  }

  private async emptyWastebasket() {
    try {
      await invokeCommand('empty_wastebasket', {});
    } catch (e) {
      this.statusMessage = errorText(e);
      return;
    }
    this.confirmation = null;
    this.trash = [];
    await this.loadTrash();
  }

  async loadTrash() {
    this.trashLoading = true;
    try {
      this.trash = (await invokeCommand<TrashedProject[]>('list_trashed_projects', {})) ?? [];
    } catch (e) {
      this.statusMessage = errorText(e);
    } finally {
      this.trashLoading = false;
    }
  }

  async rebuildIndex() {
    if (!this.projectFolder) {
      this.statusMessage = 'Choose a project folder first.';
      return;
    }
    try {
      const report = await invokeCommand<IndexReport>('rebuild_project_index', { projectPath: this.projectFolder });
      this.refreshFromReport(report);
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  // ---- new book and series ----------------------------------------------

  openWizard() {
    this.statusMessage = '';
    if (this.focusMode) this.setFocusMode(false);
    this.location = this.native ? DEFAULT_LOCATION : BROWSER_LOCATION;
    this.wizardGeneration += 1;
    this.wizardOpen = true;
  }

  cancelWizard() {
    if (this.wizardCreating) return;
    this.wizardOpen = false;
    this.statusMessage = '';
  }

  async createBook(values: WizardValues): Promise<boolean> {
    if (!this.location) {
      this.statusMessage = 'Choose a project location.';
      return false;
    }
    this.wizardCreating = true;
    this.statusMessage = '';
    try {
      const answer = await invokeCommand<{ projectPath: string; inspection: IndexReport | null }>(
        'create_book_project',
        createBookRequest(values, this.location)
      );
      const path = answer.projectPath;
      this.projectFolder = path;
      this.activeBookPath = path;
      this.expandedBookPath = path;
      this.expandedSections = { ...this.expandedSections, Manuscript: true };
      if (answer.inspection) this.refreshFromReport(answer.inspection);
      await this.reloadLibraryReporting();
      if (!answer.inspection) {
        const entry = this.books.find((b) => b.path === path);
        this.pushRecent(entry?.title, path);
      }
      this.wizardOpen = false;
      if (values.aiPreference === 'configure_now') {
        this.activePanel = 'ai-settings';
      } else {
        this.activePanel = 'editor';
        await this.openBookFile(path);
      }
      this.saveWorkspace();
      return true;
    } catch (e) {
      this.statusMessage = errorText(e);
      return false;
    } finally {
      this.wizardCreating = false;
    }
  }

  openSeriesForm() {
    if (!this.native) {
      this.statusMessage = 'Series creation is only available in the native desktop app for now.';
      return;
    }
    this.statusMessage = '';
    if (this.focusMode) this.setFocusMode(false);
    this.seriesTitle = '';
    this.seriesType = 'mixed';
    this.location = DEFAULT_LOCATION;
    this.activePanel = 'create-series';
  }

  async chooseSeriesLocation() {
    try {
      const chosen = await openPathDialog({ title: 'Choose a Folionest project location', directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) this.location = path;
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  async submitSeries() {
    if (this.seriesCreating) return;
    const built = createSeriesRequest(this.seriesTitle, this.seriesType, this.location);
    if ('error' in built) {
      this.statusMessage = built.error ?? '';
      return;
    }
    this.seriesCreating = true;
    this.statusMessage = '';
    try {
      const answer = await invokeCommand<{ projectPath: string }>('create_series_project', built.args);
      this.activePanel = 'editor';
      await this.reloadLibraryReporting();
      this.expandedSeriesPath = answer.projectPath;
    } catch (e) {
      this.statusMessage = errorText(e);
    } finally {
      this.seriesCreating = false;
    }
  }

  // ---- book sections and trees --------------------------------------------

  // Replaced whole, never changed in place: raw state spares hundreds of rows a proxy each.
  treeEntriesCache = $state.raw<Record<string, TreeEntry[]>>({});
  collapsedTreeRows = $state.raw<Record<string, boolean>>({});
  annotationCounts = $state.raw<Record<string, Record<string, number>>>({});
  selectedEntryPath = $state('');
  dropTarget = $state<{ bookPath: string; targetPath: string; position: 'before' | 'after' } | null>(null);
  lastDroppedPath = '';
  private treeLoads = new Map<string, Promise<TreeEntry[]>>();

  treeKey(book: string, section: string) {
    return `${book}::${section}`;
  }
  treeEntries(book: string, section: string): TreeEntry[] {
    return this.treeEntriesCache[this.treeKey(book, section)] ?? [];
  }
  // The sidebar, the drag and the chapter tools all ask for it: built once per pair of listings.
  private treeMemo = new WeakMap<TreeEntry[], { notes: TreeEntry[]; rows: TreeEntry[] }>();
  manuscriptTree(book: string): TreeEntry[] {
    const manuscript = this.treeEntries(book, 'Manuscript');
    const notes = this.treeEntries(book, 'Notes');
    const held = this.treeMemo.get(manuscript);
    if (held && held.notes === notes) return held.rows;
    const rows = buildManuscriptTree(manuscript, notes);
    this.treeMemo.set(manuscript, { notes, rows });
    return rows;
  }
  rowFolded(book: string, section: string, row: TreeEntry): boolean {
    return isFolded(row, this.collapsedTreeRows[`${book}::${section}::${row.relativePath}`], section === 'Manuscript');
  }
  setRowFolded(book: string, section: string, path: string, folded: boolean) {
    this.collapsedTreeRows = { ...this.collapsedTreeRows, [`${book}::${section}::${path}`]: folded };
  }
  visibleTreeRows(book: string, section: string, rows?: TreeEntry[]): TreeEntry[] {
    const manuscript = section === 'Manuscript';
    const all = rows ?? (manuscript ? this.manuscriptTree(book) : this.treeEntries(book, section));
    return visibleRows(all, (row) => this.rowFolded(book, section, row), manuscript);
  }

  private async fetchTree(section: string, book: string): Promise<TreeEntry[]> {
    const key = this.treeKey(book, section);
    const entries = (await invokeCommand<TreeEntry[]>('list_tree_entries', { projectPath: book, section })) ?? [];
    performance.mark(`folionest:tree-listed:${section}`);
    this.treeEntriesCache = { ...this.treeEntriesCache, [key]: entries };
    return entries;
  }

  async loadSectionTree(section: string, book: string, force = false): Promise<TreeEntry[]> {
    const key = this.treeKey(book, section);
    let entries = this.treeEntriesCache[key];
    if (!entries || force) {
      // One request at a time for the same list.
      let load = this.treeLoads.get(key);
      if (!load || force) {
        load = this.fetchTree(section, book).finally(() => this.treeLoads.delete(key));
        this.treeLoads.set(key, load);
      }
      entries = await load;
    }
    void this.refreshAnnotationCounts(book);
    if (section === 'Manuscript') await this.loadSectionTree('Notes', book, force);
    return entries;
  }
  reloadSectionTree(section: string, book: string) {
    return this.loadSectionTree(section, book, true);
  }

  private async refreshAnnotationCounts(book: string) {
    if (!this.native) return;
    try {
      const list = await invokeCommand<{ documentPath: string; count: number }[]>('list_prose_annotation_summaries', {
        request: { projectPath: book }
      });
      const map: Record<string, number> = {};
      for (const s of list ?? []) map[normalisePath(s.documentPath)] = s.count;
      this.annotationCounts = { ...this.annotationCounts, [book]: map };
    } catch {
      // Counts are a decoration: a failure leaves the rows without badges.
    }
  }

  focusChapter(book: string, chapter: string, keepNotesOpen: boolean) {
    const next = { ...this.collapsedTreeRows };
    for (const row of this.manuscriptTree(book)) {
      const key = `${book}::Manuscript::${row.relativePath}`;
      if (row.kind === 'chapter') next[key] = row.relativePath !== chapter;
      else if (row.kind === 'notes_folder' && row.linkedChapter)
        next[key] = !(keepNotesOpen && row.linkedChapter === chapter);
    }
    this.collapsedTreeRows = next;
  }

  toggleTreeRow(book: string, section: string, row: TreeEntry) {
    const folded = this.rowFolded(book, section, row);
    if (section === 'Manuscript' && row.kind === 'chapter') {
      if (folded) this.focusChapter(book, row.relativePath, false);
      else {
        this.setRowFolded(book, section, row.relativePath, true);
        this.setRowFolded(book, section, CHAPTER_NOTES_PREFIX + encodeURIComponent(row.relativePath), true);
      }
      return;
    }
    this.setRowFolded(book, section, row.relativePath, !folded);
  }

  private activateBook(book: string) {
    this.activeBookPath = book;
    this.expandedBookPath = book;
    this.projectFolder = book;
  }

  /** The Research Desk in the centre; the open chapter is what "Current document" links. */
  async showResearchDesk(book: string, target: DeskTarget = {}) {
    if (!(await this.flushPendingSave())) return;
    this.activateBook(book);
    this.selectedSection = 'Research Desk';
    this.activePanel = 'research-desk';
    const doc = this.openDocument;
    const selectedDocument = doc && doc.projectPath === book && doc.relativePath !== 'book.md' ? { relativePath: doc.relativePath, title: doc.title } : null;
    this.researchDesk.open({ projectPath: book, projectId: book, selectedDocument, browserMode: !this.native }, target);
  }

  async clickSection(book: string, section: string) {
    this.statusMessage = '';
    const unfold = !this.expandedSections[section];
    const timing = startSidebarTiming(section, unfold ? 'expand' : 'collapse');
    try {
      timing?.mark('click');
      this.activateBook(book);
      this.expandedSections = { ...this.expandedSections, [section]: unfold };
      this.selectedSection = section;
      timing?.mark('state update');
      if (!(await this.flushPendingSave())) return;
      timing?.mark('save pending edit');
      if (section === 'Codex') {
        this.activePanel = 'editor';
        this.rightPanelOpen = false;
        await Promise.all(CODEX_TYPES.map((t) => this.loadSectionTree(t, book)));
        timing?.mark('tree load');
      } else if (section === 'Editorial Board') {
        if (unfold) this.activePanel = 'editorial-board';
      } else if (section === 'Research Desk') {
        if (unfold) {
          const items = await this.researchSidebar.load(book);
          timing?.mark('tree load', { entries: items?.length ?? 0 });
        }
        await this.showResearchDesk(book);
      } else {
        if (unfold) {
          const entries = await this.loadSectionTree(section, book);
          timing?.mark('tree load', { entries: entries.length });
        }
        if (section === 'Manuscript') {
          this.activePanel = 'manuscript-intelligence';
          void Promise.all(['Characters', 'Items', 'Locations'].map((t) => this.loadSectionTree(t, book))).catch(() => {});
        }
      }
      await tick();
      timing?.mark('view');
    } catch (e) {
      this.statusMessage = errorText(e);
      timing?.mark('error');
    } finally {
      if (timing) void this.sendTiming(timing, book, section);
    }
  }

  private async sendTiming(timing: SidebarTiming, book: string, section: string) {
    try {
      await invokeCommand('append_sidebar_timing_log', {
        request: timing.request(book, section, {
          selectedSection: this.selectedSection,
          activePanel: this.activePanel,
          browserMode: !this.native
        })
      });
    } catch (e) {
      console.warn('Could not write the sidebar timing log', e);
    }
  }

  async clickTreeRow(book: string, section: string, row: TreeEntry) {
    if (section === 'Manuscript' && this.lastDroppedPath && row.relativePath === this.lastDroppedPath) {
      this.lastDroppedPath = '';
      return;
    }
    this.activateBook(book);
    if (row.kind === 'notes_folder') {
      if (!this.treeEntriesCache[this.treeKey(book, 'Notes')]) await this.loadSectionTree('Notes', book);
      const rows = this.manuscriptTree(book);
      const i = rows.findIndex((r) => r.relativePath === row.relativePath);
      if (i >= 0 && hasChildren(rows, i)) this.toggleTreeRow(book, section, row);
      this.selectedEntryPath = row.relativePath;
      return;
    }
    if (!row.isDocument) return;
    if (section === 'Manuscript') {
      const chapter = chapterOfRow(this.manuscriptTree(book), row);
      if (chapter) this.focusChapter(book, chapter, row.kind === 'note');
    }
    await this.openTreeEntry(book, row);
  }

  /** Creating from a menu: a manuscript unit, a note, or a section item. */
  async createEntry(book: string, section: string, unitType: string, parentPath?: string, afterPath?: string) {
    this.activateBook(book);
    this.statusMessage = '';
    if (!(await this.flushPendingSave())) return;
    try {
      let answer: { entry: TreeEntry };
      if (section === 'Manuscript' && unitType !== 'project-note') {
        answer = await invokeCommand('create_manuscript_unit', {
          request: { projectPath: book, parentPath: parentPath ?? 'manuscript', unitType, afterPath: afterPath ?? null }
        });
      } else if (unitType === 'project-note') {
        answer = await invokeCommand('create_project_note', {
          request: { projectPath: book, section, parentPath: parentPath ?? null }
        });
      } else {
        answer = await invokeCommand('create_section_item', { request: { projectPath: book, section, parentPath: parentPath ?? null } });
      }
      this.expandedSections = { ...this.expandedSections, [section]: true };
      if (parentPath) this.setRowFolded(book, section, parentPath, false);
      // A new note shows in the notes folder it went to.
      if (answer.entry?.kind === 'note') {
        const linked = answer.entry.linkedChapter?.trim();
        this.setRowFolded(book, 'Manuscript', linked ? CHAPTER_NOTES_PREFIX + encodeURIComponent(linked) : MANUSCRIPT_NOTES_PATH, false);
        if (linked) this.setRowFolded(book, 'Manuscript', linked, false);
      }
      await this.reloadSectionTree(section, book);
      if (unitType === 'project-note' && answer.entry?.kind === 'note') {
        if (section !== 'Notes') await this.reloadSectionTree('Notes', book);
        if (section !== 'Manuscript') await this.reloadSectionTree('Manuscript', book);
      }
      if (answer.entry) {
        await this.openTreeEntry(book, answer.entry);
        if (this.openDocument?.relativePath === answer.entry.relativePath) this.createdDocumentKey = this.documentKey();
      }
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  async trashTreeEntry(book: string, path: string, section: string) {
    this.statusMessage = '';
    this.activateBook(book);
    if (!(await this.flushPendingSave())) return;
    try {
      const answer = await invokeCommand<{ trashedPath: string; normalization: Normalization | null }>('trash_manuscript_entry', {
        request: { projectPath: book, relativePath: path }
      });
      await this.reloadSectionTree(section, book);
      const doc = this.openDocument;
      if (doc && doc.projectPath === book) {
        if (isAtOrInside(doc.relativePath, path.replace(/\.md$/i, '')) || doc.relativePath === path) {
          this.closeDocument();
          this.selectedSection = section;
        } else {
          const moved = mapPath(answer?.normalization, doc.relativePath);
          if (moved !== doc.relativePath) await this.openDocumentAt(book, moved, { skipPositionRestore: true });
        }
      }
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  async reorderUnit(book: string, source: string, target: string, position: 'before' | 'after') {
    this.statusMessage = '';
    this.activateBook(book);
    if (!(await this.flushPendingSave())) return;
    try {
      const answer = await invokeCommand<{ oldPath: string; newPath: string; entry: TreeEntry; normalization: Normalization | null }>(
        'reorder_manuscript_unit',
        { request: { projectPath: book, sourcePath: source, targetPath: target, position } }
      );
      this.expandedSections = { ...this.expandedSections, Manuscript: true };
      for (const p of [answer.oldPath, answer.newPath, target]) {
        const parent = (p ?? '').split('/').slice(0, -1).join('/');
        if (parent && parent !== 'manuscript') this.setRowFolded(book, 'Manuscript', `${parent}.md`, false);
      }
      await this.reloadSectionTree('Manuscript', book);
      const doc = this.openDocument;
      if (doc && doc.projectPath === book) {
        if (doc.relativePath === answer.oldPath || doc.relativePath === source) await this.openTreeEntry(book, answer.entry);
        else {
          const moved = mapPath(answer.normalization, doc.relativePath);
          if (moved !== doc.relativePath) await this.openDocumentAt(book, moved, { skipPositionRestore: true });
        }
      }
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  // ---- the open document ------------------------------------------------------

  lastSavedMarkdown = '';
  saveStatus = $state<'' | 'Unsaved' | 'Saved' | 'Save failed'>('');
  surfaceGeneration = $state(0);
  history = $state({ canUndo: false, canRedo: false });
  surface: SurfaceApi | null = null;
  private saveSequence = 0;
  private autosaveTimer: ReturnType<typeof setTimeout> | undefined;
  private positionTimer: ReturnType<typeof setTimeout> | undefined;
  private savedTimer: ReturnType<typeof setTimeout> | undefined;
  private inFlight: Promise<boolean> | null = null;
  private inFlightText: string | null = null;
  private lastSaveError = '';
  private migratedBooks = new Set<string>();

  documentKey(doc: MarkdownDocument | null = this.openDocument) {
    return doc ? `${doc.projectPath}::${doc.relativePath}` : '';
  }

  /** The document the writer just created: its surface takes the keys. */
  createdDocumentKey = $state('');

  /** Makes a read document the open one: its text counts as saved. */
  showDocument(doc: MarkdownDocument | null) {
    if (this.documentKey(doc) !== this.documentKey()) {
      this.createdDocumentKey = '';
      clearTimeout(this.autosaveTimer);
      this.history = { canUndo: false, canRedo: false };
      this.imageLayouts = [];
    }
    this.openDocument = doc;
    this.lastSavedMarkdown = doc?.markdown ?? '';
    this.saveStatus = '';
    if (doc) this.selectedEntryPath = doc.relativePath;
  }

  closeDocument() {
    clearTimeout(this.autosaveTimer);
    clearTimeout(this.positionTimer);
    this.showDocument(null);
    this.selectedEntryPath = '';
  }

  private afterOpen(book: string, doc: MarkdownDocument) {
    this.showDocument(doc);
    this.activePanel = 'editor';
    if (doc.relativePath === 'book.md') this.bookPanelTab = 'summary';
    if (!isPdf(doc.relativePath)) void this.loadDocumentLists(book, doc);
  }

  private async loadDocumentLists(book: string, doc: MarkdownDocument) {
    const key = this.documentKey(doc);
    // The annotation and note link lists land with their own features; a missing one leaves the text as it is.
    const requests: Promise<unknown>[] = [
      invokeCommand('list_prose_annotations', { request: { projectPath: book, documentPath: doc.relativePath } }),
      invokeCommand('list_image_layouts', { request: { projectPath: book, documentPath: doc.relativePath } })
    ];
    if (isNote(doc.markdown)) requests.push(invokeCommand('list_note_source_links', { request: { projectPath: book, notePath: doc.relativePath } }));
    const pictures = this.resolvePictures(book, doc);
    const [, layouts] = await Promise.allSettled(requests);
    if (this.documentKey() !== key) return;
    // Without the list every picture keeps the default layout.
    this.imageLayouts = layouts.status === 'fulfilled' && Array.isArray(layouts.value) ? (layouts.value as ImageLayout[]) : [];
    await pictures;
  }

  /** Stored display layouts of the open document's pictures. */
  imageLayouts = $state<ImageLayout[]>([]);

  /** Picture reference to loadable address for the open document's text. */
  assetUrls = $state<Record<string, string>>({});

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
    this.statusMessage = '';
    if (!(await this.flushPendingSave())) return;
    if (entry.kind === 'notes_folder' || !entry.isDocument) return;
    try {
      const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: entry.relativePath });
      this.afterOpen(book, doc);
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  async openDocumentAt(book: string, path: string, opts: { preserveLocateReturn?: boolean; skipPositionRestore?: boolean } = {}) {
    this.statusMessage = '';
    clearTimeout(this.positionTimer);
    await this.savePositionNow();
    if (!(await this.flushPendingSave())) return false;
    this.activateBook(book);
    if (!this.migratedBooks.has(book)) {
      this.migratedBooks.add(book);
      try {
        const r = await invokeCommand<{ migratedCount: number }>('migrate_note_source_links', { request: { projectPath: book } });
        if (r && r.migratedCount > 0) {
          await this.reloadSectionTree('Manuscript', book);
        }
      } catch (e) {
        this.statusMessage = errorText(e);
      }
    }
    let doc: MarkdownDocument;
    try {
      doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: path });
    } catch (e) {
      this.statusMessage = errorText(e);
      return false;
    }
    if (isChapter(doc.relativePath, doc.markdown)) this.focusChapter(book, doc.relativePath, false);
    else if (isNote(doc.markdown)) {
      const linked = (readFrontMatter(doc.markdown).linked_chapter ?? '').trim();
      if (linked) this.focusChapter(book, linked, true);
    }
    this.afterOpen(book, doc);
    if (!opts.skipPositionRestore && !isPdf(doc.relativePath)) await this.restorePosition(doc);
    return true;
  }

  /** The document whose stored position is being brought back: no caret report saves over it meanwhile. */
  private restoringPosition = '';

  private async restorePosition(doc: MarkdownDocument) {
    const key = this.documentKey(doc);
    this.restoringPosition = key;
    try {
      const position = await invokeCommand<PositionSnapshot | null>('get_document_position', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath }
      });
      if (!position || this.documentKey() !== key) return;
      await tick();
      // The surface of this document, once it is drawn (one update and two frames, more on a slow start).
      for (let frame = 0; frame < 2 || (frame < 60 && this.surface?.currentDocumentPath() !== doc.relativePath); frame++) await nextFrame();
      if (this.documentKey() === key) this.surface?.restorePosition(position);
    } catch (e) {
      console.warn('Could not restore document position', e);
    } finally {
      if (this.restoringPosition === key) this.restoringPosition = '';
    }
  }

  /** The surface reported a new text. */
  onMarkdownChange(text: string) {
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath)) return;
    this.openDocument = { ...doc, markdown: text };
    clearTimeout(this.autosaveTimer);
    if (text === this.lastSavedMarkdown) {
      this.saveStatus = '';
      return;
    }
    this.saveStatus = 'Unsaved';
    this.autosaveTimer = setTimeout(() => void this.saveNow(), AUTOSAVE_MS);
  }

  /** Saves the open text; true when it was saved (or nothing needed saving). */
  saveNow(): Promise<boolean> {
    clearTimeout(this.autosaveTimer);
    const doc = this.openDocument;
    if (!doc) return Promise.resolve(true);
    const sent = doc.markdown;
    const key = this.documentKey(doc);
    const sequence = ++this.saveSequence;
    const run = (async () => {
      try {
        const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
          request: { projectPath: doc.projectPath, relativePath: doc.relativePath, markdown: sent }
        });
        if (this.documentKey() === key) this.lastSavedMarkdown = sent;
        if (sequence !== this.saveSequence) return true;
        // A save that went through ends the sentence of the one that failed, whatever was typed since.
        if (this.lastSaveError && this.statusMessage === this.lastSaveError) this.statusMessage = '';
        this.lastSaveError = '';
        const open = this.openDocument;
        // Keys typed while the save was on its way stay pending.
        if (open && this.documentKey(open) === key && open.markdown === sent && answer?.document) {
          const remount = splitFrontMatter(answer.document.markdown).frontMatter !== splitFrontMatter(sent).frontMatter;
          this.openDocument = answer.document;
          this.lastSavedMarkdown = answer.document.markdown;
          if (remount) this.surfaceGeneration += 1;
          this.saveStatus = 'Saved';
          clearTimeout(this.savedTimer);
          this.savedTimer = setTimeout(() => {
            if (this.saveStatus === 'Saved') this.saveStatus = '';
          }, 1200);
        }
        if (isManuscriptDocument(doc.relativePath)) void this.reloadSectionTree('Manuscript', doc.projectPath).catch(() => {});
        return true;
      } catch (e) {
        if (sequence === this.saveSequence) {
          this.statusMessage = this.lastSaveError = errorText(e);
          this.saveStatus = 'Save failed';
        }
        return false;
      }
    })();
    this.inFlight = run;
    this.inFlightText = sent;
    void run.finally(() => {
      if (this.inFlight !== run) return;
      this.inFlight = null;
      this.inFlightText = null;
    });
    return run;
  }

  /** The page is being hidden or unloaded: send the pending text now; there is no time to wait for a save in flight. */
  saveBeforeLeaving() {
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath) || doc.markdown === this.lastSavedMarkdown || doc.markdown === this.inFlightText) return;
    void this.saveNow();
  }

  /** Saves a pending edit now and waits for it; false when the save failed. */
  async flushPendingSave(): Promise<boolean> {
    if (this.inFlight) await this.inFlight;
    const doc = this.openDocument;
    if (!doc || isPdf(doc.relativePath) || doc.markdown === this.lastSavedMarkdown) return true;
    return this.saveNow();
  }

  onPositionChange() {
    clearTimeout(this.positionTimer);
    this.positionTimer = setTimeout(() => void this.savePositionNow(), POSITION_MS);
  }

  private async savePositionNow() {
    clearTimeout(this.positionTimer);
    const doc = this.openDocument;
    const surface = this.surface;
    if (!doc || !surface || this.activePanel !== 'editor' || isPdf(doc.relativePath) || doc.relativePath === 'book.md') return;
    if (surface.currentDocumentPath() !== doc.relativePath || this.restoringPosition === this.documentKey(doc)) return;
    try {
      await invokeCommand('save_document_position', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath, mode: 'preview', ...surface.getPositionSnapshot() }
      });
    } catch (e) {
      console.warn('Could not save document position', e);
    }
  }

  /** A header edit: the new text replaces the open one, the surface is mounted anew and saved at once. */
  async applyHeaderChange(next: string) {
    const doc = this.openDocument;
    if (!doc || next === doc.markdown) return;
    this.openDocument = { ...doc, markdown: next, title: readFrontMatter(next).title?.trim() || doc.title };
    this.surfaceGeneration += 1;
    await this.saveNow();
    const p = doc.relativePath;
    if (isNote(next) || ((p.startsWith('notes/') || p.includes('/notes/')) && !isChapterNotes(p)))
      void this.reloadSectionTree('Notes', doc.projectPath).catch(() => {});
  }

  setDocumentTitle(title: string) {
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(replaceFrontMatterField(doc.markdown, 'title', title));
  }
  clearDocumentTitle() {
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(removeFrontMatterField(doc.markdown, 'title'));
  }
  setIncludeInBook(flag: boolean) {
    const doc = this.openDocument;
    if (doc) void this.applyHeaderChange(setFrontMatterFlag(doc.markdown, 'include_in_manuscript', flag));
  }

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
      void this.loadSectionTree('Notes', doc.projectPath).catch(() => {});
      void this.reloadSectionTree('Manuscript', doc.projectPath).catch(() => {});
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  async openLinkedChapter() {
    const doc = this.openDocument;
    if (!doc) return;
    const chapter = linkedChapterOf(doc.relativePath, doc.markdown);
    if (!chapter) {
      this.statusMessage = 'This beat sheet is not linked to a manuscript file.';
      return;
    }
    await this.openDocumentAt(doc.projectPath, chapter);
  }

  async openLinkedManuscript() {
    const doc = this.openDocument;
    if (!doc) return;
    const source = (readFrontMatter(doc.markdown).source_path ?? '').trim();
    if (!source) {
      this.statusMessage = 'This story summary is not linked to a manuscript file.';
      return;
    }
    await this.openDocumentAt(doc.projectPath, source);
  }

  async backToChapterNotes() {
    const doc = this.openDocument;
    if (!doc) return;
    const linked = (readFrontMatter(doc.markdown).linked_chapter ?? '').trim();
    if (!linked) {
      this.statusMessage = 'This note is not linked to a chapter.';
      return;
    }
    if (!(await this.flushPendingSave())) return;
    try {
      const notes = await invokeCommand<MarkdownDocument>('open_or_create_chapter_notes_for_manuscript_unit', {
        request: { projectPath: doc.projectPath, relativePath: linked }
      });
      this.afterOpen(doc.projectPath, notes);
      void this.reloadSectionTree('Notes', doc.projectPath).catch(() => {});
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  // ---- document search ----------------------------------------------------------

  searchOpen = $state(false);
  searchQuery = $state('');
  searchResults = $state<DocumentSearchResult[]>([]);
  searchLoading = $state(false);
  searchMessage = $state('');
  private searchTimer: ReturnType<typeof setTimeout> | undefined;
  private searchSequence = 0;

  openSearch() {
    this.statusMessage = '';
    this.searchMessage = '';
    this.searchOpen = true;
    void this.flushPendingSave();
  }
  closeSearch() {
    clearTimeout(this.searchTimer);
    this.searchOpen = false;
    this.searchLoading = false;
    this.searchMessage = '';
  }
  setSearchQuery(query: string) {
    this.searchQuery = query;
    if (!this.searchOpen) return;
    clearTimeout(this.searchTimer);
    // An answer for an earlier text is no answer for this one.
    this.searchSequence += 1;
    if (!query.trim() || !this.activeBookPath) {
      this.searchResults = [];
      this.searchLoading = false;
      this.searchMessage = '';
      return;
    }
    // Searching from the first key: "No matches found." only once the answer for this text says so.
    this.searchLoading = true;
    this.searchTimer = setTimeout(() => void this.runSearch(), SEARCH_MS);
  }
  private async runSearch() {
    const sequence = ++this.searchSequence;
    this.searchLoading = true;
    this.searchMessage = '';
    try {
      const answer = await invokeCommand<{ results: DocumentSearchResult[] }>('search_project_documents', {
        request: { projectPath: this.activeBookPath, query: this.searchQuery.trim(), limit: 100 }
      });
      if (sequence !== this.searchSequence) return;
      this.searchResults = answer?.results ?? [];
      this.searchMessage = this.searchResults.length >= 100 ? 'Showing the first 100 matches' : '';
    } catch (e) {
      if (sequence !== this.searchSequence) return;
      this.searchResults = [];
      this.searchMessage = errorText(e);
    } finally {
      if (sequence === this.searchSequence) this.searchLoading = false;
    }
  }
  async chooseSearchResult(result: DocumentSearchResult) {
    this.statusMessage = '';
    if (!(await this.flushPendingSave())) return;
    this.closeSearch();
    const book = this.activeBookPath;
    const opened = await this.openDocumentAt(book, result.relativePath);
    const doc = this.openDocument;
    if (!opened || !doc || doc.relativePath !== result.relativePath) return;
    this.activePanel = 'editor';
    await tick();
    await nextFrame();
    const start = bodyStart(doc.markdown);
    this.surface?.selectBodyRange(result.matchStart - start, result.matchEnd - start);
  }

  // ---- version and updater ------------------------------------------------

  async readVersion() {
    if (!this.native) {
      this.appVersion = BUILT_VERSION;
      return;
    }
    try {
      this.appVersion = (await platform.appVersion()) || BUILT_VERSION;
    } catch {
      this.appVersion = BUILT_VERSION;
    }
  }

  async checkForUpdate(quiet: boolean) {
    if (!this.native || this.checking || this.installing) return;
    this.checking = true;
    this.updateError = '';
    if (!quiet) this.updateStatus = 'Checking for updates...';
    try {
      const found = await platform.checkUpdate();
      if (found) {
        this.update = found;
        this.updateStatus = `Version ${versionLabel(found.version)} is ready to install.`;
      } else {
        this.update = null;
        this.updateStatus = '';
      }
    } catch (e) {
      this.update = null;
      this.updateStatus = '';
      this.updateError = errorText(e);
    } finally {
      this.checking = false;
    }
  }

  async installUpdate() {
    if (!this.update || this.installing) return;
    this.installing = true;
    this.updateError = '';
    this.updateStatus = 'Updating...';
    this.progress = { downloaded: 0, total: null };
    let off: (() => void) | undefined;
    try {
      off = await listenBackendEvent('updater://download-progress', (payload) => {
        this.updateStatus = applyDownloadEvent(this.progress, payload as { event: string });
      });
      await platform.downloadAndInstall();
      this.updateStatus = 'Relaunching...';
      await platform.restart();
    } catch (e) {
      this.updateError = errorText(e);
      this.updateStatus = '';
      this.installing = false;
    } finally {
      off?.();
    }
  }
}
