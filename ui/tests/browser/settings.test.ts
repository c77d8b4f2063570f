// The Appearance and Annotations pages: each change lands in editor-preferences.json, the
// document is drawn with the chosen font after a reload, and the theme follows the system.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let callersConfig = '';
const chapter = 'manuscript/act-1/chapter-1.md';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const prefsFile = () => join(host.home, '.config', 'com.brynax.folionest', 'editor-preferences.json');
const stored = () => (existsSync(prefsFile()) ? JSON.parse(readFileSync(prefsFile(), 'utf8')) : {});
const codes = async () => (stored().proseAnnotationTypes ?? []).map((t: { code: string }) => t.code);
const table = () => page.locator('table tbody tr');

async function goSettings(item: string) {
  if (await sidebar().getByRole('button', { name: 'Back to books' }).isHidden()) await sidebar().getByRole('button', { name: 'Settings' }).click();
  await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: item, exact: true }).click();
  await page.getByRole('heading', { name: new RegExp(`^${item}`), level: 1 }).waitFor();
}

beforeAll(async () => {
  // A caller's own configuration folder must stay untouched by the test's preferences.
  callersConfig = mkdtempSync(join(tmpdir(), 'folionest-callers-config-'));
  const before = process.env.XDG_CONFIG_HOME;
  process.env.XDG_CONFIG_HOME = callersConfig;
  try {
    host = await startDevhost();
  } finally {
    if (before === undefined) delete process.env.XDG_CONFIG_HOME;
    else process.env.XDG_CONFIG_HOME = before;
  }
  await host.ipc('create_book_project', {
      request: {
        title: 'Lamplight', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'I. Marr', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/lamplight'
      }
    });
  const projectPath = join(host.home, 'Documents/Folionest/lamplight');
  const head = readFileSync(join(projectPath, chapter), 'utf8').split('\n---')[0];
  await host.ipc('save_markdown_document', {
    request: { projectPath, relativePath: chapter, markdown: `${head}\n---\n\nThe lamp was lit before the house woke. Iris read the letter twice, then a third time, as if the words might change.\n` }
  });
  browser = await openBrowser();
  page = browser.page;
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto(host.url);
  await sidebar().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (callersConfig) rmSync(callersConfig, { recursive: true, force: true });
});

