// Opening the chat's model menu and the Request categories model choice on an account offered
// 30,000 models, from the click to the next painted frame. Run with FOLIONEST_UI_SPEED=1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, signInThroughGate, type BrowserSession, type Devhost } from './harness';
import { startManagedAIHost } from './managedHost';
import { manyModels, type GatewayFake } from '../support/gateway-fake';
import type { SignInFake } from '../support/signin-fake';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
const COUNT = 30_000;
const RUNS = 5;
let signIn: SignInFake;
let gateway: GatewayFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Clicks the element in the page and waits for the frame after it: the time the writer waits. */
function clickToPaint(selector: string): Promise<number> {
  return page.evaluate(async (sel) => {
    const target = document.querySelector<HTMLElement>(sel);
    if (!target) throw new Error(`nothing matches ${sel}`);
    const started = performance.now();
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    target.click();
    await new Promise<void>((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    return performance.now() - started;
  }, selector);
}

describe.runIf(enabled)('model menu speed', () => {
  beforeAll(async () => {
    ({ signIn, gateway, host } = await startManagedAIHost('ada@example.com', 'analytical engine'));
    const deep = gateway.settings.categories.find((c: { id: string }) => c.id === 'deep_manuscript');
    Object.assign(deep, { models: manyModels(COUNT), selectedModel: 'model-0', defaultModel: 'model-0' });
    await createBook(host, 'Salt Harbor');
    browser = await openBrowser();
    page = browser.page;
    await page.goto(host.url);
    await signInThroughGate(page, 'ada@example.com', 'analytical engine');
  }, 300_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await gateway?.stop();
    await signIn?.stop();
  });

  it(`opens Request categories and its model choice at ${COUNT} models`, async () => {
    await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI', exact: true }).click();
    await page.getByRole('heading', { name: 'AI', level: 1 }).waitFor();
    const head = 'section[data-section="request-categories"] button.toggle';
    await page.locator(head).waitFor();
    await expect.poll(() => page.locator('section[data-section="request-categories"] .badge').textContent()).toBe('4 categories');
    const sections: number[] = [];
    const choices: number[] = [];
    const control = 'section[data-section="request-categories"] [aria-label="Model for Deep manuscript work"]';
    for (let i = 0; i < RUNS; i++) {
      sections.push(await clickToPaint(head));
      await page.locator(control).waitFor();
      choices.push(await clickToPaint(control));
      await page.keyboard.press('Escape');
      await clickToPaint(head);
      await page.locator(control).waitFor({ state: 'detached' });
    }
    console.log(`[speed] Request categories at ${COUNT} models: section click to paint median ${median(sections).toFixed(0)} ms (${sections.map((t) => t.toFixed(0)).join(', ')})`);
    console.log(`[speed] Request categories at ${COUNT} models: model choice click to paint median ${median(choices).toFixed(0)} ms (${choices.map((t) => t.toFixed(0)).join(', ')})`);
  }, 600_000);
  it(`opens the chat's model menu at ${COUNT} models`, async () => {
    // The AI page has read the account's settings, which the chat's menu lists.
    await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'Back to books' }).click();
    await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'Salt Harbor', exact: true }).click();
    await page.locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open').click();
    await page.getByRole('button', { name: 'Show right panel' }).click();
    const chip = page.getByRole('complementary', { name: 'AI chat' }).getByRole('button', { name: 'Model', exact: true });
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe('AI · model-0');
    const chipSelector = 'aside[aria-label="AI chat"] button[aria-label="Model"]';
    const times: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      times.push(await clickToPaint(chipSelector));
      expect(await page.getByRole('menu', { name: 'Model' }).isVisible()).toBe(true);
      await clickToPaint(chipSelector);
      await page.getByRole('menu', { name: 'Model' }).waitFor({ state: 'detached' });
    }
    console.log(`[speed] chat model menu at ${COUNT} models: click to paint median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`);
  }, 600_000);

});
