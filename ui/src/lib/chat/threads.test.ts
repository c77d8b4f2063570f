// A send belongs to the thread it was asked in, whichever document is open when its answer comes.
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Call = { name: string; args: Record<string, any> };
const calls: Call[] = [];
// generate_ai_chat_response answers when the test says so.
let held: ((value: unknown) => void)[] = [];
vi.mock('$env/dynamic/public', () => ({ env: {} }));
vi.mock('../common/bridge', () => ({
  invokeCommand: async (name: string, args: Record<string, any>) => {
    calls.push({ name, args });
    if (name === 'generate_ai_chat_response') return new Promise((ok) => held.push(ok));
    if (name === 'load_ai_chat_session') return null;
    if (name === 'save_ai_chat_session') return { sessionId: `s-${args.request.sourceDocumentId}` };
    if (name === 'load_persona_config') return { config: null, configHash: 'h', exists: false, relativePath: '' };
    return null;
  },
  listenBackendEvent: async () => () => {}
}));
vi.mock('../ai/routing', async (original) => ({
  ...(await original<typeof import('../ai/routing')>()),
  managedAICommandFields: async () => ({ aiGatewayUrl: 'https://ai.test', aiAccessToken: 'token-12345' })
}));

const { Chat, SEND_CANCELED } = await import('./chat.svelte');
const { Board } = await import('../board/board.svelte');
const { ManagedAI } = await import('../ai/managedAI.svelte');

const BOOK = '/books/salt';
const chapter = (n: number) => ({ projectPath: BOOK, relativePath: `manuscript/act-1/chapter-${n}.md`, markdown: `---\ntitle: Chapter ${n}\n---\nText ${n}.` });
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((ok) => setTimeout(ok, 0));
  flushSync();
};
const answer = (id: string, content: string) => ({ ok: true, content, responseId: id, provider: 'openai', model: 'gpt-5.5', debug: [] });

async function panel() {
  let open = chapter(1);
  const prefs = { showAdvisorToolCallDetail: false, showAdvisorRoutingDetail: false, showAdvisorPeekPromptButton: false, ollamaBaseUrl: '', openAiReasoningEffort: '', openAiVerbosity: '' };
  const ports = { rightPanelOpen: () => true, openDocument: () => open, selectedBook: () => ({ path: BOOK, title: 'Salt' }), preferences: () => prefs };
  const board = new Board({ configSaved: () => {}, variablesRead: () => {} });
  const chat = new Chat(ports as never, board, new ManagedAI(() => true));
  // The unit suite runs Svelte's server build, where effects do not run: the test moves the panel itself.
  const openChapter = (n: number) => {
    open = chapter(n);
    chat.followPlace();
  };
  chat.followPlace();
  // The persona's configuration hash is part of the thread: it arrives with the first load.
  await settle();
  chat.followPlace();
  return { chat, openChapter };
}
const saves = () => calls.filter((c) => c.name === 'save_ai_chat_session').map((c) => c.args.request);
const sends = () => calls.filter((c) => c.name === 'generate_ai_chat_response').map((c) => c.args.request);

beforeEach(() => {
  calls.length = 0;
  held = [];
});

describe('chat threads', () => {
  it('files a late answer with its question in the thread it was asked in, and only that thread shows it', async () => {
    const { chat, openChapter } = await panel();
    chat.setComposer('Is the gate scene clear?');
    const sent = chat.send();
    await settle();
    expect(chat.sending).toBe(true);

    // Chapter 2 meanwhile: its own, idle thread.
    openChapter(2);
    await settle();
    expect([chat.messages, chat.sending, chat.canSend]).toEqual([[], false, false]);
    chat.setComposer('And this one?');
    expect(chat.canSend).toBe(true);

    held.shift()!(answer('resp_1', 'Yes, it is clear.'));
    await sent;
    await settle();
    expect(chat.messages).toEqual([]);
    expect(saves()).toEqual([
      expect.objectContaining({
        sourceDocumentId: 'manuscript/act-1/chapter-1.md',
        previousResponseId: 'resp_1',
        messages: [
          expect.objectContaining({ role: 'user', content: 'Is the gate scene clear?' }),
          expect.objectContaining({ role: 'assistant', content: 'Yes, it is clear.', captureContext: expect.objectContaining({ chapterPath: 'manuscript/act-1/chapter-1.md', chapterTitle: 'Chapter 1' }) })
        ]
      })
    ]);

    // Chapter 2's first turn does not continue chapter 1's conversation.
    void chat.send();
    await settle();
    expect(sends()[1]).toMatchObject({ sourceDocumentId: 'manuscript/act-1/chapter-2.md', previousResponseId: null });

    // Back on chapter 1 the thread is there as it ended, and it continues from its own answer.
    openChapter(1);
    await settle();
    expect(chat.messages.map((m) => m.content)).toEqual(['Is the gate scene clear?', 'Yes, it is clear.']);
    expect(chat.previousResponseId).toBe('resp_1');
    chat.stop();
  });

  it('cancel gives the question back, frees the thread, and drops the late answer', async () => {
    const { chat } = await panel();
    chat.setComposer('Where does Mara go?');
    const sent = chat.send();
    await settle();
    chat.cancelSend();
    expect([chat.sending, chat.composer, chat.status, chat.messages]).toEqual([false, 'Where does Mara go?', SEND_CANCELED, []]);
    expect(chat.canClear || chat.canSend).toBe(true);
    // The back end is told to stop that turn, by the operation id the request carried.
    const asked = calls.find((c) => c.name === 'generate_ai_chat_response')!.args.request.clientOperationId;
    expect(calls.filter((c) => c.name === 'cancel_ai_chat_response').map((c) => c.args.request.operationId)).toEqual([asked]);

    held.shift()!(answer('resp_late', 'Too late.'));
    await sent;
    await settle();
    expect(chat.messages).toEqual([]);
    expect(saves()).toEqual([]);
    chat.stop();
  });
});
