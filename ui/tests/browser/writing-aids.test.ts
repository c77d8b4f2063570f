// The Word Assistant and act summaries against the real back end and the loopback managed AI
// service: local results when the service fails, AI results and what was sent, Apply on disk,
// a selection changed under the pop-over, format commands, and an act summary that lands where
// the caret was while the writer types on, or nowhere after a switch.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, shot, type BrowserSession, type Devhost, signInThroughGate } from './harness';
import { startManagedAIHost } from './managedHost';
import type { SignInFake } from '../support/signin-fake';
import type { GatewayFake } from '../support/gateway-fake';

const EMAIL = 'ada@example.com';
const PASSWORD = 'analytical engine';
let signIn: SignInFake;
let gateway: GatewayFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const CHAPTER = 'manuscript/act-1/chapter-1.md';
const ACT = 'manuscript/act-1.md';

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const pop = () => page.getByRole('dialog', { name: 'Word Assistant' });
const text = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');

async function append(rel: string, prose: string) {
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: rel, markdown: `${file(rel).trimEnd()}\n\n${prose}\n` } });
}

async function open(rel: string, needle: string | RegExp) {
  await sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${rel}"] .row-open`).click();
  await text().getByText(needle).first().waitFor();
}

/** Selects the first `needle` in the editor (or places the caret after it) and returns its middle. */
async function select(needle: string, caretAfter = false) {
  const box = await page.evaluate(
    ([t, after]) => {
      const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
      root.focus();
      // The needle may run across marks: found in the text of one block, node after node.
      for (const block of root.querySelectorAll('p, h1, h2, h3, li')) {
        const nodes: Text[] = [];
        const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
        const whole = nodes.map((n) => n.data).join('');
        const i = whole.indexOf(t);
        if (i < 0) continue;
        const point = (offset: number): [Text, number] => {
          let left = offset;
          for (const n of nodes) {
            if (left <= n.data.length) return [n, left];
            left -= n.data.length;
          }
          return [nodes[nodes.length - 1], nodes[nodes.length - 1].data.length];
        };
        const range = document.createRange();
        range.setStart(...point(i));
        range.setEnd(...point(i + t.length));
        const b = range.getBoundingClientRect();
        if (after) range.collapse(false);
        const s = window.getSelection()!;
        s.removeAllRanges();
        s.addRange(range);
        return { x: b.left + Math.min(b.width / 2, 20), y: b.top + b.height / 2 };
      }
      throw new Error(`not in the editor: ${t}`);
    },
    [needle, caretAfter] as const
  );
  await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe(caretAfter ? '' : needle);
  return box;
}

async function assistantOn(needle: string) {
  await select(needle);
  // Measured once the selection has settled: the editor may scroll it into view meanwhile.
  const at = await page.evaluate(() => {
    const r = window.getSelection()!.getRangeAt(0).getClientRects()[0];
    return { x: r.left + Math.min(r.width / 2, 20), y: r.top + r.height / 2 };
  });
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await pop().getByText(`"${needle}"`).first().waitFor();
}

