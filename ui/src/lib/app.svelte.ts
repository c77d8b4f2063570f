import { untrack } from 'svelte';
import { AISettingsPage } from './ai/aiSettings.svelte';
import { ManagedAI } from './ai/managedAI.svelte';
import { Book } from './book/book.svelte';
import { snapshotChoices } from './book/snapshotRoute';
import { managedAICommandFields, ollamaAddress } from './ai/routing';
import { Annotations } from './annotations/annotations.svelte';
import { ImagePicker } from './annotations/imagePicker.svelte';
import { InsertMenu } from './annotations/insertMenu.svelte';
import { ImageLayouts } from './annotations/layouts.svelte';
import { ActSummary } from './writing-aids/actSummary.svelte';
import { WordAssistant } from './writing-aids/wordAssistant.svelte';
import { Board } from './board/board.svelte';
import { Portraits } from './board/portraits.svelte';
import { Chat } from './chat/chat.svelte';
import { CharacterChat } from './chat/characterChat.svelte';
import { capturedPersona } from './notes/galleries';
import { Notes } from './notes/notes.svelte';
import { Codex } from './codex/codex.svelte';
import { BrowserStorage } from './browser-backend/browserStorage.svelte';
import { invokeCommand, listenBackendEvent, onWindowCloseRequested, platform } from './common/bridge';
import { modalOpen } from './common/modal';
import { storage } from './common/storage';
import { errorText } from './common/text';
import { Documents } from './document/documents.svelte';
import type { MarkdownDocument } from './common/records';
import { Frame } from './frame/frame.svelte';
import { Intelligence } from './intelligence/intelligence.svelte';
import { ItemDescription } from './intelligence/itemDescription.svelte';
import { isStartPage, leftSidebarShown, type NavigationState } from './frame/navigation';
import { WORKSPACE_KEY, readWorkspace, type WorkspaceRecord } from './frame/workspace';
import { Library } from './library/library.svelte';
import { Wastebasket } from './library/wastebasket.svelte';
import { Wizard } from './library/wizard.svelte';
import { Manuscript } from './manuscript/manuscript.svelte';
import { BookWastebasket } from './manuscript/bookWastebasket.svelte';
import { CODEX_TYPES } from './manuscript/tree';
import { RESEARCH_SECTION, Research } from './research/research.svelte';
import { Search } from './search/search.svelte';
import { Settings } from './settings/settings.svelte';
import { Updates } from './updates/updates.svelte';

export const PAGE_RESTARTED = 'The page stopped unexpectedly and was started again. Everything saved is safe.';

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

const MENU_COMMANDS = new Set<string>([
  'folionest:new-book',
  'folionest:open-book',
  'folionest:open-previous',
  'folionest:import-book-archive',
  'folionest:export-book-archive',
  'folionest:rebuild-index'
]);

/** The page: the features side by side, started together, with the events that reach them. */
export class App {
  readonly frame: Frame;
  readonly library: Library;
  readonly wastebasket: Wastebasket;
  readonly wizard: Wizard;
  readonly manuscript: Manuscript;
  readonly bookWastebasket: BookWastebasket;
  readonly documents: Documents;
  readonly annotations: Annotations;
  readonly layouts: ImageLayouts;
  readonly picker: ImagePicker;
  readonly insertMenu: InsertMenu;
  readonly notes: Notes;
  readonly portraits: Portraits;
  readonly board: Board;
  readonly chat: Chat;
  readonly characterChat: CharacterChat;
  readonly codex: Codex;
  readonly wordAssistant: WordAssistant;
  readonly actSummary: ActSummary;
  readonly intelligence: Intelligence;
  readonly itemDescription: ItemDescription;
  readonly research: Research;
  readonly search: Search;
  readonly updates: Updates;
  readonly browserStorage: BrowserStorage;
  readonly settings: Settings;
  readonly ai: ManagedAI;
  readonly aiSettings: AISettingsPage;
  readonly book: Book;

  startFinished = $state(false);
  private restoring = false;
  /** The workspace record last written: the same record is not written again. */
  private savedWorkspace = '';
  private cleanups: (() => void)[] = [];

