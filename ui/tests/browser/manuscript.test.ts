// A book's manuscript tree and its documents: order, folding, counts, adding, dragging,
// the wastebasket; opening, typing and the one save that follows; header edits and scenes.
import { existsSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { openBrowser, png, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let act = '';
let ch1 = '';
let ch2 = '';
const saves: string[] = [];
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const row = (title: string) => tree().getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const titles = () => tree().getByRole('treeitem').locator('.row-title').allTextContents();
let t1 = '';
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const editorText = () => page.getByRole('textbox', { name: 'Document text' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');

const CH1_FM = '---\nid: manuscript.one\ntype: manuscript_unit\nunit_type: chapter\ntitle: "The Harbour"\norder: 2000\ninclude_in_manuscript: true\n---';
const CH1_BODY =
  '# The Harbour\n\nThe tide came in twice that night. Teh fishermen said nothing.\n\n' +
  '| Boat | Crew |\n|------|------|\n| Gull | 3 |\n\n![[maps/harbour.png]]\n\n## Scene: Arrival\n\nThe tide came in twice, and Mara waited.\n';

async function unit(parentPath: string, unitType: string, afterPath?: string) {
  const r = await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
    request: { projectPath: book, parentPath, unitType, afterPath: afterPath ?? null }
  });
  return r.entry.relativePath;
}

beforeAll(async () => {
  host = await startDevhost();
  const created = await createBook(host, 'The Tide Book', { authorName: 'M. Shore', structure: 'blank' });
  book = created.projectPath;
  act = await unit('manuscript', 'act');
  ch1 = await unit(act, 'chapter', act);
  ch2 = await unit(act, 'chapter', ch1);
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: ch1, markdown: `${CH1_FM}\n${CH1_BODY}` } });
  await host.ipc('save_markdown_document', {
    request: { projectPath: book, relativePath: ch2, markdown: `${file(ch2)}\nMara rowed out past the breakwater alone.\n` }
  });
  mkdirSync(join(book, 'maps'), { recursive: true });
  writeFileSync(join(book, 'maps/harbour.png'), png(240, 120));
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r: Request) => {
    if (r.url().includes('/ipc/save_markdown_document')) saves.push(JSON.parse(r.postData() ?? '{}').request?.markdown ?? '');
  });
  await page.clock.install();
  await page.goto(host.url);
  await sidebar().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('manuscript tree', () => {
  it('lists the act and its chapters in order, with word counts, chapters folded', async () => {
    await sidebar().getByRole('button', { name: 'The Tide Book', exact: true }).click();
    await row('Act 1').waitFor();
    const listed = await host.ipc<{ relativePath: string; title: string }[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' });
    t1 = listed.find((e) => e.relativePath === ch1)!.title;
    expect(t1).toContain('The Harbour');
    expect(await titles()).toEqual(['Act 1', t1, 'Chapter 2', 'Notes']);
    // The act's count sums its chapters; the section row shows the book's.
    const actCount = Number((await row('Act 1').locator('.count').textContent())!.replace(/\D/g, ''));
    const c1 = Number((await at(ch1).locator('.count').textContent())!.replace(/\D/g, ''));
    const c2 = Number((await at(ch2).locator('.count').textContent())!.replace(/\D/g, ''));
    expect(c1).toBeGreaterThan(10);
    expect(actCount).toBe(c1 + c2 + 0);
    await shot(page, 'manuscript-01-tree');

    // A chapter unfolds to its notes folder; folding the act hides everything below it.
    await at(ch1).getByRole('button', { name: 'Expand' }).click();
    await expect.poll(titles).toEqual(['Act 1', t1, 'Notes', 'Chapter 2', 'Notes']);
    await row('Act 1').getByRole('button', { name: 'Collapse' }).click();
    await expect.poll(titles).toEqual(['Act 1', 'Notes']);
    await row('Act 1').getByRole('button', { name: 'Expand' }).click();
  });

  it('hides the tooltip of a menu button while its menu is open', async () => {
    const openers = [
      at(ch2).getByRole('button', { name: /^Actions for / }),
      sidebar().getByRole('button', { name: 'Manuscript actions' }),
      sidebar().getByRole('button', { name: 'Book and library actions' })
    ];
    for (const opener of openers) {
      await opener.hover();
      const tooltip = await opener.getAttribute('title');
      expect(tooltip).toBeTruthy();
      await opener.click();
      await page.getByRole('menu').waitFor();
      expect(await opener.getAttribute('title')).toBeNull();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      expect(await opener.getAttribute('title')).toBe(tooltip);
    }
  });

  it('adds a chapter after a row from its menu and opens it', async () => {
    await at(ch2).hover();
    await at(ch2).getByRole('button', { name: /^Actions for / }).click();
    await page.getByRole('menuitem', { name: 'Add chapter' }).click();
    await expect.poll(() => tree().getByRole('treeitem').locator('.row-title').allTextContents()).toContain('Chapter 3');
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).toBe('Chapter 3');
  });

  it('drags the last chapter before the first; a press without a drag opens the row', async () => {
    const before = (await host.ipc<{ relativePath: string; title: string }[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' }))
      .filter((e) => e.title.startsWith('Chapter'))
      .map((e) => e.relativePath);
    const src = await row('Chapter 3').boundingBox();
    const dst = await at(ch1).boundingBox();
    await page.mouse.move(src!.x + 60, src!.y + src!.height / 2);
    await page.mouse.down();
    await page.mouse.move(src!.x + 62, src!.y + src!.height / 2 + 2); // under 5 px: nothing yet
    expect(await tree().locator('.drop-before, .drop-after').count()).toBe(0);
    await page.mouse.move(dst!.x + 60, dst!.y + 4, { steps: 4 });
    await expect.poll(() => tree().locator('.drop-before').count()).toBe(1);
    await page.mouse.up();
    await expect
      .poll(async () =>
        (await host.ipc<{ relativePath: string; title: string }[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' }))
          .filter((e) => e.title.startsWith('Chapter'))
          .map((e) => e.relativePath)
      )
      .not.toEqual(before);
    // Dragging the act onto its own chapter shows no drop line.
    const a = await row('Act 1').boundingBox();
    const c = await at(ch2).boundingBox();
    await page.mouse.move(a!.x + 60, a!.y + a!.height / 2);
    await page.mouse.down();
    await page.mouse.move(c!.x + 60, c!.y + c!.height / 2, { steps: 4 });
    expect(await tree().locator('.drop-before, .drop-after').count()).toBe(0);
    await page.mouse.up();
  });

  it('moves a chapter to the wastebasket and closes it when it was open', async () => {
    const title = await page.getByPlaceholder('Document title').inputValue();
    await row(title).hover();
    await row(title).getByRole('button', { name: `Actions for ${title}` }).click();
    await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
    await expect.poll(() => tree().getByRole('treeitem').locator('.row-title').allTextContents()).not.toContain(title);
    await expect.poll(() => page.getByPlaceholder('Document title').count()).toBe(0);
  });
});

describe('document view', () => {
  async function openChapterOne() {
    await at(ch1).locator('.row-open').click();
    await editorText().getByText('The tide came in twice that night').waitFor();
  }

  it('opens a chapter without saving, types once and saves once with the front matter kept', async () => {
    saves.length = 0;
    const path = ch1;
    const onDisk = file(path);
    await openChapterOne();
    // Opening, moving the caret and selecting send no save.
    await editorText().getByText('The tide came in twice that night').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await page.clock.runFor(2000);
    expect(saves).toEqual([]);
    expect(file(path)).toBe(onDisk);
    // The table is drawn as a table, the embed as its picture, loaded through the host.
    expect(await editorText().locator('table th').allTextContents()).toEqual(['Boat', 'Crew']);
    expect(await editorText().locator('table td').allTextContents()).toEqual(['Gull', '3']);
    const picture = editorText().locator('.surface-figure img');
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(240);
    expect(await picture.getAttribute('src')).toContain('/asset/');
    expect(await editorText().textContent()).not.toContain('![[');
    // Spelling warnings under "Teh", none under "The".
    expect(await editorText().locator('.spelling-warning').allTextContents()).toEqual(['Teh']);

    await editorText().getByText('Mara waited').click();
    await page.keyboard.press('End');
    // Page time stands still while the save delay is checked: slow typing on a loaded machine
    // must not run it out.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    try {
      await page.keyboard.type(' Then she slept.');
      await page.clock.runFor(600);
      expect(saves).toEqual([]);
      await page.clock.runFor(200);
    } finally {
      await page.clock.resume();
    }
    await expect.poll(() => saves.length).toBe(1);
    await expect.poll(() => file(path)).toContain('Then she slept.');
    const saved = file(path);
    // Untouched blocks keep their bytes: the table, the embed, the heading, and the single line
    // break after the front matter that the file was written with.
    expect(saved).toBe(`${CH1_FM}\n${CH1_BODY.replace('Mara waited.', 'Mara waited. Then she slept.')}`);
    await shot(page, 'manuscript-02-editor');
  });

  it('undoing to the start sends no save', async () => {
    saves.length = 0;
    await editorText().click();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    try {
      await page.keyboard.type('zz');
      await page.getByRole('button', { name: 'Undo' }).click();
      await page.clock.runFor(1500);
    } finally {
      await page.clock.resume();
    }
    expect(saves).toEqual([]);
  });

  it('switching within 700 ms of typing saves the typed text before the other document opens', async () => {
    saves.length = 0;
    await editorText().getByText('Mara waited').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Quickly.');
    await at(ch2).locator('.row-open').click();
    await editorText().getByText('Mara rowed out').waitFor();
    expect(saves.length).toBe(1);
    expect(file(ch1)).toContain('Quickly.');
  });

  it('a slow save keeps keys typed meanwhile pending; a failed one stops the switch and keeps the text', async () => {
    await openChapterOne();
    saves.length = 0;
    let release: () => void = () => {};
    const gate = new Promise<void>((ok) => (release = ok));
    let continued: () => void = () => {};
    const passed = new Promise<void>((ok) => (continued = ok));
    await page.route('**/ipc/save_markdown_document', async (route) => {
      await gate;
      await route.continue();
      continued();
    });
    await editorText().getByText('Mara waited').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' One.');
    await page.clock.runFor(800);
    await expect.poll(() => saves.length).toBe(1);
    await page.keyboard.type(' Two.');
    release();
    await passed;
    await page.unroute('**/ipc/save_markdown_document');
    await expect.poll(() => file(ch1)).toContain(' One.');
    // The answer of the first save did not replace the text typed after it.
    expect(await editorText().textContent()).toContain('One. Two.');
    await page.clock.runFor(800);
    await expect.poll(() => file(ch1)).toContain('One. Two.');

    await page.route('**/ipc/save_markdown_document', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The disk is full.') })
    );
    await page.keyboard.type(' Three.');
    await at(ch2).locator('.row-open').click();
    await sidebar().getByRole('status').getByText('The disk is full.').waitFor();
    // The chapter stays open with its text; nothing reached the disk.
    expect(await editorText().textContent()).toContain('Two. Three.');
    expect(file(ch1)).not.toContain('Three.');
    await page.unroute('**/ipc/save_markdown_document');
    await editorText().getByText('Three.').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('!');
    await page.clock.runFor(800);
    await expect.poll(() => file(ch1)).toContain('Two. Three.!');
    await expect.poll(() => sidebar().getByText('The disk is full.').count()).toBe(0);
  });

  it('edits the title and "Include in book" into the front matter', async () => {
    const title = page.getByPlaceholder('Document title');
    await title.fill('The "Harbour" Night');
    await title.press('Enter');
    await expect.poll(() => file(ch1)).toContain('title: "The \\"Harbour\\" Night"');
    await page.getByLabel('Include in book').uncheck();
    await expect.poll(() => file(ch1)).toContain('include_in_manuscript: false');
    expect(file(ch1).split('\n')[0]).toBe('---');
  });

  it('lists scenes, inserts a scene marker from the insert menu', async () => {
    await page.getByRole('button', { name: 'Chapter scenes' }).click();
    await page.getByRole('menuitem', { name: 'Arrival' }).click();
    // Right at the start of "Then": the marker goes between the two sentences.
    const then = await page.evaluate(() => {
      const root = document.querySelector('[aria-label="Document text"]')!;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const i = n.textContent!.indexOf('Then she slept');
        if (i < 0) continue;
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const r = range.getBoundingClientRect();
        return { x: r.left + 1, y: r.top + r.height / 2 };
      }
      throw new Error('no "Then she slept"');
    });
    await page.mouse.click(then.x, then.y, { button: 'right' });
    await page.getByRole('menuitem', { name: 'Scene marker' }).click();
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('Untitled scene');
    await page.clock.runFor(800);
    await expect.poll(() => file(ch1)).toContain('## Scene: Untitled scene');
  });

  it('opens the chapter beat sheet, the same file each time, and goes back to the chapter', async () => {
    const openSheet = async () => {
      const answer = page.waitForResponse((r) => r.url().includes('/ipc/open_or_create_beat_sheet_for_manuscript_unit'));
      await page.getByRole('button', { name: 'Beat Sheet' }).click();
      const sheet = (await (await answer).json()) as { relativePath: string; markdown: string };
      await page.getByTitle('Open linked chapter').waitFor();
      return sheet;
    };
    const first = await openSheet();
    expect(existsSync(join(book, first.relativePath))).toBe(true);
    expect(file(first.relativePath)).toBe(first.markdown);
    expect(await page.getByRole('button', { name: 'Beat Sheet' }).count()).toBe(0);
    // The empty sheet says what it is for and how to start; the first beat typed takes the word away.
    const intro = page.getByRole('region', { name: 'About this beat sheet' });
    await intro.getByText('Plan this chapter beat by beat').waitFor();
    await shot(page, 'manuscript-03b-beat-sheet-empty');
    await editorText().click();
    await page.keyboard.type('Mara finds the lantern lit.');
    await intro.waitFor({ state: 'detached' });
    await page.getByTitle('Open linked chapter').click();
    await editorText().getByText('The tide came in twice that night').waitFor();
    expect(file(first.relativePath)).toContain('Mara finds the lantern lit.');
    // A second open finds the sheet written the first time.
    const again = await openSheet();
    expect(again.relativePath).toBe(first.relativePath);
    await page.getByTitle('Open linked chapter').click();
    await editorText().getByText('The tide came in twice that night').waitFor();
  });
});

describe('slash menu', () => {
  it('offers the headings for "/head", nothing for "/zz", and turns the block into a heading', async () => {
    // The caret at the end of the paragraph, however its lines wrap.
    await editorText().getByText('The tide came in twice, and').click();
    await page.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector('[aria-label="Document text"]')!, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.textContent!.includes('Mara waited')) {
          const last = n.parentElement!.closest('p')!.lastChild!;
          window.getSelection()!.collapse(last, last.textContent!.length);
          return;
        }
      }
    });
    await page.clock.runFor(50);
    await page.keyboard.press('Enter');
    await page.keyboard.type('/zz');
    await page.clock.runFor(40);
    await page.getByText('No command for /zz').waitFor();
    for (let i = 0; i < 2; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type('head');
    await page.clock.runFor(40);
    const menu = page.getByRole('listbox', { name: 'Insert block' });
    await expect.poll(() => menu.getByRole('option').locator('.slash-title').allTextContents()).toEqual(['Heading 1', 'Heading 2', 'Heading 3']);
    await shot(page, 'manuscript-03-slash-menu');
    await menu.getByRole('option', { name: /Heading 2/ }).click();
    await page.keyboard.type('Morning');
    await page.clock.runFor(800);
    await expect.poll(() => file(ch1)).toContain('\n## Morning\n');
  });
});

