// Prose annotations, picture layouts and the image picker against the real back end: a coded
// remark on the third of three phrases, its pop-over, edits that leave it behind; a picture's
// size, caption, alt text and removal; codex pictures inserted and replaced from the picker.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { openBrowser, png, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let chapter = '';
let pictured = '';
const refs: Record<string, string> = {};

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const row = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
// The theme's colours change through transitions: pictures are taken once they end.
const settled = () => page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)).then(() => undefined));
const bodyOf = (text: string) => text.slice(text.indexOf('\n---', 3) + 4).replace(/^\n/, '');
const composer = () => page.getByRole('dialog', { name: 'Annotation composer' });
const popover = () => page.getByRole('dialog', { name: 'Annotation' });
const imageControls = () => page.getByRole('dialog', { name: 'Image layout controls' });
const picker = () => page.getByRole('dialog', { name: /Add image to prose|Replace prose image/ });
const annotations = (path: string) =>
  host.ipc<{ id: string; mark: string; comment: string; anchorStart: number; anchorEnd: number; status: string }[]>('list_prose_annotations', {
    request: { projectPath: book, documentPath: path }
  });
const layouts = (path: string) =>
  host.ipc<{ imageSrc: string; imageAlt: string; sizePreset: string; caption: string | null }[]>('list_image_layouts', {
    request: { projectPath: book, documentPath: path }
  });

const PROSE = 'The tide came in over the stones.\n\nBy noon the tide came in again, slower.\n\nAt dusk 🌊 the tide came in a third time and Mara waited.\n';

/** Selects the `n`-th (zero-based) occurrence of `needle` in the editor's text. */
async function select(needle: string, n = 0) {
  await page.evaluate(
    ([text, nth]) => {
      const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
      root.focus();
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      let seen = 0;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        let i = node.textContent!.indexOf(text as string);
        while (i >= 0) {
          if (seen++ === nth) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + (text as string).length);
            const s = window.getSelection()!;
            s.removeAllRanges();
            s.addRange(range);
            return;
          }
          i = node.textContent!.indexOf(text as string, i + 1);
        }
      }
      throw new Error(`not in the editor: ${text}`);
    },
    [needle, n] as const
  );
  await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe(needle);
  // The editor has taken the selection up (it draws it as captured), so keys act on it.
  await expect
    .poll(() => page.evaluate(() => [...document.querySelectorAll('[aria-label="Document text"] .captured-selection')].map((e) => e.textContent).join('')))
    .toBe(needle);
}

/** Puts the caret right after the `n`-th occurrence of `anchor`. */
async function caretAfter(anchor: string, n = 0) {
  await select(anchor, n);
  await page.evaluate(() => window.getSelection()!.collapseToEnd());
}

/** The text of the block before the first highlight, up to it. */
const textBeforeHighlight = () =>
  page.evaluate(() => {
    const mark = document.querySelector('.annotation-highlight')!;
    const block = mark.closest('p')!;
    const range = document.createRange();
    range.setStart(block, 0);
    range.setEndBefore(mark);
    return range.toString();
  });

async function openChapter(path: string) {
  await row(path).locator('.row-open').click();
  await editorText().waitFor();
}

