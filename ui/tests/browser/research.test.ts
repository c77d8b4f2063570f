// The Research Desk: its list, filters and form, a bibliography import, links, notes and files,
// archiving, and the sidebar section with its menus. The store is read back through the commands.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request, Route } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

interface Summary { id: string; title: string; kind: string; scopeType: string; collectionId: string | null; status: string; tags: string[] }
interface Detail {
  item: Summary & { sourceType: string | null };
  sourceMetadata: { authors: string[]; citationKey: string | null; volume: string | null; pageRange: string | null; rawImportJson: string | null } | null;
  attachments: { filePath: string; originalFilename: string | null }[];
  links: { id: string; targetId: string; targetPath: string | null; targetLabel: string | null; relationshipType: string }[];
  notes: { id: string; body: string }[];
}

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let chapter = '';
const sent: { name: string; request: Record<string, unknown> }[] = [];

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const list = () => centre().getByRole('region', { name: 'Research items', exact: true });
const form = () => centre().getByRole('region', { name: 'Research item', exact: true });
const rowTitles = () => list().locator('.item-title').allTextContents();
const listRow = (title: string) => list().locator('.item-row').filter({ has: page.locator('.item-title', { hasText: new RegExp(`^${title}$`) }) });
const researchTree = () => sidebar().getByRole('tree', { name: 'Research Desk tree' });
const treeTitles = () => researchTree().getByRole('treeitem').locator('.row-title').allTextContents();
const treeRow = (title: string) => researchTree().getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const heading = () => form().getByRole('heading', { level: 2 }).textContent();
const titleField = () => form().getByLabel('Title', { exact: true });
const message = () => centre().locator('.message').textContent();
const sentOf = (name: string) => sent.filter((s) => s.name === name).map((s) => s.request);

const stored = (id: string) => host.ipc<Detail>('get_research_item', { request: { projectPath: book, id } });
const all = (extra: Record<string, unknown> = {}) =>
  host.ipc<Summary[]>('list_research_items', { request: { projectPath: book, limit: 300, ...extra } });
const byTitle = async (title: string) => (await all()).find((i) => i.title === title);
const save = (request: Record<string, unknown>) =>
  host.ipc<Detail>('save_research_item', { request: { projectPath: book, scopeType: 'book', scopeId: book, status: 'active', ...request } });

/** Holds the matching calls back until `release` is called. */
function hold() {
  let release = () => {};
  const gate = new Promise<void>((ok) => (release = ok));
  return { gate, release: () => release() };
}

