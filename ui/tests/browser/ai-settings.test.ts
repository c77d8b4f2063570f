// The AI settings page against the loopback sign-in service and managed AI gateway: what it
// reads on opening, the personal key, model choices, the rate view, the service's refusals,
// and the new-book wizard's way in.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { openBrowser, shot, type BrowserSession, type Devhost, createBook, signInThroughGate } from './harness';
import { startManagedAIHost } from './managedHost';
import type { SignInFake } from '../support/signin-fake';
import { NO_KEY, sampleSettings, type GatewayFake, type Route } from '../support/gateway-fake';

const EMAIL = 'ada@example.com';
const PASSWORD = 'analytical engine';
let signIn: SignInFake;
let gateway: GatewayFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const gate = () => page.getByRole('dialog', { name: /Sign in to Folionest/ });
const section = (name: string) => page.locator('section.card').filter({ has: page.getByRole('heading', { name, level: 2, exact: true }) });
const sectionHead = (name: string) => section(name).getByRole('button', { name, exact: true });
const routesSince = (mark: number) => gateway.requests.slice(mark).map((r) => r.route);

async function expand(name: string) {
  if ((await sectionHead(name).getAttribute('aria-expanded')) !== 'true') await sectionHead(name).click();
  await expect.poll(() => sectionHead(name).getAttribute('aria-expanded')).toBe('true');
}
async function collapse(name: string) {
  if ((await sectionHead(name).getAttribute('aria-expanded')) === 'true') await sectionHead(name).click();
}

/** Opens the AI page from the settings list and waits for its refresh to end. */
async function openAIPage() {
  const mark = gateway.requests.length;
  await sidebar().getByRole('button', { name: 'Settings' }).click();
  await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI', exact: true }).click();
  await page.getByRole('heading', { name: 'AI', level: 1 }).waitFor();
  await expect.poll(() => routesSince(mark)).toEqual(['GET /v1/ai/model-settings/me', 'GET /v1/ai/personal-openai-key/me']);
  return mark;
}

/** Opens a category's model list and picks a model by its shown name. */
async function chooseModel(category: string, name: string) {
  await page.getByLabel(`Model for ${category}`).click();
  await page.getByRole('listbox', { name: `Models for ${category}` }).getByRole('option', { name, exact: true }).click();
  await page.getByRole('listbox', { name: `Models for ${category}` }).waitFor({ state: 'detached' });
}

async function message(name: string) {
  return (await section(name).locator('.error-line, .info-line').textContent())?.trim() ?? '';
}

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  await createBook(host, 'Northern Lights', { authorName: 'A. King' });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

/** Reloads the page and waits for the start's account check, which reads the key status as every sign-in does. */
async function reload() {
  const mark = gateway.requests.length;
  await page.reload();
  await sidebar().waitFor({ timeout: 30_000 });
  await expect.poll(() => routesSince(mark), { timeout: 30_000 }).toEqual(['GET /v1/ai/personal-openai-key/me']);
  await gate().waitFor({ state: 'detached' });
}

beforeEach(async () => {
  gateway.settings = sampleSettings();
  gateway.keyStatus = { ...NO_KEY };
  await page.evaluate(() => {
    localStorage.removeItem('folionest-ai-settings-panel-state');
    localStorage.setItem('folionest-theme-mode', 'light');
  });
  await reload();
});