describe('document search', () => {
  it('sends one search after typing, shows the results and selects the match in the body', async () => {
    const text = file(ch1);
    const matchStart = text.indexOf('Mara waited');
    const queries: string[] = [];
    await page.route('**/ipc/search_project_documents', async (route) => {
      const q = JSON.parse(route.request().postData() ?? '{}').request.query as string;
      queries.push(q);
      await route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          results: [
            { relativePath: ch1, title: 'The Harbour', matchStart, matchEnd: matchStart + 11, snippet: '…and Mara waited. Then…', snippetMatchStart: 5, snippetMatchEnd: 16 }
          ]
        })
      });
    });
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    await dialog.getByText('Type to search').waitFor();
    const field = dialog.getByPlaceholder('Search this book');
    // Keys typed in one go: each input event restarts the timer.
    const typeAll = (steps: string[]) =>
      field.evaluate((el: HTMLInputElement, values) => {
        for (const v of values) {
          el.value = v;
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, steps);
    // Page time stands still while the timer rules are checked: a loaded machine cannot run it out.
    // The pause lies a second ahead: the page clock runs on while the call travels, and a moment
    // already past cannot be paused at.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await typeAll([' ', '  ']);
    await page.clock.runFor(300);
    expect(queries).toEqual([]);
    await dialog.getByText('Type to search').waitFor();
    await typeAll(['M', 'Ma', 'Mar', 'Mara', 'Mara ']);
    await page.clock.runFor(100);
    expect(queries).toEqual([]);
    await page.clock.runFor(100);
    await dialog.getByText('1 match').waitFor();
    expect(queries).toEqual(['Mara']);
    await page.clock.resume();
    await shot(page, 'manuscript-04-search');

    // Opened elsewhere first: the jump still selects the match after the position restore.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await at(ch2).locator('.row-open').click();
    await editorText().getByText('Mara rowed out').waitFor();
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    // Reopening shows the previous query and results.
    expect(await field.inputValue()).toBe('Mara ');
    // A saved reading position at the body's start: restoring it must not undo the jump.
    await host.ipc('save_document_position', {
      request: { projectPath: book, documentPath: ch1, mode: 'preview', cursorOffset: 0, selectionAnchorOffset: 0, selectionHeadOffset: 0, viewportAnchorOffset: 0, scrollTop: 0 }
    });
    await dialog.getByRole('button', { name: /The Harbour/ }).click();
    await expect
      .poll(async () => {
        await page.clock.runFor(20);
        return page.evaluate(() => window.getSelection()?.toString());
      })
      .toBe('Mara waited');
    await page.clock.runFor(100);
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe('Mara waited');
    await page.unroute('**/ipc/search_project_documents');
    // 900 ms later the reading position is saved as body offsets of the file.
    await page.clock.runFor(1000);
    // Body offsets count from just after the front matter's line break.
    const body = text.slice(text.indexOf('\n---', 3) + 5);
    await expect
      .poll(() => host.ipc<{ selectionAnchorOffset: number; selectionHeadOffset: number } | null>('get_document_position', { request: { projectPath: book, documentPath: ch1 } }))
      .toMatchObject({ selectionHeadOffset: body.indexOf('Mara waited') + 11 });
  });

  it('shows a failed search as its sentence with an empty list', async () => {
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    await page.route('**/ipc/search_project_documents', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The index could not be read.') })
    );
    await dialog.getByPlaceholder('Search this book').fill('harbour');
    await page.clock.runFor(200);
    // A failed search shows its sentence; the list stays empty.
    await expect.poll(() => dialog.locator('.message').textContent()).toContain('The index could not be read.');
    expect(await dialog.locator('.result').count()).toBe(0);
    await page.unroute('**/ipc/search_project_documents');
    await page.keyboard.press('Escape');
    expect(existsSync(join(book, ch1))).toBe(true);
  });
});

