// The book panel of a real book: the Summary form written into book.md, and the Print Preview
// drawn from a real Typst run, with its exports.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, setDarkTheme, pathWithTypst, repoRoot, shot, startDevhost, type BrowserSession, type Devhost } from './harness';

let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
let original = '';
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const status = () => sidebar().getByRole('status');
const bookFile = () => readFileSync(join(book, 'book.md'), 'utf8');
const panel = () => page.getByRole('tabpanel');
const field = (label: string) => panel().getByLabel(label, { exact: true });
const saveButton = () => page.getByRole('button', { name: /Save Book|Saving\.\.\./ });
const tab = (name: string) => page.getByRole('tab', { name, exact: true });
const generateCalls: string[] = [];

// Enough text for a dozen pages: the opening chapters of the corpus novel.
const corpusChapters = () => readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8').split(/^## /m).slice(4, 8);

beforeAll(async () => {
  host = await startDevhost([], { PATH: pathWithTypst() });
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'The Salt Road', bookType: 'fiction', projectFlavor: 'fiction', genre: 'Solarpunk', authorName: 'R. Vale', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/the-salt-road'
      }
    })
  ).projectPath;
  const head = readFileSync(join(book, 'manuscript/act-1/chapter-1.md'), 'utf8');
  await host.ipc('save_markdown_document', {
    request: { projectPath: book, relativePath: 'manuscript/act-1/chapter-1.md', markdown: `${head}\n${corpusChapters().map((c) => `## ${c}`).join('\n')}` }
  });
  original = bookFile();
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_book_preview_pdf')) generateCalls.push(r.postData() ?? '');
  });
  await page.goto(host.url);
  await sidebar().getByRole('button', { name: 'The Salt Road', exact: true }).click();
  await field('Book title').waitFor();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('Summary', () => {
  it('opens clean, with a genre from outside the list kept as a choice', async () => {
    await expect.poll(() => field('Genre').inputValue()).toBe('Solarpunk');
    expect(await saveButton().isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Revert' }).isDisabled()).toBe(true);
    await shot(page, 'bookpanel-01-summary');
    await panel().getByText('Disk location', { exact: true }).scrollIntoViewIfNeeded();
    await panel().getByText(book, { exact: true }).waitFor();
    await shot(page, 'bookpanel-01b-summary-publication');
    await tab('Book Covers').click();
    await panel().getByRole('navigation', { name: 'Book covers' }).waitFor();
    await shot(page, 'bookpanel-01c-covers');
    await tab('Summary').click();
  });

  it('saves the form into book.md byte for byte and shows the new title in the sidebar', async () => {
    await field('Book title').fill('The Salt Road Home');
    await field('Subtitle').fill('A novel: part one');
    await field('Book type').selectOption('nonfiction');
    // A new type clears the outside genre; the new type's list is offered.
    await expect.poll(() => field('Genre').inputValue()).toBe('');
    await field('Genre').selectOption('Memoir');
    await field('Audience age group').selectOption('young-adult');
    await field('Point of view').selectOption('first_person');
    await field('Back cover tagline').fill('  Every road ends at the sea  ');
    await field('Overview').fill('Two sisters walk home.\n\nThe second paragraph.');
    await field('ISBN').pressSequentially('97812345678971x');
    expect(await field('ISBN').inputValue()).toBe('978-1-23456-789-7');
    expect(await saveButton().isDisabled()).toBe(false);
    await saveButton().click();
    const id = /^id: (.*)$/m.exec(original)![1];
    const created = /^created_at: (.*)$/m.exec(original)![1];
    const expected = `---
type: book
title: The Salt Road Home
subtitle_or_series_line: "A novel: part one"
author_name: R. Vale
book_number_optional:
series_name_optional:
book_type: nonfiction
project_flavor: fiction
description:
genre: Memoir
audience_age_group: young-adult
audience_sex_gender: any
point_of_view: first_person
back_cover_tagline: Every road ends at the sea
back_cover_blurb:
publisher_or_imprint_optional:
isbn_placeholder_optional: 978-1-23456-789-7
created_at: "${created}"
id: ${id}
---

# The Salt Road

## Overview

Two sisters walk home.

The second paragraph.

## Point of View

First person

## Manuscript

Use the Manuscript section for acts, chapters, scenes, sections, and notes.

## Codex

Use the Codex sections for characters, locations, organizations, items, concepts, events, and style.

## Notes

Use Notes for ideas, revision notes, dialogue options, fragments, research notes, AI outputs, and scratch material.
`;
    await expect.poll(bookFile).toBe(expected);
    await sidebar().getByRole('button', { name: 'The Salt Road Home', exact: true }).waitFor();
    await expect.poll(() => saveButton().isDisabled()).toBe(true);
    await page.getByRole('heading', { name: 'The Salt Road Home', level: 1 }).waitFor();
  });

  it('refuses an empty title and leaves the file as it was; Revert brings the form back', async () => {
    const before = bookFile();
    await field('Book title').fill('   ');
    await saveButton().click();
    await expect.poll(() => status().textContent()).toBe('Title is required.');
    expect(bookFile()).toBe(before);
    await shot(page, 'bookpanel-02-title-required');
    await page.getByRole('button', { name: 'Revert' }).click();
    await expect.poll(() => field('Book title').inputValue()).toBe('The Salt Road Home');
    expect(await saveButton().isDisabled()).toBe(true);
  });

  it('saves a dirty form before another document opens, and stays when the save is refused', async () => {
    const chapter = sidebar().locator('[data-tree-path="manuscript/act-1/chapter-1.md"] .row-open');
    await field('Back cover blurb').fill('Refused first.');
    await field('Book title').fill('');
    await chapter.click();
    await expect.poll(() => status().textContent()).toBe('Title is required.');
    // Still the panel, with the edits.
    expect(await field('Back cover blurb').inputValue()).toBe('Refused first.');
    expect(bookFile()).not.toContain('Refused first.');
    await field('Book title').fill('The Salt Road Home');
    await chapter.click();
    await page.getByRole('checkbox', { name: 'Include in book' }).waitFor();
    expect(bookFile()).toContain('back_cover_blurb: Refused first.');
    await sidebar().getByRole('button', { name: /^Current book/ }).click();
    await field('Book title').waitFor();
  });
});

describe('Print Preview', () => {
  const viewer = () => page.getByRole('region', { name: 'Preview' });
  const pageField = () => viewer().getByLabel('Page number');
  const pageCount = async () => Number(/of (\d+)/.exec((await viewer().locator('.count').textContent()) ?? '')?.[1] ?? 0);

  it('draws a real Typst PDF when the tab is chosen', async () => {
    await tab('Print Preview').click();
    await expect.poll(pageCount, { timeout: 60_000 }).toBeGreaterThan(5);
    await expect.poll(() => viewer().locator('canvas').count()).toBe(1);
    expect(generateCalls.length).toBe(1);
    expect(JSON.parse(generateCalls[0]).request.exportPdf).toBe(false);
    await shot(page, 'bookpanel-03-print-preview');
    // The outline's chapters, in page order; choosing one turns to its page.
    const jump = viewer().getByLabel('Jump to chapter');
    const options = await jump.locator('option').allTextContents();
    expect(options[0]).toBe('Jump to chapter');
    expect(options.length).toBeGreaterThanOrEqual(2);
    const last = await jump.locator('option').last().getAttribute('value');
    await jump.selectOption(last!);
    await expect.poll(() => viewer().locator('.sheet').getAttribute('data-page')).toBe(last);
  });

  it('runs once for two quick changes and stays on page 5 when it runs again', async () => {
    await viewer().getByRole('button', { name: 'Next page' }).click();
    await pageField().fill('5');
    await pageField().press('Enter');
    await expect.poll(() => viewer().locator('.sheet').getAttribute('data-page')).toBe('5');
    const before = generateCalls.length;
    await page.getByRole('tab', { name: 'Type' }).click();
    const size = page.getByLabel('Font size', { exact: true });
    await size.fill('12');
    await size.fill('12.5');
    await expect.poll(() => generateCalls.length, { timeout: 30_000 }).toBe(before + 1);
    expect(JSON.parse(generateCalls.at(-1)!).request.settings.typography.fontSizePt).toBe(12.5);
    await expect.poll(() => page.getByRole('button', { name: 'Generate PDF' }).isEnabled(), { timeout: 60_000 }).toBe(true);
    expect(await pageField().inputValue()).toBe('5');
    // Half-typed numbers stay on screen and change nothing until they are numbers.
    await size.fill('1.');
    expect(await size.inputValue()).toBe('1.');
    await size.fill('');
    await size.blur();
    await expect.poll(() => size.inputValue()).toBe('1');
    await size.fill('11');
    await expect.poll(() => generateCalls.length, { timeout: 30_000 }).toBeGreaterThan(before + 1);
    await expect.poll(() => page.getByRole('button', { name: 'Generate PDF' }).isEnabled(), { timeout: 60_000 }).toBe(true);
  });

  it('generates a PDF into exports, downloads it and deletes it', async () => {
    // A new account: no download folder yet, and user-dirs names one of its own language.
    mkdirSync(join(host.home, '.config'), { recursive: true });
    writeFileSync(join(host.home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
    await pageField().fill('2');
    await pageField().press('Enter');
    await expect.poll(() => viewer().locator('.sheet').getAttribute('data-page')).toBe('2');
    await page.getByRole('button', { name: 'Generate PDF' }).click();
    await expect.poll(() => existsSync(join(book, 'exports/book-preview.pdf')), { timeout: 60_000 }).toBe(true);
    const row = page.getByRole('region', { name: 'Exports' }).getByRole('listitem');
    await expect.poll(() => row.count()).toBe(1);
    // The new PDF is shown where the writer was; the latest export opens from its first page.
    await expect.poll(() => pageField().inputValue()).toBe('2');
    await page.getByRole('button', { name: 'Open latest PDF' }).click();
    await expect.poll(() => pageField().inputValue()).toBe('1');
    await shot(page, 'bookpanel-04-exports');
    await row.getByRole('button', { name: 'Download to Downloads' }).click();
    await expect.poll(() => status().textContent()).toMatch(/^Downloaded to /);
    const downloaded = (await status().textContent())!.replace('Downloaded to ', '');
    expect(downloaded).toBe(join(host.home, 'Téléchargements/book-preview.pdf'));
    expect(readFileSync(downloaded).subarray(0, 5).toString()).toBe('%PDF-');
    await row.getByRole('button', { name: 'Delete export' }).click();
    await expect.poll(() => existsSync(join(book, 'exports/book-preview.pdf'))).toBe(false);
    await page.getByText('No exported PDFs yet.').waitFor();
  });

  it('shows a failed run in the preview area and tries again only after a change', async () => {
    // The preview that follows the deleted export has come back.
    await viewer().locator('.sheet canvas').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.getByRole('button', { name: 'Generate PDF' }).isEnabled(), { timeout: 60_000 }).toBe(true);
    await page.route('**/ipc/generate_book_preview_pdf', (r) =>
      r.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('The typesetting program stopped.') })
    );
    const before = generateCalls.length;
    await page.getByRole('tab', { name: 'Page' }).click();
    const top = page.getByLabel('Top', { exact: true });
    await top.fill('0.8');
    await viewer().getByRole('alert').getByText('The typesetting program stopped.').waitFor();
    // Well past the pause: the same settings are not sent again.
    await page.waitForTimeout(1200);
    expect(generateCalls.length).toBe(before + 1);
    await page.unroute('**/ipc/generate_book_preview_pdf');
    await top.fill('0.75');
    await viewer().locator('.sheet canvas').waitFor({ timeout: 60_000 });
    expect(generateCalls.length).toBe(before + 2);
  });

  it("prints an offered face through its stand-in quietly, and shows Typst's warning when a face is missing", async () => {
    const warnings = () => viewer().getByRole('status', { name: 'Print warnings' });
    await page.getByRole('tab', { name: 'Type' }).click();
    const before = generateCalls.length;
    await page.getByLabel('Body font', { exact: true }).selectOption('Hoefler Text');
    await expect.poll(() => generateCalls.length, { timeout: 30_000 }).toBe(before + 1);
    await expect.poll(() => page.getByRole('button', { name: 'Generate PDF' }).isEnabled(), { timeout: 60_000 }).toBe(true);
    await viewer().locator('.sheet canvas').waitFor({ timeout: 60_000 });
    expect(await warnings().count()).toBe(0);
    // A face that no package stands in for (a name the form never offers, as a settings file may
    // hold): the real run's warning comes back and stands above the page.
    await page.route('**/ipc/generate_book_preview_pdf', (r) => {
      const body = JSON.parse(r.request().postData() ?? '{}');
      body.request.settings.typography.headingFontFamily = 'Minion Pro';
      return r.continue({ postData: JSON.stringify(body) });
    });
    await page.getByLabel('Line height', { exact: true }).fill('1.5');
    await warnings().getByText('unknown font family: minion pro').waitFor({ timeout: 60_000 });
    await viewer().locator('.sheet canvas').waitFor({ timeout: 60_000 });
    expect(await warnings().locator('li').allTextContents()).toEqual(['unknown font family: minion pro']);
    await shot(page, 'bookpanel-04b-typst-warning');
    await setDarkTheme(page, true);
    await shot(page, 'bookpanel-04c-typst-warning-dark');
    await setDarkTheme(page, false);
    await page.unroute('**/ipc/generate_book_preview_pdf');
    await page.getByLabel('Line height', { exact: true }).fill('1.45');
    await page.getByLabel('Body font', { exact: true }).selectOption('Georgia');
    await expect.poll(() => warnings().count(), { timeout: 60_000 }).toBe(0);
    await expect.poll(() => page.getByRole('button', { name: 'Generate PDF' }).isEnabled(), { timeout: 60_000 }).toBe(true);
  });

  it('looks right in the dark theme', async () => {
    await setDarkTheme(page, true);
    await viewer().locator('.sheet canvas').waitFor({ timeout: 60_000 });
    await shot(page, 'bookpanel-05-print-preview-dark');
    await tab('Summary').click();
    await field('Book title').waitFor();
    await shot(page, 'bookpanel-06-summary-dark');
    await setDarkTheme(page, false);
  });
});
