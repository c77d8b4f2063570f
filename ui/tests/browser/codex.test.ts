// The codex screens against the real back end: the atlas and a collection, the entry form and
// its file, the character dossier, pictures (upload, primary, download, removal, drops), a
// create whose save failed, and Check Codex from a right click in the editor.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, png, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let chapter = '';
const pictures: string[] = [];

const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const centre = () => page.getByRole('region', { name: 'Centre' });
const file = (rel: string) => readFileSync(join(book, rel), 'utf8');
const sectionRow = (name: string) => sidebar().getByRole('button', { name, exact: true });
const treeRow = (section: string, title: string) =>
  sidebar().getByRole('tree', { name: `${section} tree` }).getByRole('treeitem').filter({ has: page.locator('.row-title', { hasText: new RegExp(`^${title}$`) }) });
const field = (label: string) => centre().getByLabel(label, { exact: true });
const frontMatterOf = (text: string) => text.slice(0, text.indexOf('\n---', 3) + 4);

async function entry(entryType: string, name: string, extra: Record<string, unknown> = {}) {
  const r = await host.ipc<{ entry: { relativePath: string } }>('create_codex_entry', { request: { projectPath: book, entryType, name, ...extra } });
  return r.entry.relativePath;
}

async function sectionMenu(section: string, item: string) {
  await sectionRow(section).hover();
  await sidebar().getByRole('button', { name: `${section} actions` }).click();
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

/** Selects the first occurrence of `needle` in the editor and right-clicks inside it. */
async function rightClickOn(needle: string) {
  await page.evaluate((text) => {
    const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
    root.focus();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.textContent!.indexOf(text);
      if (i < 0) continue;
      const range = document.createRange();
      range.setStart(n, i);
      range.setEnd(n, i + text.length);
      const s = window.getSelection()!;
      s.removeAllRanges();
      s.addRange(range);
      return;
    }
    throw new Error(`not in the editor: ${text}`);
  }, needle);
  await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe(needle);
  // Measured once the selection has settled: the editor may scroll it into view meanwhile.
  const box = await page.evaluate(() => {
    const r = window.getSelection()!.getRangeAt(0).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(box.x, box.y, { button: 'right' });
}

const LOCATION_GULL = [
  '---',
  'id: loc.gull',
  'type: location',
  'name: "The \\"Gull\\" \\\\ Tavern"',
  'aliases:',
  '  - "Smith, John"',
  '  - Gull',
  'short_description: "Rooms: upstairs"',
  'tags: []',
  'associated_organizations:',
  '  - "Smith, Sons & Co"',
  'mood: "grim: very"',
  'weather:',
  '  - fog',
  '---',
  '',
  '## Summary',
  '',
  'A dockside inn.',
  ''
].join('\n');

beforeAll(async () => {
  host = await startDevhost();
  const created = await createBook(host, 'The Lantern Coast', { authorName: 'M. Shore', structure: 'blank' });
  book = created.projectPath;
  await entry('characters', 'Mara Vale', { aliases: ['Em'], shortDescription: 'A lamplighter of the coast' });
  await entry('characters', 'Tomas Reed');
  await entry('locations', 'Old Harbor', { shortDescription: 'Where the fishing boats come in' });
  const gull = await entry('locations', 'Gull');
  await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: gull, markdown: LOCATION_GULL } });
  await entry('items', 'Tide Clock');
  chapter = (
    await host.ipc<{ entry: { relativePath: string } }>('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript', unitType: 'chapter', afterPath: null }
    })
  ).entry.relativePath;
  await host.ipc('save_markdown_document', {
    request: {
      projectPath: book,
      relativePath: chapter,
      markdown: `${file(chapter).trimEnd()}\n\nEm waited by the quay. Mara carries the brass lantern toward the harbor wall.\n`
    }
  });
  const dir = join(host.home, 'Pictures');
  mkdirSync(dir, { recursive: true });
  mkdirSync(join(host.home, 'Desktop'), { recursive: true });
  for (const [i, colour] of ([[200, 120, 60], [60, 120, 170], [90, 150, 90]] as [number, number, number][]).entries()) {
    const path = join(dir, `picture-${i + 1}.png`);
    writeFileSync(path, png(300, 400, colour));
    pictures.push(path);
  }
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Lantern Coast', exact: true }).click();
  await page.getByRole('heading', { name: 'The Lantern Coast', level: 1 }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('codex atlas and collections', () => {
  it('shows one card a type with its number of documents and first titles, and a collection from a card', async () => {
    // Codex starts unfolded: the row folds, and the atlas shows either way.
    await sectionRow('Codex').click();
    await centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor();
    const card = (label: string) => centre().getByRole('button', { name: new RegExp(`^${label}, \\d+$`) });
    await expect.poll(() => card('Characters').getAttribute('aria-label')).toBe('Characters, 2');
    expect(await card('Locations').getAttribute('aria-label')).toBe('Locations, 2');
    expect(await card('Items').getAttribute('aria-label')).toBe('Items, 1');
    expect(await card('Organizations').getAttribute('aria-label')).toBe('Organizations, 0');
    expect(await card('Characters').locator('.titles li').allTextContents()).toEqual(['Mara Vale', 'Tomas Reed']);
    expect(await card('Style').locator('.chip').allTextContents()).toEqual(['Tone', 'POV', 'Voice', '...']);
    await shot(page, 'codex-01-atlas');

    await card('Locations').click();
    await centre().getByRole('heading', { name: 'Locations', level: 1 }).waitFor();
    await centre().getByText('2 locations', { exact: true }).waitFor();
    const cards = centre().getByRole('list', { name: 'Locations entries' }).getByRole('button');
    expect(await cards.allTextContents()).toEqual([expect.stringContaining('Old Harbor'), expect.stringContaining('The "Gull" \\ Tavern')]);
    await cards.filter({ hasText: 'Old Harbor' }).getByText('Where the fishing boats come in').waitFor();
    await shot(page, 'codex-02-collection');
    // The Organizations row shows its empty collection.
    await sectionRow('Organizations').click();
    await centre().getByRole('heading', { name: 'No organizations yet' }).waitFor();
    await shot(page, 'codex-03-collection-empty');
  });
});

describe('the entry form', () => {
  it('creates a location from the section menu, refuses an empty name, and reverts an edit', async () => {
    await sectionMenu('Locations', 'Add location');
    await field('Description').fill('A fishing quarter');
    await centre().getByRole('button', { name: 'Create Entry' }).click();
    await status().getByText('Name is required.', { exact: true }).waitFor();
    expect(readdirSync(join(book, 'codex/locations')).sort()).toEqual(['gull.md', 'old-harbor.md']);

    await field('Name').fill('Old Port');
    await field('Scale').fill('district');
    await shot(page, 'codex-04-entry-form-new');
    await centre().getByRole('button', { name: 'Create Entry' }).click();
    await centre().getByRole('button', { name: 'Save Entry' }).waitFor();
    const text = file('codex/locations/old-port.md');
    expect(text.split('\n').slice(0, 4)).toEqual(['---', 'id: loc.old-port', 'type: location', 'name: Old Port']);
    expect(text).toContain('\nshort_description: A fishing quarter\n');
    expect(text).toContain('\nscale: district\n');
    await treeRow('Locations', 'Old Port').waitFor();

    await field('Description').fill('Something else');
    await centre().getByRole('button', { name: 'Revert' }).click();
    await expect.poll(() => field('Description').inputValue()).toBe('A fishing quarter');
    expect(await centre().getByRole('button', { name: 'Save Entry' }).isDisabled()).toBe(true);
  });

  it.each([
    ['Locations', 'Add location', 'location'],
    ['Organizations', 'Add organization', 'organization'],
    ['Items', 'Add item', 'item'],
    ['Concepts', 'Add concept', 'concept'],
    ['Events', 'Add event', 'event'],
    ['Style', 'Add style rule', 'style rule']
  ])('a new %s entry is titled by its type until named, and Tab walks its fields before its buttons', async (section, add, singular) => {
    await sectionMenu(section, add);
    const head = centre().locator('.head-name');
    await expect.poll(() => head.textContent()).toBe(`New ${singular}`);
    // The sample name is drawn as a placeholder, not in the weight a typed name gets.
    const name = field('Name');
    expect(await name.evaluate((el) => [getComputedStyle(el).fontWeight, getComputedStyle(el, '::placeholder').fontWeight])).toEqual(['600', '400']);
    if (section === 'Locations') await shot(page, 'codex-04a-entry-form-blank');
    await name.fill(`Walked ${singular}`);
    await expect.poll(() => head.textContent()).toBe(`Walked ${singular}`);

    const fields = await centre().locator('.sheet').evaluate((sheet) => {
      const shown = [...sheet.querySelectorAll<HTMLInputElement>('input, textarea, select')].filter((el) => !el.disabled && el.offsetParent !== null);
      shown.forEach((el, i) => (el.dataset.walk = String(i)));
      return shown.length;
    });
    await name.focus();
    const seen: string[] = [];
    for (let i = 0; i < 120 && !seen.includes('Create Entry'); i++) {
      await page.keyboard.press('Tab');
      seen.push(
        await page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          if (el.dataset.walk) return el.dataset.walk;
          if (el.closest('[role="toolbar"]')) return el.textContent!.trim();
          return el.closest('.sheet') ? 'a button among the fields' : 'elsewhere';
        })
      );
    }
    // Every field after the name, then the form's own buttons, and nothing outside the form between.
    expect(new Set(seen.filter((s) => /^\d+$/.test(s))).size).toBe(fields - 1);
    expect(seen.slice(-2)).toEqual(['Cancel', 'Create Entry']);
    expect(seen).not.toContain('elsewhere');
    if (section !== 'Locations') {
      await centre().getByRole('button', { name: 'Cancel' }).click();
      return;
    }
    // Enter in a field presses Create Entry, not a picture or AI button that comes before it.
    await name.press('Enter');
    await centre().getByRole('button', { name: 'Save Entry' }).waitFor();
    expect(existsSync(join(book, 'codex/locations/walked-location.md'))).toBe(true);
    await host.ipc('trash_manuscript_entry', { request: { projectPath: book, relativePath: 'codex/locations/walked-location.md' } });
  });

  it('saves an entry with escaped quotes, a comma in an item and keys of its own intact', async () => {
    await treeRow('Locations', 'The "Gull" \\\\ Tavern').locator('.row-open').click();
    await expect.poll(() => field('Name').inputValue()).toBe('The "Gull" \\ Tavern');
    expect(await field('Aliases').inputValue()).toBe('Smith, John, Gull');
    await field('Population').fill('forty');
    await centre().getByRole('button', { name: 'Save Entry' }).click();
    await expect.poll(() => file('codex/locations/gull.md')).toContain('\npopulation: forty\n');
    const fm = frontMatterOf(file('codex/locations/gull.md'));
    // Quotes inside a value need no quoting of their own: it reads back as it was.
    expect(fm).toContain('\nname: The "Gull" \\ Tavern\n');
    expect(fm).toContain('\naliases:\n  - Smith, John\n  - Gull\n');
    expect(fm).toContain('\nshort_description: "Rooms: upstairs"\n');
    expect(fm).toContain('\nassociated_organizations:\n  - Smith, Sons & Co\n');
    expect(fm.endsWith('\nmood: "grim: very"\nweather:\n  - fog\n---')).toBe(true);
    await shot(page, 'codex-05-entry-form-edit');
  });

  it('keeps a created entry on its file when the save after it fails: Save writes that file', async () => {
    await sectionMenu('Items', 'Add item');
    await field('Name').fill('Harbor Bell');
    await page.route('**/ipc/save_markdown_document', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('The disk is full.') })
    );
    await centre().getByRole('button', { name: 'Create Entry' }).click();
    await status().getByText('The disk is full.', { exact: true }).waitFor();
    await page.unroute('**/ipc/save_markdown_document');
    expect(await field('Name').inputValue()).toBe('Harbor Bell');
    await centre().getByRole('button', { name: 'Save Entry' }).click();
    await expect.poll(() => centre().getByRole('button', { name: 'Save Entry' }).isDisabled()).toBe(true);
    expect(readdirSync(join(book, 'codex/items')).sort()).toEqual(['harbor-bell.md', 'tide-clock.md']);
    expect(file('codex/items/harbor-bell.md')).toContain('\nid: item.harbor-bell\n');
    expect(file('codex/items/harbor-bell.md')).toContain('## Function\n\n## Significance\n\n## Notes\n');
  });
});

