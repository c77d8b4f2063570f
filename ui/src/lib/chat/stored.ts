// A chat message as the back end's session store keeps it. The store has no member for codex
// proposals, but keeps the evidence trace as the page's own JSON unread: the proposals and which
// of them were applied ride there, so a reloaded reply can still be applied, and only once.
import { evidenceTrace } from './reply';
import type { CanonProposal, ChatMessage, ManuscriptContext } from './rules';

export interface StoredMessage {
  role: string;
  content: string;
  provider?: string | null;
  model?: string | null;
  provenanceId?: string | null;
  status?: string | null;
  captureContext?: unknown;
  evidenceTrace?: unknown;
}

export function toStored(m: ChatMessage): StoredMessage {
  const proposals = m.canonProposals?.length ? m.canonProposals : null;
  const trace =
    m.evidenceTrace || proposals
      ? {
          toolCalls: m.evidenceTrace?.toolCalls ?? [],
          manuscriptContext: m.evidenceTrace?.manuscriptContext ?? null,
          ...(proposals ? { canonProposals: proposals, appliedProposals: m.applied ?? [] } : {})
        }
      : null;
  return {
    role: m.role,
    content: m.content,
    ...(m.provider ? { provider: m.provider } : {}),
    ...(m.model ? { model: m.model } : {}),
    ...(m.provenanceId ? { provenanceId: m.provenanceId } : {}),
    ...(m.captureContext ? { captureContext: m.captureContext } : {}),
    ...(trace ? { evidenceTrace: trace } : {})
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** A loaded message with a new id; whatever the trace holds that is not the page's shape is dropped. */
export function fromStored(s: Partial<StoredMessage>, id: string): ChatMessage {
  const trace = isRecord(s.evidenceTrace) ? s.evidenceTrace : {};
  const proposals = Array.isArray(trace.canonProposals) ? (trace.canonProposals.filter(isRecord) as CanonProposal[]) : [];
  const applied = Array.isArray(trace.appliedProposals)
    ? trace.appliedProposals.filter((i): i is number => Number.isInteger(i) && i >= 0 && i < proposals.length)
    : [];
  const evidence = evidenceTrace(trace.toolCalls, isRecord(trace.manuscriptContext) ? (trace.manuscriptContext as unknown as ManuscriptContext) : null);
  return {
    id,
    role: s.role === 'user' ? 'user' : 'assistant',
    content: s.content ?? '',
    ...(s.provider ? { provider: s.provider } : {}),
    ...(s.model ? { model: s.model } : {}),
    ...(s.provenanceId ? { provenanceId: s.provenanceId } : {}),
    ...(s.status === 'failed' ? { status: 'failed' as const } : {}),
    ...(isRecord(s.captureContext) ? { captureContext: s.captureContext as unknown as ChatMessage['captureContext'] } : {}),
    ...(evidence ? { evidenceTrace: evidence } : {}),
    ...(proposals.length ? { canonProposals: proposals } : {}),
    ...(applied.length ? { applied } : {})
  };
}
