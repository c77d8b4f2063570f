// The Manuscript Intelligence page against the real back end and the loopback managed AI service:
// discovery with a codex alias match and its cache file, cancel then a run whose first answer
// comes late, a cached result of a book with curly quotes shown as current, Add and Update Codex
// on disk, and the item form's description drafted from the manuscript.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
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
let lantern = '';
let heron = '';
const CHAPTER = 'manuscript/act-1/chapter-1.md';

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const list = () => centre().getByRole('region', { name: 'Discovered Characters' });
const inspector = () => centre().getByRole('region', { name: 'Character evidence inspector' });
const message = () => centre().locator('p.status');
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const rowNames = () => list().locator('.row .name').allTextContents();
const section = (name: string) => sidebar().locator('.section-main').filter({ has: page.locator('.section-name', { hasText: new RegExp(`^${name}$`) }) });
const row = (name: string) => list().getByRole('button', { name, exact: true });

function discovery(candidates: unknown[], summary = 'Two people stand out.') {
  const text = JSON.stringify({ summary, contextSummary: 'Read 1 chapter of manuscript pages.', candidates });
  return { body: { id: 'gw_d', response: { id: 'resp_disc', output: [{ type: 'message', content: [{ type: 'output_text', text }] }] }, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } } };
}
const MARA = {
  name: 'captain  mara!',
  kind: 'primary',
  confidence: 0.92,
  firstSeen: 'Chapter 1',
  chapters: ['Chapter 1'],
  description: 'Captain of the Gull.',
  coverage: ['well-grounded'],
  evidence: [{ chapter: 'Chapter 1', quote: 'Mara’s hand on the wheel.' }]
};
const IVO = {
  name: 'Ivo',
  kind: 'secondary',
  confidence: 0.61,
  firstSeen: 'Chapter 1',
  chapters: ['Chapter 1'],
  description: 'A ferryman who talks too much.',
  coverage: [],
  evidence: [{ chapter: 'Chapter 1', quote: 'Ivo hummed at the oars.' }],
  warnings: ['His age is never given.']
};