async function importPicture(entryType: string, entryPath: string, name: string, colour: [number, number, number]) {
  const source = join(host.home, 'Pictures', `${name}.png`);
  writeFileSync(source, png(320, 240, colour));
  const asset = await host.ipc<{ relativePath: string }>('import_codex_asset', {
    request: { projectPath: book, entryType, entryPath, entryName: name, sourcePath: source }
  });
  const text = file(entryPath).replace(/^image:.*$/m, `image: ${asset.relativePath}`);
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: entryPath, markdown: text } });
  return asset.relativePath;
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Salt Road', { authorName: 'M. Shore', structure: 'blank' })).projectPath;
  const unit = async (after: string | null) =>
    (await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', { request: { projectPath: book, parentPath: 'manuscript', unitType: 'chapter', afterPath: after } }))
      .entry.relativePath;
  chapter = await unit(null);
  pictured = await unit(chapter);
  const head = (path: string) => file(path).split('\n---')[0] + '\n---\n\n';
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: chapter, markdown: `${head(chapter)}${PROSE}` } });
  mkdirSync(join(host.home, 'Pictures'), { recursive: true });
  const entry = async (entryType: string, name: string) =>
    (await host.ipc<{ entry: { relativePath: string } }>('create_codex_entry', { request: { projectPath: book, entryType, name } })).entry.relativePath;
  const mara = await entry('characters', 'Mara Vale');
  const harbor = await entry('locations', 'Old Harbor');
  await entry('items', 'Tide Clock');
  refs.mara = await importPicture('characters', mara, 'Mara Vale', [200, 120, 60]);
  refs.harbor = await importPicture('locations', harbor, 'Old Harbor', [60, 120, 170]);
  await host.ipc('save_markdown_document', {
    request: { projectPath: book, relativePath: pictured, markdown: `${head(pictured)}The quay at dawn.\n\n![The harbor](${refs.harbor})\n\nGulls over the water.\n` }
  });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).click();
  await row(chapter).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('prose annotations', () => {
  it('annotates the third of three phrases from "@", hints, Tab and Enter, sends once, and draws one highlight after a reload', async () => {
    await openChapter(chapter);
    await editorText().getByText('a third time').waitFor();
    await select('tide came in', 2);
    await page.keyboard.type('@');
    const field = composer().getByRole('textbox', { name: 'Add prose annotation' });
    await expect.poll(() => field.inputValue()).toBe('@');
    await page.keyboard.type('c');
    const hints = composer().getByRole('option');
    await expect.poll(() => hints.allTextContents()).toEqual([
      '@cutRemove this', '@conflictScene lacks tension', '@continuityConflicts with earlier detail', '@canonCheck against story/world canon'
    ]);
    await shot(page, 'annotations-01-composer-hints');
    await page.keyboard.press('Tab');
    await expect.poll(() => field.inputValue()).toBe('@cut ');
    await page.keyboard.type('drop the repeat');

    // The first save is held: Enter and Tab meanwhile send nothing more.
    let creates = 0;
    let release: () => void = () => {};
    const held = new Promise<void>((ok) => (release = ok));
    const hold = async (route: Route) => {
      creates += 1;
      await held;
      await route.continue();
    };
    await page.route('**/ipc/create_prose_annotation', hold);
    await page.keyboard.press('Enter');
    await expect.poll(() => composer().getByRole('status').textContent()).toBe('Saving...');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    release();
    await composer().waitFor({ state: 'detached' });
    await page.unroute('**/ipc/create_prose_annotation', hold);
    expect(creates).toBe(1);

    const [stored] = await annotations(chapter);
    const body = bodyOf(file(chapter));
    expect(stored).toMatchObject({ mark: 'cut', comment: 'drop the repeat', status: 'active' });
    expect(stored.anchorStart).toBe(body.lastIndexOf('tide came in'));
    expect(body.slice(stored.anchorStart, stored.anchorEnd)).toBe('tide came in');
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(1);
    expect(await textBeforeHighlight()).toBe('At dusk 🌊 the ');
    await expect.poll(() => row(chapter).locator('.annot').textContent()).toBe('1 annotation');
    await shot(page, 'annotations-02-highlight-and-badge');

    // The page comes back on the same chapter.
    await page.reload();
    await editorText().getByText('a third time').waitFor();
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(1);
    expect(await textBeforeHighlight()).toBe('At dusk 🌊 the ');
    expect(await page.locator('.annotation-capsule').getAttribute('title')).toBe('Remove this: drop the repeat');
  });

  it('refuses a code no type has', async () => {
    await select('over the stones');
    await page.keyboard.type('@');
    await page.keyboard.type('zz a note');
    await page.keyboard.press('Enter');
    await expect.poll(() => composer().getByRole('status').textContent()).toBe('Choose an annotation code.');
    await shot(page, 'annotations-03-no-such-code');
    await page.keyboard.press('Escape');
    await composer().waitFor({ state: 'detached' });
    expect(await annotations(chapter)).toHaveLength(1);
  });

  it('edits the note in the pop-over and saves it; Escape closes the pop-over before it leaves focus mode', async () => {
    await page.locator('.annotation-capsule').click();
    await popover().waitFor();
    expect(await popover().locator('.snapshot').textContent()).toBe('tide came in');
    const note = popover().getByPlaceholder('Add notes, rewrite thoughts, questions, or follow-up detail...');
    expect(await note.inputValue()).toBe('drop the repeat');
    expect(await popover().getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await note.fill('Cut the third tide; the dusk image is enough.');
    await shot(page, 'annotations-04-popover');
    await popover().getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => popover().getByRole('status').textContent()).toBe('Saved');
    expect((await annotations(chapter))[0].comment).toBe('Cut the third tide; the dusk image is enough.');

    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await settled();
    await shot(page, 'annotations-05-popover-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));

    await popover().getByRole('button', { name: 'Close annotation' }).click();
    await page.getByRole('button', { name: 'Focus mode' }).click();
    await page.locator('.annotation-capsule').click();
    await popover().waitFor();
    await page.keyboard.press('Escape');
    await popover().waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: 'Exit focus mode' }).count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Exit focus mode' }).waitFor({ state: 'detached' });
  });

  it('keeps the annotation but hides its highlight once its words are edited, and deletes it from the pop-over', async () => {
    await caretAfter('third time and Mara');
    await page.keyboard.type(' and the gulls');
    await expect.poll(() => bodyOf(file(chapter)).includes('and the gulls')).toBe(true);
    expect(await page.locator('.annotation-highlight').count()).toBe(1);
    await caretAfter('tide came', 2);
    await page.keyboard.type(' rushing');
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(0);
    await expect.poll(() => bodyOf(file(chapter)).includes('the tide came rushing in a third')).toBe(true);
    expect(await annotations(chapter)).toHaveLength(1);

    // Undone and reloaded, the back end finds its words again.
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(0);
    await expect.poll(() => bodyOf(file(chapter)).includes('rushing')).toBe(false);
    await page.reload();
    await editorText().getByText('a third time').waitFor();
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(1);
    await page.locator('.annotation-highlight').click();
    await popover().getByRole('button', { name: 'Delete' }).click();
    await popover().waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.annotation-highlight').count()).toBe(0);
    expect(await annotations(chapter)).toHaveLength(0);
    await expect.poll(() => row(chapter).locator('.annot').count()).toBe(0);
  });
});

