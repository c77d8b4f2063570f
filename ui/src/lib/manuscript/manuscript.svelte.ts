import { tick } from 'svelte';
import { invokeCommand } from '../common/bridge';
import { errorText, isAtOrInside } from '../common/text';
import type { MarkdownDocument } from '../common/records';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from '../library/library.svelte';
import { startSidebarTiming, type SidebarTiming } from './timing';
import { TreeCounts } from './counts.svelte';
import { trashQuestionFor, trashedSentence, type TrashQuestion } from './trashed';
import {
  CHAPTER_NOTES_PREFIX,
  CODEX_TYPES,
  MANUSCRIPT_NOTES_PATH,
  MANUSCRIPT_UNIT_KINDS,
  buildManuscriptTree,
  chapterOfRow,
  hasChildren,
  isFolded,
  normalisePath,
  visibleRows,
  type TreeEntry
} from './tree';

/** The rows of a new list, each one equal to a row of the old list being that old row. */
export function keepSameRows(old: TreeEntry[], rows: TreeEntry[]): TreeEntry[] {
  if (old.length === 0) return rows.length === 0 ? old : rows;
  const byPath = new Map(old.map((r) => [r.relativePath, r]));
  let same = old.length === rows.length;
  const out = rows.map((row, i) => {
    const was = byPath.get(row.relativePath);
    const kept = was && sameRow(was, row) ? was : row;
    if (kept !== old[i]) same = false;
    return kept;
  });
  return same ? old : out;
}
/** The indices of the rows of a new list that differ from the old one's, when both list the same paths in the same order. */
export function changedInPlace(old: TreeEntry[], rows: TreeEntry[]): number[] | null {
  if (old.length !== rows.length) return null;
  const changed: number[] = [];
  for (let i = 0; i < rows.length; i++) {
    if (rows[i] === old[i]) continue;
    if (rows[i].relativePath !== old[i].relativePath) return null;
    changed.push(i);
  }
  return changed;
}
/** Whether a changed row keeps its place in the built tree: what orders, nests and groups it is the same. */
function samePlace(a: TreeEntry, b: TreeEntry): boolean {
  return a.kind === b.kind && a.orderIndex === b.orderIndex && a.depth === b.depth && a.isDocument === b.isDocument &&
    (a.linkedChapter ?? null) === (b.linkedChapter ?? null);
}
function sameRow(a: TreeEntry, b: TreeEntry): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if ((a as unknown as Record<string, unknown>)[k] !== (b as unknown as Record<string, unknown>)[k]) return false;
  return true;
}

interface Normalization {
  pathMappings?: { oldPath: string; newPath: string }[];
}
function mapPath(n: Normalization | null | undefined, path: string): string {
  return n?.pathMappings?.find((m) => m.oldPath === path)?.newPath ?? path;
}

export type DropPosition = 'before' | 'after' | 'inside';
/** Where a dragged unit lands (`targetPath`, `position`), and where the line showing it is drawn. */
export type DropTarget = { bookPath: string; targetPath: string; position: DropPosition; linePath?: string; linePosition?: DropPosition };

/** What the tree asks of the open document. */
export interface ManuscriptPorts {
  openDocument(): MarkdownDocument | null;
  flushPendingSave(): Promise<boolean>;
  /** The book is about to write the open document's file: no autosave until released. */
  holdSaves(): () => void;
  openTreeEntry(book: string, entry: TreeEntry): Promise<void>;
  openDocumentAt(book: string, path: string, opts?: { skipPositionRestore?: boolean; afterOwnWrite?: boolean }): Promise<boolean>;
  closeDocument(): void;
  /** The document just opened is one the writer created: its surface takes the keys. */
  markCreated(relativePath: string): void;
  /** The Research Desk section lists its own items (their count back) and shows its desk. */
  loadResearchSection(book: string): Promise<number>;
  showResearchDesk(book: string): Promise<void>;
  /** The "Manuscript" row, folded or unfolded: the manuscript intelligence page. */
  showIntelligence(book: string): Promise<void>;
  /** The "Codex" row: the atlas of the book's codex, the open document kept. */
  showCodexAtlas(): void;
  /** A codex type unfolded: its collection. */
  showCodexCollection(section: string): void;
  /** A tree came from the back end (a codex type's entries carry pictures). */
  treeListed(book: string, section: string, entries: TreeEntry[]): void;
  /** A notes folder row was opened: its gallery. */
  openNotesFolder(book: string, row: TreeEntry): Promise<void>;
  /** The "Editorial Board" row unfolded: the board's overview. */
  showEditorialBoard(book: string): void;
}

