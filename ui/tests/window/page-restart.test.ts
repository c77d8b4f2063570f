// The page's web process ending under the window (a fault in the renderer; here a kill of its
// pid): the window starts the page again with the open book and says so; a second end soon after
// shows a page that says what happened, with a button that brings the book back.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const TITLE = 'The Salt Gate';
const currentTitle = () => s.execute<string>("return document.querySelector('.current-title')?.textContent ?? ''").catch(() => '');
const pageText = () => s.execute<string>('return document.body?.innerText ?? ""').catch(() => '');

/** The pids of this window's web processes: the only WebKitWebProcess with its HOME. */
function webProcesses(home: string): number[] {
  const pids: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name is cut to 15 characters; the program's path is whole.
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')[0].split('/').pop() !== 'WebKitWebProcess') continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) pids.push(Number(name));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

async function killPage() {
  const pids = webProcesses(win.home);
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await s.until(async () => !webProcesses(win.home).some((p) => pids.includes(p)), 10_000, 'the web process gone');
}

beforeAll(async () => {
  win = await startWindow();
  s = win.session;
  await s.element("//h1[normalize-space()='Create or import']", 30_000);
  book = join(win.home, 'Documents/Folionest/the-salt-gate');
  const request = {
    title: TITLE, bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'A. Writer', seriesName: '', bookNumber: '',
    description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank', projectPath: book
  };
  execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: win.home } });
  // The library lists the new book once the page reads it again.
  await s.execute('setTimeout(() => location.reload(), 0)').catch(() => {});
  await new Promise((ok) => setTimeout(ok, 1000));
  await s.click(await s.element(`//*[contains(@class, 'row-title') and normalize-space()='${TITLE}']`, 30_000));
  await s.until(async () => (await currentTitle()) === TITLE, 20_000, 'the book open');
  const stored = () => s.execute<string>('return localStorage.getItem("folionest-last-workspace-location") ?? ""');
  await s.until(async () => (await stored()).includes(book), 20_000, 'the stored workspace');
});

afterAll(async () => {
  await win?.stop();
});

describe('a page whose web process ended', () => {
  it('comes back with the book open and says that it was started again', async () => {
    await killPage();
    await s.until(async () => (await currentTitle()) === TITLE, 30_000, 'the book open again');
    await s.until(async () => (await pageText()).includes('The page stopped unexpectedly and was started again.'), 20_000, 'the sentence');
    expect(await s.execute<string>('return location.href')).toBe('folionest-app://localhost/index.html');
    await s.shot('page-restarted');
  });

  it('after a second end soon after, shows a page with the sentence and a button that tries again', async () => {
    await killPage();
    // While the page is away the driver's calls may fail: they are tried again.
    await s.until(async () => (await pageText()).includes('Try again'), 30_000, 'the page with Try again');
    const again = await s.element("//button[normalize-space()='Try again']", 10_000);
    expect(await pageText()).toContain('The Folionest page stopped again');
    await s.shot('page-stopped-again');
    await s.click(again);
    await s.until(async () => (await currentTitle()) === TITLE, 30_000, 'the book open after Try again');
  });
});
