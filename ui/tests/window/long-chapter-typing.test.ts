// Typing in a chapter long enough that the editor, not WebKit, types the character keys: the
// file on disk afterwards is the chapter with exactly the typed edits. One program start.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { novel } from '../browser/speed-book';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const TITLE = 'One Long Chapter';
const CH = 'manuscript/chapter-1.md';
const FRONT = '---\ntype: manuscript\nunit_type: chapter\ntitle: "The Whole Beginning"\norder: 1000\nstatus: draft\ninclude_in_manuscript: true\n---\n\n';
// War and Peace from its first book on, cut at a chapter's end past 330 KB: over three times the
// long-chapter mark. As the file comes: CRLF line ends, a space at the end of most paragraphs.
const BODY = (() => {
  const start = novel().indexOf('##  BOOK ONE');
  return `${novel().slice(start, novel().indexOf('\r\n\r\n##', start + 330_000)).trimEnd()}\r\n`;
})();
const file = () => readFileSync(join(book, CH), 'utf8');
/** Where the file first differs from `want`, shown short (the texts are too long to print whole); null if it does not. */
function difference(want: string): string | null {
  const got = file();
  if (got === want) return null;
  let i = 0;
  while (i < got.length && got[i] === want[i]) i++;
  return `at ${i} of ${want.length}: ${JSON.stringify(got.slice(Math.max(0, i - 40), i + 60))} where ${JSON.stringify(want.slice(Math.max(0, i - 40), i + 60))} was wanted`;
}

/** Paragraphs of the body with no Markdown in them: the same text on the page, but for the space at the end. */
const plain = BODY.split('\r\n\r\n').filter(
  (p) => p.length > 200 && /^[A-Z][^_*[\]\\<>&#`\r\n]*[a-z]\. ?$/.test(p) && p.trimEnd().includes('. ') && BODY.indexOf(p) === BODY.lastIndexOf(p)
);

/**
 * Puts the DOM selection in the page's paragraph whose text is `text`, from `from` to `to` (characters
 * into it), with the focus in the text; resolves once the editor has read it.
 */
const SELECT = `
  const [text, from, to, done] = arguments;
  const root = document.querySelector('.surface-text');
  const p = [...root.querySelectorAll('p')].find((e) => e.textContent === text);
  if (!p) return done('not drawn');
  const at = (n) => {
    const walk = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (n <= t.data.length) return [t, n];
      n -= t.data.length;
    }
  };
  if (!at(from) || !at(to)) return done('no place ' + from + '-' + to + ' in ' + p.innerHTML.slice(0, 300));
  p.scrollIntoView({ block: 'center' });
  root.focus();
  const r = document.createRange();
  r.setStart(...at(from));
  r.setEnd(...at(to));
  const sel = getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
  requestAnimationFrame(() => requestAnimationFrame(() => done(sel.toString() === text.slice(from, to) ? 'ok' : 'moved')));
`;

/**
 * Scrolls the text a screen a frame, from about where `fraction` of it lies, until a drawn paragraph
 * reads `text`: only the blocks near the view are drawn.
 */
const REVEAL = `
  const [text, fraction, done] = arguments;
  const scroller = document.querySelector('.surface-scroll');
  const drawn = () => [...document.querySelectorAll('.surface-text p')].some((e) => e.textContent === text);
  let top = Math.max(0, fraction * scroller.scrollHeight - 20 * scroller.clientHeight);
  let steps = 0;
  const step = () => {
    if (drawn()) return done(true);
    if (++steps > 3000) return done(false);
    if (top > scroller.scrollHeight) top = 0;
    scroller.scrollTop = top;
    top += scroller.clientHeight;
    requestAnimationFrame(() => requestAnimationFrame(step));
  };
  step();
`;

async function select(text: string, from: number, to = from) {
  const fraction = BODY.indexOf(text) / BODY.length;
  expect(await s.executeAsync<boolean>(REVEAL, text, fraction)).toBe(true);
  expect(await s.executeAsync<string>(SELECT, text, from, to)).toBe('ok');
}

beforeAll(async () => {
  const home = mkdtempSync(join(tmpdir(), 'folionest-window-'));
  const request = {
    title: TITLE, projectPath: '~/Documents/Folionest/one-long-chapter', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '',
    seriesName: '', bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank'
  };
  execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: home } });
  book = join(home, 'Documents/Folionest/one-long-chapter');
  writeFileSync(join(book, CH), FRONT + BODY);
  win = await startWindow({ home });
  s = win.session;
  await s.click(await s.element(`//button[normalize-space()='${TITLE}']`, 60_000));
  const row = `//*[@data-tree-path='${CH}']//button[contains(@class, 'row-open')]`;
  await s.until(() => s.element(row).then((el) => s.click(el)).then(() => true, () => false), 30_000, 'the chapter in the tree');
  await s.until(async () => (await s.execute<string>("return document.querySelector('.surface-text')?.textContent ?? ''")).includes('Well, Prince'), 30_000, 'the chapter in the editor');
  // The character keys the page is sent, to see each typed key reach it once.
  await s.execute("window.__keys = 0; document.addEventListener('keypress', (e) => { if (e.charCode >= 32) window.__keys += 1; }, true);");
});

