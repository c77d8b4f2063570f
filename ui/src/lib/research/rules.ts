// The desk's pure rules: labels, scopes, requests and what a list row shows.
import type { ProjectHealthReport } from '../common/records';
import { countLabel } from '../common/text';
import type { ImportResearchSourcesResult, ResearchItemDetail, ResearchItemSummary, ResearchLink, ResearchSourceMetadata } from './records';

export const KINDS: [string, string][] = [
  ['canon_note', 'Canon Note'],
  ['source', 'Source'],
  ['research_note', 'Research Note'],
  ['quote_excerpt', 'Quote / Excerpt'],
  ['idea', 'Idea'],
  ['collection', 'Collection']
];
export const SOURCE_TYPES = ['book', 'article', 'website', 'pdf', 'video', 'interview', 'image', 'archive_item', 'other'];
export const STATUSES = ['active', 'draft', 'needs_review', 'archived'];
export const RELATIONSHIPS = ['related', 'supports', 'informs', 'contradicts', 'appears_in', 'inspiration_for', 'continuity_rule'];
export const TARGET_TYPES = ['chapter', 'scene', 'character', 'location', 'codex_entry', 'note', 'book', 'series', 'act', 'part'];
export const LIST_LIMIT = 300;

export type Scope = 'book' | 'series';

/** An enumerated value as the writer reads it: "archive_item" is "archive item". */
export const blanks = (value: string) => value.replace(/_/g, ' ');

const KIND_LABELS = new Map<string, string>([
  ...KINDS,
  ['general_note', 'Research Note'],
  ['quote', 'Quote / Excerpt'],
  ['excerpt', 'Quote / Excerpt']
]);

export function kindLabel(kind: string): string {
  return KIND_LABELS.get(kind) ?? blanks(kind);
}

export function scopeLabel(scope: string): string {
  if (scope === 'book') return 'This Book';
  if (scope === 'series') return 'Series Canon';
  if (scope === 'global') return 'Global';
  return blanks(scope);
}

/** The book's own id for book items; the series canon hangs off it. */
export function scopeIdFor(scope: Scope, projectId: string): string {
  return scope === 'series' ? `${projectId}:series` : projectId;
}

export interface ResearchFilters {
  scope: Scope;
  query: string;
  kind: string;
  status: string;
  tag: string;
}

export function listRequest(projectPath: string, f: ResearchFilters) {
  const request: Record<string, unknown> = { projectPath, scopeType: f.scope };
  if (f.kind) request.kind = f.kind;
  if (f.status) request.status = f.status;
  if (f.tag) request.tag = f.tag;
  if (f.query.trim()) request.query = f.query.trim();
  request.limit = LIST_LIMIT;
  return { request };
}

/** What an empty list says: a desk full of items may hold none the search or a filter lets through. */
export function emptyListText(f: ResearchFilters): { title: string; hint: string } {
  const query = f.query.trim();
  if (query) return { title: `No research items match "${query}"`, hint: 'Try another word, or clear the search.' };
  if (f.kind || f.tag) return { title: 'No research items match these filters', hint: 'Choose All kinds or All tags to see more.' };
  return { title: 'No research items yet', hint: 'Add a note or import source records.' };
}

export interface ResearchDraft {
  title: string;
  kind: string;
  collectionId: string;
  sourceType: string;
  summary: string;
  body: string;
  tagsText: string;
  status: string;
  citationKey: string;
  authorsText: string;
  containerTitle: string;
  publisher: string;
  issuedDate: string;
  url: string;
  doi: string;
  isbn: string;
}

export function emptyDraft(kind = 'research_note', collectionId = ''): ResearchDraft {
  return {
    title: '',
    kind,
    collectionId: kind === 'collection' ? '' : collectionId,
    sourceType: kind === 'source' ? 'book' : 'other',
    summary: '',
    body: '',
    tagsText: '',
    status: 'active',
    citationKey: '',
    authorsText: '',
    containerTitle: '',
    publisher: '',
    issuedDate: '',
    url: '',
    doi: '',
    isbn: ''
  };
}

export function draftFromDetail(detail: ResearchItemDetail): ResearchDraft {
  const { item } = detail;
  const m = detail.sourceMetadata;
  return {
    title: item.title ?? '',
    kind: item.kind ?? 'research_note',
    collectionId: item.collectionId ?? '',
    sourceType: item.sourceType || 'other',
    summary: item.summary ?? '',
    body: item.body ?? '',
    tagsText: (item.tags ?? []).join(', '),
    status: item.status || 'active',
    citationKey: m?.citationKey ?? item.citationKey ?? '',
    authorsText: (m?.authors ?? []).join('; '),
    containerTitle: m?.containerTitle ?? '',
    publisher: m?.publisher ?? '',
    issuedDate: m?.issuedDate ?? '',
    url: m?.url ?? '',
    doi: m?.doi ?? '',
    isbn: m?.isbn ?? ''
  };
}

/** Trimmed parts of a typed list, empty ones dropped. */
export function splitList(text: string, separator: string): string[] {
  return text
    .split(separator)
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
}

