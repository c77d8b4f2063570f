// Picture generation from a dossier and a codex entry through the loopback managed AI service:
// the request the page sends, and the new picture as the entry's primary image on disk.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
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
const sent: Record<string, any>[] = [];
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const dialog = () => page.getByRole('dialog', { name: /^Generate (new|from reference)/ });
const treeRow = (section: string, title: string) =>
  sidebar().getByRole('tree', { name: `${section} tree` }).getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const frontMatter = (rel: string) => {
  const text = readFileSync(join(book, rel), 'utf8');
  return text.slice(0, text.indexOf('\n---', 3) + 4);
};
const imageOf = (rel: string) => /^image: "?([^"\n]*)"?$/m.exec(frontMatter(rel))?.[1] ?? '';

async function openEntry(section: string, title: string) {
  if (!(await treeRow(section, title).isVisible())) await sidebar().getByRole('button', { name: section, exact: true }).click();
  await treeRow(section, title).locator('.row-open').click();
}

async function generate(description: string) {
  const before = sent.length;
  await dialog().getByLabel('Description').fill(description);
  await dialog().getByRole('button', { name: /^Generate (image|from reference)$/ }).click();
  await expect.poll(() => sent.length, { timeout: 30_000 }).toBe(before + 1);
  await expect.poll(() => dialog().getByRole('button', { name: /^Generate (image|from reference)$/ }).isEnabled(), { timeout: 30_000 }).toBe(true);
  return sent.at(-1)!;
}

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'Salt and Ember', { authorName: 'R. Quill', structure: 'blank' })).projectPath;
  for (const [entryType, name, extra] of [
    ['characters', 'Mara Vale', { shortDescription: 'A lamplighter' }],
    ['items', 'Tide Clock', { shortDescription: 'A brass clock that keeps the tides' }],
    ['locations', 'Old Harbor', { shortDescription: 'Where the boats come in' }]
  ] as const)
    await host.ipc('create_codex_entry', { request: { projectPath: book, entryType, name, ...extra } });
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_openai_image')) sent.push(JSON.parse(r.postData() ?? '{}').request);
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await sidebar().getByRole('button', { name: 'Salt and Ember', exact: true }).click();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('character pictures', () => {
  const dossier = 'codex/characters/mara-vale.md';

  it('makes a portrait from scratch, then one from two references', async () => {
    await openEntry('Characters', 'Mara Vale');
    await centre().getByText('Character dossier', { exact: true }).waitFor();
    await centre().getByRole('button', { name: 'Generate image' }).click();
    await dialog().getByRole('heading', { name: 'Generate new character image' }).waitFor();
    // Without pictures the reference mode cannot be chosen.
    expect(await dialog().getByLabel('Create new from reference').isDisabled()).toBe(true);
    await dialog().getByLabel('Look').selectOption({ label: 'Watercolor Illustration' });
    await shot(page, 'images-01-new');
    const first = await generate('A lamplighter at dusk on the harbour wall');
    expect(first).toMatchObject({
      projectPath: book,
      purpose: 'Character portrait',
      model: 'gpt-image-2',
      size: '1024x1024',
      imageLookId: 'watercolor',
      imageLookLabel: 'Watercolor Illustration',
      referenceImageRefs: [],
      sourceDocumentId: dossier
    });
    expect(first).not.toHaveProperty('codexEntryIds');
    expect(first.prompt).toMatch(/^A lamplighter at dusk on the harbour wall\n\nUse this character context:\nCharacter name: Mara Vale\n/);
    expect(first.prompt).toContain('\nLook: Watercolor Illustration.\n');
    expect(signIn.userOfToken(first.aiAccessToken)).toBeTruthy();
    await expect.poll(() => imageOf(dossier)).not.toBe('');
    const one = imageOf(dossier);
    expect(existsSync(join(book, one))).toBe(true);
    await page.getByRole('complementary', { name: 'Library' }).getByRole('status').getByText(`Saved ${one}`).waitFor();

    await generate('The same lamplighter, seen from the side');
    await expect.poll(() => imageOf(dossier)).not.toBe(one);
    const two = imageOf(dossier);
    expect(frontMatter(dossier)).toContain(`\ngallery:\n  - "${two}"\n  - "${one}"\n`);

    await dialog().getByLabel('Create new from reference').check();
    await dialog().getByRole('heading', { name: 'Generate from reference' }).waitFor();
    await dialog().getByRole('button', { name: 'Select image 2 as a source' }).click();
    await dialog().getByText('2 selected').waitFor();
    // The first reference was made in the Watercolor look: its settings come back.
    expect(await dialog().getByLabel('Look').inputValue()).toBe('watercolor');
    await shot(page, 'images-02-reference');
    const third = await generate('Mara in the rain, three-quarter view');
    expect(third.referenceImageRefs).toEqual([two, one]);
    expect(third.prompt).toContain('Reference image instructions:\nUse the provided images as visual references for the same character.\n');
    await expect.poll(() => imageOf(dossier)).not.toBe(two);
    expect(frontMatter(dossier)).toMatch(new RegExp(`gallery:\\n  - "${imageOf(dossier)}"\\n  - "${two}"\\n  - "${one}"\\n`));
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'detached' });
  });
});