  // Each feature is handed the features below it (frame, library, manuscript, documents, then annotations,
  // notes, codex, research); what it needs of a feature above it comes through the ports built here.
  constructor() {
    this.frame = new Frame({
      // Escape: the dialogs, then the annotation pop-over, the insert menu and the Word Assistant.
      closeOverlay: () => {
        if (this.search.searchOpen) this.search.closeSearch();
        else if (this.characterChat.dialogOpen) this.characterChat.cancel();
        else if (this.library.openPreviousShown) this.library.closeOpenPrevious();
        else if (this.picker.shown) this.picker.close();
        else if (this.annotations.closePopover() || this.insertMenu.close()) return true;
        else if (this.wordAssistant.open) this.wordAssistant.close();
        else return false;
        return true;
      },
      dialogOpen: () =>
        modalOpen() ||
        !!this.wastebasket.confirmation ||
        this.library.openPreviousShown ||
        this.wizard.wizardOpen ||
        !!this.manuscript.trashQuestion ||
        !!this.library.folderQuestion ||
        this.codex.pictures.dialogOpen ||
        this.picker.shown ||
        this.book.archives.dialogOpen ||
        !!this.book.history.restoreTarget ||
        this.book.history.removeConfirming ||
        this.chat.debugOpen ||
        this.characterChat.dialogOpen ||
        !!this.chat.peek,
      settingsShown: (panel) => {
        if (panel === 'account-settings') {
          void this.settings.account.refresh();
          void this.updates.readVersion();
          void this.updates.checkForUpdate(true);
        }
        if (panel === 'wastebasket') void this.wastebasket.loadTrash();
        if (panel === 'ai-settings') this.aiSettings.open();
      }
    });
    this.library = new Library(this.frame, {
      flushPendingSave: () => this.documents.flushPendingSave(),
      // The codex screens show over the open document: opening one also means the writer moved on.
      documentKey: () => `${this.documents.documentKey()}|${this.codex.screenKey}`,
      showDocument: (doc) => this.documents.showDocument(doc),
      readToOpen: (book, path) => this.documents.readToOpen(book, path),
      closeDocument: () => this.documents.closeDocument(),
      showBookSummary: () => this.documents.setBookPanelTab('summary'),
      loadSectionTree: (section, book) => this.manuscript.loadSectionTree(section, book),
      hasTree: (book, section) => this.manuscript.hasTree(book, section),
      reloadBookTrees: (book, manuscriptToo) => this.manuscript.reloadBookTrees(book, manuscriptToo),
      expandManuscript: () => this.manuscript.expandSection('Manuscript'),
      leaveSections: () => this.manuscript.selectSection(''),
      saveWorkspace: () => this.saveWorkspace()
    });
    this.wastebasket = new Wastebasket(this.frame, this.library);
    this.wizard = new Wizard(this.frame, this.library, {
      saveWorkspace: () => this.saveWorkspace(),
      hasAISettings: () => !!this.ai.settings || !!this.ai.keyStatus?.configured || !!this.settings.account.email,
      openAISettings: () => {
        this.frame.showPanel('ai-settings');
        this.aiSettings.open();
      }
    });
    this.manuscript = new Manuscript(this.frame, this.library, {
      openDocument: () => this.documents.openDocument,
      flushPendingSave: () => this.documents.flushPendingSave(),
      holdSaves: () => this.documents.holdSaves(),
      openTreeEntry: (book, entry) => this.documents.openTreeEntry(book, entry),
      openDocumentAt: (book, path, opts) => this.documents.openDocumentAt(book, path, opts),
      closeDocument: () => this.documents.closeDocument(),
      markCreated: (path) => this.documents.markCreated(path),
      showCodexAtlas: () => this.codex.showAtlas(),
      showCodexCollection: (section) => this.codex.showCollection(section),
      treeListed: (book, section, entries) => {
        void this.codex.resolveCardPictures(book, section, entries);
        // The First-Time Reader's portrait follows the book's audience.
        if (section === 'Notes' && entries.some((e) => capturedPersona(e)?.id === 'first-time-reader')) void this.portraits.loadAudience(book);
      },
      openNotesFolder: (book, row) => this.notes.openFolder(book, row),
      showEditorialBoard: (book) => {
        this.frame.showPanel('editorial-board');
        void this.board.openOverview(book);
      },
      loadResearchSection: (book) => this.research.loadSection(book),
      showResearchDesk: (book) => this.research.showDesk(book),
      showIntelligence: (book) => this.intelligence.open(book)
    });
    this.bookWastebasket = new BookWastebasket(this.frame, this.manuscript);
    this.documents = new Documents(this.frame, this.library, this.manuscript, {
      documentShown: (doc, other) => {
        if (other) {
          this.annotations.clear();
          this.layouts.clear();
          this.notes.clearLinks();
          this.insertMenu.close();
          this.picker.close();
        }
        this.notes.documentShown(doc);
        this.codex.documentShown(other);
        this.book.documentShown(doc);
        if (doc?.relativePath === 'book.md') this.bookFileShown(doc);
      },
      takeDocument: (book, doc) => this.codex.afterOpen(book, doc),
      flushScreens: async () => (await this.codex.flush()) && (await this.book.flushBookFile()),
      loadLists: (book, doc) => {
        void this.annotations.load(book, doc);
        void this.layouts.load(book, doc);
        void this.notes.loadLinks(book, doc);
      },
      leaveLocateReturn: () => this.notes.leaveLocateReturn(),
      notesChanged: (book) => void this.notes.notesChanged(book)
    });
    this.annotations = new Annotations(this.frame, this.manuscript, this.documents);
    this.layouts = new ImageLayouts(this.documents);
    this.picker = new ImagePicker(this.manuscript, this.documents, this.layouts);
    this.insertMenu = new InsertMenu();
    this.notes = new Notes(this.frame, this.manuscript, this.documents);
    this.portraits = new Portraits();
    this.board = new Board({
      configSaved: () => this.chat.reloadThread(),
      variablesRead: (book, vars) => this.portraits.audienceChanged(book, vars)
    });
    this.codex = new Codex(this.frame, this.library, this.manuscript, this.documents);
    this.wordAssistant = new WordAssistant({
      opened: (context) => this.codex.check.reset(context.selectedText, context.sentenceText),
      book: () => this.documents.openDocument?.projectPath ?? this.library.activeBookPath ?? '',
      copy: (text) => navigator.clipboard.writeText(text)
    });
    this.actSummary = new ActSummary({
      openDocument: () => this.documents.openDocument,
      documentKey: () => this.documents.documentKey(),
      surface: () => this.documents.surface,
      setStatus: (message) => this.frame.setStatus(message)
    });
    this.intelligence = new Intelligence({
      flushPendingSave: async () => (await this.documents.flushPendingSave()) && (await this.codex.flush()),
      showPage: (book) => {
        this.library.activateBook(book);
        this.manuscript.selectSection('Manuscript');
        this.documents.closeDocument();
        this.codex.reset();
        this.frame.showPanel('manuscript-intelligence');
      },
      reloadSection: (section, book) => this.manuscript.reloadSectionTree(section, book),
      loadSections: (book) => {
        for (const section of ['Manuscript', 'Characters', 'Items', 'Locations']) void this.manuscript.loadSectionTree(section, book).catch(() => {});
      },
      modelFor: (feature) => this.ai.modelFor(feature),
      ollamaBaseUrl: () => ollamaAddress(this.settings.preferences.record.ollamaBaseUrl),
      effort: () => this.aiEffort()
    });
    this.itemDescription = new ItemDescription({
      item: () => {
        const d = this.codex.screen === 'form' ? this.codex.form.draft : null;
        return d ? { projectPath: d.projectPath, relativePath: d.relativePath, name: d.name, isItem: d.type === 'items' } : null;
      },
      setDescription: (text) => this.codex.form.set('shortDescription', text),
      setStatus: (message) => this.frame.setStatus(message),
      modelFor: (feature) => this.ai.modelFor(feature),
      effort: () => this.aiEffort()
    });
    this.research = new Research(this.frame, this.library, this.manuscript, this.documents);
    this.search = new Search(this.frame, this.library, this.documents);
    this.updates = new Updates(this.frame.native);
    this.settings = new Settings((message) => this.frame.setStatus(message));
    this.ai = new ManagedAI(() => this.frame.online);
    this.aiSettings = new AISettingsPage(this.ai);
    this.codex.connectImages({
      model: () => this.ai.modelFor('image_generation'),
      quality: () => this.settings.preferences.record.openAiImageQuality,
      commandFields: () => managedAICommandFields()
    });
    this.book = new Book(this.frame, {
      openDocument: () => this.documents.openDocument,
      showDocument: (doc) => this.documents.showDocument(doc),
      panelTab: () => this.documents.bookPanelTab,
      setPanelTab: (tab) => this.documents.setBookPanelTab(tab),
      flushPendingSave: () => this.documents.flushPendingSave(),
      listExports: (book) => this.manuscript.reloadSectionTree('Exports', book),
      reopenBook: async (book) => {
        await this.library.openBookFile(book);
        await this.manuscript.reloadBookTrees(book, true);
      },
      snapshotChoices: () => snapshotChoices(this.ai),
      snapshotMessageRoute: async (model, tier) => ({
        model,
        executionTier: tier,
        ollamaBaseUrl: ollamaAddress(this.settings.preferences.record.ollamaBaseUrl),
        ...(await managedAICommandFields())
      }),
      reloadLibrary: () => this.library.reloadLibraryReporting(),
      currentBook: () => {
        const book = this.library.currentBook;
        return book?.kind === 'book' ? { path: book.path, title: book.title } : null;
      },
      openImported: (project) => this.library.openImportedBook(project.path),
      covers: {
        knownUrl: (ref) => this.documents.assetUrls[ref] ?? '',
        model: (feature) => this.ai.modelFor(feature),
        commandFields: () => managedAICommandFields()
      }
    });
    this.browserStorage = new BrowserStorage(this.frame, {
      activeBook: () => this.library.activeBookPath,
      exportBook: () => this.book.archives.openExport(),
      importBook: () => this.book.archives.startImport()
    });
    this.characterChat = new CharacterChat({
      manuscriptEntries: (book) => this.manuscript.loadSectionTree('Manuscript', book),
      entered: (context) => {
        this.chat.enterCharacterChat(context);
        if (!this.frame.rightPanelOpen) this.frame.toggleRightPanel();
        if (this.frame.leftPanelVisible) this.frame.toggleLeftPanel();
      }
    });
    this.chat = new Chat(
      {
        rightPanelOpen: () => this.frame.rightPanelOpen && !this.frame.focusMode,
        openRightPanel: () => this.frame.toggleRightPanel(),
        selectedBook: () => {
          const book = this.library.currentBook;
          return book?.kind === 'book' ? { path: book.path, title: book.title } : null;
        },
        openDocument: () => this.documents.openDocument,
        preferences: () => this.settings.preferences.record,
        openDocumentAt: (book, path) => this.documents.openDocumentAt(book, path),
        selectInDocument: (doc, start, end) => this.documents.selectInBody(doc, start, end),
        reloadSectionTree: (section, book) => this.manuscript.reloadSectionTree(section, book),
        fileWritten: (book, path) => this.documents.reloadIfOpen(book, path),
        openBoardPersona: (id) => this.openBoardPersona(id),
        notesChanged: (book) => void this.notes.notesChanged(book)
      },
      this.board,
      this.ai,
      this.characterChat
    );
  }

