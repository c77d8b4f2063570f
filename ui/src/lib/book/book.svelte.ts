import type { MarkdownDocument } from '../common/records';
import type { Frame } from '../frame/frame.svelte';
import { BookArchives, type ArchivePorts } from './archives.svelte';
import { VersionHistory, type SnapshotChoices, type SnapshotMessageRoute } from './history.svelte';
import { PrintPreview } from './preview.svelte';
import { BookSummary } from './summary.svelte';
import type { TreeEntry } from '../manuscript/tree';

export const BOOK_FILE = 'book.md';
export type BookPanelTab = 'summary' | 'covers' | 'preview' | 'version-control';
export const BOOK_PANEL_TABS: { id: BookPanelTab; label: string }[] = [
  { id: 'summary', label: 'Summary' },
  { id: 'covers', label: 'Book Covers' },
  { id: 'preview', label: 'Print Preview' },
  { id: 'version-control', label: 'Version Control' }
];

/** The panel's tab for a stored or asked-for name: an unknown one is the Summary. */
export function panelTab(tab: string): BookPanelTab {
  return BOOK_PANEL_TABS.some((t) => t.id === tab) ? (tab as BookPanelTab) : 'summary';
}

/** What the book panel asks of the features around it. */
export interface BookPorts extends ArchivePorts {
  openDocument(): MarkdownDocument | null;
  showDocument(doc: MarkdownDocument): void;
  panelTab(): string;
  setPanelTab(tab: BookPanelTab): void;
  listExports(book: string): Promise<TreeEntry[]>;
  reopenBook(book: string): Promise<void>;
  snapshotChoices(): SnapshotChoices;
  snapshotMessageRoute(model: string, tier: string): Promise<SnapshotMessageRoute>;
}

/** The book panel shown for a book file, and the archive flows of a whole book. */
export class Book {
  readonly summary: BookSummary;
  readonly preview: PrintPreview;
  readonly history: VersionHistory;
  readonly archives: BookArchives;

  constructor(
    private readonly frame: Frame,
    private readonly ports: BookPorts
  ) {
    this.summary = new BookSummary(frame, {
      openDocument: () => ports.openDocument(),
      showDocument: (doc) => ports.showDocument(doc),
      showSummaryTab: () => ports.setPanelTab('summary'),
      reloadLibrary: () => ports.reloadLibrary()
    });
    this.preview = new PrintPreview(frame, {
      panelBook: () => this.panelBook(),
      previewTabShown: () => this.tabShown('preview'),
      flushSummary: () => this.summary.flush(),
      listExports: (book) => ports.listExports(book)
    });
    this.history = new VersionHistory({
      panelBook: () => this.panelBook(),
      summaryDirty: () => this.summary.dirty,
      flushSummary: () => this.summary.flush(),
      lastSaveError: () => frame.statusMessage,
      reopenBook: (book) => ports.reopenBook(book),
      snapshotChoices: () => ports.snapshotChoices(),
      snapshotMessageRoute: (model, tier) => ports.snapshotMessageRoute(model, tier)
    });
    this.archives = new BookArchives(frame, {
      currentBook: () => ports.currentBook(),
      flushPendingSave: () => ports.flushPendingSave(),
      reloadLibrary: () => ports.reloadLibrary(),
      openImported: (project) => ports.openImported(project)
    });
  }

  get tab(): BookPanelTab {
    return panelTab(this.ports.panelTab());
  }
  selectTab(tab: BookPanelTab) {
    this.ports.setPanelTab(tab);
  }

  /** The book whose book file is open, or "". */
  panelBook(): string {
    const doc = this.ports.openDocument();
    return doc?.relativePath === BOOK_FILE ? doc.projectPath : '';
  }
  private tabShown(tab: BookPanelTab) {
    return !!this.panelBook() && this.frame.activePanel === 'editor' && this.tab === tab;
  }

  /** A document became the open one: a book file fills the panel, anything else ends the form. */
  documentShown(doc: MarkdownDocument | null) {
    if (doc?.relativePath !== BOOK_FILE) {
      this.summary.clear();
      return;
    }
    this.summary.load(doc);
    this.preview.showBook(doc.projectPath);
    this.history.showBook(doc.projectPath);
  }

  /** Before another document or screen: the Summary form's edits saved, or false to stay. */
  flushBookFile(): Promise<boolean> {
    return this.summary.flush();
  }
}
