// The Editorial Board and its chat against the real back end and the loopback sign-in service
// and managed AI gateway: the board page tunes a persona on disk, the chat sends it, retries a
// busy Flex try on Fast, shows tool calls and pins, keeps threads, applies proposals and saves notes.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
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
let chapter = '';
let second = '';
const sent: Record<string, any>[] = [];

const CHAPTER = 'The gate stood open at dawn. She said the salt keeps what the sea forgets, and walked on toward the harbor.\n\nMara counted the boats twice.\n';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const chat = () => page.getByRole('complementary', { name: 'AI chat' });
const file = (path: string) => readFileSync(join(book, path), 'utf8');
const text = (id: string, body: string) => ({ id, output: [{ type: 'message', content: [{ type: 'output_text', text: body }] }] });
const call = (id: string, name: string, args: unknown) => ({ id, output: [{ type: 'function_call', call_id: `call_${id}`, name, arguments: JSON.stringify(args) }] });
const managed = (id: string, response: unknown) => ({ body: { id: `gw_${id}`, response, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } } });

async function openChapter(path: string) {
  // The chat closes the library when it opens.
  if (!(await sidebar().isVisible())) await page.locator('button[aria-label="Show left panel"]:visible').first().click();
  await page.locator(`[data-tree-path="${path}"] .row-open`).click();
  await page.getByRole('textbox', { name: 'Document text' }).waitFor();
}
async function send(message: string) {
  await chat().getByRole('textbox', { name: 'Message' }).fill(message);
  await chat().getByRole('button', { name: 'Send', exact: true }).click();
}
const assistantReplies = () => chat().locator('article.msg.assistant:not(.pending)');

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'Salt Harbor', { authorName: 'M. Shore', audienceAgeGroup: 'young-adult', audienceSexGender: 'female' })).projectPath;
  chapter = 'manuscript/act-1/chapter-1.md';
  second = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: chapter }
    })
  ).entry.relativePath;
  const head = file(chapter).split('\n---')[0] + '\n---\n\n';
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: chapter, markdown: `${head}${CHAPTER}` } });
  browser = await openBrowser();
  page = browser.page;
  await page.setViewportSize({ width: 1280, height: 820 });
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_ai_chat_response')) sent.push(JSON.parse(r.postData() ?? '{}').request);
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await sidebar().getByRole('button', { name: 'Salt Harbor', exact: true }).click();
  await page.locator(`[data-tree-path="${chapter}"]`).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('editorial board', () => {
  it('shows the board, tunes a persona for this book on disk, and the chat sends it', async () => {
    const row = sidebar().getByRole('button', { name: 'Editorial Board', exact: true });
    await row.click();
    if ((await row.getAttribute('aria-expanded')) === 'false') await row.click();
    await page.getByRole('heading', { name: /Editorial Board/ }).waitFor();
    await page.getByText('6 members').waitFor();
    await shot(page, 'board-01-overview');

    await page.getByRole('button', { name: /^Developmental Editor/ }).click();
    const role = page.getByLabel('Generated role prompt for Developmental Editor');
    await expect.poll(() => role.inputValue()).toMatch(
      /^You are the Developmental Editor persona that specializes in \[genre not set\] books for a young adult target audience with a female sex\/gender lens\./
    );
    await page.getByText("Set this book's genre in the Book Summary before relying on audience-specific board prompts.").waitFor();
    await expect.poll(() => page.getByRole('status').first().textContent()).toBe('Using built-in defaults');

    await page.getByRole('button', { name: 'Edit Boundaries' }).click();
    await page.getByRole('textbox', { name: 'Boundaries' }).fill('Never comment on chapter titles.');
    await page.getByRole('button', { name: 'Done', exact: true }).click();
    await expect.poll(() => page.getByRole('status').first().textContent()).toBe('Unsaved changes');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => page.getByRole('status').first().textContent()).toBe('Saved');
    expect(file('editorial-board/developmental-editor.md')).toContain('Never comment on chapter titles.');
    await shot(page, 'board-02-persona');

    await page.getByRole('button', { name: 'Start discussion with Developmental Editor' }).click();
    await chat().waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Start discussion with Developmental Editor' }).getAttribute('aria-pressed')).toBe('true');
    gateway.script('POST /v1/ai/responses/raw', managed('b1', text('resp_b1', 'Structure holds.')));
    await send('How is the book?');
    await expect.poll(() => assistantReplies().count()).toBe(1);
    const system = sent.at(-1)!.messages[0];
    expect(system.role).toBe('system');
    expect(system.content).toContain('Never comment on chapter titles.');
    // The book file is the open document.
    expect(sent.at(-1)).toMatchObject({ personaId: 'developmental-editor', sourceDocumentId: 'book.md', sourceDocumentTitle: 'Salt Harbor' });
  });
});

