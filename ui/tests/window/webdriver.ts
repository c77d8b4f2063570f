// The desktop program itself under WebKitWebDriver: a private Xvfb, D-Bus session and HOME,
// and a small W3C WebDriver client over fetch.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.FOLIONEST_BUILD_DIR ? resolve(process.env.FOLIONEST_BUILD_DIR) : resolve(here, '../../../build');
export const screenshotDir = join(buildDir, 'ui-screenshots');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export type ElementRef = { [ELEMENT]: string };

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => ok(port));
    });
  });
}

function firstLine(stream: NodeJS.ReadableStream, child: ChildProcess, what: string): Promise<string> {
  return new Promise((ok, fail) => {
    const rl = createInterface({ input: stream });
    rl.once('line', (line) => ok(line.trim()));
    child.once('exit', (code) => fail(new Error(`${what} ended with ${code} before it was ready`)));
  });
}

async function ended(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(late);
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string
  ) {
    super(`${error}: ${message}`);
  }
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string
  ) {}

  async call<T = unknown>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<T> {
    const r = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    const answer = (await r.json()) as { value: T & { error?: string; message?: string } };
    if (r.status !== 200) throw new WebDriverError(answer.value?.error ?? String(r.status), answer.value?.message ?? '');
    return answer.value;
  }

  /** Runs a function body in the page; `arguments` holds args. */
  execute<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return this.call<T>('POST', '/execute/sync', { script: body, args });
  }

  /** The same for a body that calls its last argument, `done`, when it has finished. */
  executeAsync<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return this.call<T>('POST', '/execute/async', { script: body, args });
  }

  /** The first element an XPath finds, or null. */
  async find(xpath: string): Promise<ElementRef | null> {
    try {
      return await this.call<ElementRef>('POST', '/element', { using: 'xpath', value: xpath });
    } catch (e) {
      if (e instanceof WebDriverError && e.error === 'no such element') return null;
      throw e;
    }
  }

  /** Waits for an element that is shown. */
  async element(xpath: string, timeout = 20_000): Promise<ElementRef> {
    let last: ElementRef | null = null;
    await this.until(async () => {
      last = await this.find(xpath);
      return !!last && (await this.call<boolean>('GET', `/element/${last[ELEMENT]}/displayed`));
    }, timeout, `nothing shown at ${xpath}`);
    return last!;
  }

  async until(done: () => Promise<boolean>, timeout = 20_000, what = 'the condition'): Promise<void> {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await done()) return;
      if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }

  click(el: ElementRef) {
    return this.call('POST', `/element/${el[ELEMENT]}/click`, {});
  }

  type(el: ElementRef, text: string) {
    return this.call('POST', `/element/${el[ELEMENT]}/value`, { text });
  }

  /** A PNG of the page's view, saved as build/ui-screenshots/window-NAME.png. */
  async shot(name: string): Promise<Buffer> {
    // Two frames: what the page changed last is painted.
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const png = Buffer.from(await this.call<string>('GET', '/screenshot'), 'base64');
    mkdirSync(screenshotDir, { recursive: true });
    writeFileSync(join(screenshotDir, `window-${name}.png`), png);
    return png;
  }
}

export interface DrivenWindow {
  session: Session;
  home: string;
  /** The X display the window is on, for tools that look at the whole screen. */
  display: string;
  /** Keys pressed on the X display (xdotool's names, "ctrl+n"): the window's menu accelerators see these,
   * while WebDriver's own keys go straight to the page. */
  pressOnWindow(keys: string): Promise<void>;
  /** Gives the input focus to the first shown window whose name matches (a pattern, as xdotool takes it). */
  focusWindow(name: string): Promise<void>;
  /** Types text on the X display as a keyboard does (xdotool's own delay between keys unless given),
   * then presses `thenKeys` at once, if given. */
  typeOnWindow(text: string, options?: { delayMs?: number; thenKeys?: string }): Promise<void>;
  /** Ends the program and its display; `keepHome` leaves the home folder for a next start. */
  stop(options?: { keepHome?: boolean }): Promise<void>;
}