  // ---- the editorial board and its chat ------------------------------------------

  openBoardOverview() {
    this.frame.showPanel('editorial-board');
    void this.board.openOverview(this.library.activeBookPath);
  }
  openBoardPersona(id: string) {
    this.frame.showPanel('editorial-board');
    void this.board.openPersona(this.library.activeBookPath, id);
  }
  /** The dossier's "Chat": the story-moment dialog for the character as the dossier stands. */
  chatWithCharacter() {
    const d = this.codex.dossier;
    if (!this.ai.available || !d.draft || d.mode !== 'edit' || !d.draft.name.trim()) return;
    const { name, age, birth, currentTimelineAnchor } = d.draft;
    void this.characterChat.openDialog({
      projectPath: d.projectPath,
      dossierPath: d.relativePath,
      name,
      age,
      birth,
      timelineAnchor: currentTimelineAnchor,
      markdown: d.markdown
    });
  }
  startDiscussion(id: string) {
    this.chat.startDiscussion(id);
  }
  discussingWith(id: string) {
    return this.chat.discussingWith(id);
  }
  /** The book file shown, perhaps just saved: the board's prompt variables (and portraits) follow it. */
  private aiEffort() {
    const prefs = this.settings.preferences.record;
    return { reasoningEffort: prefs.openAiReasoningEffort, verbosity: prefs.openAiVerbosity };
  }

