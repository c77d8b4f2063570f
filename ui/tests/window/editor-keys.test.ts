// Keys only the real window shows: WebKitGTK's own key events, the X clipboard and keys typed
// faster than the page takes them, pressed on the X display. One program start for the file.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const CH1 = 'manuscript/act-1/chapter-1.md';
const CH2 = 'manuscript/act-2/chapter-1.md';
const CH3 = 'manuscript/act-3/chapter-1.md';
const FRONT = '---\ntitle: "Written Elsewhere"\n---\n';
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const wizard = "//*[@role='dialog' and .//*[normalize-space()='Create New Book']]";
const row = (path: string) => `//*[@data-tree-path='${path}']//button[contains(@class, 'row-open')]`;
const editorText = () => s.execute<string>("return document.querySelector('.surface-text')?.textContent ?? ''");

/** Opens a tree row and waits for its text (told by `shows`) in the editor. */
async function openFromTree(path: string, shows: (text: string) => boolean) {
  // Right after the book opens the tree may still be moving under the pointer.
  await s.until(() => s.element(row(path)).then((el) => s.click(el)).then(() => true, () => false), 20_000, `${path} in the tree`);
  const script = `const r = document.querySelector('[data-tree-path="${path}"]'); const t = document.querySelector('.surface-text');
    return r?.getAttribute('aria-selected') === 'true' && t ? t.textContent : null;`;
  await s.until(async () => {
    const text = await s.execute<string | null>(script);
    return text !== null && shows(text);
  }, 20_000, `${path} in the editor`);
}

/** The caret at the end of the text, with the focus in it. */
async function caretAtEnd() {
  await s.execute("document.querySelector('.surface-text').focus();");
  await win.pressOnWindow('ctrl+End');
}

beforeAll(async () => {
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
  book = join(win.home, 'Documents/Folionest/salt-roads');
  await s.until(async () => (await s.find(wizard)) === null, 20_000, 'the wizard to close');
  await s.shot('editor-keys-book');
  await openFromTree(CH1, (t) => t.trim() === '');
});

afterAll(async () => {
  await win?.stop();
});

describe('keys in the editor of the desktop window', () => {
  it('Escape in the picture pop-over closes it and leaves the picture and the text as they were', async () => {
    execFileSync('/usr/bin/convert', ['-size', '240x120', 'xc:#466e96', join(book, 'assets/ford.png')]);
    // Written elsewhere: no empty line after the front matter.
    writeFileSync(join(book, CH2), `${FRONT}The ford at night.\n\n![The ford](assets/ford.png)\n`);
    await openFromTree(CH2, (t) => t.includes('The ford at night.'));
    const popover = "//*[@role='dialog' and @aria-label='Image layout controls']";
    for (const field of ['textarea', 'input']) {
      await s.click(await s.element("//*[contains(@class, 'surface-figure')]"));
      await s.click(await s.element(`${popover}//${field}`));
      await win.pressOnWindow('Escape');
      await s.until(async () => (await s.find(popover)) === null, 5000, 'the pop-over to close');
    }
    expect(await s.find("//*[contains(@class, 'surface-figure')]")).not.toBeNull();
    // A key typed afterwards saves the text: the picture is in it and no control character.
    await caretAtEnd();
    await win.typeOnWindow('Quiet.');
    await expect.poll(() => file(CH2)).toContain('Quiet.');
    expect(file(CH2)).toBe(`${FRONT}The ford at night.\n\n![The ford](assets/ford.png)Quiet.\n`);
  });

  it('"@" and the next keys typed fast over a selection go to the composer, the passage stays', async () => {
    if (!(await editorText()).includes('The ford at night.')) {
      writeFileSync(join(book, CH2), `${FRONT}The ford at night.\n`);
      await openFromTree(CH2, (t) => t.includes('The ford at night.'));
    }
    await s.execute(`const t = document.querySelector('.surface-text'); const p = t.querySelector('p');
      const r = document.createRange(); r.setStart(p.firstChild, 4); r.setEnd(p.firstChild, 8);
      t.focus(); const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
    // The editor has taken the selection up once it draws it as the captured one.
    await s.until(async () => (await s.execute<string>("return document.querySelector('.captured-selection')?.textContent ?? ''")) === 'ford');
    // A busy page draws its next frame late: the keys after "@" come before it.
    await s.execute(`window.__realFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (fn) => window.__realFrame(() => setTimeout(() => fn(performance.now()), 60));`);
    await win.typeOnWindow('@cut fast', { delayMs: 5 });
    await s.execute('window.requestAnimationFrame = window.__realFrame;');
    const field = "//input[@aria-label='Add prose annotation']";
    await expect.poll(() => s.execute<string>(`return document.evaluate("${field}", document, null, 9, null).singleNodeValue?.value ?? ''`)).toBe('@cut fast');
    expect(await editorText()).toContain('The ford at night.');
    await win.pressOnWindow('Escape');
    await s.until(async () => (await s.find(field)) === null, 5000, 'the composer to close');
  });

  it('plain text pasted from the clipboard is read as Markdown and written as pasted', async () => {
    const pasted = '# The Crossing\n\nThey waited for *low* water, 5 * 3 hours.\n\n- rope\n- lantern\n\n***\n\nOn the far bank.';
    // A text editor's window stands in: a plain text field, copied from with the keyboard.
    await s.execute(
      `const a = document.createElement('textarea'); a.id = 'clip-source'; a.style.cssText = 'position:fixed;top:0;left:0;z-index:999';
      a.value = arguments[0]; document.body.append(a); a.focus(); a.select();`,
      pasted
    );
    await win.pressOnWindow('ctrl+c');
    await s.execute("document.getElementById('clip-source').remove();");
    await openFromTree(CH1, (t) => t.trim() === '');
    const before = file(CH1);
    await caretAtEnd();
    await win.pressOnWindow('ctrl+v');
    await expect.poll(() => file(CH1)).toContain('On the far bank.');
    const head = before.trimEnd();
    expect(file(CH1).startsWith(head)).toBe(true);
    expect(file(CH1).slice(head.length).replace(/^\n+/, '')).toBe(`${pasted}\n`);
    expect(await s.execute('return document.querySelector(".surface-text h1")?.textContent')).toBe('The Crossing');
    await s.shot('editor-keys-pasted');
  });

  it('keys typed in a burst right before Ctrl+W are all saved before the window closes', async () => {
    writeFileSync(join(book, CH3), `${FRONT}Dusk.\n`);
    await openFromTree(CH3, (t) => t.includes('Dusk.'));
    // The autosave pause never ends here: only the close itself can save these words.
    await s.execute('const real = window.setTimeout.bind(window); window.setTimeout = (fn, ms, ...rest) => real(fn, ms === 700 ? 3_600_000 : ms, ...rest);');
    await caretAtEnd();
    const words = ' The mules would not cross, and nobody on the bank could make them, not for salt nor silver.';
    await win.typeOnWindow(words, { thenKeys: 'ctrl+w' });
    await expect.poll(() => s.execute('return 1').then(() => 'running', () => 'gone')).toBe('gone');
    expect(file(CH3)).toBe(`${FRONT}Dusk.${words}\n`);
  });
});
