// Keys only the real window shows: WebKitGTK's own key events, the X clipboard and keys typed
// faster than the page takes them, pressed on the X display. One program start for the file.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWindow, type DrivenWindow, type Session } from './webdriver';
import { novel } from '../browser/speed-book';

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
const title = "//input[@aria-label='Document title']";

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

  it('a chapter renamed in the header keeps its title through the next keys and Ctrl+Z, and its include flag too', async () => {
    // Written elsewhere: no title and no empty line under the front matter.
    writeFileSync(join(book, CH2), '---\ntype: manuscript_unit\nunit_type: chapter\ninclude_in_manuscript: true\n---\nThe weir ran high.\n');
    await openFromTree(CH2, (t) => t.includes('The weir ran high.'));
    await s.click(await s.element(title));
    await win.pressOnWindow('ctrl+a');
    await win.typeOnWindow('The Weir', { thenKeys: 'Return' });
    await expect.poll(() => file(CH2)).toContain('title: "The Weir"\n');
    const renamed = file(CH2);
    await expect.poll(() => s.execute<string>(`return document.querySelector('[data-tree-path="${CH2}"] .row-title')?.textContent ?? ''`)).toContain('The Weir');

    await caretAtEnd();
    await win.typeOnWindow(' Rain.');
    // The editor's save and the rename's agree on every byte but the typed ones.
    await expect.poll(() => file(CH2)).toBe(renamed.replace('high.', 'high. Rain.'));
    for (let i = 0; i < 6 && (await editorText()).includes('Rain.'); i++) await win.pressOnWindow('ctrl+z');
    await expect.poll(() => file(CH2)).toBe(renamed);
    expect(await s.execute<string>(`return document.querySelector('input[aria-label="Document title"]').value`)).toBe('The Weir');

    await s.click(await s.element("//label[contains(@class, 'include')]/input"));
    await expect.poll(() => file(CH2)).toContain('include_in_manuscript: false\n');
    await caretAtEnd();
    await win.typeOnWindow(' Mist.');
    await expect.poll(() => file(CH2)).toContain('high. Mist.\n');
    expect(file(CH2)).toContain('include_in_manuscript: false\n');
    expect(file(CH2)).toContain('title: "The Weir"\n');
  });

  it('Shift+Enter breaks the line, and Enter after a typed "* * *" goes on in the paragraph after the break', async () => {
    await caretAtEnd();
    await win.pressOnWindow('Return');
    await win.typeOnWindow('She held', { thenKeys: 'shift+Return' });
    await win.typeOnWindow('its breath.', { thenKeys: 'Return' });
    await win.typeOnWindow('* * *', { thenKeys: 'Return' });
    await win.typeOnWindow('Then the gate.');
    await expect.poll(() => file(CH2)).toContain('Then the gate.');
    expect(file(CH2).split('\n---\n')[1]).toBe('\nThe weir ran high. Mist.\n\nShe held\\\nits breath.\n\n* * *\n\nThen the gate.\n');
    // On the page too: the break, then the paragraph the caret went on in.
    const blocks = "return [...document.querySelector('.surface-text').children].map((e) => e.querySelector('hr') || e.matches('hr') ? '(break)' : e.textContent)";
    expect(await s.execute<string[]>(blocks)).toEqual(['The weir ran high. Mist.', 'She heldits breath.', '(break)', 'Then the gate.']);
    expect(await s.execute<number>("return document.querySelectorAll('.surface-text p br:not(.ProseMirror-trailingBreak)').length")).toBe(1);
    await s.shot('editor-keys-breaks');
  });

  it('a heading copied from a web page is pasted without strong markers', async () => {
    await s.execute(
      `const d = document.createElement('div'); d.id = 'clip-source'; d.contentEditable = 'true'; d.style.cssText = 'position:fixed;top:0;left:0;z-index:999;background:#fff';
      d.innerHTML = '<h2 style="font-weight: 700">CHAPTER IV. The Ferry Road</h2><p>The ferry was late.</p>'; document.body.append(d); d.focus();
      const r = document.createRange(); r.selectNodeContents(d); const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`
    );
    await s.until(async () => (await s.execute<string>('return getSelection().toString()')).includes('The ferry was late.'), 5000, 'the selection');
    await win.pressOnWindow('ctrl+c');
    await s.execute("document.getElementById('clip-source').remove();");
    await caretAtEnd();
    await win.pressOnWindow('Return');
    await win.pressOnWindow('ctrl+v');
    await expect.poll(() => file(CH2)).toContain('The ferry was late.');
    expect(file(CH2)).toContain('\n## CHAPTER IV. The Ferry Road\n');
    expect(file(CH2)).not.toContain('**');
  });

  it('a chapter changed on disk shows the bar as soon as the window is back in front, or the chapter is read again', async () => {
    const bar = "//*[@role='alert' and @aria-label='Changed on disk']";
    const theirs = file(CH2).replace('Then the gate.', 'Then the gate, said the other machine.');
    writeFileSync(join(book, CH2), theirs);
    // Another window takes the focus, then this one gets it back.
    const other = spawn('/usr/bin/xmessage', ['-display', win.display, '-title', 'Elsewhere', 'Elsewhere'], { stdio: 'ignore' });
    try {
      await expect.poll(() => win.focusWindow('^Elsewhere$').then(() => true, () => false), { timeout: 10_000 }).toBe(true);
      await win.focusWindow('^Folionest$');
      await s.element(bar, 10_000);
    } finally {
      other.kill();
    }
    await s.shot('editor-keys-changed-on-disk');
    // Nothing was typed since the last save, so no typing is said to be at stake.
    expect(await s.execute<string>(`return document.querySelector('[aria-label="Changed on disk"]').textContent`)).not.toContain('latest typing');
    expect(file(CH2)).toBe(theirs);
    expect(await editorText()).not.toContain('said the other machine');
    await s.click(await s.element(`${bar}//button[normalize-space()="Load the file's text"]`));
    await s.until(async () => (await editorText()).includes('said the other machine'), 10_000, "the file's text");

    const synced = file(CH2).replace('said the other machine.', 'said the sync.');
    writeFileSync(join(book, CH2), synced);
    await s.click(await s.element(row(CH2)));
    await s.element(bar, 10_000);
    expect(await editorText()).toContain('said the other machine');
    await s.click(await s.element(`${bar}//button[normalize-space()="Load the file's text"]`));
    await s.until(async () => (await editorText()).includes('said the sync.'), 10_000, "the file's text");
    expect(file(CH2)).toBe(synced);
  });

  it('an inline link, a reference link and its definition typed with real keys, the address then corrected at its end', async () => {
    writeFileSync(join(book, CH1), `${FRONT}The harbour.\n`);
    await openFromTree(CH1, (t) => t.includes('The harbour.'));
    await caretAtEnd();
    await win.typeOnWindow(' See [the museum](https://example.org/museum) and [the log][log].', { thenKeys: 'Return' });
    await win.typeOnWindow('[log]: https://example.org/lo', { thenKeys: 'Up' });
    const uses = `${FRONT}The harbour. See [the museum](https://example.org/museum) and [the log][log].\n\n`;
    await expect.poll(() => file(CH1)).toBe(`${uses}[log]: https://example.org/lo\n`);
    const links = "return [...document.querySelectorAll('.surface-text a')].map((a) => a.textContent + ' ' + a.getAttribute('href'))";
    await expect.poll(() => s.execute<string[]>(links)).toEqual(['the museum https://example.org/museum', 'the log https://example.org/lo']);
    expect(await s.execute<number>("return document.querySelectorAll('.surface-text p[data-definition]').length")).toBe(1);
    // The definition's end: the text's end.
    await caretAtEnd();
    await win.typeOnWindow('g');
    await expect.poll(() => file(CH1)).toBe(`${uses}[log]: https://example.org/log\n`);
    await expect.poll(() => s.execute<string[]>(links)).toEqual(['the museum https://example.org/museum', 'the log https://example.org/log']);
    await s.shot('editor-keys-links');
  });

  it('keys typed in a long chapter are saved with every other byte when another chapter opens at once', async () => {
    const start = novel().indexOf('##  BOOK ONE');
    const body = `${novel().slice(start, novel().indexOf('\r\n\r\n##', start + 330_000)).trimEnd()}\r\n`;
    writeFileSync(join(book, CH2), `${FRONT}${body}`);
    await openFromTree(CH2, (t) => t.includes('Well, Prince'));
    // Only the blocks near the view are drawn.
    expect((await editorText()).length).toBeLessThan(body.length / 2);
    await s.execute(`const root = document.querySelector('.surface-text'); root.focus();
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let t = walk.nextNode(); t; t = walk.nextNode()) { const i = t.data.indexOf('Well, Prince'); if (i >= 0) { getSelection().collapse(t, i + 12); break; } }`);
    await win.typeOnWindow(' Zq', { delayMs: 20 });
    // Another chapter opened at once: the long one is saved on the way.
    await openFromTree(CH1, () => true);
    const at = FRONT.length + body.indexOf('Well, Prince') + 12;
    const whole = `${FRONT}${body}`;
    await expect.poll(() => file(CH2)).toBe(`${whole.slice(0, at)} Zq${whole.slice(at)}`);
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
