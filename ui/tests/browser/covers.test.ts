// The Book Covers tab against the real back end and the loopback managed AI service: covers and
// their versions land in book.md's "## Book Covers" section, pictures in the book's assets.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, png, setDarkTheme, shot, type BrowserSession, type Devhost, signInThroughGate } from './harness';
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
const sent: Record<string, Record<string, any>[]> = {};
const revealed: string[] = [];
const panel = () => page.getByRole('tabpanel', { name: 'Book Covers' });
const bookFile = () => readFileSync(join(book, 'book.md'), 'utf8');
const markers = () => [...bookFile().matchAll(/<!-- folionest:cover-version:(\S+) -->/g)].map((m) => JSON.parse(decodeURIComponent(m[1])));
const selectedMarker = () => decodeURIComponent(/<!-- folionest:selected-cover-version:(\S*) -->/.exec(bookFile())?.[1] ?? '');

// A wraparound-shaped picture (12.72 by 9), big enough for the back end to crop front and spine.
const SPREAD = png(636, 450, [40, 70, 120]).toString('base64');
const imageReply = (colour: [number, number, number] = [40, 70, 120]) => ({
  body: {
    id: `gw_img_${Math.random().toString(36).slice(2)}`,
    response: { id: 'resp_img', output: [{ type: 'image_generation_call', result: colour ? png(636, 450, colour).toString('base64') : SPREAD }] },
    usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 }
  }
});
const textReply = (text: string) => ({
  body: { id: 'gw_text', response: { id: 'resp_text', output: [{ type: 'message', content: [{ type: 'output_text', text }] }] }, usage: { inputTokens: 1, outputTokens: 1, cachedInputTokens: 0 } }
});

