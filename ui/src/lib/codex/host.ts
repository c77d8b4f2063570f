// What the codex screens use of the rest of the page: the open book and document, the trees,
// the status line and the routes that open documents.
import type { Panel } from '../navigation';
import type { TreeEntry } from '../tree/manuscript';

export interface CodexDocument {
  projectPath: string;
  relativePath: string;
  title: string;
  markdown: string;
}

export interface CodexHost {
  statusMessage: string;
  readonly activeBookPath: string;
  readonly openDocument: CodexDocument | null;
  expandedSections: Record<string, boolean>;
  selectedSection: string;
  activePanel: Panel;
  readonly native: boolean;
  activateBook(book: string): void;
  /** Makes a document the open one, selected in the sidebar (null closes it). */
  showDocument(doc: CodexDocument | null): void;
  closeDocument(): void;
  /** Saves what is pending (the open document, a changed form or dossier); false when that failed. */
  flushPendingSave(): Promise<boolean>;
  treeEntries(book: string, section: string): TreeEntry[];
  loadSectionTree(section: string, book: string): Promise<TreeEntry[]>;
  reloadSectionTree(section: string, book: string): Promise<TreeEntry[]>;
  openTreeEntry(book: string, entry: TreeEntry): Promise<void>;
  openDocumentAt(book: string, path: string): Promise<boolean>;
}
