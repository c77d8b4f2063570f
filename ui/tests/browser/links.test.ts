// Links through the page: pasted and opened escapes stay text, and Ctrl+K on a reference link
// changes its definition; each effect read back from the chapter's file.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { caretAfter as putCaretAfter, createBook, openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let chapter = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const body = () => file(chapter).split('\n---\n\n').slice(1).join('\n---\n\n');

const caretAfter = (anchor: string) => putCaretAfter(page, anchor);

/** Ctrl+V of plain text, as a text editor puts it on the clipboard. */
async function pastePlain(text: string) {
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
    root.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
  await page.clock.runFor(50);
}

/** Opens the chapter with `markdown` as its body. */
async function open(markdown: string) {
  const head = file(chapter).split('\n---')[0];
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: chapter, markdown: `${head}\n---\n\n${markdown}` } });
  // Another chapter first, so that this one opens from its file again.
  await at('manuscript/act-1/chapter-1.md').locator('.row-open').click();
  await page.clock.runFor(300);
  await at(chapter).locator('.row-open').click();
  await editorText().getByText('Intro').first().waitFor();
  await page.clock.runFor(100);
}

async function saved() {
  await page.clock.runFor(800);
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Harbour', { authorName: 'M. Shore' })).projectPath;
  chapter = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: 'manuscript/act-1/chapter-1.md' }
    })
  ).entry.relativePath;
  browser = await openBrowser();
  page = browser.page;
  await page.clock.install();
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Harbour', exact: true }).click();
  await at(chapter).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('escaped brackets', () => {
  it.each([
    'She wrote \\[not a link](/foo) there.',
    'She wrote \\[not a link\\](/foo) there.',
    'As said \\[1\\](#n1) before.'
  ])('a plain-text paste of "%s" is saved as pasted and shows no link', async (text) => {
    await open('Intro.\n\n[foo]: /url\n');
    await caretAfter('Intro.');
    await pastePlain(` ${text}`);
    await saved();
    await expect.poll(body).toBe(`Intro. ${text}\n\n[foo]: /url\n`);
    expect(await editorText().locator('a').count()).toBe(0);
  });

  it("typing right after a file's escaped label that is defined leaves it text", async () => {
    await open('Intro. See \\[foo] here.\n\n[foo]: /url\n');
    await caretAfter('[foo]');
    await page.keyboard.type(' and more');
    await saved();
    await expect.poll(body).toBe('Intro. See \\[foo] and more here.\n\n[foo]: /url\n');
    expect(await editorText().locator('a').count()).toBe(0);
    // Brackets the writer types still make the link.
    await page.keyboard.type(' [foo] too');
    await saved();
    await expect.poll(body).toBe('Intro. See \\[foo] and more [foo] too here.\n\n[foo]: /url\n');
    expect(await editorText().locator('a').getAttribute('href')).toBe('/url');
  });
});

describe('Ctrl+K on a reference link', () => {
  it('changes the definition and keeps the reference form; a paragraph added above two definitions leaves them adjacent', async () => {
    const defs = '[log]: https://example.org/log-1963\n[map]: https://example.org/map\n';
    await open(`Intro. Read the [harbour log][log] and the [log][] first.\n\n${defs}`);
    await caretAfter('harbour');
    await page.keyboard.press('Control+k');
    const popover = page.getByRole('dialog', { name: 'Link address' });
    await popover.waitFor();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('https://example.org/log-1964');
    await shot(page, 'links-01-reference-address');
    await page.keyboard.press('Enter');
    await expect.poll(() => popover.count()).toBe(0);
    await saved();
    await expect.poll(body).toBe(
      'Intro. Read the [harbour log][log] and the [log][] first.\n\n[log]: https://example.org/log-1964\n[map]: https://example.org/map\n'
    );
    const hrefs = await editorText().locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
    expect(hrefs).toEqual(['https://example.org/log-1964', 'https://example.org/log-1964']);

    await caretAfter('first.');
    await page.keyboard.press('Enter');
    await page.keyboard.type('A new paragraph.');
    await saved();
    await expect.poll(body).toBe(
      'Intro. Read the [harbour log][log] and the [log][] first.\n\nA new paragraph.\n\n[log]: https://example.org/log-1964\n[map]: https://example.org/map\n'
    );
  });

  it('a paragraph added above two adjacent definitions of the file leaves them adjacent', async () => {
    const defs = '[log]: https://example.org/log\n[map]: https://example.org/map\n';
    await open(`Intro. Read the [log] and the [map].\n\n${defs}`);
    await caretAfter('Intro.');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('More.');
    await saved();
    await expect.poll(body).toBe(`Intro. Read the [log] and the [map].\n\nMore.\n\n${defs}`);
  });
});
