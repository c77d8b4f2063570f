// A title typed in the chapter's header and never left (no Enter, no click elsewhere) is in the
// file when Ctrl+W closes the window, pressed at once or a while after the last key.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow | undefined;
let s: Session;
const CH1 = 'manuscript/act-1/chapter-1.md';
const wizard = "//*[@role='dialog' and .//*[normalize-space()='Create New Book']]";
const row = (path: string) => `//*[@data-tree-path='${path}']//button[contains(@class, 'row-open')]`;
const titleField = "//input[@aria-label='Document title']";
const gone = () => s.execute('return 1').then(() => 'running', () => 'gone');

async function openChapter() {
  await s.until(() => s.element(row(CH1)).then((el) => s.click(el)).then(() => true, () => false), 20_000, 'the chapter in the tree');
  await s.until(
    () => s.execute<boolean>(`return document.querySelector('[data-tree-path="${CH1}"]')?.getAttribute('aria-selected') === 'true' && !!document.querySelector('.surface-text')`),
    20_000,
    'the chapter in the editor'
  );
}

/** Types a new title into the header field with real keys, the focus left in the field. */
async function typeTitle(text: string) {
  await s.click(await s.element(titleField));
  await win!.pressOnWindow('ctrl+a');
  await win!.typeOnWindow(text);
  await s.until(() => s.execute<boolean>(`return document.activeElement?.getAttribute('aria-label') === 'Document title' && document.activeElement.value === ${JSON.stringify(text)}`), 10_000, 'the typed title');
}

afterAll(async () => {
  await win?.stop();
});

describe('a title in hand in the header', () => {
  it('is written when Ctrl+W closes the window at once, and when it closes 2.5 s later', async () => {
    win = await startWindow();
    s = win.session;
    await s.element("//h1[normalize-space()='Create or import']", 30_000);
    await win.pressOnWindow('ctrl+n');
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.type(await s.element(`${wizard}//input[@placeholder='e.g. The Long Silence']`), 'Salt Roads');
    await s.click(await s.element(`${wizard}//button[normalize-space()='Next']`));
    await s.click(await s.element(`${wizard}//label[.//*[normalize-space()='Three-Act Starter']]`));
    await s.click(await s.element(`${wizard}//button[normalize-space()='Create Book']`));
    await s.element("//h1[normalize-space()='Salt Roads']");
    const book = join(win.home, 'Documents/Folionest/salt-roads');
    const file = () => readFileSync(join(book, CH1), 'utf8');
    await s.until(async () => (await s.find(wizard)) === null, 20_000, 'the wizard to close');
    await openChapter();
    const before = file();

    await typeTitle('The Ford at Night');
    await s.shot('header-title-in-hand');
    await win.pressOnWindow('ctrl+w');
    await expect.poll(gone).toBe('gone');
    expect(file()).toContain('title: "The Ford at Night"\n');
    // Only the title changed: the body is as it was.
    expect(file().split('\n---\n')[1]).toBe(before.split('\n---\n')[1]);

    await win.stop({ keepHome: true });
    win = await startWindow({ home: win.home });
    s = win.session;
    await openChapter();
    await s.until(() => s.execute<boolean>(`return document.querySelector('input[aria-label="Document title"]')?.value === 'The Ford at Night'`), 20_000, 'the title after the restart');
    await typeTitle('Salt on the Bank');
    await new Promise((ok) => setTimeout(ok, 2500));
    expect(file()).toContain('title: "The Ford at Night"\n');
    await win.pressOnWindow('ctrl+w');
    await expect.poll(gone).toBe('gone');
    expect(file()).toContain('title: "Salt on the Bank"\n');
    expect(file()).not.toContain('The Ford at Night');
  });
});