const aiReply = (value: unknown) => ({ body: { id: 'resp_w', output: { markdown: typeof value === 'string' ? value : JSON.stringify(value) }, usage: { inputTokens: 1200, outputTokens: 345 } } });

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'The Salt Road', { authorName: 'M. Shore' })).projectPath;
  await append(CHAPTER, 'Adrian walked, slowly, to the very strange harbor.\n\nThe lamps were out.');
  await append(ACT, 'The storm gathers over the coast.');
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).click();
  await sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${CHAPTER}"]`).waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('the Word Assistant', () => {
  it('falls back to the local synonyms when Managed AI fails', async () => {
    await open(CHAPTER, /Adrian walked/);
    gateway.script('POST /v1/ai/responses', { status: 503, body: { error: { message: 'The service is resting.' } } });
    await assistantOn('walked,');
    await shot(page, 'writing-aids-01-menu');
    await pop().getByRole('button', { name: 'Synonyms' }).click();
    const result = pop().getByRole('region', { name: 'Word Assistant result' });
    await result.getByText('Synonyms for "walked,"').waitFor();
    expect(await result.locator('.label').allTextContents()).toEqual(['strode', 'trudged', 'wandered', 'drifted', 'paced']);
    expect(await pop().getByRole('status').textContent()).toMatch(/^Managed AI was unavailable\. Showing local results\. .+/);
    await shot(page, 'writing-aids-02-local-synonyms');
    await page.keyboard.press('Escape');
    await pop().waitFor({ state: 'detached' });
  });

  it('defines through Managed AI with the selection and its context', async () => {
    const mark = gateway.requests.length;
    gateway.script('POST /v1/ai/responses', aiReply({ entries: [{ label: 'strange', value: 'Unsettling here.', partOfSpeech: 'adjective' }, { value: 'second' }] }));
    await assistantOn('strange');
    await pop().getByRole('button', { name: 'Define' }).click();
    const result = pop().getByRole('region', { name: 'Word Assistant result' });
    await result.getByText('Unsettling here.').waitFor();
    expect(await result.locator('.entry').count()).toBe(1);
    const sent = gateway.requests.slice(mark).find((r) => r.route === 'POST /v1/ai/responses')!;
    expect(sent.body).toEqual({
      feature: 'word_define',
      projectId: book,
      documentId: CHAPTER,
      input: {
        action: 'define',
        selectedText: 'strange',
        documentTitle: expect.any(String),
        documentPath: CHAPTER,
        sentenceText: 'Adrian walked, slowly, to the very strange harbor.',
        paragraphText: 'Adrian walked, slowly, to the very strange harbor.',
        surroundingText: expect.stringContaining('Adrian walked, slowly, to the very strange harbor. The lamps were out.')
      }
    });
    await page.keyboard.press('Escape');
  });

  it('applies a synonym to the file, and refuses once the selection changed', async () => {
    gateway.script(
      'POST /v1/ai/responses',
      aiReply('```json\n' + JSON.stringify({ title: 'Ways to move', entries: [{ label: 'strode', replacementText: 'strode', tags: ['strong'] }] }) + '\n```'),
      aiReply({ entries: [{ label: 'drifted', replacementText: 'drifted' }] })
    );
    await assistantOn('walked');
    await pop().getByRole('button', { name: 'Synonyms' }).click();
    await pop().getByText('Ways to move').waitFor();
    await shot(page, 'writing-aids-03-ai-synonyms');
    await pop().getByRole('button', { name: 'Apply' }).click();
    await pop().waitFor({ state: 'detached' });
    await expect.poll(() => file(CHAPTER), { timeout: 10_000 }).toContain('Adrian strode, slowly, to the very strange harbor.');

    await assistantOn('strode');
    await pop().getByRole('button', { name: 'Synonyms' }).click();
    await pop().getByText('drifted').first().waitFor();
    // The writer moves on in the text while the pop-over is open.
    await page.evaluate(() => (document.querySelector('[aria-label="Document text"]') as HTMLElement).focus());
    await page.keyboard.press('Shift+ArrowRight');
    await pop().getByRole('button', { name: 'Apply' }).click();
    await pop().getByText('Selection changed. Please re-run the word assistant.').waitFor();
    await page.keyboard.press('Escape');
    await pop().waitFor({ state: 'detached' });
    expect(file(CHAPTER)).toContain('Adrian strode, slowly');
  });

  it('a stalled answer can be canceled, back to the menu', async () => {
    gateway.script('POST /v1/ai/responses', { ...aiReply({ entries: [] }), stall: true });
    await assistantOn('harbor');
    await pop().getByRole('button', { name: 'Define' }).click();
    await pop().getByRole('button', { name: 'Cancel' }).click();
    await pop().getByText('Canceled. Choose an action to try again.').waitFor();
    expect(await pop().getByRole('button', { name: 'Define' }).isDisabled()).toBe(false);
    await page.keyboard.press('Escape');
    await pop().waitFor({ state: 'detached' });
  });

  it('runs a format command on the selection, and clears it again', async () => {
    await assistantOn('The lamps');
    await pop().getByRole('button', { name: 'Bold', exact: true }).click();
    await pop().waitFor({ state: 'detached' });
    await expect.poll(() => file(CHAPTER), { timeout: 10_000 }).toContain('**The lamps** were out.');
    await assistantOn('The lamps were out.');
    await pop().getByRole('button', { name: 'Heading 2', exact: true }).click();
    await expect.poll(() => file(CHAPTER), { timeout: 10_000 }).toContain('## **The lamps** were out.');
    await assistantOn('The lamps were out.');
    await pop().getByRole('button', { name: 'Clear Formatting', exact: true }).click();
    await expect.poll(() => file(CHAPTER), { timeout: 10_000 }).toMatch(/\n\nThe lamps were out\.\n$/);
  });

  it('offers the insert entries at the selection’s end when the selection holds no word', async () => {
    // From the end of one paragraph to the start of the next: a selection of a line break only.
    const at = await page.evaluate(() => {
      const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
      root.focus();
      const blocks = [...root.querySelectorAll('p')];
      const first = blocks.find((p) => p.textContent!.endsWith('harbor.'))!;
      const next = first.nextElementSibling!;
      const end = document.createTreeWalker(first, NodeFilter.SHOW_TEXT);
      let last: Text | null = null;
      for (let n = end.nextNode(); n; n = end.nextNode()) last = n as Text;
      const start = document.createTreeWalker(next, NodeFilter.SHOW_TEXT).nextNode() as Text;
      const range = document.createRange();
      range.setStart(last!, last!.data.length);
      range.setEnd(start, 0);
      const s = window.getSelection()!;
      s.removeAllRanges();
      s.addRange(range);
      const r = document.createRange();
      r.setStart(last!, last!.data.length - 1);
      r.setEnd(last!, last!.data.length);
      const b = r.getBoundingClientRect();
      return { x: b.right - 1, y: b.top + b.height / 2 };
    });
    await expect.poll(() => page.evaluate(() => window.getSelection()!.isCollapsed)).toBe(false);
    await page.mouse.click(at.x, at.y, { button: 'right' });
    await pop().getByText('Insert at this point').waitFor();
    expect(await pop().getByRole('button', { name: 'Define' }).count()).toBe(0);
    expect(await pop().getByRole('menu', { name: 'Insert' }).getByRole('menuitem').allTextContents()).toEqual([' Scene marker', ' Add image']);
    await shot(page, 'writing-aids-06-insert-entries');
    await pop().getByRole('menuitem', { name: 'Scene marker' }).click();
    await pop().waitFor({ state: 'detached' });
    await expect.poll(() => file(CHAPTER), { timeout: 10_000 }).toMatch(/harbor\.\n\n## Scene: Untitled scene\n\nThe lamps were out\./);
  });
});

