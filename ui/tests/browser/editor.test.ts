// Writing in a chapter that other Markdown tools wrote: each edit changes only what was typed;
// the title field, lists and input rules, the slash menu's keys, and the caret that comes back.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { caretAfter as putCaretAfter, openBrowser, repoRoot, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let salt = '';
let road = '';
// A chapter that is a whole book (a novel of 330 kB).
let long = '';
const FIXTURE = readFileSync(join(repoRoot, 'ui/tests/data/salt-gate-chapter.md'), 'utf8');
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const position = (path: string) =>
  host.ipc<{ selectionHeadOffset: number } | null>('get_document_position', { request: { projectPath: book, documentPath: path } });

const caretAfter = (anchor: string) => putCaretAfter(page, anchor);

/**
 * The text of the editor's block the caret is in, up to the caret; null while the caret is in no
 * block (a section of a long chapter being drawn around it).
 */
const textBeforeCaret = () =>
  page.evaluate(() => {
    const s = window.getSelection()!;
    const at = s.focusNode;
    if (!at) return null;
    // A caret at a block's start may sit in the element itself rather than in its text.
    const el = at.nodeType === Node.ELEMENT_NODE ? (at as Element) : at.parentElement;
    const block = el?.closest('p, h1, h2, h3, li, td');
    if (!block) return null;
    const range = document.createRange();
    range.setStart(block, 0);
    range.setEnd(at, s.focusOffset);
    return range.toString();
  });

async function saved() {
  await page.clock.runFor(800);
}

beforeAll(async () => {
  host = await startDevhost();
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'The Salt Road', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'M. Shore', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/the-salt-road'
      }
    })
  ).projectPath;
  salt = 'manuscript/act-1/chapter-1.md';
  road = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: salt }
    })
  ).entry.relativePath;
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: salt, markdown: FIXTURE } });
  // A chapter without a front matter title: the tree numbers its heading.
  const head = file(road).split('\n---')[0];
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: road, markdown: `${head}\n---\n\n# The Long Road\n\nThey walked.\n` } });
  long = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript/act-1.md', unitType: 'chapter', afterPath: road }
    })
  ).entry.relativePath;
  const novel = readFileSync(join(repoRoot, 'tests/data/the-mysterious-affair-at-styles.md'), 'utf8');
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: long, markdown: `${file(long).split('\n---')[0]}\n---\n\n${novel}` } });
  browser = await openBrowser();
  page = browser.page;
  await page.clock.install();
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).click();
  await at(salt).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('editing a chapter written with footnotes, Pandoc attributes and a table', () => {
  it('keeps every byte but the typed ones, block after block, and counts its words as the tree does', async () => {
    expect(file(salt)).toBe(FIXTURE);
    await at(salt).locator('.row-open').click();
    await editorText().getByText('The caravan reached the gate').waitFor();
    await shot(page, 'editor-01-footnotes-and-attributes');
    // Drawn as text, as written: the editor does not model them.
    for (const text of ['[^salt-1]', '[marked passage]{#mark-1 .smallcaps}', '::: {.epigraph}', '{#tbl-tolls}'])
      expect(await editorText().textContent()).toContain(text);

    const anchors = [
      'The Salt Gate', 'promised.', 'meet it,', 'Salt keeps;', '[^salt-2]', 'half worn', 'in chalk', 'Wool', 'Tolls at',
      'water', 'Second', 'older than the road,', 'folio 9.', 'every traveller.'
    ];
    let expected = FIXTURE;
    for (const anchor of anchors) {
      await caretAfter(anchor);
      await page.keyboard.type(' Zq');
      await saved();
      const i = expected.indexOf(anchor, expected.indexOf('\n---', 3));
      expected = `${expected.slice(0, i + anchor.length)} Zq${expected.slice(i + anchor.length)}`;
      await expect.poll(() => file(salt), { message: anchor }).toBe(expected);
    }
    // The tree reloads after the save: its count and the footer's are one count.
    await page.clock.runFor(500);
    const footer = Number((await page.locator('.doc-foot span').first().textContent())!.replace(/\D/g, ''));
    await expect.poll(async () => Number((await at(salt).locator('.count').textContent())!.replace(/\D/g, ''))).toBe(footer);
    expect(footer).toBeGreaterThan(100);
  });
});

