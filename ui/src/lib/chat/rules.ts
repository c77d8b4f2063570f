// The chat's pure rules: threads, requests, the Flex retry and the Peek Prompt text.
import { contentHash } from '../common/text';
import type { ChatMessageInput, PromptVariables } from '../board/prompts';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  provider?: string;
  model?: string;
  provenanceId?: string;
  status?: 'failed';
  canonProposals?: CanonProposal[];
  captureContext?: CaptureContext;
  evidenceTrace?: EvidenceTrace;
  /** Proposals of this message already applied, by index. */
  applied?: number[];
}

export interface CanonProposal {
  action?: string;
  type?: string;
  entryType?: string;
  name?: string;
  path?: string;
  relativePath?: string;
  changeSummary?: string;
  summary?: string;
  proposedMarkdown?: string;
  markdown?: string;
  soulPath?: string;
  proposedSoulMarkdown?: string;
  soulMarkdown?: string;
  originalExcerpt?: string;
  targetSection?: string;
  [k: string]: unknown;
}

export type CaptureContext =
  | { scope: 'chapter'; chapterPath: string; chapterTitle: string; personaId: string; personaName: string }
  | { scope: 'book'; bookTitle: string; personaId: string; personaName: string };

export interface ToolCall {
  toolName?: string;
  arguments?: Record<string, unknown>;
  status?: string;
  resultKind?: string;
  missing?: boolean;
  summary?: string;
  name?: string;
  title?: string;
  path?: string;
  entryType?: string;
}

export interface ManuscriptContext {
  source: string;
  label: string;
  documentPath?: string;
  documentTitle?: string;
  wordCount: number;
  contextWordCount: number;
  truncated: boolean;
}

export interface EvidenceTrace {
  toolCalls: ToolCall[];
  manuscriptContext?: ManuscriptContext | null;
}

// ---- ids -------------------------------------------------------------------------

let counter = 0;
export function messageId(now = Date.now()): string {
  counter += 1;
  return `chat-${now}-${counter}`;
}

export function operationId(now = Date.now(), random = Math.random()): string {
  return `advisor-${now}-${random.toString(36).slice(2, 10)}`;
}

// ---- threads ---------------------------------------------------------------------

/** The persona's configuration hash joined to the hash of the book's audience values. */
export function threadConfigHash(loadedHash: string | null | undefined, vars: PromptVariables): string {
  const audience = JSON.stringify({ genre: vars.genre, audienceAgeGroup: vars.audienceAgeGroup, audienceSexGender: vars.audienceSexGender });
  return `${loadedHash || 'default'}:${contentHash(audience)}`;
}

export function threadKey(book: string, personaId: string, sourceDocumentId: string | null | undefined): string {
  return [book, personaId, sourceDocumentId || 'project'].join('::');
}

// ---- titles ----------------------------------------------------------------------

const capitalise = (text: string) => text.replace(/\b\p{L}/gu, (c) => c.toUpperCase());

/** A file name as a title: no Markdown extension, dashes and underscores as blanks, words capitalised. */
export function fileTitle(path: string): string {
  const name = path.split('/').pop() ?? path;
  return capitalise(name.replace(/\.(md|markdown)$/i, '').replace(/[-_]+/g, ' ').trim());
}

/** An open document's title: its front matter, else what its path says it is. */
export function documentTitle(path: string, frontMatter: Record<string, string>, kind: string): string {
  const own = (frontMatter.title ?? '').trim() || (frontMatter.name ?? '').trim();
  if (own) return own;
  const name = (path.split('/').pop() ?? '').toLowerCase();
  for (const [word, type] of [
    ['Act', 'act'],
    ['Chapter', 'chapter']
  ] as const) {
    if (kind !== type) continue;
    const m = new RegExp(`${type}[-_\\s]*(\\d+)`).exec(name);
    return m ? `${word} ${Number(m[1])}` : `Selected ${type}`;
  }
  return fileTitle(path);
}

// ---- requests --------------------------------------------------------------------

/** Without a previous response id, the last twelve messages that did not fail. */
export function recentMessages(messages: readonly ChatMessage[], previousResponseId: string): { role: 'user' | 'assistant'; content: string }[] {
  if (previousResponseId) return [];
  return messages
    .filter((m) => m.status !== 'failed')
    .slice(-12)
    .map((m) => ({ role: m.role, content: m.content }));
}

export const PREVIEW_INSTRUCTION = '[Preview only: no author message entered yet.]';

