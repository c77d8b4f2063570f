// An update offered by a loopback release server: the quiet check at start, the
// sidebar's Update button, and the progress texts of the Account page.
import { generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost, createBook } from './harness';

const VERSION = '99.1.2';
const FILE = 'Folionest_99.1.2_amd64.AppImage';

/** A minisign key pair and signer, in the text forms a release carries. */
function releaseKeys() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const keyId = randomBytes(8);
  const pubText = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  const signFile = (data: Buffer, trusted: string) => {
    const sig = sign(null, data, privateKey);
    const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
    const text =
      'untrusted comment: signature from minisign secret key\n' +
      `${Buffer.concat([Buffer.from('Ed'), keyId, sig]).toString('base64')}\n` +
      `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  };
  return { pubkey: Buffer.from(pubText).toString('base64'), signFile };
}

let server: Server;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let appDir: string;
const payload = Buffer.concat([Buffer.from('#!/bin/sh\necho new\n'), randomBytes(256 * 1024)]);

beforeAll(async () => {
  const keys = releaseKeys();
  server = createServer((req, res) => {
    const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    if (req.url === '/latest.json') {
      const signature = keys.signFile(payload, `timestamp:1778527858\tfile:${FILE}\tversion:${VERSION}`);
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ version: VERSION, notes: 'Calmer margins.', platforms: { 'linux-x86_64': { url: `${base}/${FILE}`, signature } } }));
      return;
    }
    if (req.url === `/${FILE}`) {
      // Sent in slow pieces, so the page shows its progress on the way.
      res.setHeader('Content-Length', String(payload.length));
      let offset = 0;
      const step = () => {
        if (offset >= payload.length) return res.end();
        res.write(payload.subarray(offset, offset + 32 * 1024));
        offset += 32 * 1024;
        setTimeout(step, 60);
      };
      step();
      return;
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;

  // The installation that the update replaces.
  appDir = mkdtempSync(join(tmpdir(), 'folionest-app-'));
  writeFileSync(join(appDir, 'Folionest.AppImage'), '#!/bin/sh\necho old\n', { mode: 0o755 });
  process.env.APPIMAGE = join(appDir, 'Folionest.AppImage');
  host = await startDevhost(['--updater-endpoint', `http://127.0.0.1:${port}/latest.json`, '--updater-pubkey', keys.pubkey]);
  delete process.env.APPIMAGE;
  await createBook(host, 'Ledger', { structure: 'blank' });
  browser = await openBrowser();
  page = browser.page;
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((ok) => server?.close(ok));
  if (appDir) rmSync(appDir, { recursive: true, force: true });
});

describe('updater', () => {
  it('offers the update found by the quiet check in the sidebar', async () => {
    const button = page.getByRole('button', { name: 'Install Folionest 2099.1.2' });
    await button.waitFor();
    expect(await button.textContent()).toContain('Update');
    await shot(page, 'updater-01-offered');
  });

  it('installs it with its progress texts, then relaunches', async () => {
    const sidebar = page.getByRole('complementary', { name: 'Library' });
    await sidebar.getByRole('button', { name: 'Settings' }).click();
    await sidebar.getByRole('button', { name: 'Account' }).click();
    await page.getByText('Version 2099.1.2 is ready to install.').waitFor();
    expect(await page.getByText(/^Version \d/).first().isVisible()).toBe(true);
    await shot(page, 'updater-02-account');

    // Every text the status line shows on the way.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      const note = () => {
        const line = document.querySelector('.line');
        const text = line?.textContent?.trim();
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole('button', { name: 'Update to 2099.1.2' }).click();
    await page.getByText('Downloading update', { exact: false }).first().waitFor();
    await shot(page, 'updater-03-downloading');
    await page.getByText('Relaunching...').waitFor({ timeout: 20_000 });
    await shot(page, 'updater-04-relaunching');
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    expect(seen[0]).toBe('Updating...');
    expect(seen).toContain('Downloading update...');
    expect(seen.some((t) => /^Downloading update \d{1,3}%\.\.\.$/.test(t))).toBe(true);
    expect(seen).toContain('Downloading update 100%...');
    expect(seen.slice(-2)).toEqual(['Installing update...', 'Relaunching...']);
    expect(await page.getByRole('button', { name: 'Updating...' }).first().isDisabled()).toBe(true);
    expect(readFileSync(join(appDir, 'Folionest.AppImage')).equals(payload)).toBe(true);
  });
});
