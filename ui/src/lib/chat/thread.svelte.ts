// One conversation as the chat panel holds it: its messages, the send in flight and the progress
// steps the back end reports for it.
import type { ChatMessage } from './rules';

export interface ProgressStep {
  id: string;
  label: string;
  status: 'active' | 'done' | 'error';
}

export interface PendingSend {
  op: string;
  userId: string;
  content: string;
  canceled: boolean;
}

/**
 * One conversation as the panel holds it. The panel shows one; a send belongs to the thread it
 * was asked in and finishes there, whichever thread is shown by the time its answer comes.
 */
export class ChatThread {
  messages = $state.raw<ChatMessage[]>([]);
  sessionId = $state('');
  previousResponseId = $state('');
  sending = $state(false);
  progressLabel = $state('Reading...');
  steps = $state.raw<ProgressStep[]>([]);
  operation = $state('');
  pending: PendingSend | null = null;
  /** How a send ended while another thread was shown: told when this one is shown again. */
  unseen: { status: string; debug: string; composer: string } | null = null;
  constructor(readonly key: string) {}
}

/** A step of the thread's progress, in place of the one of the same id; the last five are kept. */
export function setStep(thread: ChatThread, step: ProgressStep) {
  const rest = thread.steps.filter((s) => s.id !== step.id);
  const at = thread.steps.findIndex((s) => s.id === step.id);
  const next = at >= 0 ? thread.steps.map((s) => (s.id === step.id ? step : s)) : [...rest, step];
  thread.steps = next.slice(-5);
}

export interface ProgressPayload {
  operationId?: string;
  stage?: string;
  message?: string;
  executionTier?: string;
  toolCall?: { toolName?: string; arguments?: unknown; status?: string };
}

/** Progress from the back end for the thread's request in flight, shown as far as the preferences ask. */
export function applyProgress(thread: ChatThread, p: ProgressPayload, prefs: { showAdvisorRoutingDetail: boolean; showAdvisorToolCallDetail: boolean }) {
  const stage = p.stage ?? '';
  const finished = stage.endsWith('finished');
  if (stage === 'provider_started' || stage === 'provider_finished') {
    if (!prefs.showAdvisorRoutingDetail) {
      thread.progressLabel = 'Reading...';
      return;
    }
    thread.progressLabel = p.message || 'Reading...';
    setStep(thread, { id: `provider-${p.executionTier || 'managed'}`, label: thread.progressLabel, status: finished ? 'done' : 'active' });
  } else if (stage.startsWith('tool')) {
    if (!prefs.showAdvisorToolCallDetail) {
      thread.progressLabel = 'Reading...';
      return;
    }
    thread.progressLabel = p.message || 'Reading...';
    const id = p.toolCall ? `tool-${p.toolCall.toolName}-${JSON.stringify(p.toolCall.arguments ?? {})}` : `tool-${p.message}`;
    const status = finished ? (p.toolCall?.status === 'error' ? 'error' : 'done') : 'active';
    // A tool's start names no call, so its step has another id than its end: the end replaces it.
    if (finished) thread.steps = thread.steps.filter((s) => !(s.status === 'active' && s.id.startsWith('tool-') && s.id !== id));
    setStep(thread, { id, label: thread.progressLabel, status });
  }
}
