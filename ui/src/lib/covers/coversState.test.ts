import { describe, expect, it, vi } from 'vitest';

// Commands answer at once: deletions succeed, and a failing one is named by the test; a cover
// generation waits until the test answers it.
const calls: { name: string; args: any }[] = [];
let failing = '';
const generations: ((answer: unknown) => void)[] = [];
vi.mock('../common/bridge', () => ({
  invokeCommand: async (name: string, args: any) => {
    calls.push({ name, args });
    if (name === 'generate_book_cover_image') return new Promise((answer) => generations.push(answer));
    if (args?.request?.assetRef === failing) throw 'The file is in use.';
    return null;
  },
  fileSourceUrl: (p: string) => `file://${p}`,
  openPathDialog: async () => null,
  revealInFileManager: async () => {}
}));

const { BookCovers, COVER_JOB_CANCELED } = await import('./covers.svelte');
const { readBookSummary } = await import('../book/summary');
const { readCovers, writeCovers } = await import('./section');
const { defaultCover } = await import('./cover');

function tab(text: string | null, withForm = false) {
  const state = { text, saves: 0 };
  const form = withForm ? readBookSummary({ markdown: '---\ntitle: Tide\n---\n', title: 'Tide' }) : null;
  const covers = new BookCovers({
    form: () => form,
    projectPath: () => '/books/tide',
    setCoversText: (t) => void (state.text = t),
    save: async () => ++state.saves > 0,
    knownUrl: () => '',
    model: () => 'm',
    commandFields: async () => ({ aiGatewayUrl: 'http://g', aiAccessToken: 't' }),
    now: () => '2026-01-01T00:00:00.000Z'
  });
  covers.load('/books/tide', text);
  return { covers, state };
}

describe('the covers tab state', () => {
  it('leaves a book file without the section alone until a cover changes', async () => {
    const { covers, state } = tab(null);
    covers.setField('spineWidthIn', '0.5');
    expect(state.text).toContain('**spine_width_in:** 0.5');
    covers.setField('spineWidthIn', '0.72');
    expect(state.text).toBeNull();
    await covers.newCover();
    expect(readCovers(state.text).map((c) => c.title)).toEqual(['Cover 1', 'Cover 2']);
    expect([covers.index, state.saves]).toEqual([1, 1]);
  });

  it('keeps its covers when its own save comes back, and reads a reverted text anew', () => {
    const { covers, state } = tab(writeCovers([{ ...defaultCover(1), title: 'Paperback' }]));
    covers.setField('title', 'Hardback');
    covers.load('/books/tide', state.text);
    expect(covers.cover.title).toBe('Hardback');
    covers.load('/books/tide', writeCovers([{ ...defaultCover(1), title: 'Paperback' }]));
    expect(covers.cover.title).toBe('Paperback');
  });

  it('deletes a cover with its own pictures; a failed deletion keeps the cover', async () => {
    const a = { ...defaultCover(1), title: 'A', front: 'assets/images/a.png', back: 'assets/images/shared.png' };
    const b = { ...defaultCover(2), title: 'B', front: 'assets/images/shared.png', spine: 'manuscript/ch1.md' };
    const { covers, state } = tab(writeCovers([a, b]));
    failing = 'assets/images/a.png';
    covers.askDelete();
    await covers.confirmDelete();
    expect(covers.error).toBe('The file is in use.');
    expect(covers.covers).toHaveLength(2);
    failing = '';
    calls.length = 0;
    await covers.confirmDelete();
    expect(calls.map((c) => c.args.request.assetRef)).toEqual(['assets/images/a.png']);
    expect(covers.message).toBe('Deleted A and 1 asset.');
    expect(readCovers(state.text).map((c) => c.title)).toEqual(['B']);
    covers.askDelete();
    await covers.confirmDelete();
    // The shared picture goes with the last cover that names it; the chapter link only leaves.
    expect(covers.message).toBe('Deleted B and 1 asset.');
    expect(calls.at(-1)!.args.request.assetRef).toBe('assets/images/shared.png');
    expect(covers.covers).toEqual([defaultCover(1)]);
    covers.askDelete();
    await covers.confirmDelete();
    expect(covers.message).toBe('Deleted Cover 1.');
  });
});

describe('waiting for a cover', () => {
  it('Cancel stops waiting: the late picture is not put on the cover and nothing is saved', async () => {
    const { covers, state } = tab(null, true);
    const before = JSON.stringify(covers.cover);
    const run = covers.generateCover();
    await vi.waitFor(() => expect(generations).toHaveLength(1));
    expect(covers.busy('flat')).toBe(true);
    covers.cancel('flat');
    expect([covers.busy('flat'), covers.message]).toEqual([false, COVER_JOB_CANCELED]);
    generations.shift()!({ relativePath: 'assets/images/generated/late.png', resolvedPath: '/books/tide/late.png', size: '3392x2432' });
    await run;
    expect([JSON.stringify(covers.cover), covers.message, state.saves]).toEqual([before, COVER_JOB_CANCELED, 0]);
  });
});

describe('cancelling a cover generation', () => {
  it('names the generation to the back end, so that the late picture is never written', async () => {
    const { covers } = tab(null, true);
    calls.length = 0;
    const run = covers.generateCover();
    await vi.waitFor(() => expect(generations).toHaveLength(1));
    const sent = calls.find((c) => c.name === 'generate_book_cover_image')!.args.request.operationId;
    expect(sent).toMatch(/^cover-flat-/);
    covers.cancel('flat');
    expect(calls.filter((c) => c.name === 'cancel_openai_image').map((c) => c.args.request.operationId)).toEqual([sent]);
    generations.shift()!({ relativePath: 'x.png', resolvedPath: '/x.png' });
    await run;
  });
});
