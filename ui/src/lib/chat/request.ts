// What a chat send asks the back end: the request built from the place the writer is at
// (book, persona, document and selection, or a character's story moment), and the reply it gets.
import { ollamaAddress, type ManagedAIDebugRecord } from '../ai/routing';
import type { Board } from '../board/board.svelte';
import { buildBoardChatMessages, buildChatContext, type ChatContextRecord, type ChatMessageInput } from '../board/prompts';
import type { MarkdownDocument } from '../common/records';
import { contentHash } from '../common/text';
import { splitFrontMatter } from '../editor/frontMatter';
import type { CharacterChat } from './characterChat.svelte';
import { PREVIEW_INSTRUCTION, recentMessages, type CanonProposal, type ChatMessage, type ManuscriptContext } from './rules';

export interface ChatReply {
  ok: boolean;
  message?: string;
  content?: string;
  provider?: string;
  model?: string;
  responseId?: string | null;
  provenanceId?: string | null;
  canonProposals?: CanonProposal[];
  evidenceTrace?: { toolCalls?: unknown };
  debug?: ManagedAIDebugRecord[];
  /** The service refused the requested tier: worth one more try at another. */
  tierRefused?: boolean;
}

export interface Prepared {
  book: string;
  content: string;
  request: Record<string, unknown>;
  messages: ChatMessageInput[];
  context: ChatContextRecord | null;
  tier: 'fast' | 'flex';
  previousResponseId: string;
}

/** Where the chat stands when a request is made. */
export interface RequestPlace {
  book: string;
  /** The composer's text, trimmed; empty for a preview. */
  content: string;
  character: CharacterChat;
  board: Board;
  personaId: string;
  model: string;
  tier: 'fast' | 'flex';
  previousResponseId: string;
  /** The shown thread's messages. */
  messages: ChatMessage[];
  doc: MarkdownDocument | null;
  documentTitle: string;
  selected: string;
  prefs: { ollamaBaseUrl: string; openAiReasoningEffort: string; openAiVerbosity: string };
}

/** The request for the place: a character chat resends its last messages every time, the board continues its thread. */
export function buildRequest(place: RequestPlace): Prepared {
  const { book, content, personaId, selected, prefs } = place;
  const title = place.documentTitle;
  const character = place.character.context;
  const previousResponseId = character ? '' : place.previousResponseId.trim();
  const doc = place.doc;
  const markdown = doc ? splitFrontMatter(doc.markdown).body.trim() : '';
  const context = character ? null : buildChatContext('openai', doc?.relativePath, title, markdown, selected);
  const messages = character
    ? place.character.messages(content || PREVIEW_INSTRUCTION, recentMessages(place.messages, ''))
    : buildBoardChatMessages(
        content || PREVIEW_INSTRUCTION,
        recentMessages(place.messages, previousResponseId),
        context,
        personaId,
        place.board.configFor(book, personaId),
        place.board.variablesFor(book)
      ).messages;
  const request: Record<string, unknown> = {
    projectPath: book,
    provider: 'openai',
    mode: 'chat',
    personaId,
    model: place.model,
    ollamaBaseUrl: ollamaAddress(prefs.ollamaBaseUrl),
    messages,
    previousResponseId: previousResponseId || null,
    responseFormat: 'text',
    maxOutputTokens: 5000,
    reasoningEffort: prefs.openAiReasoningEffort || null,
    verbosity: prefs.openAiVerbosity || null,
    ...(character
      ? { sourceDocumentId: character.dossierPath, sourceDocumentTitle: character.storyMomentLabel }
      : {
          sourceDocumentId: doc?.relativePath ?? null,
          sourceDocumentTitle: title,
          sourceDocumentText: markdown,
          ...(selected ? { sourceSelectionText: selected, sourceSelectionHash: contentHash(selected) } : {})
        })
  };
  return { book, content, request, messages, context, tier: place.tier, previousResponseId };
}

/** The manuscript context a reply's evidence is shown against. */
export function manuscriptContext(ctx: ChatContextRecord | null): ManuscriptContext | null {
  if (!ctx) return null;
  return {
    source: ctx.source,
    label: ctx.source === 'selection' ? 'Focused selection' : 'Manuscript context',
    documentPath: ctx.documentPath,
    documentTitle: ctx.documentTitle,
    wordCount: ctx.wordCount,
    contextWordCount: ctx.contextWordCount,
    truncated: ctx.truncated
  };
}
