// Records the back end hands to more than one feature.

/** A document of a book as the back end reads and saves it. */
export interface MarkdownDocument {
  projectPath: string;
  relativePath: string;
  title: string;
  markdown: string;
}

/** One file of a book's index report. */
export interface IndexedFileSummary {
  path: string;
  kind: string;
  title: string | null;
  bytes: number;
  modifiedMs: number;
}

/** What `inspect_project` and `rebuild_project_index` answer. */
export interface ProjectIndexInspection {
  projectPath: string;
  databasePath: string;
  projectKind: string;
  markdownFiles: number;
  indexedFiles: number;
  frontmatterBlocks: number;
  sampleFiles: IndexedFileSummary[];
  invalidUtf8Files: string[];
  unreadablePaths: string[];
}

export interface CreateBookResult {
  projectPath: string;
  createdFiles: string[];
  createdFolders: string[];
  databasePath: string;
  inspection: ProjectIndexInspection | null;
}

export interface ProjectHealthReport {
  projectPath: string;
  checkedAt: string;
  issues: unknown[];
}

export interface ProjectRepairResult {
  repaired: string[];
  skipped: string[];
  report: ProjectHealthReport;
}

export interface DocumentSearchResult {
  projectPath: string;
  relativePath: string;
  title: string;
  /** UTF-16 offsets in the whole file text. */
  matchStart: number;
  matchEnd: number;
  snippet: string;
  snippetMatchStart: number;
  snippetMatchEnd: number;
}

export interface AIUsageTotals {
  requestCount: number;
  durationMs: number;
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  cachedTokens: number;
  reasoningTokens: number;
  estimatedCostUsd: number | null;
}

export interface AIUsageSummary {
  usagePath: string;
  totals: AIUsageTotals;
  byDate: { key: string; totals: AIUsageTotals }[];
  byFeature: { key: string; totals: AIUsageTotals }[];
  byProvider: { key: string; totals: AIUsageTotals }[];
  byModel: { key: string; totals: AIUsageTotals }[];
}