describe('opening the page', () => {
  it('reads the settings and then the key with the account’s token, and shows what they hold', async () => {
    const mark = await openAIPage();
    const ada = [...signIn.users.values()].find((u) => u.email === EMAIL)!;
    for (const r of gateway.requests.slice(mark)) expect(signIn.userOfToken(String(r.headers.authorization).replace('Bearer ', ''))?.id).toBe(ada.id);

    // Without a key only its section is open.
    await expect.poll(() => sectionHead('Personal OpenAI key').getAttribute('aria-expanded')).toBe('true');
    for (const name of ['Managed AI', 'Function defaults', 'Request categories', 'Managed model pricing'])
      expect(await sectionHead(name).getAttribute('aria-expanded')).toBe('false');
    await expect.poll(() => section('Personal OpenAI key').locator('.badge').textContent()).toBe('Not saved');
    expect(await section('Function defaults').locator('.badge').textContent()).toBe('18 functions');
    expect(await section('Request categories').locator('.badge').textContent()).toBe('4 categories');
    expect(await section('Managed model pricing').locator('.badge').textContent()).toBe('5 models');
    await shot(page, 'ai-settings-01-opened');

    await collapse('Personal OpenAI key');
    await expand('Managed AI');
    const usage = page.getByTestId('usage');
    expect(await usage.innerText()).toMatch(/1,284\s+Folionest-key requests[\s\S]*37\s+personal-key requests[\s\S]*2,222,515\s+tokens[\s\S]*6\s+images/);
    expect(await section('Managed AI').locator('.period').textContent()).toMatch(/^May 1, 2026 - (May 31|Jun 1), 2026$/);
    const byKey = section('Managed AI').getByRole('list', { name: 'Token use by key' });
    expect(await byKey.innerText()).toMatch(/Folionest key\s+490,320 tokens\s+1,284 requests[\s\S]*Personal key\s+1,732,195 tokens\s+37 requests/);
    expect(await section('Managed AI').getByRole('list', { name: 'Token use by tier' }).innerText()).toMatch(/Fast\s+490,320 tokens\s+Folionest key[\s\S]*Flex/);
    const models = section('Managed AI').getByRole('table', { name: 'Token use by model' });
    expect(await models.locator('tbody tr').nth(1).innerText()).toMatch(/GPT-5.5\s+gpt-5.5\s+Personal key\s+Flex\s+31\s+1,300,000\s+640,000\s+290,000/);
    await shot(page, 'ai-settings-02-usage');

    await collapse('Managed AI');
    await expand('Function defaults');
    const defaults = section('Function defaults').locator('tbody tr');
    expect(await defaults.count()).toBe(18);
    expect(await defaults.first().innerText()).toMatch(/Define word\s+word_define\s+Quick word tools\s+GPT-5.4 nano\s+gpt-5.4-nano\s+Fast/);
    await collapse('Function defaults');

    await expand('Request categories');
    const deep = section('Request categories').locator('[data-category="deep_manuscript"]');
    expect(await deep.innerText()).toContain('Used for: Editorial Board chat, reviews and manuscript discovery');
    // The deep category's prices stand at its default tier, Flex: half of $12.5, $1.25 and $100.
    expect(await page.getByLabel('Execution tier for Deep manuscript work').inputValue()).toBe('flex');
    expect(await deep.locator('dl').innerText()).toMatch(/\$6\.25 \/ 1M[\s\S]*\$0\.63 \/ 1M[\s\S]*\$50 \/ 1M/);
    await page.getByLabel('Execution tier for Deep manuscript work').selectOption('fast');
    await expect.poll(() => deep.locator('dl').innerText()).toMatch(/\$12\.5 \/ 1M[\s\S]*\$1\.25 \/ 1M[\s\S]*\$100 \/ 1M/);
    // A category with one approved model offers no choice; one with more does.
    expect(await page.getByLabel('Model for Quick word tools').isDisabled()).toBe(true);
    expect(await page.getByLabel('Model for Images and covers').isDisabled()).toBe(true);
    expect(await page.getByLabel('Model for Deep manuscript work').isDisabled()).toBe(false);
    await shot(page, 'ai-settings-03-categories');
    await collapse('Request categories');

    await expand('Managed model pricing');
    const gpt55 = section('Managed model pricing').locator('tbody tr').filter({ hasText: 'gpt-5.5' });
    const nano = section('Managed model pricing').locator('tbody tr').filter({ hasText: 'gpt-5.4-nano' });
    const image = section('Managed model pricing').locator('tbody tr').filter({ hasText: 'gpt-image-2' });
    expect(await section('Managed model pricing').getByText(/^Showing .* rates\.$/).textContent()).toBe('Showing Fast rates.');
    expect(await gpt55.innerText()).toMatch(/\$12\.5 \/ 1M\s+\$1\.25 \/ 1M\s+\$100 \/ 1M\s+openai\.com\s+May 2, 2026/);
    expect(await nano.innerText()).toMatch(/\$0\.10 \/ 1M\s+\$0\.01 \/ 1M\s+\$0\.80 \/ 1M/);
    expect(await image.innerText()).toMatch(/\$12 \/ 1M\s+-\s+\$48 \/ 1M\s+Source not set\s+Not checked/);
    await section('Managed model pricing').getByRole('button', { name: 'Flex' }).click();
    await expect.poll(() => gpt55.innerText()).toMatch(/\$6\.25 \/ 1M\s+\$0\.63 \/ 1M\s+\$50 \/ 1M/);
    expect(await section('Managed model pricing').getByText(/^Showing .* rates\.$/).textContent()).toBe('Showing Flex rates.');
    expect(await section('Managed model pricing').getByRole('button', { name: 'Flex' }).getAttribute('aria-pressed')).toBe('true');
    await shot(page, 'ai-settings-04-pricing-flex');
    // The categories keep their own tier choice.
    await expand('Request categories');
    expect(await page.getByLabel('Execution tier for Deep manuscript work').inputValue()).toBe('fast');

    await page.evaluate(() => localStorage.setItem('folionest-theme-mode', 'dark'));
    await reload();
    await openAIPage();
    await expand('Managed AI');
    await expand('Request categories');
    await section('Request categories').locator('[data-category="drafting_planning"]').scrollIntoViewIfNeeded();
    await shot(page, 'ai-settings-05-dark');
  });
});

