// Drops on an act's own row, and files another program puts in the book's folders: the unit
// lands where the drop line showed it, an empty act takes a chapter, the tree sees the files.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let empty = '';
const inEmpty = () => `${empty.replace(/\.md$/, '')}/chapter-1.md`;
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const at = (path: string) => tree().locator(`[data-tree-path="${path}"]`);
const paths = () => tree().getByRole('treeitem').evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.treePath));
const story = () => readFileSync(join(book, 'story.yml'), 'utf8');
/** The manuscript's order as the book keeps it on disk. */
async function order(): Promise<string[]> {
  const rows = await host.ipc<{ relativePath: string; kind: string }[]>('list_tree_entries', { projectPath: book, section: 'Manuscript' });
  return rows.filter((r) => r.kind === 'act' || r.kind === 'chapter').map((r) => r.relativePath);
}

/** Drags a row onto another, the pointer `fraction` of the way down it, and waits for the line before letting go. */
async function drag(from: string, to: string, fraction: number, line: 'before' | 'after' | 'inside', lineAt = to, name = '') {
  const src = (await at(from).boundingBox())!;
  const dst = (await at(to).boundingBox())!;
  await page.mouse.move(src.x + 60, src.y + src.height / 2);
  await page.mouse.down();
  await page.mouse.move(dst.x + 60, dst.y + dst.height * fraction, { steps: 6 });
  await expect.poll(() => tree().locator(`.drop-${line}`).getAttribute('data-tree-path')).toBe(lineAt);
  if (name) {
    await shot(page, `${name}-light`);
    await setDarkTheme(page, true);
    await shot(page, `${name}-dark`);
    await setDarkTheme(page, false);
  }
  await page.mouse.up();
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Three Fords', { structure: 'three_act' })).projectPath;
  // An act of its own with nothing in it yet.
  empty = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript', unitType: 'act', afterPath: null }
    })
  ).entry.relativePath;
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Three Fords', exact: true }).click();
  await at('manuscript/act-1.md').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('a drop on an act row', () => {
  it('puts the chapter into the act, first, where the line under the act title showed it', async () => {
    expect(await order()).toEqual([
      'manuscript/act-1.md', 'manuscript/act-1/chapter-1.md', 'manuscript/act-2.md', 'manuscript/act-2/chapter-1.md',
      'manuscript/act-3.md', 'manuscript/act-3/chapter-1.md', empty
    ]);
    await drag('manuscript/act-1/chapter-1.md', 'manuscript/act-3.md', 0.8, 'inside', 'manuscript/act-3.md', 'tree-drop-into-act');
    await expect.poll(order).toEqual([
      'manuscript/act-1.md', 'manuscript/act-2.md', 'manuscript/act-2/chapter-1.md',
      'manuscript/act-3.md', 'manuscript/act-3/chapter-1-2.md', 'manuscript/act-3/chapter-1.md', empty
    ]);
    await expect.poll(paths).toContain('manuscript/act-3/chapter-1-2.md');
    expect((await paths()).indexOf('manuscript/act-3/chapter-1-2.md')).toBe((await paths()).indexOf('manuscript/act-3.md') + 1);
  });

  it('takes a chapter into an empty act', async () => {
    await drag('manuscript/act-2/chapter-1.md', empty, 0.75, 'inside');
    await expect.poll(order).toEqual([
      'manuscript/act-1.md', 'manuscript/act-2.md', 'manuscript/act-3.md', 'manuscript/act-3/chapter-1-2.md',
      'manuscript/act-3/chapter-1.md', empty, inEmpty()
    ]);
    expect(story()).toContain(inEmpty());
    await expect.poll(paths).toContain(inEmpty());
  });

  it('the upper half of an act row puts the chapter before the act, outside it', async () => {
    await drag(inEmpty(), empty, 0.25, 'before');
    await expect.poll(order).toEqual([
      'manuscript/act-1.md', 'manuscript/act-2.md', 'manuscript/act-3.md', 'manuscript/act-3/chapter-1-2.md',
      'manuscript/act-3/chapter-1.md', 'manuscript/chapter-1.md', empty
    ]);
  });

  it('an act dropped below another act goes after its contents, the line drawn under its last chapter', async () => {
    await drag('manuscript/act-1.md', 'manuscript/act-3.md', 0.8, 'after', 'manuscript/act-3/chapter-1.md');
    await expect.poll(order).toEqual([
      'manuscript/act-2.md', 'manuscript/act-3.md', 'manuscript/act-3/chapter-1-2.md', 'manuscript/act-3/chapter-1.md',
      'manuscript/act-1.md', 'manuscript/chapter-1.md', empty
    ]);
  });
});

describe('files another program puts in the book', () => {
  it('shows in the tree when the window comes back to the front', async () => {
    // The tree as the book stands after the drops.
    const onDisk = await order();
    await expect.poll(async () => (await paths()).filter((p) => !p?.startsWith('__'))).toEqual(onDisk);
    const before = await paths();
    // Chapters copied in by hand, one into an act's folder.
    const head = (n: number) => `---\nunit_type: chapter\norder: ${9000 + n}\ninclude_in_manuscript: true\n---\n\nCopied in ${n}.\n`;
    writeFileSync(join(book, 'manuscript/copied-one.md'), head(1));
    mkdirSync(join(book, 'manuscript/act-2'), { recursive: true });
    writeFileSync(join(book, 'manuscript/act-2/copied-two.md'), head(2));
    copyFileSync(join(book, 'manuscript/copied-one.md'), join(book, 'manuscript/copied-three.md'));
    expect(await paths()).toEqual(before);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(paths).toEqual(expect.arrayContaining(['manuscript/copied-one.md', 'manuscript/act-2/copied-two.md', 'manuscript/copied-three.md']));
    await shot(page, 'tree-outside-files');
  });
});