describe('codex pictures', () => {
  it.each([
    ['Items', 'Tide Clock', 'codex/items/tide-clock.md', 'Item reference'],
    ['Locations', 'Old Harbor', 'codex/locations/old-harbor.md', 'Location reference']
  ])('a %s entry is filed under its type', async (section, name, path, purpose) => {
    await openEntry(section, name);
    await centre().getByRole('button', { name: 'Generate image' }).click();
    await dialog().getByRole('heading', { name: 'Generate new codex image' }).waitFor();
    const request = await generate('A clear reference');
    expect(request).toMatchObject({ purpose, codexEntryIds: [path], sourceDocumentId: path, referenceImageRefs: [] });
    expect(request.prompt).toContain(`Use this codex context:\nCodex type: ${section === 'Items' ? 'item' : 'location'}\nName: ${name}\n`);
    await expect.poll(() => imageOf(path)).not.toBe('');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
  });

  it('shows the service error in the dialog and leaves the gallery as it was', async () => {
    gateway.script('POST /v1/ai/images', { status: 500, body: { error: { message: 'The image service is down.' } } });
    const before = frontMatter('codex/locations/old-harbor.md');
    await centre().getByRole('button', { name: 'Generate an additional codex image' }).click();
    await dialog().getByLabel('Description').fill('Another view');
    await dialog().getByRole('button', { name: 'Generate image' }).click();
    await dialog().getByRole('alert').waitFor({ timeout: 30_000 });
    await shot(page, 'images-03-error');
    expect(frontMatter('codex/locations/old-harbor.md')).toBe(before);
    await expect.poll(() => centre().getByRole('status', { name: 'Generating image' }).count()).toBe(0);
    await dialog().getByRole('button', { name: 'Cancel' }).click();
  });

  it('an answer that is no picture saves nothing and says the service sent none', async () => {
    const generated = () => {
      const root = join(book, 'assets/images/generated');
      return existsSync(root) ? readdirSync(root, { recursive: true }).length : 0;
    };
    const files = generated();
    const html = Buffer.from('<!doctype html><html><body>Not found</body></html>').toString('base64');
    gateway.script('POST /v1/ai/images', { body: { id: 'img_html', response: { data: [{ b64_json: html }] }, usage: { inputTokens: 1, outputTokens: 1, cachedInputTokens: 0 } } });
    const before = frontMatter('codex/locations/old-harbor.md');
    await centre().getByRole('button', { name: 'Generate an additional codex image' }).click();
    await dialog().getByLabel('Description').fill('Another view');
    await dialog().getByRole('button', { name: 'Generate image' }).click();
    await dialog().getByRole('alert').getByText('Folionest Managed AI sent no picture (its answer is not a PNG, JPEG or WebP image). Nothing was saved.').waitFor({ timeout: 30_000 });
    expect(frontMatter('codex/locations/old-harbor.md')).toBe(before);
    expect(generated()).toBe(files);
    await dialog().getByRole('button', { name: 'Cancel' }).click();
  });

  it.each([
    ['Cancel', () => dialog().getByRole('button', { name: 'Cancel' }).click()],
    ['Escape', () => dialog().getByLabel('Description').press('Escape')]
  ])('a picture that trickles in can be left with %s, and its late answer changes nothing', async (_how, leave) => {
    gateway.script('POST /v1/ai/images', { body: { id: 'img_drip', response: { data: [{ b64_json: 'iVBORw0KGgo=' }] }, usage: { inputTokens: 1, outputTokens: 1, cachedInputTokens: 0 } }, dripMs: 1000 });
    const before = frontMatter('codex/locations/old-harbor.md');
    await centre().getByRole('button', { name: 'Generate an additional codex image' }).click();
    await dialog().getByLabel('Description').fill('A slow view');
    await dialog().getByRole('button', { name: 'Generate image' }).click();
    await dialog().getByText('Generating...').waitFor();
    expect(await dialog().getByRole('button', { name: 'Cancel' }).isEnabled()).toBe(true);
    await shot(page, 'images-04-trickle');
    await leave();
    await expect.poll(() => dialog().count()).toBe(0);
    await page.getByRole('status').getByText('Image generation canceled. Nothing was added to the gallery.').first().waitFor();
    await expect.poll(() => centre().getByRole('status', { name: 'Generating image' }).count()).toBe(0);
    expect(frontMatter('codex/locations/old-harbor.md')).toBe(before);
  });
});
