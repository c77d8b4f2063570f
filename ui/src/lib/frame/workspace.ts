// Where the writer left off: the book, its document and the sidebar's folds, kept across starts.

export const WORKSPACE_KEY = 'folionest-last-workspace-location';

export interface WorkspaceRecord {
  bookPath: string;
  documentPath: string;
  selectedSection: string;
  expandedBookPath: string;
  expandedSeriesPath: string;
  expandedSections: Record<string, boolean>;
  documentMode: 'preview';
  bookPanelTab: string;
}

/** The stored record with every field in its place; null when it names no book. */
export function readWorkspace(text: string | null): WorkspaceRecord | null {
  let record: Record<string, unknown> | null;
  try {
    record = JSON.parse(text ?? 'null');
  } catch {
    return null;
  }
  const field = (name: string) => (record && typeof record[name] === 'string' ? (record[name] as string) : '');
  const bookPath = field('bookPath');
  if (!bookPath) return null;
  const sections = record!.expandedSections;
  return {
    bookPath,
    documentPath: field('documentPath'),
    selectedSection: field('selectedSection'),
    expandedBookPath: field('expandedBookPath') || bookPath,
    expandedSeriesPath: field('expandedSeriesPath'),
    expandedSections: sections && typeof sections === 'object' ? (sections as Record<string, boolean>) : {},
    documentMode: 'preview',
    bookPanelTab: field('bookPanelTab') || 'summary'
  };
}
