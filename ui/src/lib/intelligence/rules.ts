// Manuscript Intelligence rules: hashes, the candidate list merged with the codex, the messages
// of cached results, and how a candidate is written into a codex entry.
import type { CodexEntrySummary } from '../codex/checkCodex';
import type { DossierDraft } from '../codex/dossier';
import type { EntryDraft } from '../codex/entry';
import { fieldItems, listField } from '../codex/lists';
import { sameHeading } from '../codex/sections';

export type Kind = 'characters' | 'items' | 'locations';
export const KINDS: Kind[] = ['characters', 'items', 'locations'];
export const SINGULAR: Record<Kind, string> = { characters: 'Character', items: 'Item', locations: 'Location' };
export const PLURAL: Record<Kind, string> = { characters: 'Characters', items: 'Items', locations: 'Locations' };
/** The sidebar section of each kind's codex entries. */
export const SECTIONS = PLURAL;

export interface Evidence {
  chapter: string;
  quote: string;
}

export interface Candidate {
  id: string;
  name: string;
  kind: string;
  confidence: number;
  firstSeen: string;
  chapters: string[];
  description: string;
  coverage: string[];
  evidence: Evidence[];
  proposedCodexDescription: string;
  warnings: string[];
  existingCodexPath?: string | null;
}

export interface AnalysisResult {
  summary: string;
  contextSummary: string;
  candidates: Candidate[];
  responseId?: string | null;
  provenanceId?: string | null;
  generatedAt: string;
  sourceSelectionHash?: string | null;
}

// ---- hashes -------------------------------------------------------------------------

const OFFSET = 0xcbf29ce484222325n;
const PRIME = 0x100000001b3n;
const MASK = 0xffffffffffffffffn;

function fnv(units: Iterable<number>): string {
  let hash = OFFSET;
  for (const u of units) hash = ((hash ^ BigInt(u)) * PRIME) & MASK;
  return hash.toString(16).padStart(16, '0');
}

/** The page's content hash: FNV-1a 64 over the text's code points. */
export function contentHash(text: string): string {
  return fnv(Array.from(text, (c) => c.codePointAt(0)!));
}

/** FNV-1a 64 over the text's UTF-8 bytes: the hash the back end stores with each analysis. */
export function evidenceHash(text: string): string {
  return text ? fnv(new TextEncoder().encode(text)) : '';
}

// ---- names and the codex ---------------------------------------------------------------

/** Trimmed, lower case, every run of other characters than letters and digits one blank. */
export function normaliseName(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

const namesOf = (e: CodexEntrySummary) => [e.name, ...(e.aliases ?? [])].map(normaliseName).filter(Boolean);

/** The codex entry a candidate stands for, if any. */
export function codexMatch(c: Candidate, entries: CodexEntrySummary[]): CodexEntrySummary | null {
  if (c.existingCodexPath) {
    return (
      entries.find((e) => e.path === c.existingCodexPath) ?? {
        path: c.existingCodexPath,
        entryType: '',
        name: c.name,
        aliases: [],
        shortDescription: '',
        categories: [],
        tags: []
      }
    );
  }
  const name = normaliseName(c.name);
  return (name && entries.find((e) => namesOf(e).includes(name))) || null;
}

/** The names the analysis is told the codex already knows: trimmed, once each, sorted. */
export function knownCodexNames(entries: CodexEntrySummary[]): string[] {
  const names = new Set(entries.flatMap((e) => [e.name, ...(e.aliases ?? [])]).map((n) => n.trim()).filter(Boolean));
  return [...names].sort();
}

export interface Row {
  candidate: Candidate;
  match: CodexEntrySummary | null;
}

/** New candidates, then matched ones, then codex entries that no candidate stands for. */
export function candidateRows(kind: Kind, candidates: Candidate[], entries: CodexEntrySummary[]): Row[] {
  const rows = candidates.map((candidate) => ({ candidate, match: codexMatch(candidate, entries) }));
  const paths = new Set(rows.map((r) => r.match?.path).filter(Boolean));
  const names = new Set(candidates.map((c) => normaliseName(c.name)).filter(Boolean));
  const codexOnly = entries
    .filter((e) => !paths.has(e.path) && !namesOf(e).some((n) => names.has(n)))
    .map((e) => ({ candidate: codexOnlyCandidate(kind, e), match: e }));
  return [...rows.filter((r) => !r.match), ...rows.filter((r) => r.match), ...codexOnly];
}

function codexOnlyCandidate(kind: Kind, e: CodexEntrySummary): Candidate {
  return {
    id: `codex-${kind}-${contentHash(e.path).slice(0, 12)}`,
    name: e.name,
    kind: SINGULAR[kind].toLowerCase(),
    confidence: 1,
    firstSeen: 'Codex',
    chapters: [],
    description: e.shortDescription || 'Existing Codex entry.',
    coverage: ['in-codex'],
    evidence: [],
    proposedCodexDescription: e.shortDescription,
    warnings: [],
    existingCodexPath: e.path
  };
}

// ---- what the rows show -----------------------------------------------------------------

const FLAGS: Record<string, string> = {
  'well-grounded': 'Well grounded',
  'thin-description': 'Thin description',
  'in-codex': 'In Codex',
  'timeline-unclear': 'Timeline unclear',
  'possibly-duplicate': 'Possibly duplicate',
  'minor-presence': 'Minor presence',
  ambiguous: 'Ambiguous'
};

const capitalise = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);