async function openPage() {
  await section('Manuscript').click();
  await centre().getByRole('heading', { name: 'Manuscript Intelligence', level: 1 }).waitFor();
}

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'The Gull', { authorName: 'M. Shore' })).projectPath;
  const prose = 'Mara’s hand on the wheel. “Hold,” she said. Ivo hummed at the oars and lit the brass lantern.';
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: CHAPTER, markdown: `${file(CHAPTER).trimEnd()}\n\n${prose}\n` } });
  await host.ipc('create_codex_entry', { request: { projectPath: book, entryType: 'characters', name: 'Mara', aliases: ['Captain Mara'], shortDescription: 'Captain of the Gull' } });
  await host.ipc('create_codex_entry', { request: { projectPath: book, entryType: 'characters', name: 'Old Pell', shortDescription: 'The harbour master' } });
  lantern = (await host.ipc<{ entry: { relativePath: string } }>('create_codex_entry', { request: { projectPath: book, entryType: 'items', name: 'Brass Lantern' } })).entry.relativePath;
  heron = (await createBook(host, 'The Heron', { authorName: 'M. Shore' })).projectPath;
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await sidebar().getByRole('button', { name: 'The Gull', exact: true }).click();
  await sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${CHAPTER}"]`).waitFor({ timeout: 20_000 });
  // The book's own file opens with it; the page is opened once that has settled.
  await centre().getByRole('tablist', { name: 'Book panel' }).waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('discovery', () => {
  it('lists the codex before any analysis, then merges the candidates with it by alias', async () => {
    await openPage();
    await expect.poll(rowNames).toEqual(['Mara', 'Old Pell']);
    expect(await row('Mara').innerText()).toMatch(/In Codex[\s\S]*100%[\s\S]*Codex/);
    await shot(page, 'intelligence-01-codex-only');

    const mark = gateway.requests.length;
    gateway.script('POST /v1/ai/responses/raw', discovery([MARA, IVO]));
    await list().getByRole('button', { name: 'Analyze characters' }).click();
    await expect.poll(rowNames).toEqual(['Ivo', 'captain  mara!', 'Old Pell']);
    expect(await row('captain  mara!').innerText()).toContain('In Codex');
    expect(await row('Ivo').innerText()).toMatch(/New[\s\S]*61%[\s\S]*Chapter 1[\s\S]*1 chapter/);
    await expect.poll(() => message().textContent()).toMatch(/^Saved local provenance \S+/);
    const sent = gateway.requests.slice(mark).find((r) => r.route === 'POST /v1/ai/responses/raw')!;
    expect(JSON.stringify(sent.body)).toContain('Captain Mara');
    const cache = JSON.parse(file('.folionest/manuscript-intelligence/characters.json'));
    expect(cache.candidates.map((c: { name: string }) => c.name)).toEqual(['captain  mara!', 'Ivo']);
    expect(await list().getByRole('button', { name: 'Refresh characters' }).count()).toBe(1);

    await row('Ivo').click();
    await inspector().getByText('His age is never given.').waitFor();
    expect(await inspector().textContent()).toMatch(/Selected Candidate[\s\S]*Ivo[\s\S]* - 61% confidence - New[\s\S]*Needs review[\s\S]*Ivo hummed at the oars\./);
    await shot(page, 'intelligence-02-candidates');
  });

  it('drops a cancelled run’s late answer and applies the next run’s', async () => {
    gateway.script(
      'POST /v1/ai/responses/raw',
      { ...discovery([{ ...IVO, name: 'Late Stranger' }], 'Stale.'), delayMs: 1500 },
      { ...discovery([IVO], 'Only Ivo this time.'), delayMs: 3000 }
    );
    await list().getByRole('button', { name: 'Refresh characters' }).click();
    await list().getByText('Continuing manuscript thread for characters...').waitFor();
    await shot(page, 'intelligence-03-running');
    await list().getByRole('button', { name: 'Cancel' }).click();
    await message().getByText('Characters analysis canceled.').waitFor();
    await list().getByRole('button', { name: 'Refresh characters' }).click();
    await list().getByText('Only Ivo this time.').waitFor({ timeout: 20_000 });
    expect(await rowNames()).toEqual(['Ivo', 'Mara', 'Old Pell']);
  });

  it('shows the cached analysis of a book with curly quotes as current on the next visit', async () => {
    await section('Codex').click();
    await centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor();
    await openPage();
    await expect.poll(() => message().textContent()).toMatch(/^Loaded saved character analysis from .+\.$/);
    expect(await message().textContent()).not.toContain('changed');
    // Its response id continues the thread: the next run is told it.
    const mark = gateway.requests.length;
    gateway.script('POST /v1/ai/responses/raw', discovery([IVO], 'Only Ivo this time.'));
    await list().getByRole('button', { name: 'Refresh characters' }).click();
    await expect.poll(() => gateway.requests.slice(mark).some((r) => r.route === 'POST /v1/ai/responses/raw')).toBe(true);
    const sent = gateway.requests.slice(mark).find((r) => r.route === 'POST /v1/ai/responses/raw')!;
    expect(JSON.stringify(sent.body)).toContain('already supplied earlier in this Manuscript Intelligence response thread');
    await expect.poll(() => message().textContent()).toMatch(/^Saved local provenance/);
  });
});

describe('into the codex', () => {
  it('adds a new character, then updates it without repeating the note', async () => {
    await row('Ivo').getByRole('button', { name: 'Add to Codex' }).click();
    await message().getByText('Added Ivo in the Codex.').waitFor();
    const path = 'codex/characters/ivo.md';
    await expect.poll(() => existsSync(join(book, path))).toBe(true);
    const added = file(path);
    expect(added).toContain('Manuscript Intelligence Update');
    expect(added).toContain('- Chapter 1: Ivo hummed at the oars.');
    expect(added).toMatch(/manuscript-discovery/);
    await expect.poll(() => row('Ivo').getByRole('button').textContent()).toBe('Update Codex');
    await shot(page, 'intelligence-04-added');

    await row('Ivo').getByRole('button', { name: 'Update Codex' }).click();
    await message().getByText('Updated Ivo in the Codex.').waitFor();
    expect(file(path).match(/Manuscript Intelligence Update/g)).toHaveLength(1);
    await expect.poll(() => message().count(), { timeout: 10_000 }).toBe(0);
  });
});

