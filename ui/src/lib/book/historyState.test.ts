import { beforeEach, describe, expect, it, vi } from 'vitest';

// Each history command answers when the test lets it.
const pending: { name: string; answer: (value: unknown) => void }[] = [];
vi.mock('../common/bridge', () => ({
  invokeCommand: (name: string) => new Promise((answer) => pending.push({ name, answer }))
}));

const { VersionHistory, MESSAGE_CANCELED } = await import('./history.svelte');

const A = '/home/w/Books/tide';
const B = '/home/w/Books/salt';
const status = (message: string) => ({ gitAvailable: true, enabled: true, canRemoveHistory: true, clean: true, changedFiles: [], snapshots: [], currentSnapshotId: null, message });
const settle = () => new Promise((ok) => setTimeout(ok, 0));

function history(shown: { book: string }) {
  const reopened: string[] = [];
  const h = new VersionHistory({
    panelBook: () => shown.book,
    summaryDirty: () => false,
    flushSummary: async () => true,
    lastSaveError: () => '',
    reopenBook: async (book) => void reopened.push(book),
    snapshotChoices: () => ({ models: [{ model: 'm', label: 'm' }], tiers: [], defaultTier: 'flex' }),
    snapshotMessageRoute: async (model, tier) => ({ model, executionTier: tier, ollamaBaseUrl: '', aiGatewayUrl: 'http://g', aiAccessToken: 't' })
  });
  h.showBook(A);
  h.status = status('before');
  return { h, reopened };
}

// An answer that arrives after the panel left its book must not land on the tab.
const runs: [string, (h: InstanceType<typeof VersionHistory>) => Promise<void>, unknown][] = [
  ['create', (h) => (h.setMessage('Draft two'), h.createSnapshot()), status('created')],
  ['restore', (h) => (h.askRestore({ id: 'x', shortId: 'x', message: 'm', authorName: '', timestamp: '', changedFileCount: 0 }), h.restore()), status('restored')],
  ['remove', (h) => (h.askRemove(), h.removeHistory()), status('removed')],
  ['message', (h) => h.generateMessage(), { message: 'Written', summary: 'Sum' }]
];

describe('history answers and the panel book', () => {
  beforeEach(() => void (pending.length = 0));

  it.each(runs)('drops a %s answer once another book is shown', async (_name, run, answer) => {
    const { h, reopened } = history({ book: A });
    const done = run(h);
    await settle();
    h.showBook(B);
    pending.shift()!.answer(answer);
    await done;
    expect(h.book).toBe(B);
    expect([h.status, h.message, h.sourceSummary, h.error, reopened]).toEqual([null, '', '', '', []]);
    expect([h.creating, h.generating, h.restoring, h.removing]).toEqual([false, false, false, false]);
  });

  it.each(runs)('drops a %s answer while another document is open, and applies it when the book is shown', async (_name, run, answer) => {
    const shown = { book: A };
    const away = history(shown);
    const done = run(away.h);
    await settle();
    shown.book = '';
    pending.shift()!.answer(answer);
    await done;
    expect(away.h.status).toEqual(status('before'));
    expect(away.reopened).toEqual([]);

    const here = history({ book: A });
    const applied = run(here.h);
    await settle();
    pending.shift()!.answer(answer);
    // A written message reloads the status after it.
    for (await settle(); pending.length; await settle()) pending.shift()!.answer(status('reloaded'));
    await applied;
    expect(here.h.status).not.toEqual(status('before'));
  });
});

describe('the snapshot message', () => {
  beforeEach(() => void (pending.length = 0));

  it('stops waiting on Cancel; the late answer writes nothing, and the next request runs', async () => {
    const { h } = history({ book: A });
    h.setMessage('Mine');
    const first = h.generateMessage();
    await settle();
    h.cancelMessage();
    expect([h.generating, h.messageError]).toEqual([false, MESSAGE_CANCELED]);
    const second = h.generateMessage();
    await settle();
    expect(h.generating).toBe(true);
    pending.shift()!.answer({ message: 'Late and long', summary: 'Late' });
    await first;
    expect([h.message, h.sourceSummary, h.generating]).toEqual(['Mine', '', true]);
    pending.shift()!.answer({ message: 'Current', summary: 'Sum' });
    for (await settle(); pending.length; await settle()) pending.shift()!.answer(status('reloaded'));
    await second;
    expect([h.message, h.generating, h.messageError]).toEqual(['Current', false, '']);
  });
});
