// The Research Desk screen's state: the filtered list, the selected item and its draft.
import { invokeCommand, openPathDialog, revealInFileManager } from '../common/bridge';
import { errorText } from '../common/text';
import type { ProjectHealthReport, ProjectRepairResult } from '../common/records';
import type {
  ImportResearchSourcesResult,
  ResearchAttachment,
  ResearchItemDetail,
  ResearchItemSummary,
  ResearchLink,
  ResearchNote
} from './records';
import {
  attachmentPath,
  currentDocumentLinkRequest,
  damagedStoreIssue,
  draftFromDetail,
  emptyDraft,
  importInfo,
  linkRequest,
  listRequest,
  saveRequest,
  scopeIdFor,
  type DamagedStore,
  type ResearchDraft,
  type Scope
} from './rules';

export interface DeskDocument {
  relativePath: string;
  title: string;
}

/** What the page hands the desk when it shows it. */
export interface DeskContext {
  projectPath: string;
  projectId: string;
  selectedDocument: DeskDocument | null;
  browserMode: boolean;
}

/** Where the desk opens: on an item, or on a new draft of a kind. */
export interface DeskTarget {
  itemId?: string;
  newKind?: string;
  collectionId?: string;
}

interface LinkInputs {
  targetType: string;
  targetId: string;
  targetPath: string;
  relationship: string;
}
const emptyLinkInputs = (): LinkInputs => ({ targetType: 'chapter', targetId: '', targetPath: '', relationship: 'related' });

export class ResearchDesk {
  projectPath = $state('');
  projectId = $state('');
  selectedDocument = $state<DeskDocument | null>(null);
  browserMode = $state(false);

  scope = $state<Scope>('book');
  query = $state('');
  kindFilter = $state('');
  statusFilter = $state('active');
  tagFilter = $state('');

  items = $state.raw<ResearchItemSummary[]>([]);
  selectedId = $state('');
  detail = $state.raw<ResearchItemDetail | null>(null);
  draft = $state<ResearchDraft>(emptyDraft());
  link = $state<LinkInputs>(emptyLinkInputs());
  noteText = $state('');

  loading = $state(false);
  saving = $state(false);
  archiving = $state(false);
  importing = $state(false);
  attaching = $state(false);
  linking = $state(false);
  noting = $state(false);
  /** The link or note being removed. */
  removing = $state('');
  info = $state('');
  error = $state('');
  lastImport = $state.raw<ImportResearchSourcesResult | null>(null);
  /** The book's research store cannot be read: the health check's issue for it, and what it says. */
  damagedStore = $state.raw<DamagedStore | null>(null);
  startingNewStore = $state(false);

  /** A new draft is open: a list answer does not pick an item over it. */
  private creating = false;
  // Only the latest list and detail answers count: an older keystroke's late answer is another query's.
  private listSequence = 0;
  private detailSequence = 0;
  /** Moves with every change of what the form shows, so a late save answer does not pull it back. */
  private selection = 0;
  /** Moves with the book, so no answer about the book before lands here. */
  private generation = 0;
  private pickingFile = false;

  constructor(private readonly onItemsChanged: (book: string) => void = () => {}) {}

  get filters() {
    return { scope: this.scope, query: this.query, kind: this.kindFilter, status: this.statusFilter, tag: this.tagFilter };
  }
  get collections() {
    return this.items.filter((i) => i.kind === 'collection' && i.id !== this.selectedId);
  }
  get scopeId() {
    return scopeIdFor(this.scope, this.projectId);
  }

