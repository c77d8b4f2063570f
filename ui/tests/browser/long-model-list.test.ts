// An account offered 30,000 models: the chat's model menu and the Request categories model list
// open with only the rows in view drawn, move by keys, pick by key and by mouse, and the pick is
// what the next request sends. The opening times are in model-menu-speed.test.ts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, shot, signInThroughGate, type BrowserSession, type Devhost } from './harness';
import { startManagedAIHost } from './managedHost';
import { manyModels, type GatewayFake } from '../support/gateway-fake';
import type { SignInFake } from '../support/signin-fake';

const EMAIL = 'ada@example.com';
const PASSWORD = 'analytical engine';
const COUNT = 30_000;
let signIn: SignInFake;
let gateway: GatewayFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
const sent: Record<string, any>[] = [];

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const chat = () => page.getByRole('complementary', { name: 'AI chat' });
const focusedRole = () => page.evaluate(() => document.activeElement?.getAttribute('role') ?? document.activeElement?.tagName);
/** The accessible row the list names as active. */
const activeRow = (list: ReturnType<Page['getByRole']>) =>
  list.evaluate((el) => document.getElementById(el.getAttribute('aria-activedescendant') ?? '')?.textContent?.trim() ?? '');

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  const deep = gateway.settings.categories.find((c: { id: string }) => c.id === 'deep_manuscript');
  Object.assign(deep, { models: manyModels(COUNT), selectedModel: 'model-0', defaultModel: 'model-0' });
  await createBook(host, 'Salt Harbor');
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_ai_chat_response')) sent.push(JSON.parse(r.postData() ?? '{}').request);
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('request categories', () => {
  it(`picks one of ${COUNT} models for a category and Save Models sends it`, async () => {
    await sidebar().getByRole('button', { name: 'Settings' }).click();
    await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI', exact: true }).click();
    await page.getByRole('heading', { name: 'AI', level: 1 }).waitFor();
    const section = page.locator('section[data-section="request-categories"]');
    await section.getByRole('button', { name: 'Request categories', exact: true }).click();
    const button = page.getByLabel('Model for Deep manuscript work');
    await expect.poll(() => button.textContent()).toBe('Model 0');
    const list = page.getByRole('listbox', { name: 'Models for Deep manuscript work' });

    await button.click();
    await list.waitFor();
    expect(await list.getByRole('option').count()).toBeLessThan(100);
    expect(await list.getByRole('option', { selected: true }).textContent()).toBe('Model 0');
    expect(await focusedRole()).toBe('listbox');
    await list.scrollIntoViewIfNeeded();
    await shot(page, 'long-model-list-02-request-categories');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await list.waitFor({ state: 'detached' });
    expect(await button.textContent()).toBe(`Model ${COUNT - 1}`);
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ArrowDown');
    await list.waitFor();
    expect(await activeRow(list)).toBe(`Model ${COUNT - 1}`);
    await page.keyboard.press('Home');
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    expect(await button.textContent()).toBe(`Model ${COUNT - 1}`);

    // A click outside closes the list without a choice.
    await button.click();
    await list.waitFor();
    await page.getByRole('heading', { name: 'AI', level: 1 }).click();
    await list.waitFor({ state: 'detached' });
    expect(await button.textContent()).toBe(`Model ${COUNT - 1}`);

    const mark = gateway.requestsTo('PATCH /v1/ai/model-settings/me').length;
    await page.locator('section[data-section="managed-ai"]').getByRole('button', { name: 'Managed AI', exact: true }).click();
    await page.getByRole('button', { name: 'Save Models' }).click();
    await expect.poll(() => gateway.requestsTo('PATCH /v1/ai/model-settings/me').length).toBe(mark + 1);
    expect(gateway.requestsTo('PATCH /v1/ai/model-settings/me').at(-1)?.body.preferences).toContainEqual({ categoryId: 'deep_manuscript', model: `model-${COUNT - 1}` });
  });
});

describe('chat model menu', () => {
  it(`picks one of ${COUNT} models by key and by mouse, and the chat sends the pick`, async () => {
    // The AI page has read the account's settings, which the chat's menu lists.
    await sidebar().getByRole('button', { name: 'Back to books' }).click();
    await sidebar().getByRole('button', { name: 'Salt Harbor', exact: true }).click();
    await page.locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open').click();
    await page.getByRole('button', { name: 'Show right panel' }).click();
    const chip = chat().getByRole('button', { name: 'Model', exact: true });
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe(`AI · model-${COUNT - 1}`);
    const menu = chat().getByRole('menu', { name: 'Model' });

    await chip.click();
    await menu.waitFor();
    expect(await menu.getByRole('menuitemradio').count()).toBeLessThan(100);
    expect(await menu.getByRole('menuitemradio', { checked: true }).textContent()).toBe(`Model ${COUNT - 1}`);
    expect(await menu.getByRole('menuitemradio').first().getAttribute('aria-setsize')).toBe(String(COUNT));
    expect(await focusedRole()).toBe('menu');
    await page.keyboard.press('End');
    expect(await activeRow(menu)).toBe(`Model ${COUNT - 1}`);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    expect(await chip.textContent()).toBe(`AI · model-${COUNT - 2}`);
    expect(await chip.evaluate((el) => el === document.activeElement)).toBe(true);

    // Opening again shows the chosen row, far down the list; Escape leaves the choice alone.
    await chip.click();
    const checked = menu.getByRole('menuitemradio', { checked: true });
    expect(await checked.textContent()).toBe(`Model ${COUNT - 2}`);
    expect(await checked.isVisible()).toBe(true);
    await shot(page, 'long-model-list-01-chat-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await chip.textContent()).toBe(`AI · model-${COUNT - 2}`);
    // The chip keeps the focus, and an arrow opens the menu from it.
    await page.keyboard.press('ArrowDown');
    await menu.waitFor();
    expect(await focusedRole()).toBe('menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // A row scrolled to by hand takes a click.
    await chip.click();
    await menu.evaluate((el) => (el.scrollTop = 15_000 * 30));
    await menu.getByRole('menuitemradio', { name: 'Model 15000', exact: true }).click();
    await menu.waitFor({ state: 'detached' });
    expect(await chip.textContent()).toBe('AI · model-15000');

    await chat().getByRole('textbox', { name: 'Message' }).fill('Does the opening hold?');
    await chat().getByRole('button', { name: 'Send', exact: true }).click();
    await expect.poll(() => sent.length).toBe(1);
    expect(sent[0].model).toBe('model-15000');
    await expect.poll(() => chat().locator('article.msg.assistant:not(.pending)').count()).toBe(1);
  });
});