beforeAll(async () => {
  host = await startDevhost();
  book = (
    await createBook(host, 'The Signal Book', { authorName: 'J. Ehman', structure: 'blank' })
  ).projectPath;
  chapter = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript', unitType: 'chapter', afterPath: null }
    })
  ).entry.relativePath;
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r: Request) => {
    const m = /\/ipc\/([^?]+)/.exec(r.url());
    if (!m) return;
    const name = decodeURIComponent(m[1]);
    if (name.includes('research') || name.startsWith('plugin:opener')) sent.push({ name, request: JSON.parse(r.postData() ?? '{}').request ?? JSON.parse(r.postData() ?? '{}') });
  });
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Signal Book', exact: true }).click();
  await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the desk and its form', () => {
  it('opens on an empty store, refuses an untitled item and stores one item for a double press', async () => {
    await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).click();
    await centre().getByRole('heading', { name: 'Sources, canon notes, and working research' }).waitFor();
    await list().getByText('No research items yet').waitFor();
    await list().getByText('Add a note or import source records.').waitFor();
    expect(sentOf('list_research_items')[0]).toEqual({ projectPath: book, scopeType: 'book', status: 'active', limit: 300 });
    expect(await heading()).toBe('New Research Item');
    await shot(page, 'research-01-empty');

    await centre().getByRole('button', { name: 'New', exact: true }).click();
    await form().getByRole('button', { name: 'Save' }).click();
    await expect.poll(message).toBe('Title is required.');
    expect(sentOf('save_research_item')).toEqual([]);
    await shot(page, 'research-02-title-required');

    await titleField().fill('Bonded thought access');
    await form().getByLabel('Tags', { exact: true }).fill('continuity, seti, , riverbraid');
    await form().getByLabel('Summary', { exact: true }).fill('Whether the bond lets one mind read another.');
    // The answer is held while the button is pressed again.
    const held = hold();
    await page.route('**/ipc/save_research_item', async (route: Route) => {
      await held.gate;
      await route.continue();
    });
    // Two presses in one go: the second lands before the button is drawn disabled.
    await form().getByRole('button', { name: 'Save' }).evaluate((button: HTMLButtonElement) => {
      button.click();
      button.click();
    });
    await form().getByRole('button', { name: 'Saving...' }).waitFor();
    expect(await form().getByRole('button', { name: 'Saving...' }).isDisabled()).toBe(true);
    held.release();
    await expect.poll(message).toBe('Saved Research Desk item.');
    await page.unroute('**/ipc/save_research_item');
    expect(sentOf('save_research_item')).toHaveLength(1);
    const items = await all();
    expect(items.map((i) => i.title)).toEqual(['Bonded thought access']);
    expect(items[0].tags).toEqual(['continuity', 'seti', 'riverbraid']);
    expect(await heading()).toBe('Edit Research Item');
    await expect.poll(rowTitles).toEqual(['Bonded thought access']);
    await expect.poll(treeTitles).toEqual(['Bonded thought access']);
    await shot(page, 'research-03-saved');
  });

  it('keeps the series canon apart: its list asks for "series" and its saves end the scope id with ":series"', async () => {
    await centre().getByRole('button', { name: 'Series Canon' }).click();
    await expect.poll(() => sentOf('list_research_items').at(-1)?.scopeType).toBe('series');
    await list().getByText('No research items yet').waitFor();
    expect(await centre().getByRole('button', { name: 'Series Canon' }).getAttribute('aria-pressed')).toBe('true');
    await centre().getByRole('button', { name: 'New', exact: true }).click();
    await titleField().fill('Riverbraid canon');
    await form().getByLabel('Kind', { exact: true }).selectOption('canon_note');
    await form().getByRole('button', { name: 'Save' }).click();
    await expect.poll(rowTitles).toEqual(['Riverbraid canon']);
    expect(sentOf('save_research_item').at(-1)).toMatchObject({ scopeType: 'series', scopeId: `${book}:series`, kind: 'canon_note' });
    const series = await all({ scopeType: 'series' });
    expect(series.map((i) => [i.title, i.scopeType])).toEqual([['Riverbraid canon', 'series']]);
    expect(await form().locator('.eyebrow').first().textContent()).toBe('Series Canon');
    await shot(page, 'research-04-series');
    await centre().getByRole('button', { name: 'This Book' }).click();
    await expect.poll(rowTitles).toEqual(['Bonded thought access']);
  });

  it('filters by kind, status, tag and text, and keeps only the answer for the latest text', async () => {
    await save({ title: 'Signal from Tau Ceti', kind: 'idea', tags: ['seti'] });
    await save({ title: 'Ehman notebook', kind: 'source', sourceType: 'book', status: 'archived', tags: ['archive'] });
    await list().getByLabel('Kind filter').selectOption('idea');
    await expect.poll(rowTitles).toEqual(['Signal from Tau Ceti']);
    expect(sentOf('list_research_items').at(-1)).toMatchObject({ kind: 'idea', status: 'active' });
    await list().getByLabel('Kind filter').selectOption('');
    await list().getByLabel('Status filter').selectOption('');
    await expect.poll(rowTitles).toEqual(['Ehman notebook', 'Signal from Tau Ceti', 'Bonded thought access']);
    expect(sentOf('list_research_items').at(-1)).not.toHaveProperty('status');
    // The tag choices are the loaded items' tags in the locale's order.
    expect(await list().getByLabel('Tag filter').locator('option').allTextContents()).toEqual(['All tags', 'archive', 'continuity', 'riverbraid', 'seti']);
    await list().getByLabel('Tag filter').selectOption('seti');
    await expect.poll(rowTitles).toEqual(['Signal from Tau Ceti', 'Bonded thought access']);
    await list().getByLabel('Tag filter').selectOption('');
    await list().getByLabel('Status filter').selectOption('active');

    // The answer for "t" is held back until the one for "tau" has landed.
    const held = hold();
    let lateDone: Promise<unknown> = Promise.resolve();
    await page.route('**/ipc/list_research_items', async (route: Route) => {
      if (route.request().postDataJSON()?.request?.query === 't') {
        lateDone = page.waitForResponse((r) => r.request() === route.request());
        await held.gate;
      }
      await route.continue();
    });
    const search = list().getByLabel('Search research');
    await search.fill('t');
    await expect.poll(() => sentOf('list_research_items').at(-1)?.query).toBe('t');
    await search.fill('tau');
    await expect.poll(rowTitles).toEqual(['Signal from Tau Ceti']);
    held.release();
    await lateDone;
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await rowTitles()).toEqual(['Signal from Tau Ceti']);
    await page.unroute('**/ipc/list_research_items');
    await shot(page, 'research-05-search');
    await search.fill('');
    await expect.poll(rowTitles).toEqual(['Signal from Tau Ceti', 'Bonded thought access']);
  });
});

