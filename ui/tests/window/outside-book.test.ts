// A book kept outside the library folder, opened with Ctrl+O through the window's own folder
// chooser and saved from its Summary: it stays the current book of the sidebar, and comes back
// when the program starts again.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const sidebarText = () => s.execute<string>("return document.querySelector('[aria-label=\"Library\"]')?.textContent ?? ''");
const currentTitle = () => s.execute<string>("return document.querySelector('.current-title')?.textContent ?? ''");

beforeAll(async () => {
  win = await startWindow();
  s = win.session;
  await s.element("//h1[normalize-space()='Create or import']", 30_000);
  book = join(win.home, 'Writing/war-and-peace');
  const request = {
    title: 'War and Peace', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'L. Tolstoy', seriesName: '', bookNumber: '',
    description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank', projectPath: book
  };
  execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: win.home } });
});

afterAll(async () => {
  await win?.stop();
});

describe('a book from ~/Writing in the desktop window', () => {
  it('opens with Ctrl+O and stays in the sidebar after Save Book', async () => {
    await win.pressOnWindow('ctrl+o');
    // The folder chooser, a window of its own: the keys go to it once it has the focus. The typed
    // path goes into its location field, and Open chooses that folder.
    const x = (...args: string[]) => execFileSync('/usr/bin/xdotool', args, { env: { PATH: process.env.PATH, DISPLAY: win.display }, timeout: 20_000 });
    const [dialog] = x('search', '--sync', '--onlyvisible', '--name', '^Open Folionest Book$').toString().trim().split('\n');
    x('windowfocus', '--sync', dialog);
    // Out of "Recent", where no folder can be chosen: the home folder, from the chooser's places.
    x('mousemove', '--window', dialog, '60', '60', 'click', '1');
    // The chooser's own widgets are out of the test's sight (no X window, no web page of
    // ours): these two pauses let it take the click and the typing before the next key.
    await new Promise((ok) => setTimeout(ok, 800));
    x('key', 'ctrl+l');
    x('type', '--delay', '20', '--', book);
    await new Promise((ok) => setTimeout(ok, 800));
    // Open, at the chooser's bottom right: with the typed folder in the field it chooses that folder.
    const geometry = x('getwindowgeometry', '--shell', dialog).toString();
    const size = (key: string) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1] ?? 0);
    x('mousemove', '--window', dialog, String(size('WIDTH') - 48), String(size('HEIGHT') - 24), 'click', '1');
    const subtitle = await s.element("//input[@placeholder='A novel']", 30_000);
    await s.until(async () => (await currentTitle()) === 'War and Peace', 20_000, 'the book as the current book');
    await s.type(subtitle, 'A novel in four volumes');
    await s.click(await s.element("//button[normalize-space()='Save Book']"));
    await s.until(async () => readFileSync(join(book, 'book.md'), 'utf8').includes('\nsubtitle_or_series_line: A novel in four volumes\n'), 20_000, 'the saved book file');
    // The library was listed again after the save; the book opened from elsewhere is still in it.
    await s.until(async () => !(await s.find("//button[contains(@class, 'btn') and normalize-space()='Save Book' and not(@disabled)]")), 20_000, 'a clean form');
    expect(await currentTitle()).toBe('War and Peace');
    expect(await sidebarText()).not.toContain('No book selected');
    expect(await s.find("//*[contains(@class, 'row-title') and normalize-space()='War and Peace']")).not.toBeNull();
    await s.shot('outside-book-saved');
  });

  it('comes back as the current book at the next start, under the title its folder now gives', async () => {
    const stored = (key: string) => s.execute<string>('return localStorage.getItem(arguments[0]) ?? ""', key);
    await s.until(async () => (await stored('folionest-last-workspace-location')).includes(book), 20_000, 'the stored workspace');
    const home = win.home;
    await win.stop({ keepHome: true });
    // Meanwhile the writer retitles the book in a text editor.
    const file = join(book, 'book.md');
    const retitled = readFileSync(file, 'utf8').replace(/\ntitle: [^\n]*\n/, '\ntitle: War and Peace, Revised\n');
    expect(retitled).toContain('\ntitle: War and Peace, Revised\n');
    writeFileSync(file, retitled);
    win = await startWindow({ home });
    s = win.session;
    await s.until(async () => (await currentTitle()) === 'War and Peace, Revised', 30_000, 'the outside book as the current book');
    expect(await s.find("//*[contains(@class, 'row-title') and normalize-space()='War and Peace, Revised']")).not.toBeNull();
    const subtitle = () => s.execute<string>('return document.querySelector("input[placeholder=\'A novel\']")?.value ?? ""');
    await s.until(async () => (await subtitle()) === 'A novel in four volumes', 20_000, 'the book panel');
    // Open Previous lists it under that title too.
    expect(JSON.parse(await stored('folionest-recent-books'))[0]).toMatchObject({ path: book, title: 'War and Peace, Revised' });
    await s.shot('outside-book-restarted');
  });
});
