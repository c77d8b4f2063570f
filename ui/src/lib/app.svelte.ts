import { untrack } from 'svelte';
import { AISettingsPage } from './ai/aiSettings.svelte';
import { ManagedAI } from './ai/managedAI.svelte';
import { ollamaAddress } from './ai/preferences';
import { ActSummary } from './writing-aids/actSummary.svelte';
import { WordAssistant } from './writing-aids/wordAssistant.svelte';
import { Codex } from './codex/codex.svelte';
import { invokeCommand, listenBackendEvent, onWindowCloseRequested, platform } from './common/bridge';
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
import { Research } from './research/research.svelte';
import { Search } from './search/search.svelte';
import { Settings } from './settings/settings.svelte';
import { Updates } from './updates/updates.svelte';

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

/** The page: the features side by side, started together, with the events that reach them. */
export class App {
  readonly frame: Frame;
  readonly library: Library;
  readonly wastebasket: Wastebasket;
  readonly wizard: Wizard;
  readonly manuscript: Manuscript;
  readonly documents: Documents;
  readonly codex: Codex;
  readonly wordAssistant: WordAssistant;
  readonly actSummary: ActSummary;
  readonly intelligence: Intelligence;
  readonly itemDescription: ItemDescription;
  readonly research: Research;
  readonly search: Search;
  readonly updates: Updates;
  readonly settings: Settings;
  readonly ai: ManagedAI;
  readonly aiSettings: AISettingsPage;

  startFinished = $state(false);
  private restoring = false;
  private cleanups: (() => void)[] = [];

  // Each feature is handed the features below it (frame, library, manuscript, documents, codex, research, in
  // that order); what it needs of a feature above it comes through the ports built here.
  constructor() {
    this.frame = new Frame({
      closeOverlay: () => {
        if (this.search.searchOpen) this.search.closeSearch();
        else if (this.library.openPreviousShown) this.library.closeOpenPrevious();
        else if (this.wordAssistant.open) this.wordAssistant.close();
        else return false;
        return true;
      },
      dialogOpen: () =>
        !!this.wastebasket.confirmation || this.library.openPreviousShown || this.wizard.wizardOpen || this.codex.pictures.dialogOpen,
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
      openTreeEntry: (book, entry) => this.documents.openTreeEntry(book, entry),
      openDocumentAt: (book, path, opts) => this.documents.openDocumentAt(book, path, opts),
      closeDocument: () => this.documents.closeDocument(),
      markCreated: (path) => this.documents.markCreated(path),
      showCodexAtlas: () => this.codex.showAtlas(),
      showCodexCollection: (section) => this.codex.showCollection(section),
      treeListed: (book, section, entries) => void this.codex.resolveCardPictures(book, section, entries),
      loadResearchSection: (book) => this.research.loadSection(book),
      showResearchDesk: (book) => this.research.showDesk(book),
      showIntelligence: (book) => this.intelligence.open(book)
    });
    this.documents = new Documents(this.frame, this.library, this.manuscript, {
      documentShown: (other) => this.codex.documentShown(other),
      takeDocument: (book, doc) => this.codex.afterOpen(book, doc),
      flushScreens: () => this.codex.flush()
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
      ollamaBaseUrl: () => ollamaAddress(this.settings.preferences.record.ollamaBaseUrl)
    });
    this.itemDescription = new ItemDescription({
      item: () => {
        const d = this.codex.screen === 'form' ? this.codex.form.draft : null;
        return d ? { projectPath: d.projectPath, relativePath: d.relativePath, name: d.name, isItem: d.type === 'items' } : null;
      },
      setDescription: (text) => this.codex.form.set('shortDescription', text),
      setStatus: (message) => this.frame.setStatus(message),
      modelFor: (feature) => this.ai.modelFor(feature)
    });
    this.research = new Research(this.frame, this.library, this.manuscript, this.documents);
    this.search = new Search(this.frame, this.library, this.documents);
    this.updates = new Updates(this.frame.native);
    this.settings = new Settings((message) => this.frame.setStatus(message));
    this.ai = new ManagedAI(() => this.frame.online);
    this.aiSettings = new AISettingsPage(this.ai);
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
      // The window waits for the answer before it closes.
      onWindowCloseRequested(() => this.documents.flushPendingSave())
    );
  }

  stop() {
    this.settings.stop();
    for (const off of this.cleanups.splice(0)) off();
  }

  onBackendEvent(name: string, _payload: unknown) {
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
      case 'folionest:export-book-archive':
        this.frame.setStatus('Book archives are not available in this version yet.');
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
  }

  // ---- the workspace record ------------------------------------------------

  /** Saves the workspace record; only once the start has finished and while a book is active. */
  saveWorkspace() {
    const { activeBookPath, expandedBookPath, expandedSeriesPath } = this.library;
    if (!this.startFinished || this.restoring || !activeBookPath) return;
    const record: WorkspaceRecord = {
      bookPath: activeBookPath,
      documentPath: this.documents.openDocument?.relativePath ?? '',
      selectedSection: this.manuscript.selectedSection,
      expandedBookPath,
      expandedSeriesPath,
      expandedSections: this.manuscript.expandedSections,
      documentMode: 'preview',
      bookPanelTab: this.documents.bookPanelTab
    };
    storage()?.setItem(WORKSPACE_KEY, JSON.stringify(record));
  }

  private async restoreWorkspace() {
    const stored = readWorkspace(storage()?.getItem(WORKSPACE_KEY) ?? null);
    if (!stored || !this.library.hasBook(stored.bookPath)) return;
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
      } else {
        try {
          // The book file keeps the stored tab of its panel.
          this.documents.showDocument(await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: bookPath, relativePath: 'book.md' }));
        } catch {
          await this.library.openBookFile(bookPath);
        }
      }
    } finally {
      this.restoring = false;
    }
  }
}