describe('act summaries', () => {
  const summary = '## Act Summary\n\nThe coast holds its breath.';

  it('inserts the summary where the caret was while the writer types before it', async () => {
    await open(ACT, /The storm gathers/);
    const button = page.getByRole('toolbar', { name: 'Document toolbar' }).getByRole('button', { name: 'Draft act summary' });
    gateway.script('POST /v1/ai/responses', { ...aiReply(summary), delayMs: 1500 });
    const mark = gateway.requests.length;
    await select('gathers', true);
    await button.click();
    await expect.poll(() => button.isDisabled()).toBe(true);
    await shot(page, 'writing-aids-04-act-summary-running');
    await select('The storm', true);
    await page.keyboard.type(' front');
    await status().getByText('Drafted act summary from 1 chapter through Managed AI (1,545 tokens).').waitFor({ timeout: 15_000 });
    await expect.poll(() => file(ACT), { timeout: 10_000 }).toContain('The storm front gathers\n\n## Act Summary\n\nThe coast holds its breath.\n\nover the coast.');
    const sent = gateway.requests.slice(mark).find((r) => r.route === 'POST /v1/ai/responses')!;
    expect(sent.body).toMatchObject({ feature: 'act_summary', projectId: book, documentId: ACT, input: { chapterCount: 1 } });
    expect(sent.body.input.chapterContext).toContain('Adrian strode');
    await shot(page, 'writing-aids-05-act-summary-inserted');
  });

  it.each([
    ['an answer without text', { body: {} }, 'Folionest Managed AI sent an empty answer. Nothing was changed. Try again.'],
    ['a captive portal’s page', { text: '<html><body>Sign in to the harbor Wi-Fi</body></html>' }, 'Folionest Managed AI sent an answer that could not be read. Check your connection and try again.'],
    ['a 20 MB answer', aiReply('storm '.repeat(3_500_000)), 'Folionest Managed AI sent an answer larger than 8 MB, so Folionest did not read it. Nothing was changed.'],
    ['an answer far longer than a summary', aiReply('## Act Summary\n\n' + 'tide '.repeat(40_000)), 'The act summary that came back runs to 40,003 words, far more than a summary (at most 5,000), so nothing was inserted.']
  ])('inserts nothing for %s and says why', async (_name, reply, sentence) => {
    await open(ACT, /The storm front gathers/);
    const before = file(ACT);
    gateway.script('POST /v1/ai/responses', reply);
    await page.getByRole('toolbar', { name: 'Document toolbar' }).getByRole('button', { name: 'Draft act summary' }).click();
    await status().getByText(sentence).waitFor({ timeout: 15_000 });
    expect(file(ACT)).toBe(before);
  });

  it('a stalled answer can be canceled, and nothing is inserted', async () => {
    const before = file(ACT);
    gateway.script('POST /v1/ai/responses', { ...aiReply(summary), stall: true });
    const toolbar = page.getByRole('toolbar', { name: 'Document toolbar' });
    await toolbar.getByRole('button', { name: 'Draft act summary' }).click();
    await toolbar.getByRole('button', { name: 'Cancel' }).click();
    await status().getByText('Act summary canceled. Nothing was inserted.').waitFor();
    expect(await toolbar.getByRole('button', { name: 'Draft act summary' }).isDisabled()).toBe(false);
    expect(file(ACT)).toBe(before);
  });

  it('inserts nothing once another document is open', async () => {
    const before = file(ACT);
    gateway.script('POST /v1/ai/responses', { ...aiReply(summary), delayMs: 1500 });
    await page.getByRole('toolbar', { name: 'Document toolbar' }).getByRole('button', { name: 'Draft act summary' }).click();
    await open(CHAPTER, /Adrian strode/);
    await status().getByText('The selected document changed before the act summary was ready. Nothing was inserted.').waitFor({ timeout: 15_000 });
    expect(file(ACT)).toBe(before);
  });
});
