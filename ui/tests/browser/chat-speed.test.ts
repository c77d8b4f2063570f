// Typing in the chat composer with 200 messages in the thread. Run with FOLIONEST_UI_SPEED=1.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, repoRoot, startDevhost, type BrowserSession, type Devhost } from './harness';
import { contentHash } from '../../src/lib/common/text';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

describe.runIf(enabled)('chat speed', () => {
  beforeAll(async () => {
    host = await startDevhost();
    book = (await createBook(host, 'War and Peace', { genre: 'Historical', authorName: 'Leo Tolstoy', audienceAgeGroup: 'adult' })).projectPath;
    const paragraphs = readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8').split('\n\n').filter((p) => p.length > 200);
    const messages = Array.from({ length: 200 }, (_, i) =>
      i % 2
        ? { role: 'assistant', content: `1. **Note ${i}**\nThis matters.\n\n> ${paragraphs[i].slice(0, 200)}\n\n2. **Next**\nMore [[locate:${paragraphs[i].slice(0, 30)}]].`, provider: 'openai', model: 'gpt-5.5' }
        : { role: 'user', content: paragraphs[i].slice(0, 300) }
    );
    await host.ipc('save_ai_chat_session', {
      request: { projectPath: book, personaId: 'developmental-editor', provider: 'openai', model: 'gpt-5.5', personaConfigHash: `default:${contentHash(JSON.stringify({ genre: 'Historical', audienceAgeGroup: 'adult', audienceSexGender: 'any' }))}`, sourceDocumentId: 'manuscript/act-1/chapter-1.md', previousResponseId: null, messages }
    });
    browser = await openBrowser();
    page = browser.page;
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(host.url);
  }, 300_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('paints keystrokes in the composer with 200 messages', async () => {
    await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'War and Peace', exact: true }).click();
    await page.locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open').click();
    await page.getByRole('button', { name: 'Show right panel' }).click();
    const chat = page.getByRole('complementary', { name: 'AI chat' });
    await expect.poll(() => chat.locator('article.msg').count(), { timeout: 60_000 }).toBe(200);
    const box = chat.getByRole('textbox', { name: 'Message' });
    await box.click();
    await page.evaluate(() => {
      performance.clearMeasures();
      document.addEventListener('keydown', (e) => {
        const mark = `bench:key:${e.timeStamp}`;
        performance.mark(mark);
        requestAnimationFrame(() => performance.measure('bench:key-to-paint', mark));
      }, true);
    });
    for (let i = 0; i < 60; i++) await page.keyboard.type('x', { delay: 30 });
    await expect.poll(() => page.evaluate(() => performance.getEntriesByName('bench:key-to-paint', 'measure').length)).toBeGreaterThanOrEqual(60);
    const keys = await page.evaluate(() => performance.getEntriesByName('bench:key-to-paint', 'measure').map((m) => m.duration));
    console.log(`[speed] chat with 200 messages: keystroke to paint median ${median(keys).toFixed(1)} ms, 95th ${pct(keys, 0.95).toFixed(1)} ms`);
    expect(keys.length).toBeGreaterThanOrEqual(60);
  }, 300_000);
});