describe('the item description', () => {
  it('drafts the short description from the manuscript into the form', async () => {
    await section('Codex').click();
    await section('Items').click();
    await centre().getByRole('button', { name: /Brass Lantern/ }).first().click();
    const button = centre().getByRole('button', { name: 'Draft description from manuscript' });
    await button.waitFor();
    gateway.script('POST /v1/ai/responses/raw', {
      body: { id: 'gw_i', response: { id: 'resp_i', output: [{ type: 'message', content: [{ type: 'output_text', text: 'A brass lantern Ivo lights at the oars.' }] }] }, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } }
    });
    const asked = page.waitForRequest((r) => r.url().includes('/ipc/generate_codex_item_description'));
    await button.click();
    // The writer's reasoning effort and verbosity go with it (the defaults here).
    expect(JSON.parse((await asked).postData()!).request).toMatchObject({ itemName: 'Brass Lantern', itemPath: lantern, reasoningEffort: 'medium', verbosity: 'medium' });
    await expect.poll(() => centre().getByPlaceholder('Story-critical summary').inputValue()).toBe('A brass lantern Ivo lights at the oars.');
    await sidebar().getByRole('status').getByText(/^Drafted item description from .+\.$/).waitFor();
    // Not saved until the form is.
    expect(file(lantern)).not.toContain('Ivo lights');
    await shot(page, 'intelligence-05-item-description');
  });
});

describe('the manuscript chat', () => {
  const chatReply = (text: string) => ({
    body: { id: 'gw_c', response: { id: 'resp_chat', output: [{ type: 'message', content: [{ type: 'output_text', text }] }] }, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } }
  });
  const chat = () => centre().getByRole('region', { name: 'Manuscript chat' });
  const ask = () => centre().getByRole('textbox', { name: 'Ask the manuscript' });

  it('answers on the discovery thread, keeps the conversation for the next visit, and starts anew', async () => {
    await openPage();
    await centre().getByRole('tab', { name: 'Chat' }).click();
    await chat().getByText('Ask about characters, continuity, open questions, or what the manuscript currently establishes.').waitFor();
    const mark = gateway.requests.length;
    gateway.script('POST /v1/ai/responses/raw', { ...chatReply('Mara captains the Gull; Ivo rows.'), delayMs: 800 });
    await ask().fill('Who is on the boat?');
    const asked = page.waitForRequest((r) => r.url().includes('/ipc/generate_ai_chat_response'));
    await ask().press('Enter');
    expect(JSON.parse((await asked).postData()!).request).toMatchObject({ maxOutputTokens: 1800, reasoningEffort: 'medium', verbosity: 'medium', sourceDocumentId: 'manuscript/prose' });
    await chat().getByText('Continuing the thread...').waitFor();
    await chat().getByText('Mara captains the Gull; Ivo rows.').waitFor({ timeout: 15_000 });
    await expect.poll(() => message().textContent()).toMatch(/^Saved local provenance \S+/);
    const sent = JSON.stringify(gateway.requests.slice(mark).find((r) => r.route === 'POST /v1/ai/responses/raw')!.body);
    expect(sent).toContain('Who is on the boat?');
    // The discovery thread already holds the evidence: it is not sent again.
    expect(sent).not.toContain('Manuscript-page evidence:');
    expect(await chat().locator('.who').allTextContents()).toEqual(['You', 'Manuscript']);
    await shot(page, 'intelligence-06-chat');

    await section('Codex').click();
    await centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor();
    await openPage();
    await centre().getByRole('tab', { name: 'Chat' }).click();
    await chat().getByText('Mara captains the Gull; Ivo rows.').waitFor();

    await chat().getByRole('button', { name: 'New chat' }).click();
    await chat().getByText('Ask about characters, continuity, open questions, or what the manuscript currently establishes.').waitFor();
    expect(await chat().getByRole('button', { name: 'New chat' }).isDisabled()).toBe(true);
    const session = await host.ipc<{ messages: unknown[] }>('load_ai_chat_session', {
      request: { projectPath: book, personaId: 'developmental-editor', provider: 'openai', model: 'gpt-5.5', personaConfigHash: 'manuscript-intelligence-v1', sourceDocumentId: 'manuscript/prose' }
    });
    expect(session.messages).toEqual([]);
  });

  it('a reply that trickles in can be canceled: the question comes back and nothing is kept', async () => {
    gateway.script('POST /v1/ai/responses/raw', { ...chatReply('A very slow answer.'), dripMs: 1000 });
    await ask().fill('What does Ivo want?');
    await ask().press('Enter');
    await chat().getByText('Thinking through the manuscript...').waitFor();
    await shot(page, 'intelligence-07-chat-waiting');
    await chat().getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => ask().inputValue()).toBe('What does Ivo want?');
    await expect.poll(() => message().textContent()).toBe('Request canceled. Your question is back in the box.');
    expect(await chat().locator('.who').count()).toBe(0);
    expect(await centre().getByRole('button', { name: 'Send' }).isEnabled()).toBe(true);
  });
});