describe('chat panel', () => {
  it('retries a busy Flex try once on Fast with the same operation', async () => {
    await openChapter(chapter);
    await expect.poll(() => chat().getByText(/Invite|Feel free to ask me about structure/).count()).toBeGreaterThan(0);
    gateway.script(
      'POST /v1/ai/responses/raw',
      { status: 503, body: { error: { message: 'Flex capacity is temporarily unavailable.' } } },
      managed('r2', text('resp_r2', 'Second try answered.'))
    );
    const before = sent.length;
    await send('Is the opening working?');
    await expect.poll(() => assistantReplies().last().textContent()).toContain('Second try answered.');
    const tries = sent.slice(before);
    expect(tries.map((r) => r.executionTier)).toEqual(['flex', 'fast']);
    expect(new Set(tries.map((r) => r.clientOperationId)).size).toBe(1);
    expect(tries[0].sourceDocumentId).toBe(chapter);
    await expect.poll(() => chat().getByRole('status').textContent()).toContain('Flex was temporarily unavailable, so Folionest retried with Fast.');
    await chat().getByRole('button', { name: 'Debug' }).click();
    const dialog = page.getByRole('dialog', { name: 'Last AI chat request' });
    const debug = (await dialog.locator('pre').textContent()) ?? '';
    expect(debug).toContain('--- Retried with Fast ---');
    expect(debug).not.toContain(gateway.tokensTo('POST /v1/ai/responses/raw').at(-1)!);
    await dialog.getByRole('button', { name: 'Close' }).click();
  });

  it.each([
    ['a malformed answer', { text: '{"id":"gw_m","response":' }],
    ['a refusal in words only', { status: 500, body: { error: { message: 'Flex is busy at capacity right now, please try again.' } } }]
  ])('never sends %s of a Flex try again on Fast, whatever its sentence says', async (_name, reply) => {
    await openChapter(chapter);
    gateway.script('POST /v1/ai/responses/raw', reply);
    const before = sent.length;
    const served = gateway.requestsTo('POST /v1/ai/responses/raw').length;
    const failed = await chat().locator('.msg.failed').count();
    await send('Does the ending land?');
    await expect.poll(() => chat().locator('.msg.failed').count(), { timeout: 30_000 }).toBe(failed + 1);
    expect(sent.slice(before).map((r) => r.executionTier)).toEqual(['flex']);
    expect(gateway.requestsTo('POST /v1/ai/responses/raw').length).toBe(served + 1);
    expect(await chat().getByRole('status').textContent()).not.toContain('retried with Fast');
  });

  it('shows a remote picture in a reply as a link and never loads it; the page refuses remote pictures', async () => {
    await openChapter(chapter);
    const pixel = `${gateway.url}/pixel.gif?reader=ada`;
    gateway.script('POST /v1/ai/responses/raw', managed('px', text('resp_px', `Read on.\n\n![tracking](${pixel})`)));
    await send('Anything else?');
    const link = assistantReplies().last().getByRole('link', { name: 'tracking' });
    await link.waitFor({ timeout: 30_000 });
    expect(await link.getAttribute('href')).toBe(pixel);
    expect(await assistantReplies().last().locator('.reply-text img').count()).toBe(0);
    // The page's own policy: a remote picture placed by any other road does not load either.
    const loaded = await page.evaluate(
      (src) =>
        new Promise<string>((done) => {
          const img = document.createElement('img');
          img.onload = () => done('loaded');
          img.onerror = () => done('refused');
          img.src = src;
          document.body.append(img);
        }),
      `${gateway.url}/pixel.gif?placed=1`
    );
    expect(loaded).toBe('refused');
    expect(gateway.requests.filter((r) => r.path.startsWith('/pixel.gif'))).toEqual([]);
  });

  it('shows a real tool call as evidence and a pin that selects its quote', async () => {
    gateway.script(
      'POST /v1/ai/responses/raw',
      managed('t1', call('t1', 'get_manuscript_context', { ref: 'current' })),
      { ...managed('t2', text('resp_t2', 'The image "the salt keeps what the sea forgets" [[locate:the salt keeps what the sea forgets]] carries the chapter.')), delayMs: 2500 }
    );
    await send('Which image carries it?');
    // The back end's progress events reach the placeholder while the answer is held back.
    const pending = chat().locator('article.pending');
    await expect.poll(() => pending.locator('.steps').textContent()).toMatch(/Read manuscript/);
    await shot(page, 'chat-00-progress');
    const reply = assistantReplies().last();
    await expect.poll(() => reply.textContent()).toContain('carries the chapter');
    await expect.poll(() => reply.textContent()).toContain('1 tool call · Chapter 1');
    await reply.getByRole('button', { name: 'Show advisor evidence' }).click();
    await reply.getByText('get_manuscript_context({ ref: "current" })').waitFor();
    await shot(page, 'chat-01-evidence');
    await reply.getByRole('button', { name: 'Highlight "the salt keeps what the sea forgets" in the manuscript' }).click();
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('the salt keeps what the sea forgets');
    await expect.poll(() => chat().getByRole('heading').first().textContent()).toBe('Selection in Chapter 1');
  });

  it('peeks at the prompt with the real tool list, and another persona has its own thread', async () => {
    await chat().getByRole('textbox', { name: 'Message' }).fill('What about pacing?');
    await chat().getByRole('button', { name: 'Peek Prompt' }).click();
    const peek = page.getByRole('dialog', { name: 'Review Developmental Editor prompt before sending' });
    const prompt = peek.getByLabel('Prompt');
    await expect.poll(() => prompt.textContent()).toMatch(/^Persona: Developmental Editor\nContext: Selection in Chapter 1\nManaged AI: Folionest Managed AI \/ gpt-5\.5 \/ Flex\nConversation state:/);
    const text = (await prompt.textContent()) ?? '';
    expect(text).toMatch(/\nTools available:\n(- .+\n)*- get_manuscript_context: Read manuscript text/);
    expect(text).toContain('# 3 USER\n\nWhat about pacing?');
    await shot(page, 'chat-04-peek');
    await peek.getByRole('button', { name: 'Cancel' }).click();
    const replies = await assistantReplies().count();
    await chat().getByRole('button', { name: 'Choose board member' }).click();
    await chat().getByRole('group', { name: 'Board members' }).getByRole('button', { name: 'Writing Coach', exact: true }).click();
    await expect.poll(() => chat().getByRole('textbox', { name: 'Message' }).getAttribute('placeholder')).toBe('Ask the Writing Coach about this project...');
    await expect.poll(() => assistantReplies().count()).toBe(0);
    await chat().getByRole('button', { name: 'Choose board member' }).click();
    await chat().getByRole('group', { name: 'Board members' }).getByRole('button', { name: 'Developmental Editor', exact: true }).click();
    await expect.poll(() => assistantReplies().count()).toBe(replies);
    await chat().getByRole('textbox', { name: 'Message' }).fill('');
  });

  it('keeps the thread across a reload, starts another for another document, and clears', async () => {
    const replies = await assistantReplies().count();
    await page.reload();
    await page.locator(`[data-tree-path="${chapter}"]`).waitFor();
    await openChapter(chapter);
    if (!(await chat().isVisible())) await page.getByRole('button', { name: 'Show right panel' }).click();
    await expect.poll(() => assistantReplies().count(), { timeout: 20_000 }).toBe(replies);
    await openChapter(second);
    await expect.poll(() => assistantReplies().count()).toBe(0);
    await expect.poll(() => chat().textContent()).toContain(`Chat source: ${second}`);
    await openChapter(chapter);
    await expect.poll(() => assistantReplies().count()).toBe(replies);
    await chat().getByRole('button', { name: 'Clear', exact: true }).click();
    await expect.poll(() => assistantReplies().count()).toBe(0);
    await page.reload();
    await page.locator(`[data-tree-path="${chapter}"]`).waitFor();
    await openChapter(chapter);
    if (!(await chat().isVisible())) await page.getByRole('button', { name: 'Show right panel' }).click();
    await expect.poll(() => chat().textContent()).toContain('Thread:');
    expect(await assistantReplies().count()).toBe(0);
  });

  it('applies a proposed codex entry, and refuses one whose path was taken meanwhile', async () => {
    gateway.script(
      'POST /v1/ai/responses/raw',
      managed('p1', call('p1', 'propose_codex_create', { entryType: 'location', name: 'Harbor Gate', changeSummary: 'The gate recurs.', fields: [], customFields: [], markdownBody: 'The old gate.', soulMarkdown: '' })),
      managed('p2', call('p2', 'propose_codex_create', { entryType: 'location', name: 'Salt Quay', changeSummary: 'The quay recurs.', fields: [], customFields: [], markdownBody: 'The quay.', soulMarkdown: '' })),
      managed('p3', text('resp_p3', 'Two places worth a codex entry.'))
    );
    await send('What should the codex hold?');
    const reply = assistantReplies().last();
    await expect.poll(() => reply.locator('.proposal').count()).toBe(2);
    const [gate, quay] = [reply.locator('.proposal').nth(0), reply.locator('.proposal').nth(1)];
    const gatePath = (await gate.locator('.p-path').first().textContent())!;
    const quayPath = (await quay.locator('.p-path').first().textContent())!;
    writeFileSync(join(book, quayPath), '---\nname: "Salt Quay"\n---\n\nWritten by hand.\n');
    await gate.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(() => gate.getByRole('button').textContent()).toContain('Applied');
    expect(await gate.getByRole('button').isDisabled()).toBe(true);
    expect(file(gatePath)).toContain('The old gate.');
    await expect.poll(() => chat().getByRole('status').textContent()).toBe(`Created ${gatePath}`);
    await quay.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(() => chat().getByRole('status').textContent()).toBe(`A codex entry already exists at ${quayPath}.`);
    expect(file(quayPath)).toContain('Written by hand.');
    await shot(page, 'chat-02-proposals');

    // The proposals come back with the thread, the applied one still spent.
    await page.reload();
    await page.locator(`[data-tree-path="${chapter}"]`).waitFor();
    await openChapter(chapter);
    if (!(await chat().isVisible())) await page.getByRole('button', { name: 'Show right panel' }).click();
    const again = assistantReplies().last().locator('.proposal');
    await expect.poll(() => again.count(), { timeout: 20_000 }).toBe(2);
    expect(await again.nth(0).getByRole('button').isDisabled()).toBe(true);
    expect(await again.nth(0).getByRole('button').textContent()).toContain('Applied');
    expect(await again.nth(1).getByRole('button').textContent()).toContain('Apply');
    expect(await again.nth(1).getByRole('button').isDisabled()).toBe(false);
  });

  it('saves a reply as a chapter note on disk', async () => {
    const reply = assistantReplies().last();
    await reply.getByRole('button', { name: 'Save this response as a chapter note' }).click();
    await expect.poll(() => chat().getByRole('status').textContent()).toMatch(/^Saved chapter note /);
    const captured = (readdirSync(book, { recursive: true }) as string[])
      .filter((f) => f.endsWith('.md') && !f.startsWith('.'))
      .map((f) => readFileSync(join(book, f), 'utf8'))
      .filter((t) => t.includes('Two places worth a codex entry.'));
    expect(captured).toHaveLength(1);
    expect(captured[0]).toContain('developmental-editor');
  });

  it('files a late reply in the thread it was asked in, whatever document is open when it comes', async () => {
    await openChapter(chapter);
    await expect.poll(() => chat().textContent()).toContain(`Chat source: ${chapter}`);
    let answer!: () => void;
    const held = new Promise<void>((ok) => (answer = ok));
    gateway.script('POST /v1/ai/responses/raw', { ...managed('late', text('resp_late', 'The harbor scene turns on the count.')), until: held });
    const before = sent.length;
    await send('Where does the harbor scene turn?');
    await chat().locator('article.pending').waitFor();
    await openChapter(second);
    await expect.poll(() => chat().textContent()).toContain(`Chat source: ${second}`);
    // The other thread is free: no question of chapter 1's, no pending answer, the board and Send usable.
    expect(await chat().getByText('Where does the harbor scene turn?').count()).toBe(0);
    expect(await chat().locator('article.pending').count()).toBe(0);
    expect(await chat().getByRole('button', { name: 'Choose board member' }).isDisabled()).toBe(false);
    await chat().getByRole('textbox', { name: 'Message' }).fill('And here?');
    expect(await chat().getByRole('button', { name: 'Send', exact: true }).isDisabled()).toBe(false);

    const saves: any[] = [];
    const onSave = (r: { url(): string; postData(): string | null }) => {
      if (r.url().includes('/ipc/save_ai_chat_session')) saves.push(JSON.parse(r.postData() ?? '{}').request);
    };
    page.on('request', onSave);
    answer();
    await expect.poll(() => saves.length, { timeout: 15_000 }).toBe(1);
    page.off('request', onSave);
    expect(await chat().getByText('The harbor scene turns on the count.').count()).toBe(0);
    expect(saves[0]).toMatchObject({ sourceDocumentId: chapter, previousResponseId: 'resp_late' });
    expect(saves[0].messages.slice(-2)).toMatchObject([
      { role: 'user', content: 'Where does the harbor scene turn?' },
      { role: 'assistant', content: 'The harbor scene turns on the count.', captureContext: { chapterPath: chapter } }
    ]);

    // Chapter 2's own first turn does not continue chapter 1's conversation at the service.
    gateway.script('POST /v1/ai/responses/raw', managed('own', text('resp_own', 'Chapter two stands alone.')));
    await chat().getByRole('button', { name: 'Send', exact: true }).click();
    await expect.poll(() => assistantReplies().last().textContent()).toContain('Chapter two stands alone.');
    expect(sent.slice(before).map((r) => r.sourceDocumentId)).toEqual([chapter, second]);
    expect(sent.at(-1)!.previousResponseId).toBeNull();

    await openChapter(chapter);
    const last = assistantReplies().last();
    await expect.poll(() => last.textContent()).toContain('The harbor scene turns on the count.');
    expect((await chat().locator('article.msg.user').last().textContent())?.trim()).toBe('Where does the harbor scene turn?');
  });

  it('answers a failing tool call to the model, which goes on to answer', async () => {
    const calls = {
      id: 'bad',
      output: [
        { type: 'function_call', call_id: 'call_x', name: 'no_such_tool', arguments: '{}' },
        { type: 'function_call', call_id: 'call_y', name: 'propose_codex_update', arguments: JSON.stringify({ entryType: 'character', name: 'Nobody', changeSummary: 'Older.' }) }
      ]
    };
    gateway.script('POST /v1/ai/responses/raw', managed('bad', calls), managed('good', text('resp_good', 'Answered from the chapter alone.')));
    await send('Who is Nobody?');
    await expect.poll(() => assistantReplies().last().textContent()).toContain('Answered from the chapter alone.');
    const outputs = gateway.requestsTo('POST /v1/ai/responses/raw').at(-1)!.body.input.body.input;
    expect(JSON.parse(outputs[0].output)).toEqual({ error: 'Unsupported local canon tool: no_such_tool', missing: true });
    expect(JSON.parse(outputs[1].output).error).toContain('Nobody');
    expect(outputs[1].output).not.toContain(book);
  });

  it('a stalled answer can be canceled: the question comes back and the panel is free', async () => {
    gateway.script('POST /v1/ai/responses/raw', { ...managed('stall', text('resp_stall', 'Never whole.')), stall: true });
    await send('Is the ending earned?');
    await chat().locator('article.pending').waitFor();
    expect(await chat().getByRole('button', { name: 'Choose board member' }).isDisabled()).toBe(true);
    await shot(page, 'chat-06-sending-cancel');
    await chat().getByRole('button', { name: 'Cancel', exact: true }).click();
    expect(await chat().getByRole('textbox', { name: 'Message' }).inputValue()).toBe('Is the ending earned?');
    expect(await chat().getByRole('status').textContent()).toBe('Request canceled. Your message is back in the composer.');
    expect(await chat().locator('article.pending').count()).toBe(0);
    expect(await chat().getByRole('button', { name: 'Send', exact: true }).isDisabled()).toBe(false);
    expect(await chat().getByRole('button', { name: 'Choose board member' }).isDisabled()).toBe(false);
    await chat().getByRole('textbox', { name: 'Message' }).fill('');
  });

  it('without the gateway: the sentence, Failed, and the text back in the composer', async () => {
    await gateway.stop();
    await send('Anyone there?');
    const user = chat().locator('article.msg.user').last();
    await user.getByText('Failed').waitFor();
    expect(await chat().getByRole('textbox', { name: 'Message' }).inputValue()).toBe('Anyone there?');
    expect(await chat().getByRole('status').textContent()).toBe('Folionest Managed AI could not complete the request.');
    await shot(page, 'chat-03-failed');
    expect(existsSync(join(book, 'editorial-board/developmental-editor.md'))).toBe(true);
  });
});
