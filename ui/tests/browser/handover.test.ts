// A plain browser opened by a confirmation e-mail hands the address over to the desktop app
// and starts nothing else: the code belongs to the desktop client's sign-up, not this one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';
import { startSignInFake, type SignInFake } from '../support/signin-fake';

let fake: SignInFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;

beforeAll(async () => {
  fake = await startSignInFake();
  host = await startDevhost(['--browser', ...fake.publicEnv('https://folionest.test/auth/confirm')]);
  browser = await openBrowser();
  page = browser.page;
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.stop();
});

describe('the browser hand-over', () => {
  it('shows "Return to Folionest" and goes to the desktop address on its own', async () => {
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const handedTo: string[] = [];
    page.on('request', (r) => {
      if (r.url().startsWith('folionest:')) handedTo.push(r.url());
    });
    await page.goto(`${host.origin}/?code=abc-123&type=signup#state=x`);
    const gate = page.getByRole('dialog', { name: 'Return to Folionest' });
    await gate.waitFor();
    await gate.getByText('Your email has been confirmed. Folionest should open automatically and finish signing you in.').waitFor();
    await gate.getByRole('status').getByText('Opening Folionest...').waitFor();
    const open = gate.getByRole('link', { name: 'Open Folionest' });
    expect(await open.getAttribute('href')).toBe('folionest://auth/confirm?code=abc-123&type=signup#state=x');
    await shot(page, 'account-09-return-to-folionest');

    expect(handedTo).toEqual([]);
    await page.clock.runFor(100);
    // A request's address never carries its fragment.
    await expect.poll(() => handedTo).toEqual(['folionest://auth/confirm?code=abc-123&type=signup']);
    // The sign-in client never started here, so it never spent the code.
    expect(fake.requests).toEqual([]);
  });
});