describe('an opening still on its way', () => {
  /** Holds the first call of `name` whose arguments pass `which` until `release`. */
  async function holdCall(name: string, which: (args: Record<string, unknown>) => boolean) {
    let arrived = false;
    let release: () => void = () => {};
    const held = new Promise<void>((ok) => (release = ok));
    const hold = async (route: Route) => {
      if (arrived || !which(JSON.parse(route.request().postData() ?? '{}'))) return route.continue();
      arrived = true;
      await held;
      await route.continue();
    };
    await page.route(`**/ipc/${name}`, hold);
    return {
      arrived: () => arrived,
      async release() {
        const answered = page.waitForResponse((r) => r.url().includes(`/ipc/${name}`));
        release();
        await answered;
        await page.unroute(`**/ipc/${name}`, hold);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      }
    };
  }
  const pageShown = (projectPath: string) => page.waitForRequest((r) => r.url().includes('/ipc/get_manuscript_intelligence_context') && r.postData()!.includes(projectPath));
  const stillThePage = async () => {
    expect(await centre().getByRole('heading', { name: 'Manuscript Intelligence', level: 1 }).count()).toBe(1);
    expect(await centre().getByRole('tablist', { name: 'Book panel' }).count()).toBe(0);
    expect(await page.getByRole('textbox', { name: 'Document text' }).count()).toBe(0);
  };

  it('leaves the page up when a book opened before it finishes opening', async () => {
    const inspect = await holdCall('inspect_project', (a) => a.projectPath === heron);
    await sidebar().getByRole('button', { name: 'The Heron', exact: true }).click();
    await expect.poll(inspect.arrived).toBe(true);
    const shown = pageShown(heron);
    await section('Manuscript').click();
    await shown;
    await inspect.release();
    await stillThePage();
  });

  it('leaves the page up when a chapter opened before it is read', async () => {
    const chapterRow = sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${CHAPTER}"] .row-open`);
    if (!(await chapterRow.isVisible())) await section('Manuscript').click();
    await chapterRow.waitFor();
    const read = await holdCall('read_tree_entry', (a) => a.relativePath === CHAPTER);
    await chapterRow.click();
    await expect.poll(read.arrived).toBe(true);
    const shown = pageShown(heron);
    await section('Manuscript').click();
    await shown;
    await read.release();
    await stillThePage();
  });
});