describe('the personal key', () => {
  it('saves and tests a key, never keeps it in the page, and closes its section for good', async () => {
    await openAIPage();
    const keySection = section('Personal OpenAI key');
    const field = page.getByLabel('OpenAI API key');
    const save = keySection.getByRole('button', { name: 'Save and test' });
    expect(await field.getAttribute('type')).toBe('password');
    expect(await field.getAttribute('autocomplete')).toBe('off');
    expect(await save.isDisabled()).toBe(true);
    expect(await keySection.getByRole('button', { name: 'Remove' }).isDisabled()).toBe(true);
    expect(await keySection.innerText()).toContain('No personal key saved');
    expect(await keySection.innerText()).toContain('Save and test a key before running non-quick AI requests.');

    // A key the service refuses: its sentence, the field kept for a correction.
    await field.fill('not-a-key');
    await save.click();
    await expect.poll(() => message('Personal OpenAI key')).toBe('OpenAI did not accept this key.');
    expect(await field.inputValue()).toBe('not-a-key');

    gateway.script('PUT /v1/ai/personal-openai-key/me', { delayMs: 600, body: { configured: true, status: 'active', last4: 'Z9y8', validatedAt: '2026-05-03T10:00:00Z' } });
    await field.fill('sk-proj-Z9y8');
    await save.click();
    await keySection.getByRole('button', { name: 'Testing' }).waitFor();
    await shot(page, 'ai-settings-06-key-testing');
    await expect.poll(() => section('Personal OpenAI key').locator('.badge').textContent()).toBe('Saved ending Z9y8');
    expect(gateway.requestsTo('PUT /v1/ai/personal-openai-key/me').at(-1)?.body).toEqual({ apiKey: 'sk-proj-Z9y8' });
    await expect.poll(() => sectionHead('Personal OpenAI key').getAttribute('aria-expanded')).toBe('false');
    // The settings are read again after the save.
    await expect.poll(() => gateway.requests.at(-1)?.route).toBe('GET /v1/ai/model-settings/me');

    await expand('Personal OpenAI key');
    expect(await message('Personal OpenAI key')).toBe('Personal OpenAI key was saved and validated.');
    expect(await field.inputValue()).toBe('');
    expect(await keySection.innerText()).toContain('Key ending Z9y8');
    expect(await keySection.innerText()).toContain('Validated May 3, 2026.');
    expect(await keySection.getByRole('button', { name: 'Remove' }).isDisabled()).toBe(false);
    await shot(page, 'ai-settings-07-key-saved');
    const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`));
    expect(stored.join('\n')).not.toContain('sk-proj-Z9y8');
    await collapse('Personal OpenAI key');

    // After a restart the section stays closed, whatever the key.
    gateway.keyStatus = { configured: true, status: 'invalid', last4: 'Z9y8', validatedAt: null };
    await reload();
    await openAIPage();
    expect(await sectionHead('Personal OpenAI key').getAttribute('aria-expanded')).toBe('false');
    await expect.poll(() => section('Personal OpenAI key').locator('.badge').textContent()).toBe('Needs attention');
  });

  it('reads the key status alone, and removes the key', async () => {
    gateway.keyStatus = { configured: true, status: 'active', last4: '4242', validatedAt: '2026-05-03T10:00:00Z' };
    await openAIPage();
    // An active key keeps its section closed.
    await expect.poll(() => section('Personal OpenAI key').locator('.badge').textContent()).toBe('Saved ending 4242');
    expect(await sectionHead('Personal OpenAI key').getAttribute('aria-expanded')).toBe('false');
    await expand('Personal OpenAI key');
    const keySection = section('Personal OpenAI key');

    const mark = gateway.requests.length;
    await keySection.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => message('Personal OpenAI key')).toBe('Personal OpenAI key status is current.');
    expect(routesSince(mark)).toEqual(['GET /v1/ai/personal-openai-key/me']);

    gateway.script('DELETE /v1/ai/personal-openai-key/me', { delayMs: 500, body: NO_KEY });
    await keySection.getByRole('button', { name: 'Remove' }).click();
    await keySection.getByRole('button', { name: 'Removing...' }).waitFor();
    await expect.poll(() => message('Personal OpenAI key')).toBe('Personal OpenAI key was removed.');
    expect(gateway.requestsTo('DELETE /v1/ai/personal-openai-key/me')).toHaveLength(1);
    expect(await keySection.locator('.badge').textContent()).toBe('Not saved');
    expect(await keySection.innerText()).toContain('No personal key saved');
    expect(await keySection.getByRole('button', { name: 'Remove' }).isDisabled()).toBe(true);
  });
});

describe('model choices', () => {
  it('sends one choice per category with Save Models and shows what the service kept', async () => {
    await openAIPage();
    await collapse('Personal OpenAI key');
    await expand('Managed AI');
    await expand('Request categories');
    await chooseModel('Deep manuscript work', 'GPT-5.4');
    await chooseModel('Drafting and planning', 'GPT-5.4 mini');
    // Choosing changes only the working choice: nothing is sent yet.
    expect(gateway.requestsTo('PATCH /v1/ai/model-settings/me')).toHaveLength(0);

    gateway.script('PATCH /v1/ai/model-settings/me', { delayMs: 500 });
    await section('Managed AI').getByRole('button', { name: 'Save Models' }).click();
    await section('Managed AI').getByRole('button', { name: 'Saving...' }).waitFor();
    await expect.poll(() => message('Managed AI')).toBe('Managed AI model choices are saved.');
    await section('Managed AI').locator('.info-line').scrollIntoViewIfNeeded();
    expect(gateway.requestsTo('PATCH /v1/ai/model-settings/me').at(-1)?.body).toEqual({
      preferences: [
        { categoryId: 'quick_word_tools', model: 'gpt-5.4-nano' },
        { categoryId: 'deep_manuscript', model: 'gpt-5.4' },
        { categoryId: 'drafting_planning', model: 'gpt-5.4-mini' },
        { categoryId: 'images_covers', model: 'gpt-image-2' }
      ]
    });
    expect(await page.getByLabel('Model for Deep manuscript work').textContent()).toBe('GPT-5.4');
    // The prices follow the chosen model: GPT-5.4 at Flex.
    expect(await section('Request categories').locator('[data-category="deep_manuscript"] dl').innerText()).toMatch(/\$1\.25 \/ 1M[\s\S]*\$0\.13 \/ 1M[\s\S]*\$7\.50 \/ 1M/);
    await shot(page, 'ai-settings-08-models-saved');

    // A refusal shows the service's sentence and keeps the choice on screen.
    await chooseModel('Deep manuscript work', 'GPT-5.5');
    gateway.script('PATCH /v1/ai/model-settings/me', { status: 409, body: { error: { message: 'Model choices are locked for this account.' } } });
    await section('Managed AI').getByRole('button', { name: 'Save Models' }).click();
    await expect.poll(() => message('Managed AI')).toBe('Model choices are locked for this account.');
    expect(await page.getByLabel('Model for Deep manuscript work').textContent()).toBe('GPT-5.5');
  });
});

describe('refusals', () => {
  it.each<[string, { status: number; body?: unknown; text?: string }, string]>([
    ['a busy service', { status: 429, body: { error: { message: 'Busy' } } }, 'Busy'],
    ['an empty 429', { status: 429, text: '' }, 'Folionest Managed AI request failed.']
  ])('%s keeps the settings already shown', async (_name, reply, sentence) => {
    await openAIPage();
    await collapse('Personal OpenAI key');
    await expand('Managed AI');
    await page.getByTestId('usage').waitFor();
    gateway.script('GET /v1/ai/model-settings/me' as Route, reply);
    await section('Managed AI').getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => message('Managed AI')).toBe(sentence);
    expect(await page.getByTestId('usage').innerText()).toContain('1,284');
    expect(await section('Function defaults').locator('.badge').textContent()).toBe('18 functions');
    if (sentence === 'Busy') await shot(page, 'ai-settings-09-busy');

    await section('Managed AI').getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => message('Managed AI')).toBe('Managed AI settings are current.');
  });

  it('shows the loading state and a dropped connection', async () => {
    await openAIPage();
    await collapse('Personal OpenAI key');
    await expand('Managed AI');
    gateway.script('GET /v1/ai/model-settings/me', { delayMs: 700 }, { drop: true });
    await section('Managed AI').getByRole('button', { name: 'Refresh' }).click();
    await section('Managed AI').getByRole('button', { name: 'Loading...' }).waitFor();
    await expect.poll(() => message('Managed AI')).toBe('Managed AI settings are current.');
    await section('Managed AI').getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => message('Managed AI')).toBe('Folionest Managed AI request failed.');
    expect(await page.getByTestId('usage').innerText()).toContain('1,284');
  });
});

describe('the new-book wizard', () => {
  it('lands on the refreshed AI page after "Configure AI now"', async () => {
    await host.emit('folionest:new-book', null);
    const wizard = page.getByRole('dialog', { name: 'Create New Book' });
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByPlaceholder('e.g. The Long Silence').fill('Southern Skies');
    await wizard.getByRole('button', { name: 'Next' }).click();
    // Signed in, the writer has AI settings to use.
    expect(await wizard.getByLabel('Use my current AI settings').isChecked()).toBe(true);
    await wizard.getByLabel('Configure AI now').check();
    const mark = gateway.requests.length;
    await wizard.getByRole('button', { name: 'Create Book' }).click();
    await wizard.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'AI', level: 1 }).waitFor();
    await expect.poll(() => routesSince(mark)).toEqual(['GET /v1/ai/model-settings/me', 'GET /v1/ai/personal-openai-key/me']);
    await expect.poll(() => section('Function defaults').locator('.badge').textContent()).toBe('18 functions');
    expect(existsSync(join(host.home, 'Documents/Folionest/southern-skies/book.md'))).toBe(true);
  });
});

describe('the gateway fake', () => {
  it('answers the back end’s own calls with the account’s token', async () => {
    const token = await page.evaluate(() => JSON.parse(localStorage.getItem('folionest-auth-session') ?? '{}').access_token as string);
    const projectPath = join(host.home, 'Documents/Folionest/northern-lights');
    const access = { aiGatewayUrl: gateway.url, aiAccessToken: token };
    const text = await host.ipc<{ content: string }>('generate_ai_response', {
      request: { projectPath, provider: 'openai', mode: 'chat', model: '', messages: [{ role: 'user', content: 'Who is Mara?' }], ...access }
    });
    expect(text.content).toBe('Default answer.');
    const image = await host.ipc<{ relativePath: string }>('generate_openai_image', { request: { projectPath, prompt: 'A red door', model: '', ...access } });
    expect(statSync(join(projectPath, image.relativePath)).size).toBeGreaterThan(0);
    expect(gateway.tokensTo('POST /v1/ai/responses/raw')).toEqual([token]);
    expect(gateway.tokensTo('POST /v1/ai/images')).toEqual([token]);
    await expect(host.ipc('generate_ai_response', { request: { projectPath, provider: 'openai', mode: 'chat', model: '', messages: [{ role: 'user', content: 'Again?' }], ...access, aiAccessToken: 'stale' } })).rejects.toThrow(
      'The access token was refused.'
    );
  });
});
