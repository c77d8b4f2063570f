// The research store's records as the desk reads them.

export interface ResearchItemSummary {
  id: string;
  title: string;
  kind: string;
  collectionId: string | null;
  scopeType: string;
  summary: string | null;
  bodyExcerpt: string | null;
  tags: string[];
  citationKey: string | null;
  linkCount: number;
  attachmentCount: number;
  body?: string | null;
  sourceType?: string | null;
  status?: string;
}

export interface ResearchSourceMetadata {
  citationKey: string | null;
  authors: string[];
  containerTitle: string | null;
  publisher: string | null;
  issuedDate: string | null;
  url: string | null;
  doi: string | null;
  isbn: string | null;
  // Kept through a save, though the form does not show them.
  editors?: string[];
  accessedDate?: string | null;
  pageRange?: string | null;
  volume?: string | null;
  issue?: string | null;
  rawImportJson?: string | null;
}

export interface ResearchAttachment {
  id: string;
  filePath: string;
  originalFilename: string | null;
}

export interface ResearchLink {
  id: string;
  targetType: string;
  targetId: string;
  targetPath: string | null;
  targetLabel: string | null;
  relationshipType: string;
}

export interface ResearchNote {
  id: string;
  body: string;
}

export interface ResearchItemDetail {
  item: ResearchItemSummary;
  sourceMetadata: ResearchSourceMetadata | null;
  attachments: ResearchAttachment[];
  links: ResearchLink[];
  notes: ResearchNote[];
}

export interface ImportResearchSourcesResult {
  imported: number;
  skipped: number;
  warnings: { message: string }[];
  items: ResearchItemSummary[];
}