describe('the title field', () => {
  it('shows the title without the tree\'s number and never writes the number', async () => {
    const row = at(road).locator('.row-title');
    await expect.poll(() => row.textContent()).toBe('2: The Long Road');
    await at(road).locator('.row-open').click();
    const title = page.getByPlaceholder('Document title');
    await expect.poll(() => title.inputValue()).toBe('The Long Road');
    await title.fill('The Long Road Home');
    await title.press('Enter');
    await expect.poll(() => file(road)).toContain('title: "The Long Road Home"\n');
    await page.clock.runFor(300);
    await expect.poll(() => row.textContent()).toBe('2: The Long Road Home');
    expect(await title.inputValue()).toBe('The Long Road Home');
  });

  it('renaming a chapter keeps its editor and the undo history of what was typed', async () => {
    await caretAfter('They walked.');
    await page.keyboard.type(' Far.');
    await saved();
    const surface = await editorText().elementHandle();
    const title = page.getByPlaceholder('Document title');
    await title.fill('The Longest Road');
    await title.press('Enter');
    await expect.poll(() => file(road)).toContain('title: "The Longest Road"\n');
    expect(await surface!.evaluate((el) => el.isConnected)).toBe(true);
    await page.getByRole('button', { name: 'Undo' }).click();
    await saved();
    await expect.poll(() => file(road)).not.toContain('Far.');
    expect(file(road)).toContain('title: "The Longest Road"\n');
    expect(file(road)).toContain('They walked.\n');
  });
});