describe('notes in codex folders', () => {
  it('open as notes in the editor, not in the entry form', async () => {
    await sectionMenu('Items', 'Add note');
    await page.getByRole('textbox', { name: 'Document text' }).waitFor();
    expect(await centre().getByRole('button', { name: /Create Entry|Save Entry/ }).count()).toBe(0);
    const [note] = readdirSync(join(book, 'codex/items')).filter((n) => n.startsWith('note-'));
    expect(file(`codex/items/${note}`)).toContain('\ntype: note\n');
  });
});

describe('the character dossier', () => {
  it('creates a character from the section menu, keeping the keys the back end wrote', async () => {
    await sectionMenu('Characters', 'Add character');
    await centre().getByText('New character dossier').waitFor();
    // Nothing is saved yet, so the save panel says nothing.
    const saveStatus = centre().locator('.save-panel').getByRole('status');
    expect(await saveStatus.textContent()).toBe('');
    await field('Character name').fill('Ivo Pell');
    await field('Short character summary').fill('A ferryman who never sleeps');
    await centre().getByText('Unsaved changes').waitFor();
    await shot(page, 'codex-06-dossier-new');

    // Tab walks the fields, the identity table and the sections before it reaches the form's buttons.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        return el?.getAttribute('aria-label') || el?.getAttribute('placeholder') || el?.textContent?.trim() || el?.tagName || '';
      });
    const order: string[] = [];
    for (let i = 0; i < 24 && !order.includes('Create Character'); i++) {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    expect(order.slice(0, 3)).toEqual(['Comma-separated aliases', '15 years old', 'Birth']);
    const lastSection = order.lastIndexOf('Edit continuity notes');
    expect(lastSection).toBeGreaterThan(order.indexOf('Tags'));
    expect(order.slice(lastSection + 1)).toEqual(['Create Character']);
    // A space typed into the summary stays there; it presses no button.
    await field('Short character summary').focus();
    await page.keyboard.press('End');
    await page.keyboard.type(' or eats');
    expect(await page.getByText('Created', { exact: true }).count()).toBe(0);

    await centre().getByRole('button', { name: 'Create Character' }).click();
    await centre().getByText('Created', { exact: true }).waitFor();
    const text = file('codex/characters/ivo-pell.md');
    expect(text.startsWith('---\ntype: character\nname: "Ivo Pell"\ntitle: "Ivo Pell"\n')).toBe(true);
    expect(frontMatterOf(text)).toContain('\nid: char.ivo-pell\n');
    expect(frontMatterOf(text)).toContain('\nshort_description: A ferryman who never sleeps or eats\n');
    expect(text).toContain('- Logline: A ferryman who never sleeps or eats');
    // The file Save would write for the same form: the summary is the character's description too.
    expect(text).toContain('\n## Description\nA ferryman who never sleeps or eats\n');
    await centre().getByText('All changes saved').waitFor();
    expect(await centre().getByRole('button', { name: 'Save', exact: true }).isDisabled()).toBe(true);
    await treeRow('Characters', 'Ivo Pell').waitFor();
    const rows = await host.ipc<{ title: string; shortDescription?: string }[]>('list_tree_entries', { projectPath: book, section: 'Characters' });
    expect(rows.find((r) => r.title === 'Ivo Pell')?.shortDescription).toBe('A ferryman who never sleeps or eats');
  });

  it('edits a dossier section and saves it; a name too long for the field shrinks its font', async () => {
    await treeRow('Characters', 'Mara Vale').locator('.row-open').click();
    await centre().getByText('Character dossier', { exact: true }).waitFor();
    await centre().getByRole('button', { name: 'Edit appearance' }).click();
    await centre().getByRole('textbox', { name: 'Appearance' }).fill('Tall, with ink on her fingers.');
    await centre().getByRole('button', { name: 'Done' }).scrollIntoViewIfNeeded();
    await shot(page, 'codex-13-dossier-section-editor');
    await centre().getByRole('button', { name: 'Done' }).click();
    await field('Origin').fill('The lighthouse at Kell');
    await centre().getByRole('button', { name: 'Save', exact: true }).click();
    await centre().getByText('Saved', { exact: true }).waitFor();
    const text = file('codex/characters/mara-vale.md');
    expect(text).toContain('\n## Appearance\nTall, with ink on her fingers.\n');
    expect(text).toContain('\n## Description\nA lamplighter of the coast\n');
    expect(frontMatterOf(text)).toContain('\norigin: "The lighthouse at Kell"\n');
    expect(frontMatterOf(text)).toContain('\naliases:\n  - "Em"\n');
    expect(frontMatterOf(text)).toContain('\nid: char.mara-vale\n');
    expect(text).not.toContain('- Origin:');
    await shot(page, 'codex-07-dossier');

    const size = () => centre().getByLabel('Character name').evaluate((el) => parseFloat((el as HTMLElement).style.fontSize));
    expect(await size()).toBe(36);
    await field('Character name').fill('Marabelle Evangeline Octavia Vale-Lindqvist of the Northern Lights');
    await expect.poll(size).toBeLessThan(36);
    expect(await size()).toBeGreaterThanOrEqual(22);
    await field('Character name').fill('Mara Vale');
    await expect.poll(size).toBe(36);
  });
});