describe('Appearance', () => {
  it('saves the font, size, weight and a check box, and draws the sample and a chapter with them', async () => {
    await goSettings('Appearance');
    await shot(page, 'settings-01-appearance');
    const sample = page.getByTestId('font-sample');

    await page.getByLabel('Font', { exact: true }).selectOption('Courier New');
    await expect.poll(() => stored().documentFontFamily).toBe('Courier New');
    const size = page.getByLabel('Size', { exact: true });
    await size.fill('40');
    await size.press('Tab');
    await expect.poll(() => stored().documentFontSizePx).toBe(28);
    expect(await size.inputValue()).toBe('28');
    await page.getByLabel('Weight', { exact: true }).selectOption('600');
    await expect.poll(() => stored().documentFontWeight).toBe(600);
    const routing = page.getByRole('checkbox', { name: /Show Flex\/Fast routing detail/ });
    await routing.uncheck();
    await expect.poll(() => stored().showAdvisorRoutingDetail).toBe(false);
    expect(stored().showAdvisorToolCallDetail).toBe(true);
    expect(stored().proseAnnotationTypes).toHaveLength(24);
    // The preferences live under the test's HOME, not the caller's configuration folder.
    expect(readdirSync(callersConfig)).toEqual([]);

    await page.reload();
    await goSettings('Appearance');
    expect(await page.getByLabel('Font', { exact: true }).inputValue()).toBe('Courier New');
    expect(await routing.isChecked()).toBe(false);
    const drawn = (el: Element) => {
      const s = getComputedStyle(el);
      return [s.fontFamily.split(',')[0].replace(/"/g, ''), s.fontSize, s.fontWeight];
    };
    await expect.poll(() => sample.evaluate(drawn)).toEqual(['Courier New', '28px', '600']);
    await shot(page, 'settings-02-appearance-courier');

    await sidebar().getByRole('button', { name: 'Back to books' }).click();
    await sidebar().getByRole('button', { name: 'Lamplight', exact: true }).click();
    await sidebar().locator(`[data-tree-path="${chapter}"] .row-open`).click();
    const surface = page.locator('.surface');
    await surface.getByText('The lamp was lit').waitFor();
    expect(await surface.evaluate(drawn)).toEqual(['Courier New', '28px', '600']);
    await shot(page, 'settings-03-chapter-in-courier');
  });

  it('shows and keeps a quick second change when the first save answers last', async () => {
    await goSettings('Appearance');
    let calls = 0;
    let answered = 0;
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    await page.route('**/ipc/save_editor_preferences', async (route) => {
      const call = ++calls;
      // The back end stores it at once; only its answer comes late.
      const response = await route.fetch();
      if (call === 1) await held;
      await route.fulfill({ response });
      answered += 1;
    });
    const font = page.getByLabel('Font', { exact: true });
    await font.selectOption('Garamond');
    await expect.poll(() => calls).toBe(1);
    await font.selectOption('Palatino');
    await expect.poll(() => stored().documentFontFamily).toBe('Palatino');
    // The second answer is in the page before the first is let go, so the stale one comes last.
    await expect.poll(() => answered).toBe(1);
    release();
    // A route still in flight when its handler is removed would be answered twice.
    await expect.poll(() => answered).toBe(calls);
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await font.inputValue()).toBe('Palatino');
    expect(stored().documentFontFamily).toBe('Palatino');
    await page.unroute('**/ipc/save_editor_preferences');
  });

  it('keeps the stored fields when a change comes before the preferences have loaded', async () => {
    await host.ipc('save_editor_preferences', { preferences: { ...stored(), aiMonthlyBudgetUsd: 25, documentFontFamily: 'Georgia' } });
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    let asked = false;
    let inFlight = 0;
    await page.route('**/ipc/get_editor_preferences', async (route) => {
      asked = true;
      inFlight += 1;
      try {
        await held;
        await route.continue();
      } finally {
        inFlight -= 1;
      }
    });
    await page.reload();
    await goSettings('Appearance');
    await expect.poll(() => asked).toBe(true);
    await page.getByLabel('Font', { exact: true }).selectOption('Baskerville');
    release();
    await expect.poll(() => stored().documentFontFamily).toBe('Baskerville');
    expect(stored().aiMonthlyBudgetUsd).toBe(25);
    expect(await page.getByLabel('Font', { exact: true }).inputValue()).toBe('Baskerville');
    await expect.poll(() => inFlight).toBe(0);
    await page.unroute('**/ipc/get_editor_preferences');
  });

  it('chooses a theme, and follows the system while "system"', async () => {
    await goSettings('Appearance');
    const root = () => page.evaluate(() => [document.documentElement.classList.contains('dark'), document.documentElement.dataset.theme, localStorage.getItem('folionest-theme-mode')]);
    const themes = page.getByRole('group', { name: 'Theme' });
    await themes.getByRole('button', { name: 'Dark' }).click();
    expect(await root()).toEqual([true, 'dark', 'dark']);
    expect(await themes.getByRole('button', { name: 'Dark' }).getAttribute('aria-pressed')).toBe('true');
    await page.getByText('Dark mode', { exact: true }).waitFor();
    await shot(page, 'settings-04-appearance-dark');
    await goSettings('Annotations');
    await shot(page, 'settings-09-annotations-dark');
    await goSettings('Appearance');
    await themes.getByRole('button', { name: 'System' }).click();
    expect(await root()).toEqual([false, 'system', 'system']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(root).toEqual([true, 'system', 'system']);
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(root).toEqual([false, 'system', 'system']);
    // The sidebar's button goes on from system to light.
    await sidebar().getByRole('button', { name: 'Theme: System mode' }).click();
    expect(await root()).toEqual([false, 'light', 'light']);
    // A stored value it does not know follows the system.
    await page.evaluate(() => localStorage.setItem('folionest-theme-mode', 'sepia'));
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.reload();
    await sidebar().getByRole('button', { name: 'Theme: System mode' }).waitFor();
    expect(await root()).toEqual([true, 'system', 'sepia']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => localStorage.setItem('folionest-theme-mode', 'light'));
  });
});

describe('Annotations', () => {
  it('adds a code, refuses a repeat, keeps a typed hex until the cell is left, and saves each time', async () => {
    await page.reload();
    await goSettings('Annotations');
    await page.getByText('24 codes').waitFor();
    await shot(page, 'settings-05-annotations');

    const add = page.getByRole('form', { name: 'Add code' });
    await add.getByPlaceholder('trim').fill('@Trim!');
    await add.getByPlaceholder('What it means').fill('  Cut it back  ');
    await add.getByPlaceholder('Color name').fill('Sage');
    await add.getByPlaceholder('#B88A3A').fill('#55aa77');
    await add.getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => stored().proseAnnotationTypes?.at(-1)).toEqual({ code: 'trim', meaning: 'Cut it back', colorName: 'Sage', hex: '#55AA77' });
    await page.getByText('25 codes').waitFor();
    await expect.poll(() => add.getByPlaceholder('trim').inputValue()).toBe('');
    expect(await add.getByPlaceholder('#B88A3A').inputValue()).toBe('#B88A3A');

    await add.getByPlaceholder('trim').fill('AWK');
    await add.getByPlaceholder('What it means').fill('Again');
    await add.getByRole('button', { name: 'Add' }).click();
    await page.getByText('Add a unique code, meaning, and hex color.').waitFor();
    expect(await codes()).toHaveLength(25);

    const hex = page.getByLabel('Hex of trim');
    await hex.fill('');
    await hex.pressSequentially('#12ab3');
    expect(await hex.inputValue()).toBe('#12AB3');
    await hex.pressSequentially('4');
    await hex.press('Tab');
    await page.getByText('Saved.', { exact: true }).waitFor();
    await expect.poll(() => stored().proseAnnotationTypes.at(-1).hex).toBe('#12AB34');
    await hex.fill('green');
    expect(await hex.inputValue()).toBe('GREEN');
    await hex.press('Tab');
    await expect.poll(() => hex.inputValue()).toBe('#B88A3A');
    await expect.poll(() => stored().proseAnnotationTypes.at(-1).hex).toBe('#B88A3A');

    // Its label follows the code as it is typed: find the cell by its row.
    const code = table().last().locator('td.code input');
    await code.fill('Snip!');
    expect(await code.inputValue()).toBe('snip');
    await code.press('Tab');
    await expect.poll(() => stored().proseAnnotationTypes.at(-1).code).toBe('snip');
    const capsule = table().last().locator('.capsule');
    expect(await capsule.textContent()).toBe('snip');
    expect(await capsule.evaluate((el) => getComputedStyle(el).borderTopColor)).toBe('rgb(184, 138, 58)');
    await shot(page, 'settings-06-annotations-edited');
  });

  it('brings back the 24 defaults when every row is removed, and on Reset', async () => {
    await goSettings('Annotations');
    const count = await table().count();
    expect(count).toBe(25);
    for (let i = 0; i < count; i++) {
      const first = (await table().first().locator('.capsule').textContent())!;
      await page.getByRole('button', { name: `Remove ${first}`, exact: true }).first().click();
      // The last removal leaves the defaults, which start again with awk.
      if (i < count - 1) await expect.poll(async () => (await codes()).length, { message: first }).toBe(count - 1 - i);
    }
    await expect.poll(codes).toEqual(['awk', 'cut', 'tighten', 'rep', 'unclear', 'logic', 'timeline', 'pov', 'voice', 'tone', 'show', 'beat', 'slow', 'rush', 'echo', 'sensory', 'stakes', 'conflict', 'subtext', 'expo', 'continuity', 'fact', 'canon', 'nice']);
    await page.getByText('24 codes').waitFor();
    await page.getByText('Saved.', { exact: true }).waitFor();

    await page.getByLabel('Meaning of nice').fill('Keep it');
    await page.getByLabel('Meaning of nice').press('Tab');
    await expect.poll(() => stored().proseAnnotationTypes.at(-1).meaning).toBe('Keep it');
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Reset annotation codes to the Folionest defaults?' });
    await dialog.waitFor();
    await shot(page, 'settings-07-reset-annotations');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(stored().proseAnnotationTypes.at(-1).meaning).toBe('Keep it');
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await dialog.getByRole('button', { name: 'Reset', exact: true }).click();
    await expect.poll(() => stored().proseAnnotationTypes.at(-1).meaning).toBe('Keep this, it works');
    expect(stored().proseAnnotationTypes).toHaveLength(24);
  });
});

describe('Account without a sign-in service', () => {
  it('lets the page work without an account and says why sign-in is missing', async () => {
    await goSettings('Account');
    await page.getByRole('heading', { name: 'Sign-in is not set up' }).waitFor();
    expect(await page.getByRole('dialog', { name: 'Sign in to Folionest' }).count()).toBe(0);
    await page.getByText('Sign-in is not set up in this build: the sign-in service address and its publishable key are missing.').waitFor();
    const notice = (await page.getByRole('region', { name: 'Sign-in is not set up' }).innerText()).replace(/\s+/g, ' ');
    expect(notice).toContain('This copy of Folionest was built without a sign-in service, so signing in is not available.');
    expect(notice).not.toMatch(/PUBLIC_/);
    await shot(page, 'settings-08-account-not-configured');
  });
});