describe('bibliography import', () => {
  it('imports a BibTeX file with a repeated key, reports the skip and selects the first item', async () => {
    const bib = join(host.home, 'signals.bib');
    writeFileSync(
      bib,
      [
        '@article{ehman1977,',
        '  title = {The Big Ear Wow! Signal},',
        '  author = {Ehman, Jerry and Dixon, Robert},',
        '  journal = {North American AstroPhysical Observatory},',
        '  volume = {12},',
        '  pages = {1--4},',
        '  year = {1977}',
        '}',
        '@book{sagan1985,',
        '  title = {Contact},',
        '  author = {Sagan, Carl},',
        '  publisher = {Simon and Schuster},',
        '  year = {1985}',
        '}',
        '@misc{ehman1977,',
        '  title = {Printout annotations},',
        '  year = {1977}',
        '}',
        ''
      ].join('\n')
    );
    await host.dialogAnswers([bib]);
    await centre().getByRole('button', { name: 'Import' }).click();
    await expect.poll(message).toBe('Imported 2; skipped 1.');
    const last = list().getByRole('region', { name: 'Last Import' });
    await expect.poll(() => last.textContent()).toContain('Imported 2; skipped 1.');
    expect(await last.locator('li').allTextContents()).toEqual(['Skipped duplicate citation key ehman1977.']);
    expect(sentOf('import_research_sources').at(-1)).toEqual({ projectPath: book, sourcePath: bib, scopeType: 'book', scopeId: book });
    await expect.poll(() => titleField().inputValue()).toBe('The Big Ear Wow! Signal');
    await expect.poll(() => listRow('The Big Ear Wow! Signal').getAttribute('aria-current')).toBe('true');
    expect(await listRow('The Big Ear Wow! Signal').locator('.meta').textContent()).toContain('@ehman1977');
    expect(await form().getByLabel('Citation Key', { exact: true }).inputValue()).toBe('ehman1977');
    await shot(page, 'research-06-import');

    // Two authors typed with a semicolon are stored as two; what the import brought and the form
    // does not show survives the save.
    await form().getByLabel('Authors', { exact: true }).fill('Jerry Ehman; Robert Dixon');
    await form().getByRole('button', { name: 'Save' }).click();
    await expect.poll(message).toBe('Saved Research Desk item.');
    const id = (await byTitle('The Big Ear Wow! Signal'))!.id;
    const detail = await stored(id);
    expect(detail.sourceMetadata?.authors).toEqual(['Jerry Ehman', 'Robert Dixon']);
    expect(detail.sourceMetadata).toMatchObject({ volume: '12', pageRange: expect.stringMatching(/^1.+4$/) });
    expect(JSON.parse(detail.sourceMetadata?.rawImportJson ?? '{}').format).toBe('bibtex');
    expect(sentOf('save_research_item').at(-1)).toMatchObject({ sourceMetadata: { sourceFormat: 'manual', citationKey: 'ehman1977' } });
  });

  it('finds sources by author, journal and year, accents aside, and says when none matches', async () => {
    const search = list().getByLabel('Search research');
    for (const [query, titles] of [
      ['SAGAN', ['Contact']],
      ['dixon', ['The Big Ear Wow! Signal']],
      ['astrophysical', ['The Big Ear Wow! Signal']],
      ['1985', ['Contact']],
      ['Sägan', ['Contact']]
    ] as const) {
      await search.fill(query);
      await expect.poll(rowTitles, { message: query }).toEqual(titles);
    }
    await search.fill('Türpe');
    await list().getByText('No research items match "Türpe"').waitFor();
    expect(await list().getByText('No research items yet').count()).toBe(0);
    await shot(page, 'research-06b-no-match');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await shot(page, 'research-06c-no-match-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    await search.fill('');
    await expect.poll(rowTitles).toContain('Contact');
  });
});

describe('links, notes and files', () => {
  it('links the chapter that was open, links a named target, and removes both', async () => {
    // A chapter open in the editor is what "Current document" links.
    await sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${chapter}"] .row-open`).click();
    await page.getByRole('textbox', { name: 'Document text' }).waitFor();
    await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).click();
    await listRow('Bonded thought access').click();
    await expect.poll(() => titleField().inputValue()).toBe('Bonded thought access');
    const links = form().getByRole('region', { name: 'Linked Targets' });
    await links.getByText('No links yet.').waitFor();

    await links.getByRole('button', { name: 'Current document' }).click();
    await expect.poll(() => links.locator('.chip > span').allTextContents()).toEqual(['related: Chapter 1']);
    const id = (await byTitle('Bonded thought access'))!.id;
    expect((await stored(id)).links.map((l) => [l.targetId, l.targetPath, l.relationshipType])).toEqual([[chapter, chapter, 'related']]);

    await links.getByLabel('Target type').selectOption('character');
    await links.getByLabel('Target id or name').fill('  Mara Quill ');
    await links.getByLabel('Relationship').selectOption('appears_in');
    await links.getByRole('button', { name: 'Link', exact: true }).click();
    await expect.poll(() => links.locator('.chip > span').allTextContents()).toContain('appears in: Mara Quill');
    expect(await links.getByLabel('Target id or name').inputValue()).toBe('');
    await expect.poll(() => listRow('Bonded thought access').locator('.meta').textContent()).toBe('2 links');
    await shot(page, 'research-07-links');

    await links.getByRole('button', { name: 'Remove link appears in: Mara Quill' }).click();
    await expect.poll(() => links.locator('.chip > span').allTextContents()).toEqual(['related: Chapter 1']);
    await links.getByRole('button', { name: 'Remove link related: Chapter 1' }).click();
    await links.getByText('No links yet.').waitFor();
    expect((await stored(id)).links).toEqual([]);
  });

  it('adds a note and deletes it', async () => {
    const notes = form().getByRole('region', { name: 'Notes' });
    await notes.getByPlaceholder('Add a working note').fill('Check the telemetry logs before chapter 9.');
    await notes.getByRole('button', { name: 'Add note' }).click();
    await notes.getByText('Check the telemetry logs before chapter 9.').waitFor();
    expect(await notes.getByPlaceholder('Add a working note').inputValue()).toBe('');
    await notes.scrollIntoViewIfNeeded();
    await shot(page, 'research-08-notes');
    const id = (await byTitle('Bonded thought access'))!.id;
    expect((await stored(id)).notes.map((n) => n.body)).toEqual(['Check the telemetry logs before chapter 9.']);
    await notes.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(async () => (await stored(id)).notes).toEqual([]);
    await expect.poll(() => notes.locator('.note').count()).toBe(0);
  });

  it('copies a file into the book and shows it in the file manager, never as a page', async () => {
    const source = join(host.home, 'signal-notes.html');
    writeFileSync(source, '<script>document.title = "ran"</script><p>printout</p>');
    await host.dialogAnswers([source]);
    const files = form().getByRole('region', { name: 'Attachments' });
    await files.getByText('No attachments copied into this book yet.').waitFor();
    await files.getByRole('button', { name: 'Add file' }).click();
    await expect.poll(message).toBe('Copied attachment into this book.');
    const id = (await byTitle('Bonded thought access'))!.id;
    const [attachment] = (await stored(id)).attachments;
    expect(attachment.filePath).toBe(`research/attachments/${id}/signal-notes.html`);
    expect(readFileSync(join(book, attachment.filePath), 'utf8')).toContain('printout');

    await files.getByRole('button', { name: 'signal-notes.html' }).click();
    await expect.poll(() => sentOf('plugin:opener|reveal_item_in_dir').at(-1)).toEqual({ paths: [join(book, attachment.filePath)] });
    expect(await message()).toBe('Copied attachment into this book.');
    expect(browser.page.context().pages()).toHaveLength(1);
    expect(await page.title()).not.toBe('ran');
    await expect.poll(() => listRow('Bonded thought access').locator('.meta').textContent()).toBe('1 file');
    await shot(page, 'research-09-files');
  });
});

