// A chat thread as the back end stores it: one session per book, persona, model, persona
// configuration and document, with its messages and the response it continues.
import { invokeCommand } from '../common/bridge';
import { toStored, type StoredMessage } from './stored';
import type { ChatMessage } from './rules';

export interface StoredSession {
  sessionId?: string;
  previousResponseId?: string | null;
  personaId?: string;
  sourceDocumentId?: string | null;
  messages?: Partial<StoredMessage>[];
}

export interface SessionRequest {
  projectPath: string;
  personaId: string;
  provider: string;
  model: string;
  personaConfigHash: string;
  sourceDocumentId: string | null;
}

export function loadStoredSession(session: SessionRequest) {
  return invokeCommand<StoredSession | null>('load_ai_chat_session', { request: session });
}

/** Stores the messages that reached the service (failed ones stay on the page alone). */
export function storeSession(session: SessionRequest, previousResponseId: string, messages: ChatMessage[], selectionHash: string | null) {
  return invokeCommand<StoredSession>('save_ai_chat_session', {
    request: {
      ...session,
      previousResponseId: previousResponseId || null,
      messages: messages.filter((m) => m.status !== 'failed').map(toStored),
      sourceSelectionHash: selectionHash
    }
  });
}

export function clearStoredSession(session: SessionRequest) {
  return invokeCommand<StoredSession>('clear_ai_chat_session', { request: session });
}