  open(context: DeskContext, target: DeskTarget = {}) {
    if (context.projectPath !== this.projectPath) {
      this.generation += 1;
      this.items = [];
      this.lastImport = null;
      this.info = '';
      this.error = '';
      this.damagedStore = null;
      this.clearSelection();
    }
    this.projectPath = context.projectPath;
    this.projectId = context.projectId;
    this.selectedDocument = context.selectedDocument;
    this.browserMode = context.browserMode;
    if (this.browserMode) return;
    if (target.itemId) {
      this.info = '';
      this.error = '';
      // The sidebar lists the book's active items: the list shows them too, so the item is in it.
      this.scope = 'book';
      this.query = '';
      this.kindFilter = '';
      this.statusFilter = 'active';
      this.tagFilter = '';
      void this.select(target.itemId);
    } else if (target.newKind) {
      this.startNew(target.newKind, target.collectionId ?? '');
    }
    void this.loadList();
  }

  // ---- the list --------------------------------------------------------

  async loadList() {
    if (this.browserMode || !this.projectPath) return;
    const sequence = ++this.listSequence;
    this.loading = true;
    try {
      const items = (await invokeCommand<ResearchItemSummary[]>('list_research_items', listRequest(this.projectPath, this.filters))) ?? [];
      if (sequence !== this.listSequence) return;
      this.items = items;
      if (this.selectedId && !items.some((i) => i.id === this.selectedId)) this.clearSelection();
      if (!this.selectedId && !this.creating && items.length > 0) void this.select(items[0].id);
    } catch (e) {
      if (sequence === this.listSequence) {
        this.error = errorText(e);
        void this.checkStore();
      }
    } finally {
      if (sequence === this.listSequence) this.loading = false;
    }
  }

  // ---- a damaged store ----------------------------------------------------

  private checkingStore = false;

  /** After a failed list: whether the health check finds the store itself damaged. */
  private async checkStore() {
    if (this.checkingStore || this.damagedStore) return;
    const book = this.projectPath;
    const generation = this.generation;
    this.checkingStore = true;
    try {
      const report = await invokeCommand<ProjectHealthReport>('run_project_health_check', { projectPath: book });
      if (generation !== this.generation) return;
      const issue = damagedStoreIssue(report);
      if (issue) {
        this.damagedStore = issue;
        this.error = '';
      }
    } catch {
      // The list's own error already says what went wrong.
    } finally {
      this.checkingStore = false;
    }
  }

  /** The writer's choice: the damaged file stays beside a new, empty store. */
  async startNewStore() {
    const damaged = this.damagedStore;
    if (!damaged || this.startingNewStore) return;
    const book = this.projectPath;
    const generation = this.generation;
    this.startingNewStore = true;
    this.error = '';
    try {
      const result = await invokeCommand<ProjectRepairResult>('repair_project_issues', {
        request: { projectPath: book, issueIds: [damaged.issueId], confirmedIssueIds: [damaged.issueId] }
      });
      if (generation !== this.generation) return;
      if (!result.repaired.includes(damaged.issueId)) {
        this.error = 'Folionest could not start a new research store. The damaged one is unchanged.';
        return;
      }
      this.damagedStore = null;
      this.info = "Started a new research store. The damaged one is kept beside it in the book's .folionest folder.";
      void this.loadList();
      this.onItemsChanged(book);
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.startingNewStore = false;
    }
  }

  setScope(scope: Scope) {
    if (scope === this.scope) return;
    this.scope = scope;
    void this.loadList();
  }
  setQuery(query: string) {
    this.query = query;
    void this.loadList();
  }
  setKindFilter(kind: string) {
    this.kindFilter = kind;
    void this.loadList();
  }
  setStatusFilter(status: string) {
    this.statusFilter = status;
    void this.loadList();
  }
  setTagFilter(tag: string) {
    this.tagFilter = tag;
    void this.loadList();
  }

  // ---- selection and the draft ------------------------------------------

  private clearSelection() {
    this.selection += 1;
    this.detailSequence += 1;
    this.selectedId = '';
    this.detail = null;
    this.creating = false;
    this.draft = emptyDraft();
    this.link = emptyLinkInputs();
    this.noteText = '';
  }

  private fill(detail: ResearchItemDetail) {
    this.detail = detail;
    this.draft = draftFromDetail(detail);
    this.link = emptyLinkInputs();
    this.noteText = '';
  }

