import { describe, expect, it, vi } from 'vitest';

// Every discovery run waits until the test answers it; the page's other calls answer at once.
const runs: { resolve: (v: unknown) => void; reject: (e: Error) => void }[] = [];
const asks: { name: string; resolve: (v: unknown) => void }[] = [];
const called: string[] = [];
vi.mock('../common/bridge', () => ({
  invokeCommand: (name: string) => {
    called.push(name);
    if (name.startsWith('generate_manuscript_')) return new Promise((resolve, reject) => runs.push({ resolve, reject }));
    if (name === 'generate_ai_chat_response' || name === 'generate_codex_item_description')
      return new Promise((resolve) => asks.push({ name, resolve }));
    if (name === 'get_manuscript_intelligence_context') return Promise.resolve({ context: 'Mara’s hand.', evidenceCount: 1 });
    if (name === 'list_codex_entries') return Promise.resolve([]);
    return Promise.resolve({});
  }
}));
vi.mock('../ai/routing', () => ({ managedAICommandFields: async () => ({ aiGatewayUrl: 'http://gateway', aiAccessToken: 't' }) }));

const { Intelligence, ASK_CANCELED } = await import('./intelligence.svelte');
const { ItemDescription, DESCRIPTION_CANCELED } = await import('./itemDescription.svelte');

const candidate = (name: string) => ({ id: name, name, kind: 'minor', confidence: 0.5, firstSeen: '', chapters: [], description: '', coverage: [], evidence: [], proposedCodexDescription: '', warnings: [] });
const result = (name: string, summary: string) => ({ summary, contextSummary: '', candidates: [candidate(name)], provenanceId: null });

async function openPage() {
  const page = new Intelligence({
    flushPendingSave: async () => true,
    showPage: () => {},
    reloadSection: async () => {},
    loadSections: () => {},
    modelFor: () => 'gpt-5.5',
    ollamaBaseUrl: () => '',
    effort: () => ({ reasoningEffort: 'medium', verbosity: 'medium' })
  });
  await page.open('/books/gull');
  return page;
}

describe('discovery runs', () => {
  it('drops a cancelled run’s late answer, and lets only the latest run clear its running flag', async () => {
    const page = await openPage();
    const first = page.analyse('characters');
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    page.cancel('characters');
    expect(page.kinds.characters).toMatchObject({ running: false, message: 'Characters analysis canceled.' });

    const second = page.analyse('characters');
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    runs[0].resolve(result('Late Stranger', 'Stale.'));
    await first;
    expect(page.kinds.characters).toMatchObject({ running: true, candidates: [], message: '' });

    runs[1].resolve(result('Ivo', 'Only Ivo.'));
    await second;
    expect(page.kinds.characters.candidates.map((c) => c.name)).toEqual(['Ivo']);
    expect(page.kinds.characters).toMatchObject({ running: false, summary: 'Only Ivo.', message: 'Only Ivo. Saved for this book.' });
  });

  it('shows nothing of a cancelled run’s failure, and a current run’s failure as its message', async () => {
    runs.length = 0;
    const page = await openPage();
    const first = page.analyse('items');
    await vi.waitFor(() => expect(runs).toHaveLength(1));
    page.cancel('items');
    runs[0].reject(new Error('The service is resting.'));
    await first;
    expect(page.kinds.items.message).toBe('Items analysis canceled.');

    const second = page.analyse('items');
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    runs[1].reject(new Error('The service is resting.'));
    await second;
    expect(page.kinds.items).toMatchObject({ running: false, message: 'The service is resting.' });
  });
});

describe('waiting for the service', () => {
  it('a chat question canceled goes back to the box, and its late answer is neither shown nor stored', async () => {
    const page = await openPage();
    page.setQuestion('Who keeps the lamp?');
    const asking = page.ask();
    await vi.waitFor(() => expect(asks).toHaveLength(1));
    expect(page.sending).toBe(true);
    page.cancelAsk();
    expect([page.sending, page.question, page.chatStatus, page.messages]).toEqual([false, 'Who keeps the lamp?', ASK_CANCELED, []]);
    expect(called).toContain('cancel_ai_chat_response');
    asks.shift()!.resolve({ ok: true, message: '', provider: 'openai', model: 'm', content: 'Late answer.', provenanceId: 'p1' });
    await asking;
    expect(page.messages).toEqual([]);
    expect(called).not.toContain('save_ai_chat_session');
  });

  it('an item description canceled leaves the form as it was', async () => {
    let description = 'The writer’s own words.';
    const statuses: string[] = [];
    const drafting = new ItemDescription({
      item: () => ({ projectPath: '/books/gull', relativePath: 'codex/items/lamp.md', name: 'Lamp', isItem: true }),
      setDescription: (text) => void (description = text),
      setStatus: (text) => void statuses.push(text),
      modelFor: () => 'gpt-5.4',
      effort: () => ({ reasoningEffort: 'low', verbosity: 'low' })
    });
    const run = drafting.draft();
    await vi.waitFor(() => expect(asks).toHaveLength(1));
    drafting.cancel();
    expect(drafting.running).toBe(false);
    asks.shift()!.resolve({ description: 'A late lamp.', contextSource: 'manuscript' });
    await run;
    expect([description, statuses]).toEqual(['The writer’s own words.', [DESCRIPTION_CANCELED]]);
  });
});