export function flagLabel(word: string): string {
  return Object.hasOwn(FLAGS, word)
    ? FLAGS[word]
    : word
        .split(/[-_:]/)
        .filter(Boolean)
        .map(capitalise)
        .join(' ');
}

export const confidenceLabel = (c: number) => `${Math.round(Math.min(1, Math.max(0, Number(c) || 0)) * 100)}%`;
export const kindLabel = (c: Candidate, kind: Kind) => (c.kind.trim() || SINGULAR[kind]).split(/\s+/).map(capitalise).join(' ');
export const firstSeenLabel = (c: Candidate) => c.firstSeen.trim() || c.chapters[0] || 'Unknown first seen';
export const chaptersLabel = (c: Candidate) => `${c.chapters.length} chapter${c.chapters.length === 1 ? '' : 's'}`;
export const editableText = (c: Candidate | undefined) => (c ? c.proposedCodexDescription || c.description : '');

// ---- cached results ---------------------------------------------------------------------

/** A cache entry worth showing: one with a date, candidates or a summary. */
export const worthShowing = (r: AnalysisResult | null | undefined): r is AnalysisResult =>
  !!r && (!!r.generatedAt || r.candidates.length > 0 || !!r.summary);

/** Whether a result's response id may continue the thread for the current evidence. */
export const hashAllows = (resultHash: string | null | undefined, currentHash: string) => !resultHash || !currentHash || resultHash === currentHash;

export function loadedMessage(kind: Kind, r: AnalysisResult, currentHash: string, locale?: string): string {
  const word = SINGULAR[kind].toLowerCase();
  const when = r.generatedAt.trim();
  let text = `Loaded saved ${word} analysis.`;
  if (when) {
    const date = new Date(when);
    const shown = Number.isNaN(date.getTime()) ? when : new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
    text = `Loaded saved ${word} analysis from ${shown}.`;
  }
  if (r.sourceSelectionHash && currentHash && r.sourceSelectionHash !== currentHash)
    text += " The manuscript pages have changed since then; refresh when you're ready.";
  return text;
}

// ---- writing a candidate into the codex -------------------------------------------------

/** The warnings, then the evidence anchors as a list. */
export function evidenceNote(c: Candidate): string {
  const anchors = c.evidence
    .map((e) => [e.chapter.trim(), e.quote.trim()])
    .filter(([, quote]) => quote)
    .map(([chapter, quote]) => `- ${chapter ? `${chapter}: ` : ''}${quote}`);
  const parts = [c.warnings.map((w) => w.trim()).filter(Boolean).join('\n'), anchors.length ? `Evidence anchors:\n${anchors.join('\n')}` : ''];
  return parts.filter(Boolean).join('\n\n');
}

