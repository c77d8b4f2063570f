// A long book in chromium: keystroke to the next frame, the tree's first screen of rows and its
// scrolling, and the page's memory over switches between books, at War and Peace (365 chapters)
// and 16 times it (5,840). Benchmarks, not tests of a limit: run with FOLIONEST_UI_SPEED=1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { createBook, openBrowser, startDevhost, type BrowserSession, type Devhost } from './harness';
import { KEY_PROBE, SCROLL_PROBE, figures, frameFigures, ms, openingWords, writeLongBook, writeWholeNovelChapter, LAST_WORDS } from './speed-book';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let cdp: CDPSession;
const books: Record<string, string> = {};
const tree = () => page.getByRole('tree', { name: 'Manuscript tree' });
/** The scroll measured: up to 3,000 rows (the whole tree at 1x), three rows a frame. */
const SCROLL = { rows: 3000, step: 84 };

/** Clicks a book's row and waits for its first screen of tree rows; the time from the listing's arrival to them. */
async function openBook(title: string): Promise<{ listed: number; drawn: number; clicked: number }> {
  return page.evaluate(async ({ title, book }) => {
    performance.clearMarks();
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === title)!;
    const t0 = performance.now();
    button.click();
    await new Promise<void>((ok) => {
      const check = () => (document.querySelectorAll(`[role=tree][aria-label="Manuscript tree"] [data-tree-book="${CSS.escape(book)}"]`).length >= 20 ? ok() : requestAnimationFrame(check));
      check();
    });
    const drawn = performance.now();
    const listed = performance.getEntriesByName('folionest:tree-listed:Manuscript', 'mark').at(-1)?.startTime ?? NaN;
    return { listed: listed - t0, drawn: drawn - listed, clicked: drawn - t0 };
  }, { title, book: books[title] });
}

