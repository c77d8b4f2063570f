// A chapter another program changes while it is open (a synced folder, a pull on a second machine):
// the next save never writes over it unseen; the writer loads the file's text or keeps their own beside it.
// One it deletes or moves away is never made again unasked: the writer saves it again or lets it go.
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const chapter = 'manuscript/act-1/chapter-1.md';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const at = (path: string) => sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const offer = () => page.getByRole('alert', { name: 'Changed on disk' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const chapterFiles = () => readdirSync(join(book, 'manuscript/act-1')).filter((n) => n.startsWith('chapter-1')).sort();

/** Types at the end of the paragraph that holds `anchor`, then lets the autosave run. */
async function typeAfter(anchor: string, typed: string) {
  await editorText().getByText(anchor).click();
  await page.keyboard.press('End');
  await page.keyboard.type(typed);
  await page.clock.runFor(800);
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Tide Book', { authorName: 'R. Vale' })).projectPath;
  const head = file(chapter).split('\n---')[0];
  await host.ipc('save_markdown_document', {
    request: { projectPath: book, relativePath: chapter, markdown: `${head}\n---\n\nThe tide came in at dawn.\n` }
  });
  browser = await openBrowser();
  page = browser.page;
  await page.clock.install();
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Tide Book', exact: true }).click();
  await at(chapter).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('a chapter changed on disk while it is open', () => {
  it('saves as before while nobody else writes the file', async () => {
    await at(chapter).locator('.row-open').click();
    await editorText().getByText('The tide came in at dawn.').waitFor();
    await typeAfter('The tide came in at dawn.', ' Gulls rose.');
    await expect.poll(() => file(chapter)).toContain('The tide came in at dawn. Gulls rose.\n');
    await expect.poll(() => offer().count()).toBe(0);
  });

  it('refuses the save over the other text and keeps the writer\'s words as a copy beside it', async () => {
    const head = file(chapter).split('\n---')[0];
    const theirs = `${head}\n---\n\nThe tide came in at noon, said the other machine.\n`;
    writeFileSync(join(book, chapter), theirs);
    await typeAfter('Gulls rose.', ' Boats followed.');
    await offer().waitFor();
    await expect.poll(() => page.getByText('This document was changed on disk by another program since it was opened').count()).toBeGreaterThan(0);
    await shot(page, 'disk-changes-01-offer');
    expect(file(chapter)).toBe(theirs);
    expect(chapterFiles()).toEqual(['chapter-1.md']);

    await offer().getByRole('button', { name: 'Keep my text as a copy' }).click();
    await expect.poll(() => chapterFiles()).toEqual(['chapter-1.md', 'chapter-1.my-copy.md']);
    expect(file(chapter)).toBe(theirs);
    const copy = file('manuscript/act-1/chapter-1.my-copy.md');
    expect(copy).toContain('The tide came in at dawn. Gulls rose. Boats followed.\n');
    expect(copy).not.toContain('other machine');
    // The writer's copy, kept out of the printed book, right after its chapter in the tree.
    expect(copy).toContain('include_in_manuscript: false');
    expect(copy).toMatch(/\ntitle: "[^"\n]*my copy[^"\n]*"\n/i);
    const rows = () => page.locator('[data-tree-path^="manuscript/act-1/"]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.treePath));
    // The tree is listed again once the copy is written.
    await expect.poll(async () => (await rows()).indexOf('manuscript/act-1/chapter-1.my-copy.md') - (await rows()).indexOf(chapter)).toBe(1);
    expect(await page.getByText('left out of the book').count()).toBeGreaterThan(0);
    await expect.poll(() => offer().count()).toBe(0);
    // The copy is the open document now: typing saves into it.
    await typeAfter('Boats followed.', ' Night.');
    await expect.poll(() => file('manuscript/act-1/chapter-1.my-copy.md')).toContain('Boats followed. Night.\n');
    expect(file(chapter)).toBe(theirs);
  });

  it('loads the file\'s text instead, and later saves go over that text', async () => {
    await at(chapter).locator('.row-open').click();
    await editorText().getByText('said the other machine.').waitFor();
    const head = file(chapter).split('\n---')[0];
    const synced = `${head}\n---\n\nThe tide went out at dusk, said the sync.\n`;
    writeFileSync(join(book, chapter), synced);
    await typeAfter('said the other machine.', ' Mine.');
    await offer().waitFor();
    expect(file(chapter)).toBe(synced);

    await offer().getByRole('button', { name: "Load the file's text" }).click();
    await editorText().getByText('The tide went out at dusk, said the sync.').waitFor();
    await expect.poll(() => offer().count()).toBe(0);
    expect(await editorText().textContent()).not.toContain('Mine.');
    expect(file(chapter)).toBe(synced);
    await typeAfter('said the sync.', ' Agreed.');
    await expect.poll(() => file(chapter)).toBe(synced.replace('said the sync.', 'said the sync. Agreed.'));
    expect(chapterFiles()).toEqual(['chapter-1.md', 'chapter-1.my-copy.md']);
  });
});

describe('a chapter deleted or moved by another program while it is open', () => {
  it('is not made again by the next save; saving it again brings it back with the typed words', async () => {
    await at(chapter).locator('.row-open').click();
    await editorText().getByText('said the sync. Agreed.').waitFor();
    renameSync(join(book, chapter), join(book, 'moved-away.md'));
    await typeAfter('said the sync. Agreed.', ' Still here.');
    await offer().waitFor();
    await expect.poll(() => offer().getByText('This document was deleted or moved by another program.').count()).toBe(1);
    await shot(page, 'disk-changes-02-gone');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(300); // the buttons' colour transition
    await shot(page, 'disk-changes-03-gone-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    expect(existsSync(join(book, chapter))).toBe(false);

    await offer().getByRole('button', { name: 'Save it again' }).click();
    await expect.poll(() => (existsSync(join(book, chapter)) ? file(chapter) : '')).toContain('Agreed. Still here.\n');
    await expect.poll(() => offer().count()).toBe(0);
    await typeAfter('Still here.', ' Again.');
    await expect.poll(() => file(chapter)).toContain('Still here. Again.\n');
    expect(file('moved-away.md')).not.toContain('Still here.');
  });

  it('is not saved over a file another program wrote anew meanwhile; the writer chooses again', async () => {
    const head = file(chapter).split('\n---')[0];
    rmSync(join(book, chapter));
    await typeAfter('Still here. Again.', ' Mine.');
    await offer().getByText('This document was deleted or moved by another program.').waitFor();
    const theirs = `${head}\n---\n\nStill here. Again. Written anew elsewhere.\n`;
    writeFileSync(join(book, chapter), theirs);
    await offer().getByRole('button', { name: 'Save it again' }).click();
    await offer().getByRole('button', { name: "Load the file's text" }).waitFor();
    expect(file(chapter)).toBe(theirs);
    await offer().getByRole('button', { name: "Load the file's text" }).click();
    await editorText().getByText('Written anew elsewhere.').waitFor();
    expect(file(chapter)).toBe(theirs);
  });

  it('lets the file go with the unsaved words when the writer drops them', async () => {
    rmSync(join(book, chapter));
    await typeAfter('Still here. Again.', ' Lost words.');
    await offer().waitFor();
    await offer().getByRole('button', { name: 'Drop my text' }).click();
    await expect.poll(() => offer().count()).toBe(0);
    await expect.poll(() => editorText().count()).toBe(0);
    await expect.poll(() => at(chapter).count()).toBe(0);
    expect(existsSync(join(book, chapter))).toBe(false);
  });
});

describe("the book's own changes", () => {
  it('a chapter moved to another act rewrites the links to it in the open chapter without the bar', async () => {
    const unit = async (parentPath: string, unitType: string, afterPath: string) =>
      (
        await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
          request: { projectPath: book, parentPath, unitType, afterPath }
        })
      ).entry.relativePath;
    const open = await unit('manuscript/act-1', 'chapter', 'manuscript/act-1.md');
    const moving = await unit('manuscript/act-1', 'chapter', open);
    const act2 = await unit('manuscript', 'act', 'manuscript/act-1.md');
    const staying = await unit(act2.replace(/\.md$/, ''), 'chapter', act2);
    const head = file(open).split('\n---')[0];
    await host.ipc('save_markdown_document', {
      request: { projectPath: book, relativePath: open, markdown: `${head}\n---\n\nSee [the crossing](${moving}) at dawn.\n` }
    });
    // The page comes back with the book open and the new units in its tree.
    await page.reload();
    await at(open).locator('.row-open').click();
    await editorText().getByText('the crossing').waitFor();

    const src = await at(moving).boundingBox();
    const dst = await at(staying).boundingBox();
    await page.mouse.move(src!.x + 60, src!.y + src!.height / 2);
    await page.mouse.down();
    await page.mouse.move(dst!.x + 60, dst!.y + 4, { steps: 4 });
    await page.mouse.up();
    // The writer goes on typing at once, before or after the book's rewrite reaches the page:
    // either way the keys land where they were typed and the next save keeps the new link.
    await typeAfter('at dawn', ' Now.');
    const linked = () => file(open).match(/\(([^)]+)\)/)?.[1] ?? '';
    await expect.poll(linked).not.toBe(moving);
    const link = linked();
    expect(existsSync(join(book, moving))).toBe(false);
    expect(existsSync(join(book, link))).toBe(true);
    await typeAfter('at dawn', ' Then.');
    await expect.poll(() => file(open)).toContain(`See [the crossing](${link}) at dawn. Now. Then.\n`);
    expect(await offer().count()).toBe(0);
  });
});