describe('pictures in the prose', () => {
  it('stores a size, a caption and an alt text, and removes the picture', async () => {
    await openChapter(pictured);
    const figure = page.locator('.surface-figure');
    await expect.poll(() => figure.locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(320);
    await figure.click();
    await imageControls().waitFor();
    await imageControls().getByRole('button', { name: 'Medium' }).click();
    await expect.poll(async () => (await layouts(pictured))[0]?.sizePreset).toBe('medium');
    await expect.poll(() => figure.evaluate((f) => f.style.width)).toBe('60%');
    expect(await imageControls().getByRole('button', { name: 'Medium' }).getAttribute('aria-pressed')).toBe('true');
    await imageControls().getByPlaceholder('Optional display caption').pressSequentially('At low tide', { delay: 20 });
    await expect.poll(async () => (await layouts(pictured))[0]?.caption).toBe('At low tide');
    await expect.poll(() => figure.locator('.surface-caption').textContent()).toBe('At low tide');
    const alt = imageControls().getByPlaceholder('Describe the image');
    expect(await alt.inputValue()).toBe('The harbor');
    await alt.fill('A grey harbor at dawn');
    await alt.press('Enter');
    await expect.poll(() => file(pictured)).toContain(`![A grey harbor at dawn](${refs.harbor})`);
    await expect.poll(async () => (await layouts(pictured))[0]?.imageAlt).toBe('A grey harbor at dawn');
    await shot(page, 'annotations-06-image-controls');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await settled();
    await shot(page, 'annotations-07-image-controls-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));

    await imageControls().getByRole('button', { name: 'Remove' }).click();
    await imageControls().waitFor({ state: 'detached' });
    await expect.poll(() => file(pictured).includes('![')).toBe(false);
    expect(await layouts(pictured)).toEqual([]);
    // The picture's paragraph goes with it; the rest of the file is as it was.
    expect(file(pictured).slice(file(pictured).indexOf('\n---', 3))).toBe('\n---\n\nThe quay at dawn.\n\nGulls over the water.\n');
  });

  it('inserts a codex picture from the insert menu, then replaces it keeping its size', async () => {
    await caretAfter('Gulls over the water.');
    const box = await editorText().getByText('Gulls over the water.').boundingBox();
    await page.mouse.click(box!.x + box!.width - 2, box!.y + box!.height / 2, { button: 'right' });
    const menu = page.getByRole('menu', { name: 'Insert' });
    await menu.waitFor();
    // Not a chapter's scene marker here: this document is a chapter, so both are offered.
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual([' Scene marker', ' Add image']);
    await shot(page, 'annotations-08-insert-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await page.mouse.click(box!.x + box!.width - 2, box!.y + box!.height / 2, { button: 'right' });
    await menu.getByRole('menuitem', { name: 'Add image' }).click();
    await picker().waitFor();
    expect(await picker().getByRole('heading').textContent()).toBe('Add image to prose');
    await expect.poll(() => picker().getByRole('tab').allTextContents()).toEqual([
      'Characters 1', 'Locations 1', 'Organizations 0', 'Items 0', 'Concepts 0', 'Events 0', 'Style 0'
    ]);
    await shot(page, 'annotations-09-picker');
    await picker().getByRole('tab', { name: /Items/ }).click();
    expect(await picker().textContent()).toContain('No images found in Items.');
    await picker().getByRole('tab', { name: /Characters/ }).click();
    await picker().getByRole('button', { name: 'Choose Mara Vale' }).click();
    await picker().getByRole('button', { name: 'Insert image' }).click();
    await picker().waitFor({ state: 'detached' });
    await expect.poll(() => bodyOf(file(pictured))).toContain(`Gulls over the water.\n\n![Mara Vale](${refs.mara})`);
    const figure = page.locator('.surface-figure');
    await expect.poll(() => figure.count()).toBe(1);
    await expect.poll(() => figure.locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(320);

    await figure.click();
    await imageControls().getByRole('button', { name: 'Large' }).click();
    await expect.poll(async () => (await layouts(pictured))[0]?.sizePreset).toBe('large');
    await imageControls().getByRole('button', { name: 'Replace' }).click();
    await picker().waitFor();
    expect(await picker().getByRole('heading').textContent()).toBe('Replace prose image');
    await picker().getByRole('tab', { name: /Locations/ }).click();
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await settled();
    await shot(page, 'annotations-10-picker-replace-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    await picker().getByRole('button', { name: 'Replace image' }).click();
    await picker().waitFor({ state: 'detached' });
    await expect.poll(() => bodyOf(file(pictured))).toContain(`![Old Harbor](${refs.harbor})`);
    expect(file(pictured)).not.toContain(refs.mara);
    const moved = await layouts(pictured);
    expect(moved.map((l) => [l.imageSrc, l.sizePreset])).toEqual([[refs.harbor, 'large']]);
    await expect.poll(() => figure.evaluate((f) => f.style.width)).toBe('80%');
  });
});