describe('archiving', () => {
  it('drops an archived item from the active list and selects the first; keeps it under "archived"', async () => {
    await expect.poll(() => titleField().inputValue()).toBe('Bonded thought access');
    await form().getByRole('button', { name: 'Archive' }).click();
    await expect.poll(message).toBe('Archived Research Desk item.');
    await expect.poll(rowTitles).not.toContain('Bonded thought access');
    const first = (await rowTitles())[0];
    await expect.poll(() => titleField().inputValue()).toBe(first);
    expect(await list().locator('.item-row').first().getAttribute('aria-current')).toBe('true');
    expect((await byTitle('Bonded thought access'))!.status).toBe('archived');

    await list().getByLabel('Status filter').selectOption('archived');
    await expect.poll(rowTitles).toEqual(['Bonded thought access', 'Ehman notebook']);
    await expect.poll(() => titleField().inputValue()).toBe('Bonded thought access');
    // The list read after the archive, answered.
    const reread = page.waitForResponse((r) => r.url().includes('/ipc/list_research_items') && r.request().postDataJSON()?.request?.status === 'archived');
    await form().getByRole('button', { name: 'Archive' }).click();
    await expect.poll(message).toBe('Archived Research Desk item.');
    await reread;
    expect(await rowTitles()).toContain('Bonded thought access');
    expect(await listRow('Bonded thought access').getAttribute('aria-current')).toBe('true');
    await list().getByLabel('Status filter').selectOption('active');
  });
});

