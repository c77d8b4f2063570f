// The frame around an open book: focus mode, the panes, and menu events sent by the back end.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const rightPanel = () => page.getByRole('complementary', { name: 'AI chat' });

beforeAll(async () => {
  host = await startDevhost();
  await createBook(host, 'Salt and Iron', { authorName: 'R. Vale' });
  await createBook(host, 'Harbour Lights', { authorName: 'R. Vale' });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('frame', () => {
  it('opens a book from the sidebar and folds its row on a second click', async () => {
    await page.getByText('Open a book from the library to start writing.').waitFor();
    expect(await sidebar().getByText('Choose a book').isVisible()).toBe(true);
    await shot(page, 'frame-01-no-book-open');

    const row = sidebar().getByRole('button', { name: 'Salt and Iron', exact: true });
    await row.click();
    await page.getByRole('heading', { name: 'Salt and Iron', level: 1 }).waitFor();
    expect(await row.getAttribute('aria-expanded')).toBe('true');
    await shot(page, 'frame-02-book-open');
    await row.click();
    await expect.poll(() => row.getAttribute('aria-expanded')).toBe('false');
    await row.click();
    await expect.poll(() => row.getAttribute('aria-expanded')).toBe('true');

    // The workspace record brings the writer back after a reload.
    await page.reload();
    await page.getByRole('heading', { name: 'Salt and Iron', level: 1 }).waitFor();
    expect(await sidebar().getByRole('button', { name: /Current book/ }).textContent()).toContain('Salt and Iron');
  });

  it('keeps a fold or an opened chapter made while the book is still opening', async () => {
    // The index report and the book file arrive late; what the writer did meanwhile stays.
    const other = sidebar().getByRole('button', { name: 'Harbour Lights', exact: true });
    const salt = sidebar().getByRole('button', { name: 'Salt and Iron', exact: true });
    const holdReport = async () => {
      let release!: () => void;
      const held = new Promise<void>((ok) => (release = ok));
      await page.route('**/ipc/inspect_project', async (route) => {
        await held;
        await route.continue();
      });
      return async () => {
        const opened = page.waitForResponse('**/ipc/find_section_document');
        release();
        await opened;
        await page.unroute('**/ipc/inspect_project');
      };
    };
    const chapters = () => sidebar().getByRole('tree', { name: 'Manuscript tree' }).getByRole('treeitem');

    let release = await holdReport();
    await other.click();
    await chapters().first().waitFor();
    await other.click();
    await expect.poll(() => other.getAttribute('aria-expanded')).toBe('false');
    await release();
    await page.waitForTimeout(100);
    expect(await other.getAttribute('aria-expanded')).toBe('false');

    await salt.click();
    await page.getByRole('heading', { name: 'Salt and Iron', level: 1 }).waitFor();
    release = await holdReport();
    await other.click();
    const chapter = chapters().filter({ has: page.locator('[aria-label="Expand"]') }).first();
    const title = (await chapter.locator('.row-title').textContent())!.replace(/^\d+: /, '');
    await chapter.locator('.row-open').click();
    const field = page.getByRole('textbox', { name: 'Document title' });
    await expect.poll(() => field.inputValue()).toBe(title);
    await release();
    await page.waitForTimeout(100);
    expect(await field.inputValue()).toBe(title);
    expect(await other.getAttribute('aria-expanded')).toBe('true');
    await salt.click();
    await page.getByRole('heading', { name: 'Salt and Iron', level: 1 }).waitFor();
  });

  it('enters focus mode, hides both panels, and leaves it with Escape', async () => {
    // The book file's toolbar has no right panel: a chapter's has. Only the open book shows its tree.
    const tree = sidebar().getByRole('tree', { name: 'Manuscript tree' });
    await tree.getByRole('treeitem').first().locator('.row-open').click();
    await page.getByRole('textbox', { name: 'Document title' }).waitFor();
    await page.getByRole('button', { name: 'Show right panel' }).click();
    await rightPanel().waitFor();
    await page.getByRole('button', { name: 'Focus mode', exact: true }).click();
    await page.getByRole('button', { name: 'Exit focus mode' }).waitFor();
    expect(await sidebar().count()).toBe(0);
    expect(await rightPanel().count()).toBe(0);
    await shot(page, 'frame-03-focus-mode');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Focus mode', exact: true }).waitFor();
    expect(await rightPanel().isVisible()).toBe(true);
    await page.getByRole('button', { name: 'Hide right panel' }).click();
  });

  it('hides the left sidebar when the right panel opens, until Show left panel', async () => {
    await page.getByRole('button', { name: 'Show right panel' }).click();
    await rightPanel().waitFor();
    expect(await sidebar().count()).toBe(0);
    await shot(page, 'frame-04-right-panel');
    await page.getByRole('button', { name: 'Hide right panel' }).click();
    await rightPanel().waitFor({ state: 'detached' });
    expect(await sidebar().count()).toBe(0);
    await page.getByRole('button', { name: 'Show left panel' }).click();
    await sidebar().waitFor();
  });

  it('drags the divider to resize the sidebar within its limits', async () => {
    const handle = page.getByRole('separator').first();
    const box = (await handle.boundingBox())!;
    const before = (await sidebar().boundingBox())!.width;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 120, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    const wider = (await sidebar().boundingBox())!.width;
    expect(wider).toBeGreaterThan(before + 60);
    // At most 38 percent of 1280 pixels.
    await page.mouse.move(box.x + 120, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 900, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    expect((await sidebar().boundingBox())!.width).toBeLessThanOrEqual(0.38 * 1280 + 2);
  });

  it('keeps the settings page when going back to books', async () => {
    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('button', { name: 'Account' }).click();
    await page.getByText('Desktop app version').waitFor();
    expect(await sidebar().getByRole('button', { name: 'Browser Storage' }).count()).toBe(0);
    await shot(page, 'frame-05-account');
    await sidebar().getByRole('button', { name: 'Back to books' }).click();
    await sidebar().getByRole('button', { name: /Current book/ }).waitFor();
    expect(await page.getByText('Desktop app version').isVisible()).toBe(true);
  });

  it('opens the wizard and Open Previous on menu events from the back end', async () => {
    await host.emit('folionest:new-book', null);
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.waitFor();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByPlaceholder('e.g. The Long Silence').fill('Half-typed');
    await page.keyboard.press('Escape');
    await wizard.waitFor({ state: 'detached' });
    // Reopened, it starts again at the first step with empty fields.
    await host.emit('folionest:new-book', null);
    await wizard.getByText('What are you writing?').waitFor();
    await wizard.getByRole('button', { name: 'Next' }).click();
    expect(await wizard.getByPlaceholder('e.g. The Long Silence').inputValue()).toBe('');
    await wizard.getByRole('button', { name: 'Close' }).click();

    // Open Book asks the native dialog; a folder that is no book leaves its sentence in the status line.
    await host.dialogAnswers([host.home]);
    await host.emit('folionest:open-book', null);
    await expect.poll(() => sidebar().getByRole('status').textContent()).toBeTruthy();
    await shot(page, 'frame-06-open-book-refused');
    const bookPath = `${host.home}/Documents/Folionest/salt-and-iron`;
    await host.dialogAnswers([bookPath]);
    // The book is already the first recent one: wait for the opening itself, which closes Open Previous.
    const opened = page.waitForResponse('**/ipc/find_section_document');
    await host.emit('folionest:open-book', null);
    await opened;
    await expect
      .poll(async () => JSON.parse((await page.evaluate(() => localStorage.getItem('folionest-recent-books'))) ?? '[]')[0]?.path)
      .toBe(bookPath);

    await host.emit('folionest:open-previous', null);
    const dialog = page.getByRole('dialog', { name: 'Open Previous' });
    await dialog.getByRole('button', { name: /Salt and Iron/ }).waitFor();
    await shot(page, 'frame-07-open-previous');
    const removes = dialog.getByRole('button', { name: 'Remove from previous books' });
    for (let n = await removes.count(); n > 0; n--) {
      await removes.first().click();
      await expect.poll(() => removes.count()).toBe(n - 1);
    }
    await dialog.getByText('No previous books yet. Use File, Open Book to choose a book folder.').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
