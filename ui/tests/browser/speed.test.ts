// Timings of the tree and the editor on War and Peace. Slow to set up: run with FOLIONEST_UI_SPEED=1.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, pathWithTypst, png, repoRoot, startDevhost, createWarAndPeace, type BrowserSession, type Devhost } from './harness';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const corpus = () => readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8');
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

describe.runIf(enabled)('speed', () => {
  beforeAll(async () => {
    host = await startDevhost([], { PATH: pathWithTypst() });
    book = await createWarAndPeace(host);
    browser = await openBrowser();
    page = browser.page;
    await page.goto(host.url);
    await page.getByRole('complementary', { name: 'Library' }).waitFor();
  }, 600_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('draws the first screen of 365 chapters after a book-row click', async () => {
    const rows = page.getByRole('tree', { name: 'Manuscript tree' }).getByRole('treeitem');
    const started = Date.now();
    const answers: string[] = [];
    page.on('requestfinished', (r) => {
      const name = r.url().split('/ipc/')[1];
      if (name) answers.push(`${name} ${Date.now() - started} ms`);
    });
    const marks = await page.evaluate(async () => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'War and Peace')!;
      performance.clearMarks();
      performance.mark('bench:click');
      button.click();
      await new Promise<void>((ok) => {
        const check = () => (document.querySelectorAll('[role=tree] [role=treeitem]').length >= 20 ? ok() : requestAnimationFrame(check));
        check();
      });
      performance.mark('bench:drawn');
      const at = (name: string) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? NaN;
      const t0 = at('bench:click');
      return { listed: at('folionest:tree-listed:Manuscript') - t0, drawn: at('bench:drawn') - t0 };
    });
    const ms = marks.drawn;
    // Folding the book and opening it again draws the rows from the listing already held: the page's share alone.
    const redraws: number[] = [];
    for (let i = 0; i < 5; i++) {
      redraws.push(
        await page.evaluate(async () => {
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'War and Peace')!;
          button.click();
          await new Promise<void>((ok) => {
            const check = () => (document.querySelectorAll('[role=tree] [role=treeitem]').length === 0 ? ok() : requestAnimationFrame(check));
            check();
          });
          await new Promise((ok) => setTimeout(ok, 300));
          performance.mark('bench:again');
          button.click();
          await new Promise<void>((ok) => {
            const check = () => (document.querySelectorAll('[role=tree] [role=treeitem]').length >= 20 ? ok() : requestAnimationFrame(check));
            check();
          });
          performance.mark('bench:again-drawn');
          return performance.measure('bench:redraw', 'bench:again', 'bench:again-drawn').duration;
        })
      );
    }
    // The book's overview and index report may still be redrawing the sidebar.
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBeGreaterThanOrEqual(20);
    console.log(`[speed] book-row click to the first screen of rows (${await rows.count()} drawn): ${ms.toFixed(0)} ms (listing answered at ${marks.listed.toFixed(0)} ms); redrawn from the held listing in median ${median(redraws).toFixed(0)} ms of ${redraws.map((r) => r.toFixed(0)).join(', ')}; answers: ${answers.join(', ')}`);
  });

  it('opens 20,000 words as one chapter and paints keystrokes', async () => {
    const words = corpus().split(/(?<=\s)/);
    let n = 0;
    let text = '';
    for (const w of words) {
      text += w;
      if (/\S/.test(w)) n += 1;
      if (n >= 20000) break;
    }
    const first = page.getByRole('tree', { name: 'Manuscript tree' }).getByRole('treeitem').first();
    const path = (await first.getAttribute('data-tree-path'))!;
    const head = readFileSync(join(book, path), 'utf8').split('\n---')[0] + '\n---\n';
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: path, markdown: `${head}\n${text}` } });
    await page.getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${path}"] .row-open`).click();
    const t0 = Date.now();
    await page.getByRole('textbox', { name: 'Document text' }).waitFor();
    await page.getByRole('textbox', { name: 'Document text' }).getByText('Well, Prince').first().waitFor();
    const editable = Date.now() - t0;
    await page.getByRole('textbox', { name: 'Document text' }).getByText('Well, Prince').first().click();
    await page.evaluate(() => {
      const w = window as unknown as { __keys: number[] };
      w.__keys = [];
      // From the key event's own time stamp: the wait before the handler runs is part of the delay.
      document.addEventListener('keydown', (e) => {
        requestAnimationFrame(() => setTimeout(() => w.__keys.push(performance.now() - e.timeStamp), 0));
      }, true);
    });
    for (let i = 0; i < 60; i++) await page.keyboard.type('x', { delay: 30 });
    await page.waitForTimeout(200);
    const keys = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys);
    console.log(`[speed] 20,000 words editable after ${editable} ms; keystroke to paint median ${median(keys).toFixed(1)} ms, 95th ${pct(keys, 0.95).toFixed(1)} ms`);
    expect(keys.length).toBeGreaterThan(50);
  });

  it('paints keystrokes in the 20,000 words with 200 annotations and 50 pictures', async () => {
    // The second chapter: the rows between them are its notes.
    const chapters = page.getByRole('tree', { name: 'Manuscript tree' }).locator('[role="treeitem"][data-tree-path^="manuscript/"]');
    const path = (await chapters.nth(1).getAttribute('data-tree-path'))!;
    const words = corpus().split(/(?<=\s)/);
    let n = 0;
    let text = '';
    for (const w of words) {
      text += w;
      if (/\S/.test(w)) n += 1;
      if (n >= 20000) break;
    }
    // A picture after every 60th paragraph, 50 in all.
    const source = join(host.home, 'speed.png');
    writeFileSync(source, png(400, 260));
    const character = await host.ipc<{ entry: { relativePath: string } }>('create_codex_entry', { request: { projectPath: book, entryType: 'characters', name: 'Pierre' } });
    const asset = await host.ipc<{ relativePath: string }>('import_codex_asset', {
      request: { projectPath: book, entryType: 'characters', entryPath: character.entry.relativePath, entryName: 'Pierre', sourcePath: source }
    });
    const paragraphs = text.replace(/\r\n/g, '\n').split('\n\n');
    const step = Math.floor(paragraphs.length / 50);
    const withPictures = paragraphs.map((p, i) => (i % step === step - 1 && i / step < 50 ? `${p}\n\n![Pierre ${i}](${asset.relativePath})` : p)).join('\n\n');
    const head = readFileSync(join(book, path), 'utf8').split('\n---')[0] + '\n---\n';
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: path, markdown: `${head}\n${withPictures}` } });
    const body = `\n${withPictures}`;
    // 200 three-word phrases spread through the chapter.
    const phrase = /\b[A-Za-z]{3,} [A-Za-z]{3,} [A-Za-z]{3,}\b/g;
    const spacing = Math.floor(body.length / 200);
    for (let i = 0; i < 200; i++) {
      phrase.lastIndex = i * spacing;
      const m = phrase.exec(body)!;
      await host.ipc('create_prose_annotation', {
        request: {
          projectPath: book, documentPath: path, mark: 'awk', label: null, comment: `note ${i}`, selectedTextSnapshot: m[0], anchorStart: m.index,
          anchorEnd: m.index + m[0].length, prefixText: body.slice(Math.max(0, m.index - 80), m.index), suffixText: body.slice(m.index + m[0].length, m.index + m[0].length + 80)
        }
      });
    }
    await page.getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${path}"] .row-open`).click();
    const surface = page.getByRole('textbox', { name: 'Document text' });
    await expect.poll(() => surface.locator('.annotation-highlight').count(), { timeout: 30_000 }).toBeGreaterThanOrEqual(195);
    await expect.poll(() => surface.locator('.surface-figure').count()).toBe(50);
    await surface.getByText('Well, Prince').first().click();
    await page.evaluate(() => {
      performance.clearMarks();
      performance.clearMeasures();
      // The frame's callback runs before its paint; a message posted there is taken after it.
      const after = new MessageChannel();
      const pending: string[] = [];
      after.port1.onmessage = () => performance.measure('bench:key-to-paint', pending.shift());
      let n = 0;
      document.addEventListener('keydown', (e) => {
        // Marked at the key event's own time stamp, not when the handler runs.
        const mark = `bench:key:${n++}`;
        performance.mark(mark, { startTime: e.timeStamp });
        requestAnimationFrame(() => {
          // To the frame's start, as the plain chapter above is measured, and to after its paint.
          performance.measure('bench:key-to-frame', mark);
          pending.push(mark);
          after.port2.postMessage(0);
        });
      }, true);
    });
    for (let i = 0; i < 60; i++) await page.keyboard.type('x', { delay: 30 });
    await expect.poll(() => page.evaluate(() => performance.getEntriesByName('bench:key-to-paint', 'measure').length)).toBe(60);
    const durations = (name: string) => page.evaluate((n) => performance.getEntriesByName(n, 'measure').map((m) => m.duration), name);
    const keys = await durations('bench:key-to-paint');
    const frames = await durations('bench:key-to-frame');
    const drawn = await surface.locator('.annotation-highlight').count();
    console.log(
      `[speed] 20,000 words, ${drawn} annotations drawn, 50 pictures: keystroke to frame median ${median(frames).toFixed(1)} ms, 95th ${pct(frames, 0.95).toFixed(1)} ms; ` +
        `to paint median ${median(keys).toFixed(1)} ms, 95th ${pct(keys, 0.95).toFixed(1)} ms`
    );
    expect(keys.length).toBeGreaterThan(50);
  });

  it('draws the first page of the whole book preview and turns pages', async () => {
    const current = page.getByRole('button', { name: /^Current book/ });
    if (await current.isDisabled()) await page.getByRole('button', { name: 'War and Peace', exact: true }).click();
    else await current.click();
    await page.getByRole('tab', { name: 'Print Preview', exact: true }).click();
    const preview = page.getByRole('region', { name: 'Preview' });
    await preview.locator('.sheet canvas').waitFor({ timeout: 300_000 });
    const pages = Number(/of (\d+)/.exec((await preview.locator('.count').textContent()) ?? '')?.[1]);
    const first = await page.evaluate(() => {
      const at = (name: string) => performance.getEntriesByName(name, 'mark').at(-1)?.startTime ?? NaN;
      return at('folionest:pdf-first-page') - at('folionest:pdf-read');
    });
    // A reader's turn: the page after is drawn ahead while the page is read. A jump draws cold.
    const turn = (how: 'next' | 'jump') =>
      page.evaluate(async (how) => {
        const marks = (name: string) => performance.getEntriesByName(name, 'mark');
        const until = (test: () => boolean) => new Promise<void>((ok) => { const check = () => (test() ? ok() : requestAnimationFrame(check)); check(); });
        const drawnBefore = marks('folionest:pdf-page-drawn').length;
        const t0 = performance.now();
        if (how === 'next') document.querySelector<HTMLButtonElement>('[aria-label="Next page"]')!.click();
        else {
          const field = document.querySelector<HTMLInputElement>('[aria-label="Page number"]')!;
          field.value = String(100 + Math.floor(Math.random() * 1200));
          field.dispatchEvent(new Event('input', { bubbles: true }));
          field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        }
        await until(() => marks('folionest:pdf-page-drawn').length > drawnBefore);
        const ms = marks('folionest:pdf-page-drawn').at(-1)!.startTime - t0;
        const aheadBefore = marks('folionest:pdf-page-ahead').length;
        await until(() => marks('folionest:pdf-page-ahead').length > aheadBefore);
        return ms;
      }, how);
    await page.waitForFunction(() => performance.getEntriesByName('folionest:pdf-page-ahead', 'mark').length > 0);
    const turns: number[] = [];
    const jumps: number[] = [];
    for (let i = 0; i < 20; i++) turns.push(await turn('next'));
    for (let i = 0; i < 10; i++) jumps.push(await turn('jump'));
    console.log(`[speed] preview of ${pages} pages: first page ${first.toFixed(0)} ms after its load began; page turn median ${median(turns).toFixed(0)} ms, 95th ${pct(turns, 0.95).toFixed(0)} ms; jump to a far page median ${median(jumps).toFixed(0)} ms, 95th ${pct(jumps, 0.95).toFixed(0)} ms`);
    expect(pages).toBeGreaterThan(1000);
  }, 600_000);
});
