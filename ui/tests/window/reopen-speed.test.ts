// War and Peace 16 times over, opened once by the app (its index made), then the app started again
// and the book opened as a writer would: the time from the click on the book to its first chapter
// in the editor. Benchmarks: FOLIONEST_UI_SPEED=1.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow } from './webdriver';
import { openingWords, writeLongBook } from '../browser/speed-book';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
const TITLE = 'War and Peace x16';
const FIRST = 'manuscript/chapter-1.md';
let win: DrivenWindow | undefined;
let home = '';
let book = '';
const OTHER = 'A Short Book';

/**
 * Page code: answers once the first chapter's opening words are in the editor, with the times from
 * `from` (the click on the book, or the page's start where the app opened the book by itself).
 * The first chapter's row is clicked once drawn, unless the app showed the chapter on its own.
 */
const SHOWN = `
  const [path, words, done] = arguments;
  const text = () => (document.querySelector('.surface-text')?.textContent ?? '').slice(0, 4000).replace(/\\s+/g, ' ');
  const from = Number.isNaN(window.__clicked) ? 0 : window.__clicked;
  let clicked = false;
  const check = () => {
    if (text().includes(words)) {
      const listed = performance.getEntriesByName('folionest:tree-listed:Manuscript', 'mark').at(-1)?.startTime ?? NaN;
      return done({ listed: listed - from, shown: performance.now() - from, byClick: from > 0, rowClicked: clicked });
    }
    const row = document.querySelector('[role=tree][aria-label="Manuscript tree"] [data-tree-path="' + path + '"] .row-open');
    if (row && !clicked && performance.now() - from > 1000) {
      clicked = true;
      row.click();
    }
    if (performance.now() - from > 120000) return done({ failed: text().slice(0, 200) });
    requestAnimationFrame(check);
  };
  check();
`;
type Taken = { listed: number; shown: number; byClick: boolean; rowClicked: boolean; failed?: string };

async function openFirstChapter(): Promise<Taken> {
  const w = await startWindow({ home });
  win = w;
  const s = w.session;
  await s.call('POST', '/timeouts', { script: 600_000 });
  const button = await s.element(`//button[normalize-space()='${TITLE}']`, 60_000);
  await s.execute('window.__clicked = NaN;');
  // An app that opened the book again by itself at its start is timed from the page's start.
  const restored = `return !!document.querySelector('[role=tree][aria-label="Manuscript tree"] [data-tree-book="' + CSS.escape(arguments[0]) + '"]')`;
  const opened = await s.until(() => s.execute<boolean>(restored, book), 3000).then(() => true, () => false);
  if (!opened) {
    await s.execute(`document.addEventListener('click', () => { if (Number.isNaN(window.__clicked)) window.__clicked = performance.now(); }, { capture: true, once: true });`);
    await s.click(button);
  }
  const taken = await s.executeAsync<Taken>(SHOWN, FIRST, openingWords(1).replace(/\s+/g, ' '));
  if (taken.failed !== undefined) {
    await s.shot('reopen-speed-failed');
    throw new Error(`the first chapter was not shown within 120 s: the editor shows "${taken.failed}"`);
  }
  return taken;
}

describe.runIf(enabled)('an indexed long book opened again', () => {
  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), 'folionest-window-'));
    const request = {
      title: TITLE, projectPath: '~/Documents/Folionest/war-and-peace-x16', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '',
      seriesName: '', bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank'
    };
    execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: home } });
    const other = { ...request, title: OTHER, projectPath: '~/Documents/Folionest/a-short-book' };
    execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request: other })], { env: { ...process.env, HOME: home } });
    book = join(home, 'Documents/Folionest/war-and-peace-x16');
    writeLongBook(book, 16);
  });

  afterAll(async () => {
    await win?.stop();
  });

  it('16x book: click on the book to its first chapter shown, first open and then in the app started again', async () => {
    const first = await openFirstChapter();
    // Whatever the first open set going (the index, the overview) is done before the app is closed.
    await new Promise((ok) => setTimeout(ok, 5000));
    await win!.stop({ keepHome: true });
    win = undefined;
    const restored = await openFirstChapter();
    // The writer works in another book, closes the app, and comes back to this one with a click.
    await win!.session.click(await win!.session.element(`//button[normalize-space()='${OTHER}']`));
    await new Promise((ok) => setTimeout(ok, 3000));
    await win!.stop({ keepHome: true });
    win = undefined;
    const again = await openFirstChapter();
    const line = (t: Taken) =>
      `listing ${t.listed.toFixed(0)} ms, chapter 1 shown ${t.shown.toFixed(0)} ms after ${t.byClick ? 'the click on the book' : "the page's start (the app opened the book by itself)"}${t.rowClicked ? ', its row clicked' : ''}`;
    console.log(`[window speed] ${TITLE} opened the first time: ${line(first)}; in a new start of the app that opened it again: ${line(restored)}; clicked in a new start of the app, after another book: ${line(again)}`);
    expect(again.shown).toBeGreaterThan(0);
  }, 900_000);
});