async function openCoversTab() {
  await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'The Glass Orchard', exact: true }).click();
  await page.getByRole('tab', { name: 'Book Covers', exact: true }).click();
  await panel().getByRole('button', { name: 'Generate Cover' }).waitFor();
}

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (await createBook(host, 'The Glass Orchard', { genre: 'Fantasy', authorName: 'Ines Harrow', audienceAgeGroup: 'adult', structure: 'blank' })).projectPath;
  // A desktop in another language, not made yet: the download makes the folder user-dirs names.
  mkdirSync(join(host.home, '.config'), { recursive: true });
  writeFileSync(join(host.home, '.config/user-dirs.dirs'), 'XDG_DESKTOP_DIR="$HOME/Bureau"\n');
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    const m = /\/ipc\/([^?]+)/.exec(r.url());
    if (!m) return;
    const name = decodeURIComponent(m[1]);
    const body = JSON.parse(r.postData() ?? '{}');
    (sent[name] ??= []).push(body.request ?? body);
    if (name.includes('reveal_item_in_dir')) revealed.push(...(body.paths ?? []));
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await openCoversTab();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('Book Covers tab', () => {
  it('shows the layout of the default 6 by 9 cover and keeps book.md as it was', async () => {
    const before = bookFile();
    await panel().getByText('Flat wraparound spread · 12.72:9 (1.413)').waitFor();
    await panel().getByText('Image placeholder').waitFor();
    await panel().getByLabel('Show guides').check();
    await page.getByRole('tab', { name: 'Book Covers', exact: true }).scrollIntoViewIfNeeded();
    await panel().getByRole('navigation', { name: 'Book covers' }).scrollIntoViewIfNeeded();
    await shot(page, 'covers-01-default');
    await panel().getByLabel('Show guides').uncheck();
    await panel().getByLabel('Spine width in').fill('');
    await panel().getByText('Flat wraparound spread · calculated ratio').waitFor();
    await panel().getByLabel('Spine width in').fill('0.72');
    await panel().getByText('Flat wraparound spread · 12.72:9 (1.413)').waitFor();
    expect(bookFile()).toBe(before);
  });

  it('generates the cover twice: two versions, the newer selected, the first still there after a reload', async () => {
    gateway.script('POST /v1/ai/responses/raw', imageReply([40, 70, 120]), imageReply([150, 60, 50]));
    await panel().getByRole('button', { name: 'Generate Cover' }).click();
    await panel().getByText(/^Generated wraparound cover at \d+x\d+\.$/).waitFor({ timeout: 30_000 });
    await expect.poll(() => markers().length).toBe(1);
    await panel().getByRole('button', { name: 'Generate Cover' }).click();
    await expect.poll(() => markers().length, { timeout: 30_000 }).toBe(2);
    const [newer, older] = markers();
    expect(selectedMarker()).toBe(newer.id);
    expect(newer.label).toMatch(/^Version 2 · /);
    expect(older.label).toMatch(/^Version 1 · /);
    expect(existsSync(join(book, newer.flatImage))).toBe(true);
    expect(newer.flatPromptSnapshot).toMatchObject({ bookTitle: 'The Glass Orchard', authorName: 'Ines Harrow', aspectRatio: '12.72:9 (1.413)' });
    const request = sent.generate_book_cover_image.at(-1)!;
    expect(request).toMatchObject({ bookTitle: 'The Glass Orchard', trimWidthIn: '6', trimHeightIn: '9', spineWidthIn: '0.72', fullCoverWidthIn: '12.72', fullCoverHeightIn: '9', aspectRatioDecimal: '1.413', model: 'gpt-image-2' });
    expect(request.finalPrompt).toMatch(/^Create a single flat wraparound book cover artwork image/);
    expect(signIn.userOfToken(request.aiAccessToken)).toBeTruthy();
    await panel().getByRole('img', { name: 'Generated flat wraparound cover' }).waitFor();
    await panel().getByRole('navigation', { name: 'Book covers' }).scrollIntoViewIfNeeded();
    await shot(page, 'covers-02-generated');

    await page.reload();
    await openCoversTab();
    const versions = panel().getByLabel('Cover versions').getByRole('button');
    await expect.poll(() => versions.count()).toBe(2);
    expect(await panel().getByRole('button', { name: newer.label }).getAttribute('aria-pressed')).toBe('true');
    await panel().getByRole('button', { name: older.label }).click();
    await expect.poll(() => selectedMarker()).toBe(older.id);
    await panel().getByRole('button', { name: newer.label }).click();
    await expect.poll(() => selectedMarker()).toBe(newer.id);
  });

  it('makes the desk view from the selected flat image', async () => {
    gateway.script('POST /v1/ai/responses/raw', imageReply([120, 100, 70]));
    await panel().getByRole('tab', { name: 'Desk view' }).click();
    await panel().getByText('Desk view placeholder').waitFor();
    await panel().getByRole('button', { name: 'Generate Desk View' }).click();
    await panel().getByText(/^Generated desk view at /).waitFor({ timeout: 30_000 });
    // The book's file is written just after the message shows.
    await expect.poll(() => markers()[0]?.deskImage ?? '').toMatch(/desk-mockup\.png$/);
    const [selected] = markers();
    expect(sent.generate_book_cover_desk_mockup_image.at(-1)).toMatchObject({ referenceCoverPath: selected.flatImage, fullCoverWidthIn: '12.72' });
    expect(selected.deskOptionsSnapshot).toHaveProperty('bookPose');
    expect(selected.provenanceIds).toHaveLength(2);
    await panel().getByRole('img', { name: 'Generated book mockup on desk' }).waitFor();
    await shot(page, 'covers-03-desk');
  });

  it('reviews the stored prompt of the current view', async () => {
    await panel().getByRole('button', { name: 'Review Prompt' }).click();
    const dialog = page.getByRole('dialog', { name: 'Review flat wraparound cover prompt' });
    await dialog.getByText('This is the prompt Folionest will supply to ImageGen 2 for the current book cover concept.').waitFor();
    expect(await dialog.locator('pre').textContent()).toMatch(/^Create a realistic promotional mock-up scene/);
    await shot(page, 'covers-04-review');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await panel().getByRole('tab', { name: 'Flat view' }).click();
    await panel().getByRole('button', { name: 'Review Prompt' }).click();
    expect(await dialog.locator('pre').textContent()).toMatch(/^Create a single flat wraparound/);
    await dialog.getByRole('button', { name: 'Done' }).click();
  });

  it('downloads the selected flat image to the desktop folder and reveals it', async () => {
    await panel().getByRole('button', { name: 'Download selected flat cover image' }).click();
    await panel().getByText(/^Downloaded to /).waitFor();
    const path = (await panel().getByText(/^Downloaded to /).textContent())!.replace('Downloaded to ', '');
    expect(path.startsWith(join(host.home, 'Bureau/'))).toBe(true);
    expect(readFileSync(path).subarray(1, 4).toString()).toBe('PNG');
    await expect.poll(() => revealed).toContain(path);
  });

  it('fills style and mood from the book and drafts the front description', async () => {
    gateway.script(
      'POST /v1/ai/responses/raw',
      textReply(JSON.stringify({ art_style: 'Matte Painting', rendering_style: 'Concept Art Finish', color_palette: 'Ultraviolet Haze', lighting_description: 'Moonlit Night', mood_description: 'Haunted Wonder', genre_visual_language: 'Enchanted Landscape' })),
      textReply('An orchard of glass trees under a violet moon, a girl holding a lantern among them.')
    );
    await panel().getByRole('button', { name: 'Set style and mood defaults from book' }).click();
    await panel().getByText('Set style and mood defaults from the current book context.').waitFor({ timeout: 30_000 });
    expect(await panel().getByLabel('Art style').inputValue()).toBe('matte-painting');
    await expect.poll(() => panel().getByLabel('Mood description').locator('option:checked').textContent()).toBe('Haunted Wonder');
    expect(await panel().getByLabel('Color palette').inputValue()).toBe('');
    await expect.poll(() => panel().getByLabel('Fantasy visual language').locator('option:checked').textContent()).toBe('Enchanted Landscape');
    const styleRequest = sent.generate_book_cover_style_defaults.at(-1)!;
    expect(styleRequest).toMatchObject({ genre: 'Fantasy', audienceMarketFeel: 'Fiction, Fantasy, Adult, Third person', frontCoverVisualDescription: '' });
    expect(styleRequest.allowedGenreVisualLanguageChoices.split('\n')).toHaveLength(5);

    await panel().getByRole('button', { name: 'Draft front cover visual description from book' }).click();
    await expect.poll(() => panel().getByLabel('Front cover visual description').inputValue(), { timeout: 30_000 }).toBe(
      'An orchard of glass trees under a violet moon, a girl holding a lantern among them.'
    );
    expect(sent.generate_book_cover_image_prompt.at(-1)).toMatchObject({ coverPart: 'front', currentPrompt: '', artStyle: 'Matte Painting' });
    await page.getByRole('button', { name: 'Save Book' }).click();
    await expect.poll(() => bookFile()).toContain('**art_style:** Matte Painting');
    expect(bookFile()).toContain('**front_cover_visual_description:** An orchard of glass trees');
    await panel().getByRole('img', { name: 'Generated flat wraparound cover' }).waitFor();
    await panel().getByText('Style and mood', { exact: true }).scrollIntoViewIfNeeded();
    await shot(page, 'covers-05-style');
  });

  it('uploads a flat cover as an imported version', async () => {
    const source = join(host.home, 'my-cover.png');
    writeFileSync(source, png(636, 450, [200, 180, 90]));
    await host.dialogAnswers([source]);
    await panel().getByRole('button', { name: 'Upload flat cover image' }).click();
    await panel().getByText('Imported flat cover image.').waitFor();
    await expect.poll(() => markers()[0]?.label ?? '').toMatch(/^Imported · /);
    expect(markers()).toHaveLength(3);
    expect(sent.import_book_cover_asset.at(-1)).toMatchObject({ coverIndex: 0, coverPart: 'generated', sourcePath: source });
  });

  it('adds a cover and deletes it, keeping a shared picture and a link to a chapter', async () => {
    await panel().getByRole('button', { name: 'New cover' }).click();
    await expect.poll(() => (bookFile().match(/^### /gm) ?? []).length).toBe(2);
    expect(bookFile()).toContain('### Cover 2');
    // The second cover shares the first cover's flat image and links a chapter and a picture of its own.
    const shared = markers()[0].flatImage;
    const own = 'assets/images/cover-2-own.png';
    writeFileSync(join(book, own), png(40, 30));
    const text = bookFile().replace(/(### Cover 2\n[\s\S]*?#### Front Cover\n\n)/, `$1![Front cover](${shared})\n\n`)
      .replace(/(### Cover 2\n[\s\S]*?#### Back Cover\n\n)/, `$1![Back cover](book.md)\n\n`)
      .replace(/(### Cover 2\n[\s\S]*?#### Spine\n)/, `$1\n![Spine](${own})`);
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: 'book.md', markdown: text } });
    await page.reload();
    await openCoversTab();
    await panel().getByRole('button', { name: /^Cover 2/ }).click();
    await panel().getByRole('button', { name: 'Delete this book cover' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Delete Cover 2?' });
    await confirm.getByText('This deletion cannot be undone. Folionest will remove this book cover from the carousel.').waitFor();
    await shot(page, 'covers-06-delete');
    await confirm.getByRole('button', { name: 'Delete book cover' }).click();
    await panel().getByText('Deleted Cover 2 and 1 asset.').waitFor();
    expect(existsSync(join(book, own))).toBe(false);
    expect(existsSync(join(book, shared))).toBe(true);
    expect(existsSync(join(book, 'book.md'))).toBe(true);
    await expect.poll(() => bookFile()).not.toContain('### Cover 2');
    expect(sent.delete_project_asset.map((r) => r.assetRef)).toEqual([own]);
    await setDarkTheme(page, true);
    await panel().getByRole('img', { name: 'Generated flat wraparound cover' }).waitFor();
    await shot(page, 'covers-07-dark');
    await setDarkTheme(page, false);
  });

  it('keeps the cover as it was for an answer that is no picture, and for one left with Cancel', async () => {
    const before = bookFile();
    const html = Buffer.from('<html><body>Not found</body></html>').toString('base64');
    gateway.script('POST /v1/ai/responses/raw', {
      body: { id: 'gw_html', response: { id: 'resp_html', output: [{ type: 'image_generation_call', result: html }] }, usage: { inputTokens: 1, outputTokens: 1, cachedInputTokens: 0 } }
    });
    await panel().getByRole('button', { name: 'Generate Cover' }).click();
    await panel().getByRole('alert').getByText('Folionest Managed AI sent no picture (its answer is not a PNG, JPEG or WebP image). Nothing was saved.').waitFor({ timeout: 30_000 });
    expect(bookFile()).toBe(before);

    gateway.script('POST /v1/ai/responses/raw', { ...imageReply(), dripMs: 1000 });
    await panel().getByRole('button', { name: 'Generate Cover' }).click();
    await panel().getByText('Generating Cover').waitFor();
    await shot(page, 'covers-08-waiting');
    await panel().getByRole('button', { name: 'Cancel' }).click();
    await panel().getByRole('status').getByText('Canceled. The cover is as it was.').waitFor();
    expect(await panel().getByRole('button', { name: 'Generate Cover' }).isEnabled()).toBe(true);
    expect(bookFile()).toBe(before);
  });
});