describe('the Research Desk section of the sidebar', () => {
  it('creates from the section menu and inside a collection, which unfolds', async () => {
    await sidebar().getByRole('button', { name: 'Research Desk actions' }).click();
    const sectionMenu = page.getByRole('menu', { name: 'Research Desk actions' });
    expect(await sectionMenu.getByRole('menuitem').allTextContents()).toEqual(['Canon Note', 'Source', 'Research Note', 'Quote / Excerpt', 'Idea', 'Collection']);
    await shot(page, 'research-10-section-menu');
    await page.getByRole('menuitem', { name: 'Source', exact: true }).click();
    await treeRow('Untitled Source').waitFor();
    await expect.poll(() => titleField().inputValue()).toBe('Untitled Source');
    const source = (await byTitle('Untitled Source'))!;
    expect((await stored(source.id)).item).toMatchObject({ kind: 'source', sourceType: 'book', scopeType: 'book', status: 'active' });
    await expect.poll(() => treeRow('Untitled Source').getAttribute('aria-selected')).toBe('true');

    await sidebar().getByRole('button', { name: 'Research Desk actions' }).click();
    await page.getByRole('menuitem', { name: 'Collection' }).click();
    await treeRow('Untitled Collection').waitFor();
    await treeRow('Untitled Collection').hover();
    await treeRow('Untitled Collection').getByRole('button', { name: 'Actions for Untitled Collection' }).click();
    const menu = page.getByRole('menu', { name: 'Actions for Untitled Collection' });
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Open', 'Canon Note', 'Source', 'Research Note', 'Quote / Excerpt', 'Idea']);
    await menu.getByRole('menuitem', { name: 'Idea' }).click();
    await treeRow('Untitled Idea').waitFor();
    const collection = (await byTitle('Untitled Collection'))!;
    const idea = (await byTitle('Untitled Idea'))!;
    expect(idea.collectionId).toBe(collection.id);
    expect(await treeRow('Untitled Collection').getAttribute('aria-expanded')).toBe('true');
    const titles = await treeTitles();
    expect(titles.indexOf('Untitled Idea')).toBe(titles.indexOf('Untitled Collection') + 1);
    await expect.poll(() => titleField().inputValue()).toBe('Untitled Idea');
    await expect.poll(() => form().getByLabel('Collection', { exact: true }).inputValue()).toBe(collection.id);
    await shot(page, 'research-11-collection');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    // The colours change with a short transition.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await shot(page, 'research-12-collection-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));

    // The collection row folds and unfolds; an item row opens the desk on it.
    await treeRow('Untitled Collection').locator('.row-open').click();
    await expect.poll(treeTitles).not.toContain('Untitled Idea');
    await treeRow('Untitled Collection').getByRole('button', { name: 'Expand' }).click();
    await treeRow('Untitled Idea').waitFor();
    await treeRow('Signal from Tau Ceti').locator('.row-open').click();
    await expect.poll(() => titleField().inputValue()).toBe('Signal from Tau Ceti');
    await treeRow('Untitled Collection').hover();
    await treeRow('Untitled Collection').getByRole('button', { name: 'Actions for Untitled Collection' }).click();
    await page.getByRole('menuitem', { name: 'Open' }).click();
    await expect.poll(() => titleField().inputValue()).toBe('Untitled Collection');
    expect(existsSync(join(book, '.folionest', 'research.sqlite'))).toBe(true);
  });
});

