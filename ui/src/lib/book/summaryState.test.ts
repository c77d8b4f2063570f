import { describe, expect, it, vi } from 'vitest';
import type { MarkdownDocument } from '../common/records';

// The save waits until the test lets it answer with the text it was sent.
let answer: (() => void) | null = null;
vi.mock('../common/bridge', () => ({
  invokeCommand: (name: string, args: any) =>
    new Promise((done) => {
      const { projectPath, relativePath, markdown } = args.request;
      answer = () => done({ document: { projectPath, relativePath, markdown, title: 'Tide' } });
    })
}));

const { BookSummary } = await import('./summary.svelte');
const { BookCovers } = await import('../covers/covers.svelte');
const { writeCovers } = await import('../covers/section');
const { defaultCover } = await import('../covers/cover');
type Frame = ConstructorParameters<typeof BookSummary>[0];

const BOOK = `---\ntype: book\ntitle: "Tide"\nbook_type: fiction\n---\n\n# Tide\n\n## Book Covers\n\n${writeCovers([{ ...defaultCover(1), title: 'Paperback' }])}\n`;

/** A Summary over the open book file `open()`, shown again after each save as the book panel does; not loaded yet. */
function summaryOver(start: MarkdownDocument, formLoaded?: (path: string, form: any) => void) {
  let open = start;
  const summary: InstanceType<typeof BookSummary> = new BookSummary({ setStatus: () => {} } as unknown as Frame, {
    openDocument: () => open,
    showDocument: (doc) => {
      open = doc;
      summary.load(doc);
    },
    showSummaryTab: () => {},
    reloadLibrary: async () => {},
    formLoaded
  });
  return { summary, open: () => open };
}

describe('the Summary save', () => {
  it('keeps cover edits typed while the save was on its way, in the form and in the covers tab', async () => {
    let covers!: InstanceType<typeof BookCovers>;
    const { summary, open } = summaryOver({ projectPath: '/books/tide', relativePath: 'book.md', title: 'Tide', markdown: BOOK }, (path, form) =>
      covers.load(path, form.coversText)
    );
    covers = new BookCovers({
      form: () => summary.form,
      projectPath: () => summary.projectPath,
      setCoversText: (text) => summary.setField('coversText', text),
      save: () => summary.save(),
      knownUrl: () => '',
      model: () => 'm',
      commandFields: async () => ({ aiGatewayUrl: 'http://g', aiAccessToken: 't' }),
      now: () => '2026-01-01T00:00:00.000Z'
    });
    summary.load(open());

    covers.setField('title', 'Hardback');
    const saved = summary.save();
    covers.setField('title', 'Hardback, second edition');
    answer!();
    expect(await saved).toBe(true);

    expect(open().markdown).toContain('Hardback');
    expect(covers.cover.title).toBe('Hardback, second edition');
    expect(summary.form?.coversText).toContain('Hardback, second edition');
    expect(summary.dirty).toBe(true);
  });

  it('writes a change whose save was asked for while another save was on its way', async () => {
    const { summary, open } = summaryOver({ projectPath: '/books/tide', relativePath: 'book.md', title: 'Tide', markdown: BOOK });
    summary.load(open());

    summary.setField('subtitleOrSeriesLine', 'A first word');
    const first = summary.save();
    summary.setField('subtitleOrSeriesLine', 'A second word');
    const second = summary.save();
    answer!();
    expect(await first).toBe(true);
    await vi.waitFor(() => expect(summary.saving).toBe(true));
    answer!();
    expect(await second).toBe(true);
    expect(open().markdown).toContain('A second word');
    expect(summary.dirty).toBe(false);
  });
});