  async select(id: string) {
    this.selection += 1;
    this.creating = false;
    this.selectedId = id;
    const sequence = ++this.detailSequence;
    const book = this.projectPath;
    try {
      const detail = await invokeCommand<ResearchItemDetail>('get_research_item', { request: { projectPath: book, id } });
      if (sequence !== this.detailSequence) return;
      this.fill(detail);
    } catch (e) {
      if (sequence === this.detailSequence) this.error = errorText(e);
    }
  }

  /** A row the writer clicked: the last action's message belonged to another item. */
  choose(id: string) {
    this.info = '';
    this.error = '';
    return this.select(id);
  }

  /** The stored item again after a link, note or file changed; what the writer typed in the form stays. */
  private async refreshDetail(id: string) {
    if (id !== this.selectedId) return;
    const sequence = ++this.detailSequence;
    try {
      const detail = await invokeCommand<ResearchItemDetail>('get_research_item', { request: { projectPath: this.projectPath, id } });
      if (sequence === this.detailSequence) this.detail = detail;
    } catch (e) {
      if (sequence === this.detailSequence) this.error = errorText(e);
    }
  }

  startNew(kind = 'research_note', collectionId = '') {
    this.clearSelection();
    this.creating = true;
    this.draft = emptyDraft(kind, collectionId);
    this.info = '';
    this.error = '';
  }

  edit<K extends keyof ResearchDraft>(field: K, value: ResearchDraft[K]) {
    this.draft[field] = value;
  }
  editLink<K extends keyof LinkInputs>(field: K, value: LinkInputs[K]) {
    this.link[field] = value;
  }
  editNote(text: string) {
    this.noteText = text;
  }

  // ---- saving and archiving ---------------------------------------------

  async save() {
    if (this.saving || this.archiving) return;
    const stored = this.detail && this.detail.item.id === this.selectedId ? this.detail.sourceMetadata : null;
    const built = saveRequest(this.projectPath, this.projectId, this.scope, this.draft, this.selectedId || undefined, stored);
    if ('error' in built) {
      this.error = built.error;
      return;
    }
    const book = this.projectPath;
    const generation = this.generation;
    const selection = this.selection;
    const sent = JSON.stringify(this.draft);
    this.saving = true;
    this.error = '';
    try {
      const detail = await invokeCommand<ResearchItemDetail>('save_research_item', { request: built.request });
      if (generation !== this.generation) return;
      if (selection === this.selection) {
        this.selection += 1;
        this.detailSequence += 1;
        this.creating = false;
        this.selectedId = detail.item.id;
        this.detail = detail;
        // The stored form (tags cleaned) replaces the draft, unless the writer typed on meanwhile.
        if (JSON.stringify(this.draft) === sent) this.draft = draftFromDetail(detail);
      }
      this.info = 'Saved Research Desk item.';
      void this.loadList();
      this.onItemsChanged(book);
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.saving = false;
    }
  }

  async archive() {
    const id = this.detail?.item.id;
    if (!id || this.archiving || this.saving) return;
    const book = this.projectPath;
    const generation = this.generation;
    const selection = this.selection;
    this.archiving = true;
    this.error = '';
    try {
      const detail = await invokeCommand<ResearchItemDetail>('archive_research_item', { request: { projectPath: book, id } });
      if (generation !== this.generation) return;
      if (selection === this.selection) {
        this.detail = detail;
        // A later Save keeps the item archived.
        this.draft.status = detail.item.status || 'archived';
      }
      this.info = 'Archived Research Desk item.';
      void this.loadList();
      this.onItemsChanged(book);
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.archiving = false;
    }
  }

  // ---- import -----------------------------------------------------------

  private async pickFile(options: Parameters<typeof openPathDialog>[0]): Promise<string | null> {
    if (this.pickingFile) return null;
    this.pickingFile = true;
    try {
      const chosen = await openPathDialog({ ...options, multiple: false });
      return (Array.isArray(chosen) ? chosen[0] : chosen) || null;
    } finally {
      this.pickingFile = false;
    }
  }

