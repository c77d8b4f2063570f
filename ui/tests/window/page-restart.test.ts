// The page's web process ending under the window (a fault in the renderer; here a kill of its
// pid): the window starts the page again with the open book and says so; a second end soon after
// shows a page that says what happened, with a button that brings the book back. The driver's
// session ends with the page, so the window is judged from the screen itself, region by region.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';

let win: DrivenWindow;
let s: Session;
let book = '';
const TITLE = 'The Salt Gate';
const shots = mkdtempSync(join(tmpdir(), 'folionest-page-restart-'));
const currentTitle = () => s.execute<string>("return document.querySelector('.current-title')?.textContent ?? ''").catch(() => '');
type Region = { x: number; y: number; w: number; h: number };
let titleRegion: Region;
let statusRegion: Region;
let before = '';

const onDisplay = () => ({ PATH: process.env.PATH ?? '', DISPLAY: win.display });
function screen(name: string): string {
  const file = join(shots, `${name}.png`);
  execFileSync('/usr/bin/import', ['-window', 'root', file], { env: onDisplay(), timeout: 20_000 });
  return file;
}
/** How many pixels of the region differ between two screens. */
function differing(a: string, b: string, r: Region): number {
  const crop = `[${r.w}x${r.h}+${r.x}+${r.y}]`;
  const run = spawnSync('/usr/bin/compare', ['-metric', 'AE', a + crop, b + crop, 'null:'], { env: onDisplay() });
  return Number(run.stderr.toString().trim().split(/\s/)[0]);
}
async function untilScreen(what: string, holds: (shot: string) => boolean, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (let i = 0; ; i++) {
    if (holds(screen(`poll-${i}`))) return;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 500));
  }
}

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

async function killPage(): Promise<number[]> {
  const pids = webProcesses(win.home);
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  const deadline = Date.now() + 10_000;
  while (webProcesses(win.home).some((p) => pids.includes(p)) && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 100));
  return pids;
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
  // The book the writer left open, as the page keeps it; the page opens it when it starts.
  // In the dark theme, which the page that says it stopped again follows too.
  await s.execute('localStorage.setItem("folionest-theme-mode", "dark"); localStorage.setItem("folionest-last-workspace-location", JSON.stringify({ bookPath: arguments[0] })); setTimeout(() => location.reload(), 0)', book).catch(() => {});
  await new Promise((ok) => setTimeout(ok, 1000));
  await s.until(async () => (await currentTitle()) === TITLE, 30_000, 'the book open');
  // Where the current book's title and the status line stand on the screen (the menu bar above the page).
  const rect = (selector: string) =>
    s.execute<{ x: number; y: number; w: number; h: number } | null>(
      'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && { x: Math.floor(r.x), y: Math.floor(r.y), w: Math.ceil(r.width), h: Math.ceil(r.height) };',
      selector
    );
  const geometry = execFileSync('/usr/bin/xdotool', ['search', '--onlyvisible', '--name', '^Folionest$', 'getwindowgeometry', '--shell'], { env: onDisplay() }).toString();
  const menu = Number(/HEIGHT=(\d+)/.exec(geometry)?.[1] ?? 0) - 820;
  const title = (await rect('.current-btn'))!;
  titleRegion = { ...title, y: title.y + menu };
  const width = await s.execute<number>('return innerWidth');
  statusRegion = { x: 0, y: menu + 820 - 120, w: width, h: 120 };
  await new Promise((ok) => setTimeout(ok, 500));
  before = screen('before');
});

afterAll(async () => {
  await win?.stop();
  rmSync(shots, { recursive: true, force: true });
});

describe('a page whose web process ended', () => {
  it('comes back with the book open and says that it was started again', async () => {
    const ended = await killPage();
    await untilScreen('the book open again', (shot) => differing(before, shot, titleRegion) === 0);
    expect(webProcesses(win.home).filter((p) => !ended.includes(p)).length).toBeGreaterThan(0);
    // The sentence stands at the foot of the page, where nothing stood before.
    await untilScreen('the sentence', (shot) => differing(before, shot, statusRegion) > 0);
  });

  it('after a second end soon after, shows a page with the sentence and a button that tries again', async () => {
    await killPage();
    await untilScreen('the page that says it stopped again', (shot) => differing(before, shot, titleRegion) > 0);
    // Its one control, Try again, holds the focus: Return takes it.
    await win.pressOnWindow('Return');
    await untilScreen('the book open after Try again', (shot) => differing(before, shot, titleRegion) === 0);
  });
});

describe('the page that says it stopped again', () => {
  it('follows the writer\'s dark theme', async () => {
    // The page's top left, below the menu bar: background only.
    const corner = { x: 10, y: statusRegion.y - 700 + 10, w: 120, h: 40 };
    const mean = (shot: string) =>
      Number(execFileSync('/usr/bin/convert', [`${shot}[${corner.w}x${corner.h}+${corner.x}+${corner.y}]`, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { env: onDisplay() }).toString());
    // The book's page is dark too.
    expect(mean(before)).toBeLessThan(0.35);
    // Ended again within the minute: the page that says so, at once or after one more start.
    await killPage();
    await new Promise((ok) => setTimeout(ok, 3000));
    if (differing(before, screen('after-third'), titleRegion) === 0) await killPage();
    await untilScreen('the page that says it stopped again', (shot) => differing(before, shot, titleRegion) > 0);
    const shot = screen('stopped-dark');
    execFileSync('/usr/bin/convert', [shot, '-crop', '1280x820+0+' + String(statusRegion.y - 700), join(buildDir, 'ui-screenshots', 'window-page-stopped-dark.png')], { env: onDisplay() });
    expect(mean(shot)).toBeLessThan(0.35);
  });
});
