// Character chat against the real back end and the loopback managed AI gateway: from the dossier
// through a chapter (the boundary request and its manuscript in the messages), a reply, the
// character's own thread, a failed boundary kept in the dialog, and Exit back to the board.
import { readFileSync, rmSync } from 'node:fs';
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
let mara = '';
const first = 'manuscript/act-1/chapter-1.md';
let second = '';
const sent: Record<string, any>[] = [];
const asked: Record<string, any>[] = [];

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const chat = () => page.getByRole('complementary', { name: 'AI chat' });
const dialog = () => page.getByRole('dialog', { name: 'Chat with Mara Vale' });
const file = (path: string) => readFileSync(join(book, path), 'utf8');
const text = (id: string, body: string) => ({ id, output: [{ type: 'message', content: [{ type: 'output_text', text: body }] }] });
const managed = (id: string, response: unknown) => ({ body: { id: `gw_${id}`, response, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } } });
const replies = () => chat().locator('article.msg.assistant:not(.pending)');

async function openDossier() {
  if (!(await sidebar().isVisible())) await page.locator('button[aria-label="Show left panel"]:visible').first().click();
  const row = sidebar().getByRole('tree', { name: 'Characters tree' }).getByRole('treeitem').filter({ hasText: 'Mara Vale' });
  if (!(await row.isVisible())) await sidebar().getByRole('button', { name: 'Characters', exact: true }).click();
  await row.locator('.row-open').click();
  await centre().getByText('Character dossier', { exact: true }).waitFor();
}
async function send(message: string) {
  await chat().getByRole('textbox', { name: 'Message' }).fill(message);
  await chat().getByRole('button', { name: 'Send', exact: true }).click();
}

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'Salt Harbor')).projectPath;
  second = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: first }
    })
  ).entry.relativePath;
  for (const [path, title, body] of [
    [first, 'The Gate', 'The gate stood open at dawn. Mara counted the boats twice.'],
    [second, 'The Storm', 'The storm took the lighthouse keeper.']
  ]) {
    const head = `${file(path).split('\n---')[0].replace(/\ntitle:.*$/m, '')}\ntitle: "${title}"\n---\n\n`;
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: path, markdown: `${head}${body}\n` } });
  }
  mara = (
    await host.ipc<{ entry: { relativePath: string } }>('create_codex_entry', {
      request: { projectPath: book, entryType: 'characters', name: 'Mara Vale', shortDescription: 'A lamplighter of the coast' }
    })
  ).entry.relativePath;
  browser = await openBrowser();
  page = browser.page;
  await page.setViewportSize({ width: 1280, height: 820 });
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_ai_chat_response')) sent.push(JSON.parse(r.postData() ?? '{}').request);
    if (r.url().includes('/ipc/get_character_chat_manuscript_context')) asked.push(JSON.parse(r.postData() ?? '{}').request);
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await sidebar().getByRole('button', { name: 'Salt Harbor', exact: true }).click();
  await page.locator(`[data-tree-path="${first}"]`).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('character chat', () => {
  it('chats with a character through a chapter, on its own thread, and exits to the board', async () => {
    await openDossier();
    await centre().getByRole('button', { name: 'Chat', exact: true }).click();
    await dialog().getByText('Choose the story moment this character should know.').waitFor();
    await dialog().getByLabel('Through selected chapter or scene').check();
    const units = dialog().getByLabel('Chapter or scene', { exact: true });
    expect(await units.locator('option').allTextContents()).toEqual(['1: The Gate', '2: The Storm']);
    await units.selectOption(first);
    await shot(page, 'character-chat-01-dialog');
    await dialog().getByRole('button', { name: 'Start Chat' }).click();
    await dialog().waitFor({ state: 'detached' });
    expect(asked).toEqual([{ projectPath: book, characterPath: mara, characterName: 'Mara Vale', momentType: 'end-of-unit', sourcePath: first }]);

    await chat().getByText('Character chat', { exact: true }).waitFor();
    await chat().getByText(`Source: ${mara}`).waitFor();
    await expect.poll(() => chat().getByRole('status').textContent()).toBe('Chatting as Mara Vale at end of The Gate');
    expect(await sidebar().isVisible()).toBe(false);

    gateway.script('POST /v1/ai/responses/raw', managed('c1', text('resp_c1', 'The boats? Eleven, both times.')));
    await send('How many boats did you count?');
    await expect.poll(() => replies().count()).toBe(1);
    expect(await replies().first().textContent()).toContain('The boats? Eleven, both times.');
    const request = sent.at(-1)!;
    expect(request).toMatchObject({ projectPath: book, sourceDocumentId: mara, sourceDocumentTitle: 'end of The Gate', previousResponseId: null });
    expect(request).not.toHaveProperty('sourceDocumentText');
    expect(request.messages.map((m: { role: string }) => m.role)).toEqual(['system', 'user', 'user']);
    expect(request.messages[0].content).toContain('You are simulating Mara Vale for the author of a book project.');
    const context: string = request.messages[1].content;
    expect(context).toContain('Story moment: end of The Gate');
    expect(context).toContain('---BEGIN CHARACTER DOSSIER---\n---\ntype: character\nname: "Mara Vale"');
    // The manuscript stops at the chosen chapter.
    expect(context).toContain('The gate stood open at dawn.');
    expect(context).not.toContain('The storm took the lighthouse keeper.');
    // What reached the service: the same character prompt.
    const raw = gateway.requestsTo('POST /v1/ai/responses/raw').at(-1)!.text;
    expect(raw).toContain('You are simulating Mara Vale');
    expect(raw).toContain('The gate stood open at dawn.');
    // No note can be made of a character's reply.
    expect(await replies().first().getByRole('button', { name: /Save this response/ }).count()).toBe(0);
    await shot(page, 'character-chat-02-panel');

    // The second turn resends the first: a character chat does not continue on the service.
    gateway.script('POST /v1/ai/responses/raw', managed('c2', text('resp_c2', 'At the harbor gate.')));
    await send('Where were you?');
    await expect.poll(() => replies().count()).toBe(2);
    expect(sent.at(-1)!.previousResponseId).toBeNull();
    expect(sent.at(-1)!.messages.slice(2).map((m: { content: string }) => m.content)).toEqual([
      'How many boats did you count?',
      'The boats? Eleven, both times.',
      'Where were you?'
    ]);

    // Exit: the board again, on the open dossier's thread, which the character's turns share.
    await chat().getByRole('button', { name: 'Exit', exact: true }).click();
    await chat().getByText('Editorial Board', { exact: true }).waitFor();
    await chat().getByText(`Chat source: ${mara}`).waitFor();
    expect(await chat().getByRole('button', { name: 'Exit', exact: true }).count()).toBe(0);
    // The board never continues the character's conversation on the service.
    gateway.script('POST /v1/ai/responses/raw', managed('b1', text('resp_b1', 'Her voice is consistent.')));
    await send('Is her voice consistent?');
    await expect.poll(() => replies().count()).toBe(3);
    expect(sent.at(-1)).toMatchObject({ sourceDocumentId: mara, previousResponseId: null });
    expect(sent.at(-1)!.messages[0].content).not.toContain('You are simulating');

    // Another document has its own thread; the dossier's comes back with the next character chat.
    await page.locator('button[aria-label="Show left panel"]:visible').first().click();
    await page.locator(`[data-tree-path="${first}"] .row-open`).click();
    await chat().getByText(`Chat source: ${first}`).waitFor();
    await expect.poll(() => replies().count()).toBe(0);
    await openDossier();
    await centre().getByRole('button', { name: 'Chat', exact: true }).click();
    await dialog().getByRole('button', { name: 'Start Chat' }).click();
    await expect.poll(() => chat().getByRole('status').textContent()).toBe('Chatting as Mara Vale at current dossier state');
    await expect.poll(() => replies().count()).toBe(3);
    expect(asked).toHaveLength(1);
  });

  it('keeps the dialog open with the sentence of a failed boundary request, and the mode as it was', async () => {
    if (await dialog().isVisible()) await dialog().getByRole('button', { name: 'Cancel' }).click();
    await openDossier();
    const header = () => (chat().isVisible().then((shown) => (shown ? chat().locator('header.head').textContent() : null)));
    const before = await header();
    await centre().getByRole('button', { name: 'Chat', exact: true }).click();
    await dialog().getByLabel('Through selected chapter or scene').check();
    await dialog().getByLabel('Chapter or scene', { exact: true }).selectOption(second);
    // Gone from disk after the list was read.
    rmSync(join(book, second));
    await dialog().getByRole('button', { name: 'Start Chat' }).click();
    await dialog().getByRole('alert').getByText(`Manuscript unit not found: ${second}`).waitFor();
    expect(asked.at(-1)).toMatchObject({ momentType: 'end-of-unit', sourcePath: second });
    await shot(page, 'character-chat-03-failed-boundary');
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    expect(await header()).toBe(before);
  });
});