  async importSources() {
    if (this.importing || this.browserMode) return;
    const book = this.projectPath;
    const generation = this.generation;
    this.error = '';
    try {
      const path = await this.pickFile({
        title: 'Import research sources',
        filters: [{ name: 'Research sources', extensions: ['bib', 'json', 'ris'] }]
      });
      if (!path || generation !== this.generation) return;
      this.importing = true;
      const result = await invokeCommand<ImportResearchSourcesResult>('import_research_sources', {
        request: { projectPath: book, sourcePath: path, scopeType: this.scope, scopeId: this.scopeId }
      });
      if (generation !== this.generation) return;
      this.lastImport = result;
      this.info = importInfo(result);
      const first = result.items?.[0];
      if (first) void this.select(first.id);
      void this.loadList();
      this.onItemsChanged(book);
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.importing = false;
    }
  }

  // ---- attachments, links and notes ---------------------------------------

  /** Runs one change to the selected item's links, files or notes, then reads the item again. */
  private async change(flag: 'attaching' | 'linking' | 'noting', run: (book: string, id: string) => Promise<boolean>, info = '') {
    const id = this.detail?.item.id;
    if (!id || this[flag]) return;
    const book = this.projectPath;
    const generation = this.generation;
    this[flag] = true;
    this.error = '';
    try {
      if (!(await run(book, id)) || generation !== this.generation) return;
      if (info) this.info = info;
      await this.refreshDetail(id);
      // The row's link and file counts change with it.
      if (flag !== 'noting') void this.loadList();
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this[flag] = false;
    }
  }

  addAttachment() {
    return this.change(
      'attaching',
      async (book, id) => {
        const path = await this.pickFile({ title: 'Add a file to this research item' });
        if (!path) return false;
        await invokeCommand<ResearchAttachment>('import_research_attachment', { request: { projectPath: book, researchItemId: id, sourcePath: path } });
        return true;
      },
      'Copied attachment into this book.'
    );
  }

  async revealAttachment(attachment: ResearchAttachment) {
    this.error = '';
    try {
      await revealInFileManager(attachmentPath(this.projectPath, attachment.filePath));
    } catch (e) {
      this.error = errorText(e);
    }
  }

  linkCurrentDocument() {
    const doc = this.selectedDocument;
    if (!doc?.relativePath) return Promise.resolve();
    return this.change('linking', async (book, id) => {
      await invokeCommand<ResearchLink>('add_research_link', currentDocumentLinkRequest(book, id, doc));
      return true;
    });
  }

  addLink() {
    const { targetType, targetId, targetPath, relationship } = this.link;
    if (!targetId.trim()) return Promise.resolve();
    return this.change('linking', async (book, id) => {
      await invokeCommand<ResearchLink>('add_research_link', linkRequest(book, id, targetType, targetId, targetPath, relationship));
      this.link = { ...this.link, targetId: '', targetPath: '' };
      return true;
    });
  }

  private async remove(command: string, entry: { id: string }) {
    const id = this.detail?.item.id;
    if (!id || this.removing) return;
    const generation = this.generation;
    this.removing = entry.id;
    this.error = '';
    try {
      await invokeCommand(command, { request: { projectPath: this.projectPath, id: entry.id } });
      if (generation !== this.generation) return;
      await this.refreshDetail(id);
      if (command === 'delete_research_link') void this.loadList();
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.removing = '';
    }
  }

  removeLink(link: ResearchLink) {
    return this.remove('delete_research_link', link);
  }

  addNote() {
    const body = this.noteText;
    if (!body.trim()) return Promise.resolve();
    return this.change('noting', async (book, id) => {
      await invokeCommand<ResearchNote>('add_research_note', { request: { projectPath: book, researchItemId: id, noteType: 'general', body } });
      this.noteText = '';
      return true;
    });
  }

  deleteNote(note: ResearchNote) {
    return this.remove('delete_research_note', note);
  }
}
