// The keyboard in the modal dialogs and the tree: Tab goes round a dialog's own controls and
// never into the dimmed page, Escape closes it (not while its command runs), a menu key opens no
// second dialog over it; the tree is one Tab stop, its arrows move in it and Shift+F10 or the
// context-menu key opens the focused row's menu.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { createBook, openBrowser, shotBothThemes, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const tree = () => sidebar().getByRole('tree', { name: 'Manuscript tree' });
const modals = () => page.locator('[aria-modal="true"]');
/** Where the keys are: inside which dialog (its label), or on which tree row and control. */
const focus = () =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    const dialog = el?.closest('[aria-modal="true"]');
    const label = dialog ? (document.getElementById(dialog.getAttribute('aria-labelledby') ?? '')?.textContent ?? dialog.getAttribute('aria-label') ?? '?') : '';
    return {
      dialog: label.trim(),
      row: el?.closest<HTMLElement>('[data-tree-path]')?.dataset.treePath ?? '',
      control: el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}` : '',
      role: el?.getAttribute('role') ?? ''
    };
  });

/** Tab, and Shift+Tab, well past the dialog's controls: every press leaves the keys in it. */
async function tabsStayIn(title: string) {
  const seen = new Set<string>();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 14; i++) {
      await page.keyboard.press(key);
      const f = await focus();
      expect(f.dialog, `${key} ${i + 1} in ${title}`).toBe(title);
      seen.add(f.control);
    }
  }
  return seen;
}

const shots = (name: string) => shotBothThemes(page, name);

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Salt Ford', { structure: 'three_act', authorName: 'M. Shore' })).projectPath;
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Salt Ford', exact: true }).click();
  await tree().locator('[data-tree-path="manuscript/act-1.md"]').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('modal dialogs by keyboard', () => {
  it('keeps Tab in the wizard, ignores the export key over it, and closes on Escape', async () => {
    await host.emit('folionest:new-book', null);
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.getByText('What are you writing?').waitFor();
    expect((await tabsStayIn('Create New Book')).size).toBeGreaterThan(2);
    // Shift+Ctrl+E over the wizard: no second dialog.
    await host.emit('folionest:export-book-archive', null);
    await host.emit('folionest:open-previous', null);
    await page.waitForTimeout(300);
    expect(await modals().count()).toBe(1);
    await shots('dialog-keys-wizard');
    await page.keyboard.press('Escape');
    await wizard.waitFor({ state: 'detached' });
    expect(await modals().count()).toBe(0);
  });

  it('does not close the wizard on Escape while it creates the book', async () => {
    let release = () => {};
    const held = new Promise<void>((ok) => (release = ok));
    await page.route('**/ipc/create_book_project', async (route) => {
      await held;
      await route.continue();
    });
    await host.emit('folionest:new-book', null);
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.getByText('What are you writing?').waitFor();
    await expect.poll(async () => (await focus()).dialog).toBe('Create New Book');
    await page.keyboard.press('Enter');
    await wizard.getByText('Let’s start with the basics.').waitFor();
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement)?.placeholder)).toBe('e.g. The Long Silence');
    await page.keyboard.type('The Long Crossing');
    await page.keyboard.press('Enter');
    await wizard.getByText('How would you like to start?').waitFor();
    await shots('dialog-keys-wizard-finish');
    await wizard.getByRole('button', { name: 'Create Book' }).click();
    await wizard.getByRole('button', { name: 'Creating...' }).waitFor();
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    expect(await wizard.count()).toBe(1);
    release();
    await wizard.waitFor({ state: 'detached' });
    await page.unroute('**/ipc/create_book_project');
    expect(existsSync(join(host.home, 'Documents/Folionest/the-long-crossing/book.md'))).toBe(true);
    await sidebar().getByRole('button', { name: 'The Salt Ford', exact: true }).click();
    await tree().locator('[data-tree-path="manuscript/act-1.md"]').waitFor();
  });

  const cases: [string, () => Promise<void>, string, () => Locator][] = [
    ['Export', () => host.emit('folionest:export-book-archive', null), 'Export book', () => page.getByRole('dialog', { name: 'Export book' })],
    ['Open Previous', () => host.emit('folionest:open-previous', null), 'Open Previous', () => page.getByRole('dialog', { name: 'Open Previous' })],
    ['Search', () => sidebar().getByRole('button', { name: 'Search', exact: true }).click(), 'Search manuscript', () => page.getByRole('dialog', { name: 'Search manuscript' })],
    [
      'the book trash question',
      async () => {
        await sidebar().getByRole('button', { name: 'Book actions' }).first().click();
        await page.getByRole('menuitem', { name: 'Wastebasket' }).click();
      },
      'Move The Salt Ford?',
      () => page.getByRole('alertdialog')
    ]
  ];
  it.each(cases)('keeps Tab in %s and closes it on Escape, the keys back in the page', async (name, open, title, dialog) => {
    await open();
    await dialog().waitFor();
    await expect.poll(async () => (await focus()).dialog).toBe(title);
    await tabsStayIn(title);
    await host.emit('folionest:new-book', null);
    await page.waitForTimeout(200);
    expect(await modals().count()).toBe(1);
    await shots(`dialog-keys-${name.replace(/\s+/g, '-').toLowerCase()}`);
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    expect(await modals().count()).toBe(0);
    expect(existsSync(book)).toBe(true);
  });
});

describe('the tree by keyboard', () => {
  it('is one Tab stop, moved in by the arrows, with Shift+F10 and the context-menu key opening the row menu', async () => {
    await sidebar().getByRole('button', { name: 'Manuscript actions' }).focus();
    await page.keyboard.press('Tab');
    const first = await focus();
    expect(first.row).toBe('manuscript/act-1.md');
    expect(first.control).toContain('row-open');
    // The next Tab leaves the tree: neither the row's own Actions button nor the next row.
    await page.keyboard.press('Tab');
    expect((await focus()).row).toBe('');
    await page.keyboard.press('Shift+Tab');
    expect(await focus()).toMatchObject({ row: 'manuscript/act-1.md', control: first.control });
    await page.keyboard.press('ArrowDown');
    expect((await focus()).row).toBe('manuscript/act-1/chapter-1.md');
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: 'Actions for Chapter 1' });
    await menu.waitFor();
    expect(await focus()).toMatchObject({ role: 'menuitem' });
    await page.keyboard.press('ArrowDown');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Add chapter');
    await shots('dialog-keys-tree-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect((await focus()).row).toBe('manuscript/act-1/chapter-1.md');
    // The tree's stop is the row the keys were on.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    expect((await focus()).row).toBe('manuscript/act-1/chapter-1.md');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ContextMenu');
    await page.getByRole('menu', { name: 'Actions for Act 2' }).waitFor();
    await page.keyboard.press('Escape');
    expect((await focus()).row).toBe('manuscript/act-2.md');
  });

  it('takes the Research Desk tree by one Tab stop too, with Shift+F10 on its rows', async () => {
    for (const title of ['Tide tables', 'Ford survey'])
      await host.ipc('save_research_item', { request: { projectPath: book, scopeType: 'book', scopeId: book, status: 'active', title, kind: 'idea' } });
    await sidebar().getByRole('button', { name: 'Research Desk', exact: true }).click();
    const desk = sidebar().getByRole('tree', { name: 'Research Desk tree' });
    await expect.poll(() => desk.getByRole('treeitem').count()).toBeGreaterThan(1);
    await desk.locator('.row-open[tabindex="0"]').focus();
    const at = () => page.evaluate(() => document.activeElement?.closest('[data-research-id]')?.getAttribute('data-research-id') ?? '');
    const start = await at();
    expect(start).not.toBe('');
    await page.keyboard.press('Tab');
    expect(await at()).toBe('');
    await page.keyboard.press('Shift+Tab');
    expect(await at()).toBe(start);
    await page.keyboard.press('ArrowDown');
    const next = await at();
    expect(next).not.toBe(start);
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menuitem', { name: 'Open' }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menuitem');
    await page.keyboard.press('Escape');
    expect(await at()).toBe(next);
  });
});
