// The writer's main road in the desktop program itself (its scheme, bridge, events, asset://
// pictures, menu and close), driven over WebDriver. One program start for the whole file.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const CH1 = 'manuscript/act-1/chapter-1.md';
const CH2 = 'manuscript/act-2/chapter-1.md';
const CH3 = 'manuscript/act-3/chapter-1.md';
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const frontMatterOf = (text: string) => text.slice(0, text.indexOf('\n---\n', 3) + 5);
const wizard = "//*[@role='dialog' and .//*[normalize-space()='Create New Book']]";
const editor = "//*[@role='textbox' and @aria-label='Document text']";
const row = (path: string) => `//*[@data-tree-path='${path}']//button[contains(@class, 'row-open')]`;

/** Opens a tree row and waits for its text (told by `shows`) in the editor. */
async function openFromTree(path: string, shows: (text: string) => boolean) {
  await s.click(await s.element(row(path)));
  const script = `const r = document.querySelector('[data-tree-path="${path}"]'); const t = document.querySelector('.surface-text');
    return r?.getAttribute('aria-selected') === 'true' && t ? t.textContent : null;`;
  await s.until(async () => {
    const text = await s.execute<string | null>(script);
    return text !== null && shows(text);
  }, 20_000, `${path} in the editor`);
  return s.element(editor);
}

beforeAll(async () => {
  // The print preview runs the repository's Typst command.
  process.env.PATH = `${join(dirname(fileURLToPath(import.meta.url)), '../../../tools/typst')}:${process.env.PATH ?? ''}`;
  win = await startWindow();
  s = win.session;
});

afterAll(async () => {
  await win?.stop();
});

describe('the desktop window', () => {
  it('shows the start page after a plain start, at 1280 by 820', async () => {
    await s.element("//h1[normalize-space()='Create or import']", 30_000);
    expect(await s.execute('return [location.href, innerWidth, innerHeight, document.title]')).toEqual([
      'folionest-app://localhost/index.html',
      1280,
      820,
      'Folionest'
    ]);
    const png = await s.shot('01-start');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([1280, 820]);
  });

  it("opens the wizard on the menu's New Book (Ctrl+N through the window's menu)", async () => {
    await win.pressOnWindow('ctrl+n');
    await s.element(wizard);
    await s.shot('02-wizard');
  });

  it('creates a novel with the wizard: its folder and book.md are on disk', async () => {
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.type(await s.element(`${wizard}//input[@placeholder='e.g. The Long Silence']`), 'The Lantern Road');
    await s.type(await s.element(`${wizard}//input[@placeholder='Your author name']`), 'Ines Marl');
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.click(await s.element(`${wizard}//label[.//*[normalize-space()='Three-Act Starter']]`));
    await s.click(await s.element(`${wizard}//button[normalize-space()='Create Book']`));
    await s.element("//h1[normalize-space()='The Lantern Road']");
    book = join(win.home, 'Documents/Folionest/the-lantern-road');
    const bookFile = file('book.md');
    expect(bookFile).toContain('The Lantern Road');
    expect(bookFile).toContain('"Ines Marl"');
    await s.element(row(CH1));
    await s.shot('03-new-book');
  });

  it('autosaves text typed in a chapter opened from the tree, its front matter kept byte for byte', async () => {
    const before = file(CH1);
    const text = await openFromTree(CH1, (t) => t.trim() === '');
    await s.type(text, 'The lantern swung in the dark above the ford.');
    await expect.poll(() => file(CH1)).toContain('The lantern swung in the dark above the ford.');
    expect(frontMatterOf(file(CH1))).toBe(frontMatterOf(before));
    await s.shot('04-chapter');
  });

  it('draws a picture of a chapter from asset://', async () => {
    execFileSync('/usr/bin/convert', ['-size', '240x120', 'xc:#466e96', join(book, 'assets/ford.png')]);
    const chapter = file(CH2);
    // Written before the chapter is first opened, as another editor would have left it.
    writeFileSync(join(book, CH2), `${chapter}The ford at night.\n\n![[assets/ford.png]]\n`);
    await openFromTree(CH2, (t) => t.includes('The ford at night.'));
    const picture = () =>
      s.execute("const i = document.querySelector('.surface-figure img'); return i && { src: i.currentSrc, complete: i.complete, width: i.naturalWidth };");
    await expect.poll(picture).toMatchObject({ src: expect.stringMatching(/^asset:\/\/localhost\//), complete: true, width: 240 });
    // Decoded, so the screenshot shows it.
    await s.executeAsync("const done = arguments[0]; document.querySelector('.surface-figure img').decode().then(() => done(true), () => done(false));");
    await s.shot('05-picture');
  });

  it("draws the book's print preview and its export from asset://", async () => {
    await s.click(await s.element("//button[starts-with(normalize-space(), 'Current book')]"));
    await s.click(await s.element("//*[@role='tab' and normalize-space()='Print Preview']"));
    const drawn = () =>
      s.execute<string | null>("const v = document.querySelector('[aria-label=\"Preview\"]'); return v?.querySelector('.sheet canvas') ? v.querySelector('.count')?.textContent ?? '' : null");
    await s.until(async () => /of [1-9]/.test((await drawn()) ?? ''), 120_000, 'the preview drawn');
    await s.click(await s.element("//button[normalize-space()='Generate PDF']"));
    await s.element("//section[@aria-label='Exports']//li", 120_000);
    const firstPages = () => s.execute<number>("return performance.getEntriesByName('folionest:pdf-first-page', 'mark').length");
    const before = await firstPages();
    await s.click(await s.element("//button[normalize-space()='Open latest PDF']"));
    // A new first page is drawn only for a document that loaded.
    await s.until(async () => (await firstPages()) > before, 60_000, 'the export drawn');
    expect(await drawn()).toMatch(/of [1-9]/);
    expect(await s.execute("return document.body.textContent.includes('Unexpected server response')")).toBe(false);
    await s.shot('06-preview');
  }, 300_000);

  it('finds the typed sentence with search, and the jump selects it in the chapter', async () => {
    await s.click(await s.element("//button[@aria-label='Search']"));
    const dialog = "//*[@role='dialog' and @aria-labelledby='search-title']";
    await s.type(await s.element(`${dialog}//input[@placeholder='Search this book']`), 'lantern swung');
    const result = await s.element(`${dialog}//button[contains(@class, 'result') and .//*[normalize-space()='${CH1}']]`);
    await s.shot('06-search');
    await s.click(result);
    await expect.poll(() => s.execute('return window.getSelection()?.toString() ?? ""')).toBe('lantern swung');
    expect(await s.find(dialog)).toBeNull();
  });

  it("saves words typed just before the menu's Close Window closes the window", async () => {
    const text = await openFromTree(CH3, (t) => t.trim() === '');
    // The autosave pause never ends here: only the close itself can save these words.
    await s.execute('const real = window.setTimeout.bind(window); window.setTimeout = (fn, ms, ...rest) => real(fn, ms === 700 ? 3_600_000 : ms, ...rest);');
    await s.type(text, 'Nobody crossed after midnight.');
    await s.until(async () => (await s.execute<string>("return document.querySelector('.surface-text').textContent")).includes('after midnight'));
    await s.shot('07-before-close');
    await win.pressOnWindow('ctrl+w');
    await expect.poll(() => file(CH3)).toContain('Nobody crossed after midnight.');
    // The program is gone with its window.
    await expect.poll(() => s.execute('return 1').then(() => 'running', () => 'gone')).toBe('gone');
  });
});