describe('pictures', () => {
  it('uploads two pictures, makes one primary, downloads it and removes it', async () => {
    const assets = () => (readFileSync(join(book, 'codex/characters/mara-vale.md'), 'utf8').match(/^image: "(.*)"$/m) ?? [])[1] ?? '';
    await host.dialogAnswers([pictures[0]]);
    await centre().getByRole('button', { name: 'Upload', exact: true }).click();
    await expect.poll(assets).not.toBe('');
    const first = assets();
    expect(existsSync(join(book, first))).toBe(true);
    await host.dialogAnswers([pictures[1]]);
    await centre().getByRole('button', { name: 'Upload image', exact: true }).click();
    await expect.poll(assets).not.toBe(first);
    const second = assets();
    expect(frontMatterOf(file('codex/characters/mara-vale.md'))).toContain(`\ngallery:\n  - "${second}"\n  - "${first}"\n`);
    await shot(page, 'codex-08-dossier-pictures');

    await centre().getByRole('button', { name: 'View 2 images for Mara Vale' }).click();
    const viewer = page.getByRole('dialog', { name: 'Mara Vale' });
    await viewer.getByRole('button', { name: 'Next image' }).click();
    await viewer.getByRole('button', { name: 'Set as primary' }).click();
    await expect.poll(assets).toBe(first);
    await expect.poll(() => viewer.getByRole('button', { name: 'Set as primary' }).isDisabled()).toBe(true);
    await shot(page, 'codex-09-viewer');
    await viewer.getByRole('button', { name: 'Download' }).click();
    await status().getByText(/^Downloaded to /).waitFor();
    const desktop = (await status().textContent())!.replace('Downloaded to ', '').trim();
    expect(desktop.startsWith(join(host.home, 'Desktop'))).toBe(true);
    expect(readFileSync(desktop).equals(readFileSync(join(book, first)))).toBe(true);

    await viewer.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Remove character image?' });
    await confirm.getByText(first).waitFor();
    await shot(page, 'codex-10-remove-picture');
    await confirm.getByRole('button', { name: 'Remove image' }).click();
    await confirm.waitFor({ state: 'detached' });
    await expect.poll(assets).toBe(second);
    expect(existsSync(join(book, first))).toBe(false);
    expect(frontMatterOf(file('codex/characters/mara-vale.md'))).toContain(`\ngallery:\n  - "${second}"\ntags`);
  });

  it('takes a file dropped on the picture panel of a codex entry, and says why a drop without a path does nothing', async () => {
    await treeRow('Locations', 'Old Harbor').locator('.row-open').click();
    await expect.poll(() => field('Name').inputValue()).toBe('Old Harbor');
    const panel = centre().getByRole('region', { name: 'Pictures' });
    const box = (await panel.boundingBox())!;
    await host.emit('folionest://file-drop', { paths: [pictures[2]], x: box.x + box.width / 2, y: box.y + box.height / 2 });
    await expect.poll(() => file('codex/locations/old-harbor.md')).toMatch(/\nimage: assets\/\S+\.png\n/);
    await panel.getByRole('button', { name: 'View 1 image for Old Harbor' }).waitFor();
    await shot(page, 'codex-14-entry-form-picture');
    await host.emit('folionest://file-drop', { paths: [], x: box.x + 10, y: box.y + 10 });
    await status().getByText('Drop an image from the file manager, or use the upload button.', { exact: true }).waitFor();
    // A drop elsewhere in the window is not the panel's.
    const before = file('codex/locations/old-harbor.md');
    await host.emit('folionest://file-drop', { paths: [pictures[0]], x: 5, y: 5 });
    await field('Name').fill('Old Harbor');
    expect(file('codex/locations/old-harbor.md')).toBe(before);
  });
});