const DISCOVERY_TAG = 'manuscript-discovery';

function withTag(tags: string[]): string[] {
  return [...new Set([...tags.map((t) => t.trim()).filter(Boolean), DISCOVERY_TAG])].sort();
}

/** Fills the dossier's empty fields from the candidate and appends the evidence once. */
export function mergeIntoDossier(d: DossierDraft, c: Candidate, kind: Kind, text: string): DossierDraft {
  const keep = (now: string, fill: string) => (now.trim() ? now : fill);
  const note = `Manuscript Intelligence Update\n\n${evidenceNote(c)}`.trim();
  const continuity = d.continuityNotes.includes(note) ? d.continuityNotes : [d.continuityNotes.trim(), note].filter(Boolean).join('\n\n');
  // Through the list's origin: a tag with a comma in it stays one tag.
  const listOrigins = { ...d.listOrigins };
  const tags = listField(listOrigins, 'tags', withTag(fieldItems(d.tags, d.listOrigins.tags)), ', ');
  return {
    ...d,
    name: keep(d.name, c.name),
    role: keep(d.role, kindLabel(c, kind)),
    firstAppearance: keep(d.firstAppearance, c.firstSeen),
    logline: keep(d.logline, c.description),
    description: keep(d.description, text || c.proposedCodexDescription || c.description),
    timeline: keep(d.timeline, c.chapters.length ? `Seen in: ${c.chapters.join(', ')}` : ''),
    tags,
    listOrigins,
    continuityNotes: continuity
  };
}

export const INTELLIGENCE_SECTION = 'Manuscript Intelligence';

/** Fills an item's or location's form from the candidate and adds the evidence section once. */
export function mergeIntoEntry(draft: EntryDraft, c: Candidate, text: string): EntryDraft {
  const sections = draft.sections.map((s, i) => (i === 0 && !s.content.trim() ? { ...s, content: text } : s));
  const has = [...draft.sections, ...draft.extraSections].some((s) => sameHeading(s.heading, INTELLIGENCE_SECTION));
  return {
    ...draft,
    sections,
    shortDescription: text.trim() ? text : draft.shortDescription,
    significance: draft.type === 'items' && !draft.significance.trim() ? c.description : draft.significance,
    tags: withTag(draft.tags),
    extraSections: has ? draft.extraSections : [...draft.extraSections, { heading: INTELLIGENCE_SECTION, content: evidenceNote(c) }]
  };
}

// ---- the manuscript chat ------------------------------------------------------------------

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  failed?: boolean;
  provider?: string;
  model?: string;
  provenanceId?: string;
  evidenceTrace?: unknown;
}

export const CHAT_SYSTEM =
  "You are Folionest's manuscript intelligence assistant. Answer questions about the manuscript using only the supplied manuscript-page evidence. Cite chapters and short evidence anchors when they are available. If the manuscript-page evidence is missing, thin, or does not contain the answer, say so plainly. Do not mention internal analysis files to the author.";

/**
 * What one question sends: the instructions; without a thread to continue, the evidence and
 * (when no chat thread was ever stored) the recent conversation; then the question.
 */
export function manuscriptChatMessages(
  question: string,
  opts: { threadResponseId: string; evidence: string; chatResponseStored: boolean; history: ChatMessage[] }
): { role: string; content: string }[] {
  const messages = [{ role: 'system', content: CHAT_SYSTEM }];
  if (!opts.threadResponseId) {
    messages.push({ role: 'user', content: `Manuscript-page evidence:\n${opts.evidence.trim() || 'No manuscript-page evidence is available.'}` });
    if (!opts.chatResponseStored)
      messages.push(...opts.history.filter((m) => !m.failed).slice(-8).map((m) => ({ role: m.role, content: m.content })));
  }
  messages.push({ role: 'user', content: question });
  return messages;
}