// A session bus of the test's own that starts no services (no keyring, no accessibility bus).
const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`;

/**
 * Starts the program with --automation under its own display, bus and HOME, driven by WebKitWebDriver.
 * Given the home folder of a window before, it starts again where that one ended.
 */
export async function startWindow(options: { home?: string } = {}): Promise<DrivenWindow> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'folionest-window-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700, recursive: true });
  const children: ChildProcess[] = [];
  // A test run that ends early (a timed-out hook) leaves none of them behind.
  const killAll = () => children.forEach((c) => c.kill('SIGKILL'));
  process.once('exit', killAll);
  const stopAll = async (keepHome = false) => {
    process.off('exit', killAll);
    for (const c of children.reverse()) await ended(c);
    if (!keepHome) rmSync(home, { recursive: true, force: true });
  };
  try {
    const xvfb = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe']
    });
    children.push(xvfb);
    const display = `:${await firstLine(xvfb.stdio[3] as NodeJS.ReadableStream, xvfb, 'Xvfb')}`;
    writeFileSync(join(home, 'bus.conf'), BUS_CONFIG);
    const bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${join(home, 'bus.conf')}`, '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      env: { PATH: process.env.PATH, HOME: home }
    });
    children.push(bus);
    const busAddress = await firstLine(bus.stdout!, bus, 'dbus-daemon');

    // Nothing of the machine's own desktop session, and no network: a proxy that refuses.
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries(process.env))
      if (v !== undefined && !/^(XDG_|WAYLAND_|DBUS_|DISPLAY$|HOME$)/.test(k)) env[k] = v;
    const proxy = `http://127.0.0.1:${await freePort()}`;
    Object.assign(env, {
      DISPLAY: display,
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      https_proxy: proxy,
      HTTPS_PROXY: proxy,
      http_proxy: proxy,
      no_proxy: '127.0.0.1,localhost'
    });
    const port = await freePort();
    const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    children.push(driver);
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 20_000;
    for (;;) {
      const up = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (up) break;
      if (driver.exitCode !== null || Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await new Promise((ok) => setTimeout(ok, 100));
    }
    // A program that refuses automation never answers the driver: give up in time.
    const r = await fetch(`${base}/session`, {
      signal: AbortSignal.timeout(60_000),
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(buildDir, 'folionest'), args: ['--automation'] } } }
      })
    });
    const created = (await r.json()) as { value: { sessionId?: string; error?: string; message?: string } };
    if (!created.value.sessionId) throw new Error(`No WebDriver session: ${created.value.error} ${created.value.message}`);
    const session = new Session(base, created.value.sessionId);
    const xdotool = (args: string[]) =>
      new Promise<void>((ok, fail) =>
        // A UTF-8 locale: "type" reads its text as multi-byte characters ("é", "ж").
        execFile('/usr/bin/xdotool', args, { env: { PATH: process.env.PATH, DISPLAY: display, LC_ALL: 'C.UTF-8' }, timeout: 20_000 }, (error, _out, stderr) =>
          error ? fail(new Error(`xdotool ${args.join(' ')}: ${stderr || error.message}`)) : ok()
        )
      );
    return {
      session,
      home,
      display,
      async pressOnWindow(keys) {
        await xdotool(['search', '--onlyvisible', '--name', '^Folionest$', 'windowfocus', '--sync']);
        // Without a window argument the keys go through XTest, as a keyboard's do.
        await xdotool(['key', keys]);
      },
      async focusWindow(name) {
        await xdotool(['search', '--onlyvisible', '--name', name, 'windowfocus', '--sync']);
      },
      async typeOnWindow(text, options = {}) {
        await xdotool(['search', '--onlyvisible', '--name', '^Folionest$', 'windowfocus', '--sync']);
        const delay = options.delayMs === undefined ? [] : ['--delay', String(options.delayMs)];
        await xdotool(['type', ...delay, '--', text]);
        // At once: "type" returns as its last key is sent, and "key" cannot follow it in one run.
        if (options.thenKeys) await xdotool(['key', options.thenKeys]);
      },
      async stop(options = {}) {
        await session.call('DELETE', '').catch(() => {});
        await stopAll(options.keepHome);
      }
    };
  } catch (e) {
    await stopAll();
    throw e;
  }
}
