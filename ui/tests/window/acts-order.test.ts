// A book that grows an act in the desktop window: Act 1 gets chapters, Act 1's menu adds an act
// after it and the new act's menu a chapter. The tree, the chapter's header and the printed book's
// source list the chapters in one order.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const wizard = "//*[@role='dialog' and .//*[normalize-space()='Create New Book']]";
const treeRows = () =>
  s.execute<{ path: string; title: string }[]>(
    "return [...document.querySelectorAll('[data-tree-path]')].map((r) => ({ path: r.dataset.treePath, title: r.querySelector('.row-title')?.textContent ?? '' }))"
  );
const chapterRows = async () => (await treeRows()).filter((r) => /^(Chapter \d+|\d+: )/.test(r.title));

/** The row's actions menu, then one of its items; waits for the tree to list one row more. */
async function fromMenu(title: string, item: string) {
  const before = (await treeRows()).length;
  // The row's menu button shows while the pointer is over the row: the row is scrolled to and the
  // button pressed from the page.
  const xpath = `//button[@aria-label='Actions for ${title}']`;
  await s.until(async () => !!(await s.find(xpath)), 20_000, `the menu button of ${title}`);
  await s.execute('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click()', await s.find(xpath));
  await s.click(await s.element(`//*[@role='menuitem' and normalize-space()='${item}']`));
  await s.until(async () => (await treeRows()).length > before, 20_000, `the tree after ${item}`);
}

beforeAll(async () => {
  process.env.PATH = `${join(dirname(fileURLToPath(import.meta.url)), '../../../tools/typst')}:${process.env.PATH ?? ''}`;
  win = await startWindow();
  s = win.session;
  await s.element("//h1[normalize-space()='Create or import']", 30_000);
});

afterAll(async () => {
  await win?.stop();
});

describe('acts added in the window', () => {
  it('prints the chapters in the order the tree shows them', async () => {
    await win.pressOnWindow('ctrl+n');
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.type(await s.element(`${wizard}//input[@placeholder='e.g. The Long Silence']`), 'Two Winters');
    await s.type(await s.element(`${wizard}//input[@placeholder='Your author name']`), 'Ada Wren');
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.click(await s.element(`${wizard}//label[.//*[normalize-space()='Three-Act Starter']]`));
    await s.click(await s.element(`${wizard}//button[normalize-space()='Create Book']`));
    await s.element("//h1[normalize-space()='Two Winters']");
    book = join(win.home, 'Documents/Folionest/two-winters');
    await s.element("//*[@data-tree-path='manuscript/act-1.md']");

    // Act 1 grows two chapters; then an act after it, and a chapter in that act.
    await fromMenu('Act 1', 'Add chapter');
    await fromMenu('Act 1', 'Add chapter');
    const actsBefore = (await treeRows()).filter((r) => /^Act \d+$/.test(r.title)).length;
    await fromMenu('Act 1', 'Add act');
    const newAct = `Act ${actsBefore + 1}`;
    const actRow = (await treeRows()).find((r) => r.title === newAct);
    expect(actRow, `a row titled ${newAct}`).toBeTruthy();
    await fromMenu(newAct, 'Add chapter');

    const rows = await treeRows();
    const chapters = await chapterRows();
    const folder = actRow!.path.replace(/\.md$/, '/');
    const added = chapters.find((c) => c.path.startsWith(folder))!;
    expect(added, 'the new act has its chapter').toBeTruthy();
    // The new act comes after all of Act 1's chapters, and its chapter with it.
    const at = (path: string) => rows.findIndex((r) => r.path === path);
    for (const c of chapters.filter((c) => c.path.startsWith('manuscript/act-1/'))) expect(at(c.path)).toBeLessThan(at(actRow!.path));
    const number = chapters.findIndex((c) => c.path === added.path) + 1;
    expect(added.title).toBe(`Chapter ${number}`);
    // The new chapter is open: its header says the same number.
    await s.until(
      async () => (await s.execute<string>("return document.querySelector('input[placeholder=\"Document title\"]')?.value ?? ''")) === `Chapter ${number}`,
      20_000,
      'the header of the new chapter'
    );
    await s.shot('acts-order-tree');

    // Words of each chapter's own, then the print source: the same order.
    const mark = (i: number) => `Marker${i}q`;
    chapters.forEach((c, i) => writeFileSync(join(book, c.path), `${readFileSync(join(book, c.path), 'utf8')}\n${mark(i)} here.\n`));
    execFileSync(join(buildDir, 'folionest-invoke'), ['generate_book_preview_pdf', JSON.stringify({ request: { projectPath: book, settings: {} } })], {
      env: { ...process.env, HOME: win.home },
      timeout: 120_000
    });
    const source = readFileSync(join(book, '.folionest/build/book-preview/book.typ'), 'utf8');
    const printed = chapters.map((c, i) => ({ path: c.path, at: source.indexOf(mark(i)) }));
    for (const p of printed) expect(p.at, p.path).toBeGreaterThan(0);
    expect([...printed].sort((a, b) => a.at - b.at).map((p) => p.path)).toEqual(chapters.map((c) => c.path));
    expect(readdirSync(join(book, 'manuscript')).filter((n) => n.startsWith('act-') && n.endsWith('.md')).length).toBe(actsBefore + 1);
  }, 300_000);
});
