// Starts the browser test host with its own HOME and drives Debian's chromium against it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { deflateSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const buildDir = process.env.FOLIONEST_BUILD_DIR ? resolve(process.env.FOLIONEST_BUILD_DIR) : join(repoRoot, 'build');
export const screenshotDir = join(buildDir, 'ui-screenshots');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

/** A loopback port that nothing listens on: a proxy there refuses every request. */
export async function closedPort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => ok(port));
    });
  });
}

export interface Devhost {
  url: string;
  origin: string;
  token: string;
  home: string;
  ipc<T = unknown>(name: string, args?: unknown): Promise<T>;
  emit(event: string, payload?: unknown): Promise<void>;
  dialogAnswers(answers: unknown[]): Promise<void>;
  stop(): Promise<void>;
}

/** `env` adds to the host's environment, as a PATH with the tools a test brings. */
export async function startDevhost(extraArgs: string[] = [], env: Record<string, string> = {}): Promise<Devhost> {
  const home = mkdtempSync(join(tmpdir(), 'folionest-ui-'));
  const proxy = `http://127.0.0.1:${await closedPort()}`;
  const child: ChildProcess = spawn(join(buildDir, 'folionest-devhost'), extraArgs, {
    // The preferences and the library live under the test's HOME, never in a caller's own folders.
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      https_proxy: proxy,
      HTTPS_PROXY: proxy,
      no_proxy: '127.0.0.1,localhost',
      ...env
    },
    stdio: ['ignore', 'pipe', 'inherit']
  });
  const firstLine = await new Promise<string>((ok, fail) => {
    const rl = createInterface({ input: child.stdout! });
    rl.once('line', (line) => ok(line.trim()));
    child.once('exit', (code) => fail(new Error(`folionest-devhost ended with ${code} before printing its address`)));
  });
  const address = new URL(firstLine);
  const token = address.searchParams.get('token') ?? '';
  const origin = address.origin;
  const post = async (path: string, body: unknown) => {
    const r = await fetch(origin + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Folionest-Token': token },
      body: JSON.stringify(body)
    });
    return r;
  };
  return {
    url: firstLine,
    origin,
    token,
    home,
    async ipc<T>(name: string, args: unknown = {}) {
      const r = await post(`/ipc/${encodeURIComponent(name)}`, args);
      const value = await r.json();
      if (r.status !== 200) throw new Error(String(value));
      return value as T;
    },
    async emit(event: string, payload: unknown = null) {
      const r = await post('/test/emit', { event, payload });
      if (r.status >= 300) throw new Error(`POST /test/emit answered ${r.status}`);
    },
    async dialogAnswers(answers: unknown[]) {
      const r = await post('/test/dialog-answers', answers);
      if (r.status >= 300) throw new Error(`POST /test/dialog-answers answered ${r.status}`);
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((ok) => child.once('exit', ok));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(home, { recursive: true, force: true });
    }
  };
}

export interface BrowserSession {
  page: Page;
  close(): Promise<void>;
}

/**
 * A fresh chromium profile at 1280 by 820, removed again on close.
 *
 * Each test file opens one and its cases run in order on that one page, on
 * purpose: a case goes on from where the writer left the book in the case
 * before (opened, typed into, saved), as one session does, and a fresh devhost
 * and page for every case would cost seconds each. A case that must not see
 * what the one before did creates its own book or page.
 */
export async function openBrowser(): Promise<BrowserSession> {
  const userDataDir = mkdtempSync(join(tmpdir(), 'folionest-chromium-'));
  const context: BrowserContext = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.FOLIONEST_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1280, height: 820 }
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // CI runs this suite beside the C++ tests on two cores: a step may wait that long for the machine.
  page.setDefaultTimeout(20_000);
  return {
    page,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    }
  };
}

/** A PATH whose `typst` is the project's own, so that previews compile in tests. */
export function pathWithTypst(): string {
  return `${join(repoRoot, 'tools/typst')}:${process.env.PATH ?? ''}`;
}

/** Switches the page's theme and waits until its colour transitions have ended. */
export async function setDarkTheme(page: Page, dark: boolean): Promise<void> {
  await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), dark);
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
}

export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

/** A screenshot in each theme, `<name>-light` and `<name>-dark`; the page is left light. */
export async function shotBothThemes(page: Page, name: string): Promise<void> {
  await shot(page, `${name}-light`);
  await setDarkTheme(page, true);
  await shot(page, `${name}-dark`);
  await setDarkTheme(page, false);
}

/** Puts the caret right after the first occurrence of `anchor` in the editor's text. */
export async function caretAfter(page: Page, anchor: string): Promise<void> {
  await page.evaluate((needle) => {
    const root = document.querySelector('[aria-label="Document text"]') as HTMLElement;
    root.focus();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.textContent!.indexOf(needle);
      if (i >= 0) {
        window.getSelection()!.collapse(n, i + needle.length);
        return;
      }
    }
    throw new Error(`not in the editor: ${needle}`);
  }, anchor);
  await page.clock.runFor(50);
}

/** A small solid PNG of one colour. */
export function png(width: number, height: number, colour: [number, number, number] = [70, 110, 150]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, Buffer.from(colour))]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const bookDefaults = {
  bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '', seriesName: '', bookNumber: '', description: '',
  audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'novel'
};

/** A book made by the back end's own command, in the library's folder under a name made from its title. */
export function createBook(host: Devhost, title: string, fields: Partial<typeof bookDefaults> = {}): Promise<{ projectPath: string }> {
  const folder = title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
  return host.ipc('create_book_project', {
    request: { ...bookDefaults, title, ...fields, projectPath: `~/Documents/Folionest/${folder}` }
  });
}

/** War and Peace as a blank book of its 365 chapters, each saved through the back end. */
export async function createWarAndPeace(host: Devhost): Promise<string> {
  const book = (await createBook(host, 'War and Peace', { authorName: 'Leo Tolstoy', structure: 'blank' })).projectPath;
  const parts = readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8').split(/^## /m).slice(1);
  let after: string | null = null;
  for (const part of parts) {
    const r: { entry: { relativePath: string } } = await host.ipc('create_manuscript_unit', {
      request: { projectPath: book, parentPath: 'manuscript', unitType: 'chapter', afterPath: after }
    });
    after = r.entry.relativePath;
    const head = readFileSync(join(book, after), 'utf8');
    await host.ipc('save_markdown_document', { request: { projectPath: book, relativePath: after, markdown: `${head}\n## ${part}` } });
  }
  return book;
}

/** Signs in through the account gate over the frame and waits for it to close. */
export async function signInThroughGate(page: Page, email: string, password: string): Promise<void> {
  const gate = page.getByRole('dialog', { name: /Sign in to Folionest/ });
  // The page's first start on a loaded machine may take a while.
  await gate.locator('#account-gate-email').waitFor({ timeout: 30_000 });
  await gate.locator('#account-gate-email').fill(email);
  await gate.locator('#account-gate-password').fill(password);
  await gate.getByRole('button', { name: 'Sign In', exact: true }).click();
  await gate.waitFor({ state: 'detached' });
}
