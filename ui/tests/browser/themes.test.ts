// Both themes measured as drawn: every visible button, card and field of the main screens has a
// background and text colour of the theme, and its text stands at 4.5:1 or more against it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createBook, openBrowser, setDarkTheme, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const centre = () => page.getByRole('region', { name: 'Centre' });
const section = (name: string) => sidebar().locator('.section-main').filter({ has: page.locator('.section-name', { hasText: new RegExp(`^${name}$`) }) });

/** "span.desc "Story architecture...": contrast 2.69:1" */
type Fault = string;

/**
 * The controls under `scope` that draw the browser's own button or field colours, or whose text
 * stands below 4.5:1 against what is behind it (the colours of the element and its ancestors laid
 * over each other, the opacity of the way down taken in). Disabled controls are left out, as the
 * rule for contrast leaves them out.
 */
function faultsIn(page: Page, scope = 'body'): Promise<Fault[]> {
  return page.evaluate((selector) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const rgba = (css: string): [number, number, number, number] => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
    const luminance = (c: number[]) => {
      const [r, g, b] = c.map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: number[], b: number[]) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // What the browser draws a bare control with: the colour a fault would show.
    const defaults = new Map<string, string>();
    const browserDefault = (el: Element) => {
      const key = el instanceof HTMLInputElement ? `input:${el.type}` : el.tagName;
      if (!defaults.has(key)) {
        const probe = document.createElement(el.tagName);
        if (el instanceof HTMLInputElement) (probe as HTMLInputElement).type = el.type;
        document.body.append(probe);
        defaults.set(key, getComputedStyle(probe).backgroundColor);
        probe.remove();
      }
      return defaults.get(key)!;
    };
    const behind = (el: Element): number[] => {
      const layers: number[][] = [];
      for (let n: Element | null = el; n; n = n.parentElement) {
        const c = rgba(getComputedStyle(n).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      let colour = [255, 255, 255];
      for (const layer of layers.reverse()) colour = over(layer, colour);
      return colour;
    };
    const opacity = (el: Element) => {
      let o = 1;
      for (let n: Element | null = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
      return o;
    };
    const shown = (el: HTMLElement) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return box.width > 0 && box.height > 0 && style.visibility === 'visible' && opacity(el) > 0.05;
    };
    const disabled = (el: Element) => !!el.closest(':disabled, [aria-disabled="true"]');
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).filter((c) => !c.startsWith('svelte-')).join('.') : ''}`;

    const faults: string[] = [];
    const say = (what: string, text: string, fault: string) => faults.push(`${what} "${text.replace(/\s+/g, ' ')}": ${fault}`);
    const root = document.querySelector(selector) ?? document.body;
    const controls = [...root.querySelectorAll<HTMLElement>('button, input:not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="file"]), select, textarea, [role="button"]')];
    for (const control of controls) {
      if (!shown(control) || disabled(control)) continue;
      const own = getComputedStyle(control).backgroundColor;
      const label = (control.innerText || (control as HTMLInputElement).value || control.getAttribute('aria-label') || '').trim().slice(0, 60);
      if (rgba(own)[3] > 0 && own === browserDefault(control)) say(name(control), label, `the browser's own background ${own}`);
      // The control's own text (a field's value), and each piece of text inside it.
      const carriers: HTMLElement[] = [];
      if (control.matches('input, select, textarea')) {
        if ((control as HTMLInputElement).value) carriers.push(control);
      } else {
        const walker = document.createTreeWalker(control, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          const parent = t.parentElement;
          if (parent && t.textContent!.trim() && !carriers.includes(parent) && shown(parent)) carriers.push(parent);
        }
      }
      for (const carrier of carriers) {
        const ground = behind(carrier);
        const ink = rgba(getComputedStyle(carrier).color);
        const seen = over([...ink.slice(0, 3), ink[3] * opacity(carrier)], ground);
        const r = ratio(seen, ground);
        if (r < 4.5) say(name(carrier), (carrier.innerText || (carrier as HTMLInputElement).value).trim().slice(0, 60), `contrast ${r.toFixed(2)}:1`);
      }
    }
    return faults;
  }, scope);
}

/** The faults of the page in the light and the dark theme, with a screenshot of each. */
async function bothThemes(name: string, scope?: string): Promise<Record<string, Fault[]>> {
  const out: Record<string, Fault[]> = {};
  for (const dark of [false, true]) {
    await setDarkTheme(page, dark);
    await shot(page, `themes-${name}-${dark ? 'dark' : 'light'}`);
    out[dark ? 'dark' : 'light'] = await faultsIn(page, scope);
  }
  await setDarkTheme(page, false);
  return out;
}