  private bookFileShown(doc: MarkdownDocument) {
    this.board.bookFileShown(doc.projectPath, doc);
  }

  get navigation(): NavigationState {
    const { activePanel, leftPanelVisible, rightPanelOpen, focusMode } = this.frame;
    const { activeBookPath, projectFolder } = this.library;
    return { activePanel, leftPanelVisible, rightPanelOpen, focusMode, activeBookPath, projectFolder };
  }
  get startPage() {
    return isStartPage(this.navigation, this.library.libraryHasBook);
  }
  get sidebarShown() {
    return leftSidebarShown(this.navigation, this.startPage);
  }

  // ---- start-up -------------------------------------------------------

  async start() {
    void this.updates.checkForUpdate(true);
    for (const name of MENU_EVENTS) {
      listenBackendEvent(name, (payload) => this.onBackendEvent(name, payload))
        .then((off) => this.cleanups.push(off))
        .catch((e) => this.frame.setStatus(errorText(e)));
    }
    this.frame.setOnline(typeof navigator === 'undefined' ? true : navigator.onLine);
    void this.updates.readVersion();
    this.library.readStored();
    this.aiSettings.readStored();
    if (this.settings.start(this.frame.native)) return;
    this.followAccount();

    void this.loadLibraryAndRestore();
    void this.subscribeDeepLinks();
    this.saveWhenLeaving();
    this.checkDiskOnFocus();
  }