/** A book's sections in the sidebar: their trees, folds, the chosen row, drag and the section menus' actions. */
export class Manuscript {
  expandedSections = $state<Record<string, boolean>>({ Manuscript: true, Codex: true, 'Editorial Board': true });
  selectedSection = $state('');
  // Replaced whole, never changed in place: raw state spares hundreds of rows a proxy each.
  treeEntriesCache = $state.raw<Record<string, TreeEntry[]>>({});
  collapsedTreeRows = $state.raw<Record<string, boolean>>({});
  annotationCounts = $state.raw<Record<string, Record<string, number>>>({});
  selectedEntryPath = $state('');
  dropTarget = $state<DropTarget | null>(null);
  /** The question before a trash that takes chapters with it. */
  trashQuestion = $state<TrashQuestion | null>(null);
  trashBusy = $state(false);
  /** Counts trashes and restores, so a list of trashed items knows to read again. */
  trashedChanged = $state(0);
  lastDroppedPath = '';
  private treeLoads = new Map<string, Promise<TreeEntry[]>>();

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly ports: ManuscriptPorts
  ) {}

  // ---- sections -----------------------------------------------------------

  expandSection(section: string) {
    this.expandedSections = { ...this.expandedSections, [section]: true };
  }
  /** The stored workspace's unfolded sections over the defaults, and its chosen one. */
  restoreSections(stored: Record<string, boolean>, selectedSection: string) {
    this.expandedSections = { Manuscript: true, Codex: true, 'Editorial Board': true, ...stored };
    this.selectedSection = selectedSection;
  }
  selectSection(section: string) {
    this.selectedSection = section;
  }
  selectEntry(path: string) {
    this.selectedEntryPath = path;
  }

  // ---- trees --------------------------------------------------------------

  treeKey(book: string, section: string) {
    return `${book}::${section}`;
  }
  treeEntries(book: string, section: string): TreeEntry[] {
    return this.treeEntriesCache[this.treeKey(book, section)] ?? [];
  }
  hasTree(book: string, section: string) {
    return !!this.treeEntriesCache[this.treeKey(book, section)];
  }
  // The sidebar, the drag and the chapter tools all ask for it: built once per pair of listings.
  // A row the same as in the tree before is that row itself, so that only changed rows are drawn again.
  private treeMemo = new Map<string, { manuscript: TreeEntry[]; notes: TreeEntry[]; rows: TreeEntry[] }>();
  manuscriptTree(book: string): TreeEntry[] {
    const manuscript = this.treeEntries(book, 'Manuscript');
    const notes = this.treeEntries(book, 'Notes');
    const held = this.treeMemo.get(book);
    if (held && held.manuscript === manuscript && held.notes === notes) return held.rows;
    const rows = keepSameRows(held?.rows ?? [], buildManuscriptTree(manuscript, notes));
    this.treeMemo.set(book, { manuscript, notes, rows });
    return rows;
  }

  // ---- word counts ----------------------------------------------------------

  private counts = new Map<string, TreeCounts>();
  private liveBook = '';
  /** The counts of a book's manuscript tree (for tests: what a change redrew). */
  treeCounts(book: string): TreeCounts | undefined {
    return this.counts.get(book);
  }
  /** A manuscript row's count with the rows below it, the open document's live count in it. */
  rowWords(book: string, path: string): number | null {
    return this.counts.get(book)?.rowWords(path) ?? null;
  }
  /** The count of the book's whole manuscript. */
  bookWords(book: string): number | null {
    // Read so that the count is asked again once the first listing is in.
    void this.treeEntriesCache;
    return this.counts.get(book)?.bookWords() ?? null;
  }
  /** The open document's word count as the writer types (its book and path); no path when none is open. */
  showLiveWordCount(book: string, path: string | null, count = 0) {
    if (this.liveBook && (this.liveBook !== book || path === null)) this.counts.get(this.liveBook)?.setLive(null);
    this.liveBook = path === null ? '' : book;
    if (path !== null) this.countsOf(book).setLive(path, count);
  }
  private countsOf(book: string): TreeCounts {
    let counts = this.counts.get(book);
    if (!counts) this.counts.set(book, (counts = new TreeCounts()));
    return counts;
  }
  private recount(book: string) {
    this.countsOf(book).setRows(this.manuscriptTree(book), this.treeEntries(book, 'Manuscript'));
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

  /** Rows of the listings put into the page's state since it started (for tests: what a reload took in). */
  rowsTakenIn = 0;

  private async fetchTree(section: string, book: string): Promise<TreeEntry[]> {
    const key = this.treeKey(book, section);
    const entries = (await invokeCommand<TreeEntry[]>('list_tree_entries', { projectPath: book, section })) ?? [];
    performance.mark(`folionest:tree-listed:${section}`);
    const old = this.treeEntriesCache[key];
    const kept = keepSameRows(old ?? [], entries);
    // A listing the same as the one held changes nothing: no tree is built or counted again.
    if (kept === old) {
      this.ports.treeListed(book, section, entries);
      return entries;
    }
    const changed = old ? changedInPlace(old, kept) : null;
    this.rowsTakenIn += changed ? changed.length : kept.length;
    if (changed && section === 'Manuscript') this.patchTree(book, old!, kept, changed);
    this.treeEntriesCache = { ...this.treeEntriesCache, [key]: kept };
    if (changed && section === 'Manuscript' && this.countsOf(book).changeRows(changed.map((i) => [old![i], kept[i]]))) {
      // The counts followed the changed rows alone.
    } else if (section === 'Manuscript' || section === 'Notes') this.recount(book);
    this.ports.treeListed(book, section, entries);
    return entries;
  }

  /** The built tree with the changed listing rows put in place of theirs, when none of them moves or regroups. */
  private patchTree(book: string, old: TreeEntry[], rows: TreeEntry[], changed: number[]) {
    const held = this.treeMemo.get(book);
    if (!held || held.manuscript !== old || held.notes !== this.treeEntries(book, 'Notes')) return;
    if (!changed.every((i) => samePlace(old[i], rows[i]))) return;
    const at = new Map(held.rows.map((r, i) => [r, i]));
    const next = held.rows.slice();
    for (const i of changed) {
      const place = at.get(old[i]);
      if (place === undefined) {
        if (MANUSCRIPT_UNIT_KINDS.has(old[i].kind)) return;
        continue;
      }
      next[place] = rows[i];
    }
    this.treeMemo.set(book, { manuscript: rows, notes: held.notes, rows: next });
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

  /** The trees of the sections the sidebar shows unfolded, one after another. */
  async loadExpandedTrees(book: string) {
    const sections = ['Manuscript', ...(this.expandedSections.Codex ? CODEX_TYPES : [])].filter((s) => this.expandedSections[s]);
    for (const section of sections) await this.loadSectionTree(section, book).catch(() => {});
  }

  /**
   * The trees of the book already listed, read again: another program may have put files in its
   * folders or taken them away (a chapter put back by hand, chapters copied in).
   */
  async followDisk(book: string) {
    const prefix = `${book}::`;
    const sections = Object.keys(this.treeEntriesCache).filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length));
    // Notes come with the manuscript.
    for (const section of sections.filter((s) => s !== 'Notes' || !sections.includes('Manuscript'))) {
      if (this.library.activeBookPath !== book || this.dropTarget) return;
      await this.reloadSectionTree(section, book).catch(() => {});
    }
  }

  /** Every tree of the book's sections anew, one after another (a book opened from the list). */
  async reloadBookTrees(book: string, manuscriptToo: boolean) {
    for (const section of [...(manuscriptToo ? ['Manuscript'] : []), ...CODEX_TYPES]) {
      if (this.library.activeBookPath !== book) return;
      await this.reloadSectionTree(section, book).catch(() => {});
    }
  }

  /** The annotation badges of a book's rows, asked anew. */
  async refreshAnnotationCounts(book: string) {
    if (!this.frame.native) return;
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

  // ---- folds --------------------------------------------------------------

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

  // ---- clicks -------------------------------------------------------------

  async clickSection(book: string, section: string) {
    this.frame.clearStatus();
    const unfold = !this.expandedSections[section];
    const timing = startSidebarTiming(section, unfold ? 'expand' : 'collapse');
    try {
      timing?.mark('click');
      this.library.activateBook(book);
      this.expandedSections = { ...this.expandedSections, [section]: unfold };
      this.selectedSection = section;
      timing?.mark('state update');
      if (!(await this.ports.flushPendingSave())) return;
      timing?.mark('save pending edit');
      if (section === 'Codex') {
        this.frame.showPanel('editor');
        this.frame.hideRightPanel();
        this.ports.showCodexAtlas();
        await Promise.all(CODEX_TYPES.map((t) => this.loadSectionTree(t, book)));
        timing?.mark('tree load');
      } else if (section === 'Editorial Board') {
        if (unfold) this.ports.showEditorialBoard(book);
      } else if (section === 'Research Desk') {
        if (unfold) timing?.mark('tree load', { entries: await this.ports.loadResearchSection(book) });
        await this.ports.showResearchDesk(book);
      } else {
        if (unfold) {
          if (CODEX_TYPES.includes(section)) {
            this.frame.showPanel('editor');
            this.ports.showCodexCollection(section);
          }
          const entries = await this.loadSectionTree(section, book);
          timing?.mark('tree load', { entries: entries.length });
        }
        if (section === 'Manuscript') await this.ports.showIntelligence(book);
      }
      await tick();
      timing?.mark('view');
    } catch (e) {
      this.frame.setStatus(errorText(e));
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
          activePanel: this.frame.activePanel,
          browserMode: !this.frame.native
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
    this.library.activateBook(book);
    if (row.kind === 'notes_folder') {
      if (!this.hasTree(book, 'Notes')) await this.loadSectionTree('Notes', book);
      const rows = this.manuscriptTree(book);
      const i = rows.findIndex((r) => r.relativePath === row.relativePath);
      if (i >= 0 && hasChildren(rows, i)) this.toggleTreeRow(book, section, row);
      await this.ports.openNotesFolder(book, row);
      this.selectedEntryPath = row.relativePath;
      return;
    }
    if (!row.isDocument) return;
    if (section === 'Manuscript') {
      const chapter = chapterOfRow(this.manuscriptTree(book), row);
      if (chapter) this.focusChapter(book, chapter, row.kind === 'note');
    }
    await this.ports.openTreeEntry(book, row);
  }

  // ---- drag ---------------------------------------------------------------

  setDropTarget(target: DropTarget | null) {
    this.dropTarget = target;
  }
  /** A drag ended on a row: the click that ends it opens nothing, the unit moves. */
  dropUnit(book: string, source: string, target: string, position: DropPosition) {
    // Only the click that ends this drag is ignored, not a later one on a row of that path.
    this.lastDroppedPath = source;
    setTimeout(() => {
      if (this.lastDroppedPath === source) this.lastDroppedPath = '';
    }, 0);
    return this.reorderUnit(book, source, target, position);
  }

  // ---- section menus ------------------------------------------------------

  /** Creating from a menu: a manuscript unit, a note, or a section item. */
  async createEntry(book: string, section: string, unitType: string, parentPath?: string, afterPath?: string) {
    this.library.activateBook(book);
    this.frame.clearStatus();
    if (!(await this.ports.flushPendingSave())) return;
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
        await this.ports.openTreeEntry(book, answer.entry);
        this.ports.markCreated(answer.entry.relativePath);
      }
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** A trash that takes chapters with it (an act, a folder, the whole manuscript) asks first; a single unit goes at once. */
  async trashTreeEntry(book: string, path: string, section: string) {
    const question = section === 'Manuscript' ? trashQuestionFor(this.treeEntries(book, 'Manuscript'), book, path) : null;
    if (question) {
      this.frame.clearStatus();
      this.trashQuestion = question;
      return;
    }
    const row = this.treeEntries(book, section).find((e) => e.relativePath === path);
    await this.trashNow(book, path, section, row?.title ?? '', row?.kind ?? 'chapter');
  }
  cancelTrash() {
    if (!this.trashBusy) this.trashQuestion = null;
  }
  async confirmTrash() {
    const q = this.trashQuestion;
    if (!q || this.trashBusy) return;
    this.trashBusy = true;
    try {
      if (await this.trashNow(q.book, q.path, 'Manuscript', q.title, q.kind)) this.trashQuestion = null;
    } finally {
      this.trashBusy = false;
    }
  }

  private async trashNow(book: string, path: string, section: string, title: string, kind: string): Promise<boolean> {
    this.frame.clearStatus();
    this.library.activateBook(book);
    return this.withSavesHeld(async () => {
      const answer = await invokeCommand<{ trashedPath: string; normalization: Normalization | null; itemId?: string; chapters?: number }>(
        'trash_manuscript_entry',
        { request: { projectPath: book, relativePath: path } }
      );
      await this.reloadSectionTree(section, book);
      const doc = this.ports.openDocument();
      if (doc && doc.projectPath === book) {
        if (isAtOrInside(doc.relativePath, path.replace(/\.md$/i, '')) || doc.relativePath === path) {
          this.ports.closeDocument();
          this.selectedSection = section;
        } else {
          const moved = mapPath(answer?.normalization, doc.relativePath);
          if (moved !== doc.relativePath) await this.ports.openDocumentAt(book, moved, { skipPositionRestore: true, afterOwnWrite: true });
        }
      }
      const itemId = answer?.itemId;
      this.frame.setStatus(
        trashedSentence(kind, title, answer?.chapters ?? 0),
        itemId ? { label: 'Undo', run: () => void this.restoreTrashed(book, itemId) } : null
      );
      this.trashedChanged += 1;
    });
  }

  /** Puts a trashed item back where it stood; the tree and the open chapter follow. */
  async restoreTrashed(book: string, itemId: string, title = ''): Promise<boolean> {
    this.frame.clearStatus();
    return this.withSavesHeld(async () => {
      const answer = await invokeCommand<{ relativePath: string; normalization: Normalization | null }>('restore_manuscript_entry', {
        request: { projectPath: book, itemId }
      });
      const parent = answer.relativePath.split('/').slice(0, -1).join('/');
      if (parent && parent !== 'manuscript') this.setRowFolded(book, 'Manuscript', `${parent}.md`, false);
      await this.reloadSectionTree('Manuscript', book);
      // A note or a codex entry comes back in its own section too.
      if (this.hasTree(book, 'Notes')) await this.reloadSectionTree('Notes', book);
      if (!answer.relativePath.startsWith('manuscript')) await this.reloadBookTrees(book, false);
      const doc = this.ports.openDocument();
      if (doc && doc.projectPath === book && doc.relativePath.startsWith('manuscript/'))
        await this.ports.openDocumentAt(book, doc.relativePath, { skipPositionRestore: false, afterOwnWrite: true });
      const listed = [...this.treeEntries(book, 'Manuscript'), ...this.treeEntries(book, 'Notes')];
      const restored = listed.find((e) => e.relativePath === answer.relativePath)?.title || title;
      const where = answer.relativePath.startsWith('manuscript/') ? ' in the manuscript' : '';
      this.frame.setStatus(answer.relativePath === 'manuscript' ? 'The manuscript is back.' : `Put “${restored || 'the item'}” back${where}.`);
      this.trashedChanged += 1;
    });
  }

  async reorderUnit(book: string, source: string, target: string, position: DropPosition) {
    this.frame.clearStatus();
    this.library.activateBook(book);
    await this.withSavesHeld(async () => {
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
      const doc = this.ports.openDocument();
      if (doc && doc.projectPath === book) {
        if (doc.relativePath === answer.oldPath || doc.relativePath === source) await this.ports.openTreeEntry(book, answer.entry);
        else {
          // Read again even in place: the move may have renumbered its order, and a save must start from that text.
          const moved = mapPath(answer.normalization, doc.relativePath);
          await this.ports.openDocumentAt(book, moved, { skipPositionRestore: moved !== doc.relativePath, afterOwnWrite: true });
        }
      }
    });
  }

  /** Runs `work` once the pending save is written, with saves held meanwhile; a failure is told in the status line. False when it did not run or failed. */
  private async withSavesHeld(work: () => Promise<void>): Promise<boolean> {
    if (!(await this.ports.flushPendingSave())) return false;
    const release = this.ports.holdSaves();
    try {
      await work();
      return true;
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return false;
    } finally {
      release();
    }
  }
}