describe('a damaged store', () => {
  it('says so, and keeps the damaged file aside for a new store when the writer chooses', async () => {
    const store = join(book, '.folionest', 'research.sqlite');
    const damaged = 'what is left of a store\n'.repeat(200);
    writeFileSync(store, damaged);
    // Showing the desk again reads the list again.
    await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).click();
    const notice = centre().getByRole('region', { name: 'Damaged research store' });
    await notice.getByRole('heading', { name: "This book's research store is damaged" }).waitFor();
    expect(await notice.textContent()).toContain('Folionest can keep the damaged file aside');
    expect(await centre().getByRole('button', { name: 'Import' }).count()).toBe(0);
    expect(readFileSync(store, 'utf8')).toBe(damaged);
    await shot(page, 'research-13-damaged-store');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await shot(page, 'research-14-damaged-store-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));

    await notice.getByRole('button', { name: 'Keep the damaged file and start a new store' }).click();
    await expect.poll(message).toBe("Started a new research store. The damaged one is kept beside it in the book's .folionest folder.");
    await list().getByText('No research items yet').waitFor();
    expect(readFileSync(join(book, '.folionest', 'research.sqlite.damaged'), 'utf8')).toBe(damaged);
    expect(await all()).toEqual([]);
    await centre().getByRole('button', { name: 'New', exact: true }).waitFor();
  });
});