/** The chosen model when routing still offers it, else the feature's. */
export function chatModel(chosen: string | null | undefined, options: readonly { model: string }[], fallback: string): string {
  return chosen && options.some((o) => o.model === chosen) ? chosen : fallback;
}

export interface ModelMenuRow {
  model: string;
  label: string;
  checked: boolean;
}

/** The model menu's rows, built once for a render: the current model is decided once, not per row. */
export function modelMenuRows(options: readonly { model: string; label?: string }[], current: string): ModelMenuRow[] {
  return options.map((o) => ({ model: o.model, label: o.label || o.model, checked: o.model === current }));
}

/** The chosen tier, else the default; only Fast and Flex are sent. */
export function chatTier(chosen: string | null | undefined, defaultTier: string): 'fast' | 'flex' {
  const tier = chosen || defaultTier;
  return tier === 'flex' ? 'flex' : 'fast';
}

/**
 * A failed Flex try is tried once more on Fast only when the service itself refused the tier
 * (the back end's `tierRefused`, from its status or code). The words of the failure's sentence
 * never decide: a cut, unreadable or silent answer says "try again" too.
 */
export function shouldRetryOnFast(tier: string, ok: boolean, tierRefused: boolean | null | undefined): boolean {
  return tier === 'flex' && !ok && tierRefused === true;
}

export const RETRY_SEPARATOR = '\n\n--- Retried with Fast ---\n\n';

// ---- Peek Prompt -----------------------------------------------------------------

const TOOL_PROFILES: Record<string, [string, string]> = {
  'first-time-reader': ['First-Time Reader', 'Manuscript-only reading profile. Canon, Codex search, and proposal tools are not available.'],
  'character-psychologist': ['Character Psychologist', 'Prioritizes manuscript context, character canon, relationships, motivation, and emotional logic.'],
  'continuity-editor': ['Continuity Editor', 'Prioritizes manuscript context, timeline, repeated facts, chronology, causes, and contradictions.'],
  'worldbuilding-auditor': ['Worldbuilding Auditor', 'Prioritizes setting, organizations, items, concepts, events, terminology, and world rules.'],
  'writing-coach': ['Writing Coach', 'Prioritizes manuscript context, style guidance, prose clarity, rhythm, voice, and craft advice.']
};
const DEFAULT_PROFILE: [string, string] = ['Developmental Editor', 'Prioritizes manuscript context, structure, pacing, stakes, payoff, and story-level continuity.'];

export function toolProfileLines(personaId: string): string[] {
  const [name, line] = TOOL_PROFILES[personaId] ?? DEFAULT_PROFILE;
  return [`Tool profile: ${name}`, `- ${line}`];
}

export function transcriptSummary(messages: readonly ChatMessage[]): string {
  const shown = messages.filter((m) => m.status !== 'failed' && m.content.trim());
  if (shown.length === 0) return '';
  const users = shown.filter((m) => m.role === 'user').length;
  const n = shown.length;
  const last = shown[n - 1].role === 'assistant' ? 'assistant message' : 'user message';
  return `${n} local display message${n === 1 ? '' : 's'} (${users} user, ${n - users} assistant). Last visible local message: ${last}.`;
}

export const MANAGED_SERVICE = 'Folionest Managed AI';

export interface PeekInput {
  personaName: string;
  personaId: string;
  contextLine: string;
  model: string;
  tierLabel: string;
  previousResponseId: string;
  summary: string;
  characterChat: boolean;
  tools: readonly { name: string; description: string }[];
  messages: readonly ChatMessageInput[];
}

export function peekText(p: PeekInput): string {
  const lines = [`Persona: ${p.personaName}`, p.contextLine, `Managed AI: ${MANAGED_SERVICE} / ${p.model} / ${p.tierLabel}`];
  if (p.previousResponseId) {
    lines.push(
      'Conversation state:',
      `- OpenAI continues this thread from previous_response_id: ${p.previousResponseId}`,
      '- Prior user and assistant turns are not resent verbatim in this request.',
      '- Folionest relies on that response id for provider-side conversation continuity.'
    );
    if (p.summary) lines.push('Local transcript summary:', `- ${p.summary}`);
  }
  if (!p.characterChat) lines.push(...toolProfileLines(p.personaId));
  if (p.tools.length > 0) {
    lines.push('Tools available:');
    for (const t of p.tools) lines.push(`- ${t.name}${t.description ? `: ${t.description}` : ''}`);
  }
  const blocks = p.messages.map((m, i) => `# ${i + 1} ${m.role.toUpperCase()}\n\n${m.content}`).join('\n\n---\n\n');
  lines.push('Actual next request messages:', blocks);
  return lines.join('\n');
}