  /** The window back in front: the open document is checked against its file, the book's trees against its folders. */
  private checkDiskOnFocus() {
    if (typeof window === 'undefined') return;
    const focus = () => {
      void this.documents.checkDiskText();
      const book = this.library.activeBookPath;
      if (book) void this.manuscript.followDisk(book);
    };
    window.addEventListener('focus', focus);
    this.cleanups.push(() => window.removeEventListener('focus', focus));
  }

  /** A sign-in reads the personal key status; a sign-out forgets it. */
  private followAccount() {
    let user = '';
    this.cleanups.push(
      $effect.root(() => {
        $effect(() => {
          const now = this.settings.account.userId;
          untrack(() => {
            if (now && now !== user) void this.ai.refreshKeyStatus().catch(() => {});
            else if (!now && user) this.ai.clearKeyStatus();
            user = now;
          });
        });
      })
    );
  }

  /** Words typed within the autosave pause are saved when the page goes away or its window closes. */
  private saveWhenLeaving() {
    if (typeof window === 'undefined') return;
    const leaving = () => {
      this.codex.saveBeforeLeaving();
      this.documents.saveBeforeLeaving();
    };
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
      // The window waits for the answer before it closes; the flush runs after the input the
      // page has not handled yet, so the last keys are in what it saves.
      onWindowCloseRequested(() => new Promise((ok) => setTimeout(ok, 0)).then(() => this.documents.flushPendingSave()))
    );
  }

  stop() {
    this.settings.stop();
    this.chat.stop();
    for (const off of this.cleanups.splice(0)) off();
  }

  onBackendEvent(name: string, payload: unknown) {
    // A menu key opens nothing over a dialog that is open: the dialog has the keyboard until it closes.
    if (MENU_COMMANDS.has(name) && modalOpen()) return;
    switch (name) {
      case 'folionest:new-book':
        this.wizard.openWizard();
        break;
      case 'folionest:open-book':
        void this.library.openBookDialog();
        break;
      case 'folionest:open-previous':
        this.library.showOpenPrevious();
        break;
      case 'folionest:rebuild-index':
        void this.library.rebuildIndex();
        break;
      case 'folionest:import-book-archive':
        void this.book.archives.startImport();
        break;
      case 'folionest:export-book-archive':
        this.book.archives.openExport();
        break;
      case 'folionest:book-export-progress':
        this.book.archives.onProgress('export', payload);
        break;
      case 'folionest:advisor-progress':
        this.chat.onProgress(payload);
        break;
      case 'folionest:book-import-progress':
        this.book.archives.onProgress('import', payload);
        break;
      default:
        break;
    }
  }

  private async subscribeDeepLinks() {
    if (!this.frame.native) return;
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

  /** Confirmation links go to the account; the window's other addresses are not ours. */
  handleDeepLink(url: string) {
    void this.settings.account.handleConfirmationLink(url);
  }

  private async loadLibraryAndRestore() {
    try {
      await this.library.reloadLibrary();
    } catch (e) {
      this.frame.setStatus(errorText(e));
      this.startFinished = true;
      return;
    }
    await this.restoreWorkspace();
    this.startFinished = true;
    this.sayIfRestarted();
  }

  /** The window started the page again after its web process ended: it says so, once. */
  private sayIfRestarted() {
    if (typeof location === 'undefined') return;
    const url = new URL(location.href);
    if (!url.searchParams.has('restarted')) return;
    url.searchParams.delete('restarted');
    history.replaceState(history.state, '', url);
    this.frame.setStatus(PAGE_RESTARTED);
  }

  // ---- the workspace record ------------------------------------------------

  /** Saves the workspace record; only once the start has finished and while a book is active. */
  saveWorkspace() {
    const { activeBookPath, expandedBookPath, expandedSeriesPath } = this.library;
    if (!this.startFinished || this.restoring || !activeBookPath) return;
    const record: WorkspaceRecord = {
      bookPath: activeBookPath,
      // A section's own view may show over a document still open beneath it: the view is what comes back.
      documentPath: this.sectionViewShown ? '' : this.documents.openPath,
      // The notes gallery has no section row of its own: it comes back as the book's notes.
      selectedSection: this.notesGalleryShown ? 'Notes' : this.manuscript.selectedSection,
      expandedBookPath,
      expandedSeriesPath,
      expandedSections: this.manuscript.expandedSections,
      documentMode: 'preview',
      bookPanelTab: this.documents.bookPanelTab
    };
    const text = JSON.stringify(record);
    if (text === this.savedWorkspace) return;
    this.savedWorkspace = text;
    storage()?.setItem(WORKSPACE_KEY, text);
  }

  /** Whether the centre shows a section's own view (atlas, collection, research desk, board) rather than a document. */
  get sectionViewShown(): boolean {
    const panel = this.frame.activePanel;
    if (panel === 'research-desk' || panel === 'editorial-board') return true;
    return (panel === 'editor' && (this.codex.screen === 'atlas' || this.codex.screen === 'collection')) || this.notesGalleryShown;
  }
  private get notesGalleryShown(): boolean {
    const book = this.library.activeBookPath;
    if (this.frame.activePanel !== 'editor' || this.codex.screen !== 'none' || this.documents.openDocument) return false;
    return !!book && !!this.notes.galleryFor(book, null, this.manuscript.selectedSection);
  }

  /** The stored section's own view, as a click on its row shows it; false for a section without one. */
  private async restoreSectionView(book: string, section: string): Promise<boolean> {
    if (section === 'Codex') {
      this.frame.showPanel('editor');
      this.codex.showAtlas();
      for (const type of CODEX_TYPES) void this.manuscript.loadSectionTree(type, book).catch(() => {});
    } else if (CODEX_TYPES.includes(section)) {
      this.frame.showPanel('editor');
      this.codex.showCollection(section);
      await this.manuscript.loadSectionTree(section, book);
    } else if (section === 'Notes') {
      // With no document open the centre shows the book's notes gallery.
      this.frame.showPanel('editor');
      await this.manuscript.loadSectionTree('Notes', book);
    } else if (section === RESEARCH_SECTION) {
      await this.research.loadSection(book);
      await this.research.showDesk(book);
    } else if (section === 'Editorial Board') {
      this.frame.showPanel('editorial-board');
      void this.board.openOverview(book);
    } else {
      return false;
    }
    return true;
  }

  private async restoreWorkspace() {
    const stored = readWorkspace(storage()?.getItem(WORKSPACE_KEY) ?? null);
    if (!stored || !(await this.library.restorable(stored.bookPath))) return;
    const { bookPath, documentPath } = stored;
    this.restoring = true;
    try {
      this.library.restoreBook(bookPath, stored.expandedBookPath, stored.expandedSeriesPath);
      this.manuscript.restoreSections(stored.expandedSections, stored.selectedSection);
      this.documents.setBookPanelTab(stored.bookPanelTab);
      this.frame.showPanel('editor');
      void this.manuscript.loadExpandedTrees(bookPath);
      if (documentPath && documentPath !== 'book.md') {
        // The same opening as a click on a search result: the reading position comes back too.
        const expanded = this.library.expandedBookPath;
        if (!(await this.documents.openDocumentAt(bookPath, documentPath))) {
          this.frame.clearStatus();
          await this.library.openBookFile(bookPath);
        }
        this.library.expandBook(expanded);
      } else if (!documentPath && (await this.restoreSectionView(bookPath, stored.selectedSection).catch(() => false))) {
        // The section's own view is back.
      } else {
        try {
          // The book file keeps the stored tab of its panel.
          const doc = await this.documents.readToOpen(bookPath, 'book.md');
          if (doc) this.documents.showDocument(doc);
        } catch {
          await this.library.openBookFile(bookPath);
        }
      }
    } finally {
      this.restoring = false;
    }
  }
}