describe('typing blocks', () => {
  it('runs the slash menu from the keyboard and closes it with Escape', async () => {
    await caretAfter('They walked.');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/head');
    await page.clock.runFor(40);
    const menu = page.getByRole('listbox', { name: 'Insert block' });
    await expect.poll(() => menu.getByRole('option', { selected: true }).textContent()).toContain('Heading 1');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => menu.getByRole('option', { selected: true }).textContent()).toContain('Heading 2');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    // Up from the first item wraps to the last heading.
    await expect.poll(() => menu.getByRole('option', { selected: true }).textContent()).toContain('Heading 3');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await page.keyboard.type('Dusk');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/quo');
    await page.clock.runFor(40);
    await menu.waitFor();
    await shot(page, 'editor-02-slash-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    // Typing on after Escape keeps the menu closed and the text as typed.
    await page.keyboard.type('te marks');
    await page.clock.runFor(40);
    expect(await menu.count()).toBe(0);
    await saved();
    await expect.poll(() => file(road)).toContain('They walked.\n\n## Dusk\n\n/quote marks\n');
    expect(file(road)).not.toContain('/head');
  });

  it('turns "# ", "- ", "* ", "1. " and "> " into blocks, lists tight with the marker typed', async () => {
    await caretAfter('/quote marks');
    await page.keyboard.press('Enter');
    // Enter twice leaves a list or a quote; once after a heading.
    const steps: [string, string[], number][] = [
      ['# ', ['Night'], 1],
      ['- ', ['bread', 'salt'], 2],
      ['* ', ['lamp'], 2],
      ['1. ', ['first', 'second'], 2],
      ['> ', ['A quoted line.'], 0]
    ];
    for (const [start, lines, leave] of steps) {
      await page.keyboard.type(start);
      for (const [i, line] of lines.entries()) {
        if (i > 0) await page.keyboard.press('Enter');
        await page.keyboard.type(line);
      }
      for (let i = 0; i < leave; i++) await page.keyboard.press('Enter');
    }
    await saved();
    await expect
      .poll(() => file(road))
      .toContain('/quote marks\n\n# Night\n\n- bread\n- salt\n\n* lamp\n\n1. first\n2. second\n\n> A quoted line.\n');
    await shot(page, 'editor-03-typed-blocks');
  });

  it('Ctrl+K over a selection asks for the address in a pop-over and makes the words a link', async () => {
    await at(road).locator('.row-open').click();
    await editorText().getByText('They walked.').waitFor();
    await page.evaluate(() => {
      const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
      root.focus();
      const p = [...root.querySelectorAll('p')].find((e) => e.textContent === 'They walked.')!;
      const range = document.createRange();
      range.setStart(p.firstChild!, 5);
      range.setEnd(p.firstChild!, 11);
      const sel = window.getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.clock.runFor(50);
    await page.keyboard.press('Control+k');
    const popover = page.getByRole('dialog', { name: 'Link address' });
    await popover.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Link address');
    expect(await popover.textContent()).toContain('walked');
    await shot(page, 'editor-05-link-popover');
    await setDarkTheme(page, true);
    await shot(page, 'editor-05-link-popover-dark');
    await setDarkTheme(page, false);
    await page.keyboard.type('https://example.org/road');
    await page.keyboard.press('Enter');
    await expect.poll(() => popover.count()).toBe(0);
    expect(await editorText().locator('a').getAttribute('href')).toBe('https://example.org/road');
    await page.keyboard.type(' on');
    await saved();
    await expect.poll(() => file(road)).toContain('\n# The Long Road\n\nThey [walked](https://example.org/road) on.\n');
  });

  it('puts the caret in the text of a new chapter', async () => {
    await at(road).hover();
    await at(road).getByRole('button', { name: /^Actions for / }).click();
    await page.getByRole('menuitem', { name: 'Add chapter' }).click();
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Chapter 3');
    const created = (await tree().locator('.tree-row.selected').getAttribute('data-tree-path'))!;
    await page.keyboard.type('First words.');
    await saved();
    await expect.poll(() => file(created)).toContain('First words.\n');
  });
});

describe('keys and a whole book in one chapter', () => {
  const anchor = 'I looked with some curiosity at';
  /** Whether an element holding `words` is drawn in the text from now on. */
  async function watchFor(words: string) {
    await page.evaluate((w) => {
      const win = window as unknown as { drawnWords: boolean };
      win.drawnWords = false;
      new MutationObserver((changes) => {
        if (changes.some((c) => [...c.addedNodes].some((n) => n.textContent?.includes(w)))) win.drawnWords = true;
      }).observe(document.querySelector('.surface-text')!, { childList: true, subtree: true });
    }, words);
  }
  const drawnWords = () => page.evaluate(() => (window as unknown as { drawnWords: boolean }).drawnWords);

  it('saves the keys typed right before another chapter opens', async () => {
    await at(salt).locator('.row-open').click();
    await editorText().getByText('The caravan reached the gate').waitFor();
    const before = file(salt);
    await caretAfter('every traveller.');
    await page.keyboard.type(' Yx');
    // At once, before the writer's pause or the save is due.
    await at(road).locator('.row-open').click();
    await editorText().getByText('The caravan reached the gate').waitFor({ state: 'detached' });
    const i = before.indexOf('every traveller.') + 'every traveller.'.length;
    await expect.poll(() => file(salt)).toBe(`${before.slice(0, i)} Yx${before.slice(i)}`);
  });

  it('draws a long chapter only near the view, and writes the keys without drawing the rest', async () => {
    const text = file(long);
    expect(novel(text)).toContain(anchor);
    await at(long).locator('.row-open').click();
    await editorText().getByText(anchor).first().waitFor();
    await shot(page, 'editor-06-long-chapter');
    await setDarkTheme(page, true);
    await shot(page, 'editor-06-long-chapter-dark');
    await setDarkTheme(page, false);
    // The text away from the view is in empty boxes; the text in view is drawn.
    const [boxes, last] = await page.evaluate(() => {
      const root = document.querySelector('.surface-text')!;
      return [root.querySelectorAll(':scope > .far-block').length, root.lastElementChild!.className];
    });
    expect(boxes).toBeGreaterThan(20);
    // Paragraphs either side of a section's edge stand as far apart as any two others.
    const gaps = await page.evaluate(() => {
      const gap = (a: Element, b: Element) => Math.round(b.getBoundingClientRect().top - a.getBoundingClientRect().bottom);
      const [one, two] = [...document.querySelectorAll('.surface-text > .surface-section')];
      const last = one.lastElementChild!;
      const first = two.firstElementChild!;
      const inside = [...one.children].slice(1).find((e, i) => e.tagName === 'P' && one.children[i].tagName === 'P')!;
      return { tags: [last.tagName, first.tagName], edge: gap(last, first), inside: gap(inside.previousElementSibling!, inside) };
    });
    expect(gaps.tags).toEqual(['P', 'P']);
    expect(gaps.edge).toBe(gaps.inside);
    expect(last).toBe('far-block');
    expect(await editorText().getByText('THE END').count()).toBe(0);
    // Writing the keys, and switching chapters at once, draws nothing of the rest.
    await watchFor('THE END');
    await caretAfter(anchor);
    await page.keyboard.type(' Vk');
    await at(salt).locator('.row-open').click();
    await editorText().getByText('The caravan reached the gate').waitFor();
    const i = text.indexOf(anchor) + anchor.length;
    await expect.poll(() => parting(file(long), `${text.slice(0, i)} Vk${text.slice(i)}`), { message: 'keys typed before the switch' }).toBe('');
    expect(await drawnWords()).toBe(false);
  });

  it('goes to the ends with Ctrl+End and Ctrl+Home, draws what a scroll brings into view, and undoes across the chapter', async () => {
    const text = file(long);
    await at(long).locator('.row-open').click();
    await editorText().getByText(anchor).first().waitFor();
    await caretAfter(anchor);
    await page.keyboard.type(' Xw');
    await page.keyboard.press('Control+End');
    await expect.poll(textBeforeCaret).toBe('THE END');
    await page.keyboard.type(' Qj');
    await page.keyboard.press('Control+Home');
    await expect.poll(textBeforeCaret).toBe('');
    await saved();
    const i = text.indexOf(anchor) + anchor.length;
    const end = text.lastIndexOf('THE END') + 'THE END'.length;
    await expect.poll(() => parting(file(long), `${text.slice(0, i)} Xw${text.slice(i, end)} Qj${text.slice(end)}`), { message: 'keys at both ends' }).toBe('');
    // Halfway down by the scroll bar: the text there is drawn, and stays in view while it is.
    await page.evaluate(() => {
      const scroller = document.querySelector('.surface-scroll')!;
      scroller.scrollTop = scroller.scrollHeight / 2;
    });
    // The scroll event comes on the browser's next frame, and the drawing waits on an animation
    // frame of the test's clock after it: the clock runs until the text in view is drawn.
    const middle = async () => {
      await page.clock.runFor(50);
      return page.evaluate(() => {
        const box = document.querySelector('.surface-scroll')!.getBoundingClientRect();
        const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) as HTMLElement;
        return { box: !!at.closest('.far-block'), text: at.closest('p, h1, h2, h3, li')?.textContent ?? '' };
      });
    };
    await expect.poll(async () => (await middle()).box).toBe(false);
    const inView = await middle();
    expect(inView.text.length).toBeGreaterThan(0);
    // (Drawn without the file's emphasis marks.)
    expect(novel(text).replace(/[*_\\]/g, '')).toContain(inView.text.slice(0, 40));
    // The edits at both ends, their blocks boxes again by now, undo from anywhere.
    await editorText().focus();
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await saved();
    await expect.poll(() => parting(file(long), text), { message: 'both edits undone' }).toBe('');
  });
});

/** A chapter's text after its front matter. */
const novel = (text: string) => text.slice(text.indexOf('\n---\n') + 5);

/** Where a long text parts from the one expected, with a little of each there ('' when they are one). */
function parting(actual: string, expected: string): string {
  if (actual === expected) return '';
  let i = 0;
  while (i < actual.length && actual[i] === expected[i]) i++;
  return `at ${i} of ${expected.length}: expected ${JSON.stringify(expected.slice(i - 30, i + 30))}, found ${JSON.stringify(actual.slice(i - 30, i + 30))}`;
}

describe('re-opening the app', () => {
  it('brings the chapter back with its caret, and keeps the stored position', async () => {
    await at(salt).locator('.row-open').click();
    await editorText().getByText('The caravan reached the gate').waitFor();
    await caretAfter('stood carved above');
    await page.clock.runFor(1000);
    // The caret's offset in the body: an earlier test left one stored for this chapter, further on.
    const text = file(salt);
    const stored = text.indexOf('stood carved above') + 'stood carved above'.length - (text.indexOf('\n---\n', 3) + 5);
    await expect.poll(async () => (await position(salt))?.selectionHeadOffset).toBe(stored);

    // The answer with the stored position arrives late: a scroll meanwhile reports a position,
    // which must not be saved over the stored one before it is restored.
    // Held until the scroll has been reported, however long the reload takes.
    let asked = false;
    let answered = false;
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    await page.route('**/ipc/get_document_position', async (route) => {
      asked = true;
      await held;
      await route.continue();
      answered = true;
    });
    // Back in the dark theme, the system's.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.reload();
    await editorText().getByText('The caravan reached the gate').waitFor();
    await expect.poll(() => asked).toBe(true);
    await page.evaluate(() => document.querySelector('.surface-scroll')!.dispatchEvent(new Event('scroll')));
    await page.clock.runFor(1000);
    expect((await position(salt))!.selectionHeadOffset).toBe(stored);
    release();
    await expect
      .poll(async () => {
        await page.clock.runFor(100);
        return textBeforeCaret().catch(() => '');
      })
      .toMatch(/stood carved above$/);
    await expect.poll(() => answered).toBe(true);
    await page.unroute('**/ipc/get_document_position');
    await page.clock.runFor(2000);
    expect((await position(salt))!.selectionHeadOffset).toBe(stored);
    await shot(page, 'editor-04-restored-dark');
  });
});