afterAll(async () => {
  await win?.stop();
});

describe('typing in a chapter of 330 KB in the desktop window', () => {
  it('words, punctuation, é and ж, Backspace, Enter and a word over a selection reach the file exactly, and Ctrl+Z takes the word back', async () => {
    expect(BODY.length).toBeGreaterThan(300_000);
    const mid = Math.floor(plain.length / 2);
    const [inside, split, ending, chosen] = plain.slice(mid, mid + 4);
    expect(chosen).toBeDefined();
    let expected = FRONT + BODY;
    /** The source paragraph `para` with `cut` characters from `at` replaced by `typed`. */
    const edit = (para: string, at: number, cut: number, typed: string) => {
      expected = expected.replace(para, () => para.slice(0, at) + typed + para.slice(at + cut));
    };
    const page = (para: string) => para.trimEnd();

    // Inside a paragraph after its first word: words, punctuation and letters beyond Latin-1's keys,
    // the last one typed taken back with Backspace.
    const word = inside.indexOf(' ');
    await select(page(inside), word);
    await win.typeOnWindow(' quietly, é, ж; ok?!', { delayMs: 20, thenKeys: 'BackSpace' });
    edit(inside, word, 0, ' quietly, é, ж; ok?');
    await expect.poll(() => difference(expected)).toBeNull();

    // A paragraph split at a sentence's end: the space after it taken out, then Enter.
    const stop = page(split).indexOf('. ') + 2;
    await select(page(split), stop);
    await win.pressOnWindow('BackSpace');
    await win.pressOnWindow('Return');
    edit(split, stop - 1, 1, '\r\n\r\n');
    await expect.poll(() => difference(expected)).toBeNull();

    // A space typed at a paragraph's end, then words after it: a plain space, not a no-break one.
    await select(page(ending), page(ending).length);
    await win.typeOnWindow(' Then silence.', { delayMs: 20 });
    edit(ending, page(ending).length, 0, ' Then silence.');
    await expect.poll(() => difference(expected)).toBeNull();

    // At the chapter's end.
    await s.execute("document.querySelector('.surface-text').focus();");
    await win.pressOnWindow('ctrl+End');
    await win.typeOnWindow(' The end.', { delayMs: 20 });
    expected = `${expected.slice(0, -2)} The end.\r\n`;
    await expect.poll(() => difference(expected)).toBeNull();
    const beforeWord = expected;

    // A word typed over a selected one, then Ctrl+Z: the selected word back, the rest as it was.
    const at = chosen.indexOf(' ') + 1;
    const end = chosen.indexOf(' ', at);
    await select(page(chosen), at, end);
    await win.typeOnWindow('Moscow', { delayMs: 20 });
    edit(chosen, at, end - at, 'Moscow');
    await expect.poll(() => difference(expected)).toBeNull();
    await s.shot('long-chapter-typed');

    await win.pressOnWindow('ctrl+z');
    await expect.poll(() => difference(beforeWord)).toBeNull();
    expect(await s.execute<string>('return getSelection().toString()')).toBe(chosen.slice(at, end));

    expect(await s.execute<number>('return window.__keys')).toBe([...' quietly, é, ж; ok?!', ...' Then silence.', ...' The end.', ...'Moscow'].length);
  });
});
