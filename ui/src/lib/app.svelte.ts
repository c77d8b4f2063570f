import {
  invokeCommand,
  isNative,
  listenBackendEvent,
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
  expandedSections = $state<Record<string, boolean>>({});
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
      try {
        this.openDocument = await invokeCommand<MarkdownDocument>('read_tree_entry', {
          projectPath: bookPath,
          relativePath: documentPath || 'book.md'
        });
      } catch {
        await this.openBookFile(bookPath);
      }
    } finally {
      this.restoring = false;
    }
  }

  private async openBookFile(bookPath: string) {
    try {
      this.openDocument = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: bookPath, relativePath: 'book.md' });
      this.bookPanelTab = 'summary';
    } catch (e) {
      this.statusMessage = errorText(e);
    }
  }

  /** A report refreshes the book's entry, the recent books and makes it active. */
  refreshFromReport(report: IndexReport) {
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
    this.activeBookPath = entry.path;
    this.expandedBookPath = entry.path;
    this.expandedSections = { ...this.expandedSections, Manuscript: true };
  }

  /** Opens a book that is not active: inspection, then its book file. */
  private async openInactiveBook(path: string) {
    this.projectFolder = path;
    this.activeBookPath = path;
    this.expandedBookPath = path;
    this.expandedSections = { ...this.expandedSections, Manuscript: true };
    try {
      const report = await invokeCommand<IndexReport>('inspect_project', { projectPath: path });
      if (report) this.refreshFromReport(report);
    } catch (e) {
      // The book still opens; the index report is only a refresh of its entry.
      this.statusMessage = errorText(e);
    }
    this.activePanel = 'editor';
    try {
      this.openDocument = await invokeCommand<MarkdownDocument>('find_section_document', { projectPath: path, section: 'Overview' });
      this.bookPanelTab = 'summary';
    } catch (e) {
      this.statusMessage = errorText(e);
    }
    this.saveWorkspace();
  }

  async clickBook(book: LibraryProject) {
    if (book.path === this.activeBookPath) {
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
      this.openDocument = null;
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
      this.openDocument = null;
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
