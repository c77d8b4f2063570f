// The AI screens as the app ships: no gateway setting and no sign-in service.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

const UNAVAILABLE = 'This copy of Folionest was built without Folionest Managed AI, so this AI feature is not available.';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'Northern Lights', { authorName: 'A. King' })).projectPath;
  browser = await openBrowser();
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

it('says what is missing above the empty sections, and its actions send nothing', async () => {
  const elsewhere: string[] = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(host.origin)) elsewhere.push(r.url());
  });
  await page.goto(host.url);
  const sidebar = page.getByRole('complementary', { name: 'Library' });
  // The page's first start on a loaded machine may take a while.
  await sidebar.getByRole('button', { name: 'Settings' }).waitFor({ timeout: 30_000 });
  await sidebar.getByRole('button', { name: 'Settings' }).click();
  await sidebar.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI', exact: true }).click();
  const notice = page.getByRole('region', { name: 'Managed AI is not set up' });
  expect(await notice.innerText()).toBe(
    'This copy of Folionest was built without Folionest Managed AI, so AI is not available. Your books and every local writing tool work as usual.'
  );
  await shot(page, 'ai-settings-10-no-gateway');

  const managed = page.locator('section.card[data-section="managed-ai"]');
  await managed.getByRole('button', { name: 'Managed AI', exact: true }).click();
  expect(await managed.innerText()).toContain('Sign in and refresh to load account-level managed AI settings.');
  expect(await managed.getByRole('button', { name: 'Save Models' }).isDisabled()).toBe(true);
  await managed.getByRole('button', { name: 'Refresh' }).click();
  await expect.poll(() => managed.locator('.error-line').textContent()).toBe(UNAVAILABLE);

  const key = page.locator('section.card[data-section="personal-key"]');
  await page.getByLabel('OpenAI API key').fill('sk-proj-1234');
  await key.getByRole('button', { name: 'Save and test' }).click();
  await expect.poll(() => key.locator('.error-line').textContent()).toBe(UNAVAILABLE);
  for (const id of ['function-defaults', 'request-categories', 'model-pricing']) await page.locator(`section.card[data-section="${id}"] button.toggle`).click();
  expect(await page.locator('.page').innerText()).toMatch(
    /Refresh Managed AI to load function defaults\.[\s\S]*Refresh Managed AI to load request categories and approved model choices\.[\s\S]*Refresh Managed AI to load model pricing\./
  );
  await shot(page, 'ai-settings-11-no-gateway-actions');
  expect(elsewhere).toEqual([]);
});

it('the chat offers no model or tier, gives the sentence, marks the message Failed and puts its text back', async () => {
  const asked: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_ai_chat_response')) asked.push(r.url());
  });
  await page.goto(host.url);
  const sidebar = page.getByRole('complementary', { name: 'Library' });
  await sidebar.getByRole('button', { name: 'Northern Lights', exact: true }).click({ timeout: 30_000 });
  await page.locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open').click();
  await page.getByRole('textbox', { name: 'Document text' }).waitFor();
  await page.getByRole('button', { name: 'Show right panel' }).click();
  const chat = page.getByRole('complementary', { name: 'AI chat' });
  expect(await chat.getByRole('note').textContent()).toBe('This copy of Folionest was built without Folionest Managed AI, so AI chat is not available.');
  expect(await chat.getByRole('button', { name: 'Model' }).count()).toBe(0);
  expect(await chat.getByRole('button', { name: 'Execution tier' }).count()).toBe(0);
  await chat.getByRole('textbox', { name: 'Message' }).fill('Is the opening clear?');
  await chat.getByRole('button', { name: 'Send', exact: true }).click();
  await chat.locator('article.msg.user').getByText('Failed').waitFor();
  // Said once, beside the composer, not again in the status line.
  expect(await chat.getByRole('status').textContent()).toBe('');
  expect(await chat.getByText(/built without Folionest Managed AI/).count()).toBe(1);
  expect(await chat.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('Is the opening clear?');
  await shot(page, 'chat-05-no-gateway');
  expect(asked).toEqual([]);
});

it('the act summary says the same and inserts nothing', async () => {
  const sidebar = page.getByRole('complementary', { name: 'Library' });
  await page.getByRole('button', { name: 'Hide right panel' }).or(page.getByRole('button', { name: 'Close chat' })).first().click();
  if (!(await sidebar.isVisible())) await page.locator('button[aria-label="Show left panel"]:visible').first().click();
  await page.locator('[data-tree-path="manuscript/act-1.md"] .row-open').click();
  // The chip beside the action names no model.
  const chip = page.getByRole('toolbar', { name: 'Document toolbar' }).locator('.model-chip');
  expect(await chip.textContent()).toBe('AI not available');
  expect(await chip.getAttribute('title')).toBe(UNAVAILABLE);
  await page.getByRole('toolbar', { name: 'Document toolbar' }).getByRole('button', { name: 'Draft act summary' }).click();
  await sidebar.getByRole('status').getByText(UNAVAILABLE).waitFor();
  expect(await page.getByRole('textbox', { name: 'Document text' }).innerText()).not.toContain('Act Summary');
});

it('the picture dialog names no model it could never reach', async () => {
  await host.ipc('create_codex_entry', { request: { projectPath: book, entryType: 'characters', name: 'Mara Vale' } });
  await page.goto(host.url);
  const sidebar = page.getByRole('complementary', { name: 'Library' });
  // The book may still be open from before: clicking it then would fold it.
  await sidebar.getByRole('button', { name: 'Northern Lights', exact: true }).waitFor({ timeout: 30_000 });
  const characters = sidebar.getByRole('button', { name: 'Characters', exact: true });
  if (!(await characters.isVisible())) await sidebar.getByRole('button', { name: 'Northern Lights', exact: true }).click();
  await characters.click();
  await sidebar.getByRole('tree', { name: 'Characters tree' }).getByRole('treeitem').filter({ hasText: 'Mara Vale' }).locator('.row-open').click();
  const centre = page.getByRole('region', { name: 'Centre' });
  await centre.getByRole('button', { name: 'Generate image' }).click();
  const dialog = page.getByRole('dialog', { name: /^Generate new/ });
  await dialog.getByRole('heading', { name: 'Generate new character image' }).waitFor();
  expect(await dialog.innerText()).not.toContain('via Folionest Managed AI');
  expect(await dialog.getByRole('note').textContent()).toBe(
    'This copy of Folionest was built without Folionest Managed AI, so image generation is not available.'
  );
  await shot(page, 'image-dialog-01-no-gateway');
});
