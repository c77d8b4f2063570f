// A long book in the desktop window: keystroke to the next frame (keys typed on the X display),
// the tree's first screen of rows and its scrolling, and the web process's memory over switches
// between books, at War and Peace (365 chapters) and 16 times it. Benchmarks: FOLIONEST_UI_SPEED=1.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';
import { KEY_PROBE, SCROLL_PROBE, figures, frameFigures, ms, openingWords, writeLongBook, writeWholeNovelChapter, LAST_WORDS } from '../browser/speed-book';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let win: DrivenWindow;
let s: Session;
const TITLES = ['War and Peace', 'War and Peace x16'];
const books: Record<string, string> = {};
/** The scroll measured: up to 3,000 rows (the whole tree at 1x), three rows a frame. */
const SCROLL = { rows: 3000, step: 84 };

/** The resident memory of the window's web process (a descendant of this test), in MB. */
function webProcessMB(): number {
  const parent = new Map<number, number>();
  const web: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parent.set(Number(name), Number(stat.slice(close + 2).split(' ')[1]));
      if (stat.slice(stat.indexOf('(') + 1, close).startsWith('WebKitWebProces')) web.push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = web.filter((pid) => {
    for (let p = parent.get(pid); p && p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  });
  const rss = ours.map((pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0));
  return Math.max(0, ...rss) / 1024;
}

const OPEN_BOOK = `
  const [title, book, done] = arguments;
  performance.clearMarks();
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === title);
  const t0 = performance.now();
  button.click();
  const check = () => {
    if (document.querySelectorAll('[role=tree][aria-label="Manuscript tree"] [data-tree-book="' + CSS.escape(book) + '"]').length < 20) return requestAnimationFrame(check);
    const drawn = performance.now();
    const listed = performance.getEntriesByName('folionest:tree-listed:Manuscript', 'mark').at(-1)?.startTime ?? NaN;
    done({ listed: listed - t0, drawn: drawn - listed, clicked: drawn - t0 });
  };
  check();
`;
const SHOW_ROW = `
  const [path, done] = arguments;
  const tree = document.querySelector('[role=tree][aria-label="Manuscript tree"]');
  let box = tree.parentElement;
  while (!/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
  box.scrollTop = 0;
  let i = 0;
  const step = () => {
    const row = tree.querySelector('[data-tree-path="' + path + '"]');
    if (row || ++i > 2000) { row?.scrollIntoView({ block: 'center' }); return done(!!row); }
    box.scrollTop += 300;
    requestAnimationFrame(step);
  };
  step();
`;

const END_WATCH = "window.__endTaken = false; document.addEventListener('keyup', (e) => { if (e.key === 'End') window.__endTaken = true; });";
const END_TAKEN = `
  const done = arguments[0];
  const t0 = performance.now();
  const check = () => (window.__endTaken || performance.now() - t0 > 3000 ? requestAnimationFrame(() => requestAnimationFrame(() => done())) : setTimeout(check, 10));
  check();
`;

/** The book's tree in the sidebar, the book opened from the library unless it is open already. */
async function showBook(title: string) {
  const script = 'return !!document.querySelector(\'[role=tree][aria-label="Manuscript tree"] [data-tree-book="\' + CSS.escape(arguments[0]) + \'"]\')';
  if (!(await s.execute<boolean>(script, books[title]))) await s.executeAsync(OPEN_BOOK, title, books[title]);
}

async function openChapter(path: string, shows: string) {
  await s.executeAsync(SHOW_ROW, path);
  const t0 = Date.now();
  await s.click(await s.element(`//*[@data-tree-path='${path}']//button[contains(@class, 'row-open')]`));
  const words = shows.replace(/\s+/g, ' ');
  const script = "return (document.querySelector('.surface-text')?.textContent ?? '').slice(0, 4000).replace(/\\s+/g, ' ')";
  const selected = `return document.querySelector('[data-tree-path="${path}"]')?.getAttribute('aria-selected') === 'true'`;
  await s.until(async () => (await s.execute<boolean>(selected)) && (await s.execute<string>(script)).includes(words), 120_000, `${path} in the editor`).catch(async (e) => {
    throw new Error(`${e.message}: the editor shows "${(await s.execute<string>(script)).slice(0, 200)}"`);
  });
  return Date.now() - t0;
}

async function typeKeys(n: number) {
  await s.execute(KEY_PROBE);
  await win.typeOnWindow(Array.from({ length: n }, (_, i) => (i % 6 === 5 ? ' ' : 'x')).join(''), { delayMs: 30 });
  // The keys reach the page as fast as xdotool sends them; each is timed once the page has taken it.
  await s.until(async () => (await s.execute<number>('return window.__keyFrames.length')) >= n, 120_000, 'the keys to be taken').catch(() => {});
  return s.execute<{ keys: number[]; rows: string[]; clock: string }>('return { keys: window.__keyFrames, rows: [...window.__rowsChanged], clock: window.__keyClock }');
}

describe.runIf(enabled)('a long book in the window', () => {
  beforeAll(async () => {
    const home = mkdtempSync(join(tmpdir(), 'folionest-window-'));
    for (const [i, title] of TITLES.entries()) {
      const folder = title.toLowerCase().replace(/[^a-z0-9]+/g, '-');
      const request = {
        title, projectPath: `~/Documents/Folionest/${folder}`, bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank'
      };
      execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: home } });
      const path = join(home, 'Documents/Folionest', folder);
      books[title] = path;
      writeLongBook(path, i === 0 ? 1 : 16);
      if (i === 0) writeWholeNovelChapter(path, 366);
    }
    win = await startWindow({ home });
    s = win.session;
    // A scroll over thousands of rows outlasts the driver's 30 s for a script.
    await s.call('POST', '/timeouts', { script: 600_000 });
    await s.element(`//button[normalize-space()='${TITLES[1]}']`, 60_000);
  }, 600_000);

  afterAll(async () => {
    await win?.stop();
  });

  for (const title of TITLES) {
    it(`${title}: the tree's first screen, scrolling and keystrokes in chapter 100`, async () => {
      const open = await s.executeAsync<{ listed: number; drawn: number; clicked: number }>(OPEN_BOOK, title, books[title]);
      const scroll = await s.executeAsync<{ gaps: number[]; passed: number; rows: number }>(SCROLL_PROBE, SCROLL.rows, SCROLL.step);
      const opened = await openChapter('manuscript/chapter-100.md', openingWords(100));
      await s.execute("document.querySelector('.surface-text').focus();");
      await s.execute(END_WATCH);
      await win.pressOnWindow('ctrl+End');
      // Its keys reach the page a moment after xdotool returns: they are not among the keys timed.
      await s.executeAsync(END_TAKEN);
      const typed = await typeKeys(60);
      console.log(
        `[window speed] ${title}: listing ${ms(open.listed)} ms after the click, first screen of rows ${ms(open.drawn)} ms after it (${ms(open.clicked)} ms after the click); ` +
          `scrolling ${scroll.passed} rows ${SCROLL.step} px a frame: ${frameFigures(scroll.gaps)}, ${scroll.rows} rows drawn; ` +
          `chapter 100 open in ${opened} ms; keystroke to next frame ${figures(typed.keys)} from the ${typed.clock}; tree rows changed while typing: ${typed.rows.length}; web process ${webProcessMB().toFixed(0)} MB`
      );
      expect(typed.keys.length).toBeGreaterThan(50);
    }, 600_000);
  }

  it('War and Peace as one 3.1 MB chapter: another chapter opened right after keys', async () => {
    await showBook(TITLES[0]);
    await openChapter('manuscript/chapter-366.md', 'Well, Prince');
    await s.execute("document.querySelector('.surface-text').focus();");
    const file = join(books[TITLES[0]], 'manuscript/chapter-366.md');
    const before = readFileSync(file, 'utf8');
    await typeKeys(10);
    const left = await openChapter('manuscript/chapter-100.md', openingWords(100));
    console.log(`[window speed] 3.1 MB chapter: chapter 100 open in ${left} ms after keys typed`);
    // The keys reach the file with every other byte of the chapter.
    await s.until(async () => readFileSync(file, 'utf8') !== before, 60_000, 'the keys saved');
    expect(readFileSync(file, 'utf8').replace('xxxxx xxxx', '')).toBe(before);
  }, 600_000);

  it('War and Peace as one 3.1 MB chapter: open, keystrokes at its start and at its end', async () => {
    await showBook(TITLES[0]);
    const opened = await openChapter('manuscript/chapter-366.md', 'Well, Prince');
    await s.execute("document.querySelector('.surface-text').focus();");
    const typed = await typeKeys(40);
    // Ctrl+End draws the chapter's last blocks: the keys again there.
    await s.execute(END_WATCH);
    const t0 = Date.now();
    await win.pressOnWindow('ctrl+End');
    await s.until(async () => (await s.execute<string>("return document.querySelector('.surface-text > :last-child')?.textContent ?? ''")).includes(LAST_WORDS), 120_000, 'the chapter\'s end drawn');
    const end = Date.now() - t0;
    await s.executeAsync(END_TAKEN);
    const soon = await typeKeys(40);
    // Again once the writer's pause before Ctrl+End has been written and saved.
    await new Promise((ok) => setTimeout(ok, 5000));
    const after = await typeKeys(40);
    const drawn = await s.execute<number>("return document.querySelectorAll('.surface-text > :not(.far-block)').length");
    console.log(
      `[window speed] 3.1 MB chapter: open in ${opened} ms; keystroke to next frame ${figures(typed.keys)} from the ${typed.clock}; ` +
        `its end drawn ${end} ms after Ctrl+End; then keystroke to next frame ${figures(soon.keys)}, and 5 s later ${figures(after.keys)}; ${drawn} sections drawn`
    );
    expect(typed.keys.length).toBeGreaterThan(30);
  }, 600_000);

  it('the web process memory over ten switches between the two books', async () => {
    await s.executeAsync(OPEN_BOOK, TITLES[1], books[TITLES[1]]);
    await new Promise((ok) => setTimeout(ok, 2000));
    const first = webProcessMB();
    const after: number[] = [];
    for (let i = 0; i < 10; i++) {
      await s.executeAsync(OPEN_BOOK, TITLES[i % 2], books[TITLES[i % 2]]);
      await new Promise((ok) => setTimeout(ok, 1000));
      after.push(webProcessMB());
    }
    // The last open, the 16x book again, read after as long a settle as the first.
    await new Promise((ok) => setTimeout(ok, 1000));
    const last = webProcessMB();
    console.log(
      `[window speed] web process: ${first.toFixed(0)} MB with the 16x book open; after each switch ${after.map((m) => m.toFixed(0)).join(', ')} MB; ` +
        `last ${last.toFixed(0)} MB, ${((last / first - 1) * 100).toFixed(0)} % over the first, peak ${Math.max(first, ...after, last).toFixed(0)} MB`
    );
    expect(after.length).toBe(10);
  }, 600_000);
});
