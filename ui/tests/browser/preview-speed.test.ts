// Click on Generate PDF to the first page drawn, for War and Peace, against `typst compile` of the
// same source on its own. Slow: run with FOLIONEST_UI_SPEED=1.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, pathWithTypst, repoRoot, startDevhost, createWarAndPeace, type BrowserSession, type Devhost } from './harness';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
const runs = Number(process.env.FOLIONEST_UI_SPEED_RUNS ?? 3);
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe.runIf(enabled)('preview speed', () => {
  beforeAll(async () => {
    host = await startDevhost([], { PATH: pathWithTypst() });
    book = await createWarAndPeace(host);
    browser = await openBrowser();
    page = browser.page;
    await page.goto(host.url);
    await page.getByRole('complementary', { name: 'Library' }).waitFor();
  }, 900_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('draws the first page within 1.2 times a plain Typst compile', async () => {
    const current = page.getByRole('button', { name: /^Current book/ });
    if (await current.isDisabled()) await page.getByRole('button', { name: 'War and Peace', exact: true }).click();
    else await current.click();
    await page.getByRole('tab', { name: 'Print Preview', exact: true }).click();
    const preview = page.getByRole('region', { name: 'Preview' });
    // The preview the tab makes by itself comes first; the clicks are timed after it.
    await preview.locator('.sheet canvas').waitFor({ timeout: 600_000 });
    const generate = page.getByRole('button', { name: 'Generate PDF' });
    const clicks: number[] = [];
    const backEnd: number[] = [];
    for (let i = 0; i < runs; i++) {
      await expect.poll(() => generate.isEnabled(), { timeout: 600_000 }).toBe(true);
      await page.evaluate(() => performance.clearMarks());
      const answered = page.waitForResponse('**/ipc/generate_book_preview_pdf', { timeout: 600_000 });
      const started = await page.evaluate(() => performance.now());
      await generate.click();
      const answer = await answered;
      const answeredAt = await page.evaluate(() => performance.now());
      await page.waitForFunction(() => performance.getEntriesByName('folionest:pdf-first-page', 'mark').length > 0, null, { timeout: 600_000 });
      const first = await page.evaluate(() => performance.getEntriesByName('folionest:pdf-first-page', 'mark')[0].startTime);
      expect(answer.status()).toBe(200);
      clicks.push(first - started);
      backEnd.push(answeredAt - started);
    }
    // The same source through the same command line, alone.
    const typst = join(repoRoot, 'tools/typst/typst');
    const source = join(book, '.folionest/build/book-preview/book.typ');
    const out = mkdtempSync(join(tmpdir(), 'folionest-typst-'));
    const compiles: number[] = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      execFileSync(typst, ['compile', '--root', book, source, join(out, 'plain.pdf')], { stdio: 'ignore' });
      compiles.push(performance.now() - t0);
    }
    rmSync(out, { recursive: true, force: true });
    // The transport alone: the old Base64 answer of read_pdf_file against the file scheme's stream.
    const transport = await page.evaluate(
      async ([path, token]) => {
        const t0 = performance.now();
        const r = await fetch('/ipc/read_pdf_file', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Folionest-Token': token },
          body: JSON.stringify({ request: { path } })
        });
        const text: string = await r.json();
        const raw = atob(text);
        const copied = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i++) copied[i] = raw.charCodeAt(i);
        const t1 = performance.now();
        const streamed = new Uint8Array(await (await fetch(`/asset/${encodeURIComponent(path)}?token=${encodeURIComponent(token)}`)).arrayBuffer());
        const t2 = performance.now();
        return { json: t1 - t0, stream: t2 - t1, bytes: streamed.length, same: copied.length === streamed.length };
      },
      [join(book, '.folionest/build/book-preview/book-preview.pdf'), host.token]
    );
    expect(transport.same).toBe(true);
    console.log(
      `[speed] ${(transport.bytes / 1048576).toFixed(1)} MiB PDF to the page: as a Base64 JSON answer ${transport.json.toFixed(0)} ms, ` +
        `as a stream from the file route ${transport.stream.toFixed(0)} ms`
    );
    const pages = Number(/of (\d+)/.exec((await preview.locator('.count').textContent()) ?? '')?.[1]);
    const ratio = median(clicks) / median(compiles);
    console.log(
      `[speed] War and Peace, ${pages} pages: click to first page median ${median(clicks).toFixed(0)} ms ` +
        `(answer after ${median(backEnd).toFixed(0)} ms) over ${runs} runs; typst compile median ${median(compiles).toFixed(0)} ms; ` +
        `ratio ${ratio.toFixed(2)} (runs: ${clicks.map((c) => c.toFixed(0)).join(', ')} / ${compiles.map((c) => c.toFixed(0)).join(', ')})`
    );
    expect(pages).toBeGreaterThan(1000);
    expect(ratio).toBeLessThan(1.2);
  }, 3_600_000);
});