export function saveRequest(
  projectPath: string,
  projectId: string,
  scope: Scope,
  draft: ResearchDraft,
  id?: string,
  stored?: ResearchSourceMetadata | null
): { error: string } | { request: Record<string, unknown> } {
  const title = draft.title.trim();
  if (!title) return { error: 'Title is required.' };
  const source = draft.kind === 'source';
  const request: Record<string, unknown> = { projectPath };
  if (id) request.id = id;
  request.scopeType = scope;
  request.scopeId = scopeIdFor(scope, projectId);
  request.title = title;
  request.kind = draft.kind;
  if (draft.kind !== 'collection' && draft.collectionId) request.collectionId = draft.collectionId;
  if (source) request.sourceType = draft.sourceType;
  if (draft.summary.trim()) request.summary = draft.summary;
  if (draft.body.trim()) request.body = draft.body;
  request.tags = splitList(draft.tagsText, ',');
  request.status = draft.status;
  if (source) {
    const metadata: Record<string, unknown> = {};
    const optional = (key: string, value: string) => {
      if (value.trim()) metadata[key] = value.trim();
    };
    optional('citationKey', draft.citationKey);
    metadata.authors = splitList(draft.authorsText, ';');
    metadata.title = title;
    optional('containerTitle', draft.containerTitle);
    optional('publisher', draft.publisher);
    optional('issuedDate', draft.issuedDate);
    optional('url', draft.url);
    optional('doi', draft.doi);
    optional('isbn', draft.isbn);
    // The store replaces the whole record: what an import brought and the form does not show goes back as it was.
    if (stored?.editors?.length) metadata.editors = stored.editors;
    for (const key of ['accessedDate', 'pageRange', 'volume', 'issue', 'rawImportJson'] as const) {
      const value = stored?.[key];
      if (value) metadata[key] = value;
    }
    metadata.sourceFormat = 'manual';
    request.sourceMetadata = metadata;
  }
  return { request };
}

/** What a list row says under its title. */
export function rowExcerpt(item: ResearchItemSummary): string {
  return item.summary || item.bodyExcerpt || item.citationKey || scopeLabel(item.scopeType);
}

export function rowMeta(item: ResearchItemSummary): string[] {
  const meta: string[] = [];
  if (item.citationKey) meta.push(`@${item.citationKey}`);
  if (item.linkCount > 0) meta.push(countLabel(item.linkCount, 'link'));
  if (item.attachmentCount > 0) meta.push(countLabel(item.attachmentCount, 'file'));
  return meta;
}

const collator = new Intl.Collator();

/** The tags of the loaded items in the locale's order; a chosen tag stays offered. */
export function tagChoices(items: ResearchItemSummary[], current = ''): string[] {
  const tags = new Set<string>();
  for (const item of items) for (const tag of item.tags ?? []) tags.add(tag);
  if (current) tags.add(current);
  return [...tags].sort(collator.compare);
}

export function linkChipLabel(link: ResearchLink): string {
  return `${blanks(link.relationshipType)}: ${link.targetLabel || link.targetPath || link.targetId}`;
}

export function importInfo(result: Pick<ImportResearchSourcesResult, 'imported' | 'skipped'>): string {
  return `Imported ${result.imported}; skipped ${result.skipped}.`;
}

export function linkRequest(projectPath: string, itemId: string, targetType: string, targetId: string, targetPath: string, relationshipType: string) {
  const id = targetId.trim();
  const path = targetPath.trim();
  const request: Record<string, unknown> = { projectPath, researchItemId: itemId, targetType, targetId: id };
  if (path) request.targetPath = path;
  request.targetLabel = path || id;
  request.relationshipType = relationshipType;
  return { request };
}

export function currentDocumentLinkRequest(projectPath: string, itemId: string, doc: { relativePath: string; title: string }) {
  return {
    request: {
      projectPath,
      researchItemId: itemId,
      targetType: 'chapter',
      targetId: doc.relativePath,
      targetPath: doc.relativePath,
      targetLabel: doc.title || doc.relativePath,
      relationshipType: 'related'
    }
  };
}

/** A new item made from the sidebar's menus: filed under the book. */
export function sidebarCreateRequest(book: string, kind: string, collectionId?: string) {
  const request: Record<string, unknown> = {
    projectPath: book,
    scopeType: 'book',
    scopeId: book,
    title: `Untitled ${kindLabel(kind)}`,
    kind
  };
  if (collectionId && kind !== 'collection') request.collectionId = collectionId;
  if (kind === 'source') request.sourceType = 'book';
  request.status = 'active';
  return { request };
}

/** The copied file's place on disk, for the file manager. */
export function attachmentPath(book: string, filePath: string): string {
  return `${book.replace(/\/+$/, '')}/${filePath.replace(/^\/+/, '')}`;
}

/** The health check's word for a research store SQLite cannot read. */
export const DAMAGED_STORE_CODE = 'RESEARCH_STORE_CORRUPT';

export interface DamagedStore {
  issueId: string;
  message: string;
}

/** The damaged-store issue of a health report, if it has one. */
export function damagedStoreIssue(report: ProjectHealthReport | null | undefined): DamagedStore | null {
  for (const raw of report?.issues ?? []) {
    const issue = raw as { id?: unknown; code?: unknown; message?: unknown };
    if (issue.code === DAMAGED_STORE_CODE && typeof issue.id === 'string')
      return { issueId: issue.id, message: typeof issue.message === 'string' ? issue.message : '' };
  }
  return null;
}