describe('document search over the files', () => {
  it('shows readable snippets and says once that nothing matched', async () => {
    await page.getByRole('button', { name: 'Search', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Search manuscript' });
    const input = dialog.getByPlaceholder('Search this book');
    await input.fill('zzqx nowhere');
    await page.clock.runFor(200);
    await dialog.getByText('No matches found.').waitFor();
    expect(await dialog.locator('.status-row').textContent()).not.toMatch(/\d+ match/);
    // A hard-wrapped phrase is found; the snippet reads as the page does.
    const wrapped = `${dirname(ch2)}/chapter-wrapped.md`;
    writeFileSync(
      join(book, wrapped),
      '---\nunit_type: chapter\ntitle: "Wrapped"\ninclude_in_manuscript: true\n---\n# The Harbour\n\nThe old\nhouse stood *very* dark by ![[maps/harbour.png]] the water.\n'
    );
    await input.fill('OLD  house');
    await page.clock.runFor(200);
    await expect.poll(() => dialog.locator('.status-row').textContent()).toMatch(/\b1 match\b/);
    const result = dialog.locator('.result').first();
    expect(await result.locator('.r-snippet').textContent()).toBe('The Harbour The old house stood very dark by the water. ...');
    expect(await result.locator('mark').textContent()).toBe('old house');
    expect(await dialog.getByText('No matches found.').count()).toBe(0);
    // Each result is titled as the tree titles its chapter, and the dialog says what it searches.
    await input.fill('water');
    await page.clock.runFor(200);
    await expect.poll(() => dialog.locator('.r-path').allTextContents()).toEqual(expect.arrayContaining([ch2, wrapped]));
    const listed = await host.ipc<{ relativePath: string; title: string }[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' });
    const treeTitle = (path: string) => listed.find((e) => e.relativePath === path)?.title;
    const paths = await dialog.locator('.r-path').allTextContents();
    expect(await dialog.locator('.r-title').allTextContents()).toEqual(paths.map(treeTitle));
    expect(treeTitle(ch2)).toMatch(/^Chapter \d+$/);
    expect(await dialog.locator('.sub').textContent()).toBe('Searches the text of the chapters in this book, not its notes or codex entries.');
    await shot(page, 'manuscript-05-search-wrapped');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await shot(page, 'manuscript-05-search-wrapped-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    unlinkSync(join(book, wrapped));
    await page.keyboard.press('Escape');
  });
});

describe('pictures', () => {
  it('draws the embed with its stored layout once the list arrives, and saves nothing', async () => {
    await at(ch2).locator('.row-open').click();
    await editorText().getByText('Mara rowed out').waitFor();
    const stored = await host.ipc<{ sizePreset: string; widthPercent: number }>('upsert_image_layout', {
      request: { projectPath: book, documentPath: ch1, imageSrc: 'maps/harbour.png', imageAlt: 'The harbour', sizePreset: 'medium', alignment: 'right', caption: '  The harbour at low tide  ' }
    });
    expect(stored).toMatchObject({ sizePreset: 'medium', widthPercent: 60 });
    const onDisk = readFileSync(join(book, ch1));
    saves.length = 0;
    // The list answers only after the chapter is drawn: the picture starts at the default layout.
    let release: () => void = () => {};
    const gate = new Promise<void>((ok) => (release = ok));
    await page.route('**/ipc/list_image_layouts', async (route) => {
      await gate;
      await route.continue();
    });
    await at(ch1).locator('.row-open').click();
    const figure = editorText().locator('.surface-figure');
    await figure.waitFor();
    const box = () =>
      figure.evaluate((f: HTMLElement) => {
        const a = f.getBoundingClientRect();
        const col = f.parentElement!.getBoundingClientRect();
        return { share: Math.round((a.width / col.width) * 100), right: Math.round(col.right - a.right), left: Math.round(a.left - col.left) };
      });
    expect(await box()).toEqual({ share: 100, right: 0, left: 0 });
    expect(await figure.locator('.surface-caption').isVisible()).toBe(false);
    release();
    await expect.poll(box).toMatchObject({ share: 60, right: 0 });
    expect((await box()).left).toBeGreaterThan(100);
    await expect(figure.locator('.surface-caption').textContent()).resolves.toBe('The harbour at low tide');
    expect(await figure.locator('.surface-caption').isVisible()).toBe(true);
    const img = figure.locator('img');
    await expect.poll(() => img.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBe(240);
    await page.unroute('**/ipc/list_image_layouts');
    await figure.scrollIntoViewIfNeeded();
    await shot(page, 'manuscript-05-picture-layout');
    // Drawing the layout touched no text: nothing was saved.
    await page.clock.runFor(2000);
    expect(saves).toEqual([]);
    expect(readFileSync(join(book, ch1)).equals(onDisk)).toBe(true);
  });
});

describe('rebuild index', () => {
  it('saves the edit in hand first, then shows what other programs wrote, with its counts', async () => {
    await at(ch2).locator('.row-open').click();
    await editorText().getByText('Mara rowed out').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' The oars creaked.');
    const calls: string[] = [];
    const track = (r: Request) => {
      const m = /\/ipc\/(\w+)/.exec(r.url());
      if (m) calls.push(m[1]);
    };
    page.on('request', track);
    // A chapter added beside the others and one rewritten, both from outside the page.
    const added = `${dirname(ch2)}/chapter-from-outside.md`;
    writeFileSync(
      join(book, added),
      '---\nid: manuscript.outside\ntype: manuscript_unit\nunit_type: chapter\ntitle: "From Outside"\norder: 9000\ninclude_in_manuscript: true\n---\n\none two three four five six seven\n'
    );
    writeFileSync(join(book, ch1), `${CH1_FM}\n\n${'word '.repeat(40)}\n`);
    const count = (path: string) => at(path).locator('.count').textContent().then((t) => Number((t ?? '').replace(/\D/g, '')));
    await host.emit('folionest:rebuild-index');
    await at(added).waitFor();
    expect(await count(added)).toBe(7);
    await expect.poll(() => count(ch1)).toBe(40);
    const indexed = await host.ipc<{ indexedFiles: number }>('inspect_project', { projectPath: book });
    await expect.poll(() => sidebar().getByRole('status').textContent()).toBe(`Rebuilt the index: ${indexed.indexedFiles} files indexed.`);
    page.off('request', track);
    // The typed words reached the file before the index was built from it.
    expect(file(ch2)).toContain('The oars creaked.');
    expect(calls.indexOf('save_markdown_document')).toBeGreaterThanOrEqual(0);
    expect(calls.indexOf('save_markdown_document')).toBeLessThan(calls.indexOf('rebuild_project_index'));
    await shot(page, 'manuscript-06-rebuilt-index');
    // A rebuild that fails says so.
    await page.route('**/ipc/rebuild_project_index', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The disk is full.') }));
    await host.emit('folionest:rebuild-index');
    await expect.poll(() => sidebar().getByRole('status').textContent()).toBe('Could not rebuild the index: The disk is full.');
    await page.unroute('**/ipc/rebuild_project_index');
  });
});

describe('an act', () => {
  it('offers no "Include in book" box: it prints when its chapters do', async () => {
    await at(act).locator('.row-open').click();
    await expect.poll(() => page.getByPlaceholder('Document title').inputValue()).not.toBe('');
    await expect.poll(() => page.locator('.doc-header').textContent()).not.toContain('Include in book');
    await shot(page, 'act-header');
    await at(ch1).locator('.row-open').click();
    await page.getByLabel('Include in book').waitFor();
  });
});