/** Scrolls the tree until a row is drawn, then opens it and waits for its text. */
async function openChapter(path: string, shows: string) {
  await page.evaluate(async (path) => {
    const tree = document.querySelector('[role=tree][aria-label="Manuscript tree"]')!;
    let box = tree.parentElement!;
    while (!/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement!;
    box.scrollTop = 0;
    for (let i = 0; i < 2000 && !tree.querySelector(`[data-tree-path="${path}"]`); i++) {
      box.scrollTop += 300;
      await new Promise((ok) => requestAnimationFrame(ok));
    }
    tree.querySelector(`[data-tree-path="${path}"]`)!.scrollIntoView({ block: 'center' });
  }, path);
  const t0 = Date.now();
  await tree().locator(`[data-tree-path="${path}"] .row-open`).click();
  await page.getByRole('textbox', { name: 'Document text' }).getByText(shows).first().waitFor({ timeout: 120_000 });
  return Date.now() - t0;
}

async function typeKeys(n: number) {
  await page.evaluate(KEY_PROBE);
  for (let i = 0; i < n; i++) await page.keyboard.type(i % 6 === 5 ? ' ' : 'x', { delay: 30 });
  await page.waitForFunction((n) => (window as unknown as { __keyFrames: number[] }).__keyFrames.length >= n, n, { timeout: 120_000 }).catch(() => {});
  return page.evaluate(() => {
    const w = window as unknown as { __keyFrames: number[]; __rowsChanged: Set<string> };
    return { keys: w.__keyFrames, rows: [...w.__rowsChanged] };
  });
}

/** The page's JavaScript heap and DOM nodes after a collection, in MB and nodes. */
async function memory() {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return { heap: m.JSHeapUsedSize / 2 ** 20, nodes: m.Nodes };
}

describe.runIf(enabled)('a long book in chromium', () => {
  beforeAll(async () => {
    host = await startDevhost();
    for (const [title, copies] of [['War and Peace', 1], ['War and Peace x16', 16]] as const) {
      const path = (await createBook(host, title, { structure: 'blank' })).projectPath;
      writeLongBook(path, copies);
      books[title] = path;
    }
    writeWholeNovelChapter(books['War and Peace'], 366);
    browser = await openBrowser();
    page = browser.page;
    page.setDefaultTimeout(120_000);
    cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(host.url);
    await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'War and Peace x16', exact: true }).waitFor();
  }, 600_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  for (const title of ['War and Peace', 'War and Peace x16']) {
    it(`${title}: the tree's first screen, scrolling and keystrokes in chapter 100`, async () => {
      const open = await openBook(title);
      const scroll = await page.evaluate(
        ({ body, rows, step }) => new Promise<{ gaps: number[]; passed: number; rows: number }>((ok) => new Function(body)(rows, step, ok)),
        { body: SCROLL_PROBE, ...SCROLL }
      );
      const opened = await openChapter('manuscript/chapter-100.md', openingWords(100));
      await page.getByRole('textbox', { name: 'Document text' }).click();
      await page.keyboard.press('Control+End');
      const typed = await typeKeys(60);
      console.log(
        `[speed] ${title}: listing ${ms(open.listed)} ms after the click, first screen of rows ${ms(open.drawn)} ms after it (${ms(open.clicked)} ms after the click); ` +
          `scrolling ${scroll.passed} rows ${SCROLL.step} px a frame: ${frameFigures(scroll.gaps)}, ${scroll.rows} rows drawn; ` +
          `chapter 100 open in ${opened} ms; keystroke to next frame ${figures(typed.keys)}; tree rows changed while typing: ${typed.rows.length} (${typed.rows.join(', ')})`
      );
      expect(typed.keys.length).toBeGreaterThanOrEqual(60);
    }, 600_000);
  }

  it('War and Peace as one 3.1 MB chapter: open, keystrokes at its start and at its end', async () => {
    await openBook('War and Peace');
    const opened = await openChapter('manuscript/chapter-366.md', 'Well, Prince');
    await page.getByRole('textbox', { name: 'Document text' }).getByText('Well, Prince').first().click();
    const typed = await typeKeys(40);
    // Ctrl+End draws the chapter's last blocks: the keys again there.
    const t0 = Date.now();
    await page.keyboard.press('Control+End');
    await page.locator('.surface-text > :last-child').getByText(LAST_WORDS).waitFor({ timeout: 120_000 });
    const end = Date.now() - t0;
    const soon = await typeKeys(40);
    // Again once the writer's pause before Ctrl+End has been written and saved.
    await page.waitForTimeout(5000);
    const after = await typeKeys(40);
    const drawn = await page.evaluate(() => document.querySelectorAll('.surface-text > :not(.far-block)').length);
    console.log(
      `[speed] 3.1 MB chapter: open in ${opened} ms; keystroke to next frame ${figures(typed.keys)}; its end drawn ${end} ms after Ctrl+End; ` +
        `then keystroke to next frame ${figures(soon.keys)}, and 5 s later ${figures(after.keys)}; ${drawn} sections drawn`
    );
    expect(typed.keys.length).toBeGreaterThanOrEqual(40);
  }, 600_000);

  it('the page memory over ten switches between the two books', async () => {
    await openBook('War and Peace x16');
    const first = await memory();
    const after: number[] = [];
    for (let i = 0; i < 10; i++) {
      await openBook(i % 2 === 0 ? 'War and Peace' : 'War and Peace x16');
      after.push((await memory()).heap);
    }
    const last = await memory();
    console.log(
      `[speed] memory: the 16x book open ${first.heap.toFixed(0)} MB heap, ${first.nodes} nodes; after each switch ${after.map((m) => m.toFixed(0)).join(', ')} MB; ` +
        `last ${last.heap.toFixed(0)} MB (${((last.heap / first.heap - 1) * 100).toFixed(0)} % over the first), ${last.nodes} nodes`
    );
    expect(after.length).toBe(10);
  }, 600_000);
});