describe('Check Codex', () => {
  it('finds an entry by its alias as an exact match, and offers create buttons for an unknown phrase', async () => {
    await sidebar().getByRole('tree', { name: 'Manuscript tree' }).locator(`[data-tree-path="${chapter}"] .row-open`).click();
    await page.getByRole('textbox', { name: 'Document text' }).getByText(/Em waited/).waitFor();

    await rightClickOn('Em');
    const pop = page.getByRole('dialog', { name: 'Word Assistant' });
    await pop.getByText('"Em"').waitFor();
    await pop.getByRole('button', { name: /Check Codex/ }).click();
    const match = pop.getByRole('list', { name: 'Codex matches' }).getByRole('button').first();
    await match.getByText('Mara Vale').waitFor();
    expect(await match.locator('.tag').textContent()).toBe('Exact');
    expect(await pop.locator('.create button').count()).toBe(0);
    await shot(page, 'codex-11-check-exact');
    await page.keyboard.press('Escape');
    await pop.waitFor({ state: 'detached' });

    await rightClickOn('the brass lantern');
    await pop.getByText('"the brass lantern"').waitFor();
    await pop.getByRole('button', { name: /Check Codex/ }).click();
    await pop.getByText('No Codex match found.').waitFor();
    expect(await pop.locator('.create button').allTextContents()).toEqual(['Create item', '+ character', '+ location', '+ concept']);
    await shot(page, 'codex-12-check-create');
    await pop.getByRole('button', { name: 'Create item' }).click();
    await pop.waitFor({ state: 'detached' });
    await expect.poll(() => field('Name').inputValue()).toBe('the brass lantern');
    await centre().getByRole('button', { name: 'Cancel' }).click();
    await centre().getByText('Choose a chapter or a note in the sidebar to go on writing.').waitFor();
  });
});

describe('the dark theme', () => {
  it('draws the atlas, a collection with pictures and a dossier', async () => {
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await sectionRow('Codex').click();
    await centre().getByRole('heading', { name: 'Codex', level: 1 }).waitFor();
    await shot(page, 'codex-15-atlas-dark');
    await centre().getByRole('button', { name: /^Characters, \d+$/ }).click();
    const mara = centre().getByRole('list', { name: 'Characters entries' }).getByRole('button').filter({ hasText: 'Mara Vale' });
    // The card shows the picture the dossier uploaded.
    await expect.poll(() => mara.locator('img').count()).toBe(1);
    await shot(page, 'codex-16-collection-pictures-dark');
    await mara.click();
    await centre().getByText('Character dossier', { exact: true }).waitFor();
    await shot(page, 'codex-17-dossier-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
  });
});