beforeAll(async () => {
  host = await startDevhost();
  book = (await createBook(host, 'The Lantern Coast', { authorName: 'M. Shore' })).projectPath;
  // A wastebasket with something in it: its Empty button is live.
  const old = await createBook(host, 'Winter Notes');
  await host.ipc('trash_library_project', { request: { projectPath: old.projectPath } });
  await host.ipc('create_codex_entry', { request: { projectPath: book, entryType: 'locations', name: 'Old Harbor', shortDescription: 'Where the boats come in' } });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Lantern Coast', exact: true }).click({ timeout: 30_000 });
  await page.getByRole('heading', { name: 'The Lantern Coast', level: 1 }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the Editorial Board', () => {
  it('draws its six member cards in colours of the theme, names and descriptions readable in both themes', async () => {
    await section('Editorial Board').click();
    if ((await section('Editorial Board').getAttribute('aria-expanded')) === 'false') await section('Editorial Board').click();
    await centre().getByRole('heading', { name: /^Editorial Board/, level: 1 }).waitFor();
    const cards = centre().locator('.cards button');
    expect(await cards.count()).toBe(6);
    expect(await bothThemes('board', '.cards')).toEqual({ light: [], dark: [] });
  });
});

describe('the main screens', () => {
  const screens: [string, () => Promise<void>][] = [
    ['book-summary', async () => {
      await sidebar().getByRole('button', { name: /^Current book/ }).click();
      await page.getByRole('tabpanel').getByLabel('Book title', { exact: true }).waitFor();
    }],
    ['version-control', async () => {
      await page.getByRole('tab', { name: 'Version Control', exact: true }).click();
      await page.getByRole('tabpanel').getByText('Create Snapshot', { exact: true }).waitFor();
    }],
    ['manuscript-intelligence', async () => {
      await section('Manuscript').click();
      await centre().getByRole('heading', { name: /^Manuscript Intelligence/, level: 1 }).waitFor();
    }],
    ['research-desk', async () => {
      await section('Research Desk').click();
      await centre().getByRole('heading', { name: 'Sources, canon notes, and working research' }).waitFor();
    }],
    ['codex-atlas', async () => {
      await section('Codex').click();
      await centre().getByRole('heading', { name: /^Codex/, level: 1 }).waitFor();
    }],
    ['location-form', async () => {
      await centre().getByRole('button', { name: /^Locations, \d+$/ }).click();
      await centre().getByRole('list', { name: 'Locations entries' }).getByRole('button').filter({ hasText: 'Old Harbor' }).click();
      await centre().getByRole('button', { name: 'Save Entry' }).waitFor();
    }],
    ['settings-ai', async () => {
      await sidebar().getByRole('button', { name: 'Settings' }).click();
      await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI', exact: true }).click();
      await centre().getByRole('heading', { name: /^AI/, level: 1 }).waitFor();
    }],
    ['settings-appearance', async () => {
      await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Appearance', exact: true }).click();
      await centre().getByRole('heading', { name: /^Appearance/, level: 1 }).waitFor();
    }],
    ['settings-account', async () => {
      await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Account', exact: true }).click();
      await centre().getByRole('heading', { name: /^Account/, level: 1 }).waitFor();
    }],
    ['settings-annotations', async () => {
      await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Annotations', exact: true }).click();
      await centre().getByRole('heading', { name: /^Annotations/, level: 1 }).waitFor();
    }],
    ['wastebasket', async () => {
      await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Wastebasket', exact: true }).click();
      await centre().getByText('Winter Notes', { exact: true }).waitFor();
    }],
    ['empty-wastebasket-confirm', async () => {
      await centre().getByRole('button', { name: 'Empty', exact: true }).click();
      await page.getByRole('alertdialog').waitFor();
    }],
    // Last: the chat takes the room of the sidebar at this width.
    ['chapter-and-chat', async () => {
      await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
      await sidebar().getByRole('button', { name: 'Back to books' }).click();
      const chapter = page.locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open');
      if (!(await chapter.isVisible())) await section('Manuscript').click();
      await chapter.click();
      await page.getByRole('textbox', { name: 'Document text' }).waitFor();
      await page.getByRole('button', { name: 'Show right panel' }).click();
      await page.getByRole('complementary', { name: 'AI chat' }).waitFor();
    }]
  ];

  it('leaves no button or field in the browser default colours or unreadable, in either theme', async () => {
    const found: Record<string, Record<string, Fault[]>> = {};
    for (const [name, open] of screens) {
      await open();
      const faults = await bothThemes(name);
      if (faults.light.length || faults.dark.length) found[name] = faults;
    }
    expect(found).toEqual({});
  });
});
