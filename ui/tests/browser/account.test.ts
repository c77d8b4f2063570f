// The writer's account against a loopback sign-in service: the gate, signing in and up, the
// confirmation wait and its tries, confirmation links from deep links, the profile, signing out.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, startDevhost, type BrowserSession, type Devhost } from './harness';
import { startSignInFake, type SignInFake } from '../support/signin-fake';

const CONFIRM_URL = 'https://folionest.test/auth/confirm';
let fake: SignInFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
const gate = () => page.getByRole('dialog', { name: /Sign in to Folionest|Create your account/ });
const sidebar = () => page.getByRole('complementary', { name: 'Library' });
const passwordTries = (email: string) => fake.requestsTo('/auth/v1/token', 'password').filter((r) => r.body?.email === email).length;
const link = (url: string) => host.emit('deep-link://new-url', [url]);

async function signIn(email: string, password: string) {
  await gate().locator('#account-gate-email').fill(email);
  await gate().locator('#account-gate-password').fill(password);
  await gate().getByRole('button', { name: 'Sign In', exact: true }).click();
  await gate().waitFor({ state: 'detached' });
}

async function fillSignUp(email: string, password: string, displayName = '') {
  await gate().getByRole('button', { name: 'Create a new account' }).click();
  await gate().getByRole('heading', { name: 'Create your account' }).waitFor();
  await gate().locator('#account-gate-email').fill(email);
  await gate().locator('#account-gate-password').fill(password);
  if (displayName) await gate().locator('#account-gate-display-name').fill(displayName);
}

async function signUp(email: string, password: string, displayName = '') {
  await fillSignUp(email, password, displayName);
  await gate().getByRole('button', { name: 'Create Account' }).click();
  await gate().getByRole('heading', { name: 'Confirm your email' }).waitFor();
}

async function openAccountPage() {
  await sidebar().getByRole('button', { name: 'Settings' }).click();
  await sidebar().getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Account' }).click();
  await page.getByRole('heading', { name: 'Account', level: 1 }).waitFor();
}

/**
 * Leaves the Account page under the gate, so that what the gate's end shows there can be read
 * without opening the page again (which refreshes the account and its line).
 */
async function accountPageUnderTheGate() {
  await signIn('ada@example.com', 'analytical engine');
  await openAccountPage();
  await page.getByRole('button', { name: 'Sign Out' }).first().click();
  await gate().getByText('Signed out.').waitFor();
}

/** Waits for the confirmation wait's next sign-in try to be asked and answered. */
async function tried(email: string, count: number) {
  await expect.poll(() => passwordTries(email)).toBe(count);
  await expect.poll(() => gate().getByRole('region', { name: 'Confirm your email' }).getAttribute('aria-busy')).toBe('false');
}

/** Stops the page's clock: timers then fire only when a test runs the clock on. */
async function pauseClock() {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

beforeAll(async () => {
  fake = await startSignInFake();
  fake.addUser({ email: 'ada@example.com', password: 'analytical engine', displayName: 'Ada' });
  host = await startDevhost(fake.publicEnv(CONFIRM_URL));
  // The left sidebar shows once a book exists.
  await host.ipc('create_book_project', {
    request: {
      title: 'Northern Lights', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'A. King', seriesName: '',
      bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
      structure: 'novel', projectPath: '~/Documents/Folionest/northern-lights'
    }
  });
  browser = await openBrowser();
  page = browser.page;
  await page.clock.install();
});

beforeEach(async () => {
  // Every test starts signed out, with the clock running.
  await page.clock.resume();
  await page.goto(host.url);
  await page.evaluate(() => localStorage.removeItem('folionest-auth-session'));
  await page.reload();
  await gate().locator('#account-gate-email').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.stop();
});

describe('the sign-in gate', () => {
  it('covers the page until sign-in, shows the service’s message for a wrong password, and lets the writer in', async () => {
    await shot(page, 'account-01-gate');
    // The frame runs underneath but cannot be reached.
    expect(await sidebar().count()).toBe(1);
    await expect(sidebar().getByRole('button', { name: 'Settings' }).click({ timeout: 500 })).rejects.toThrow();

    await gate().getByRole('button', { name: 'Sign In', exact: true }).click();
    await gate().getByText('Enter an email and password.').waitFor();
    await gate().locator('#account-gate-email').fill('ada@example.com');
    await gate().locator('#account-gate-password').fill('difference engine');
    await gate().getByRole('button', { name: 'Show password' }).click();
    expect(await gate().locator('#account-gate-password').getAttribute('type')).toBe('text');
    await gate().getByRole('button', { name: 'Sign In', exact: true }).click();
    await gate().getByRole('alert').getByText('Invalid login credentials').waitFor();
    await shot(page, 'account-02-wrong-password');

    await gate().getByRole('button', { name: 'Hide password' }).click();
    await signIn(' ada@example.com ', 'analytical engine');
    await openAccountPage();
    expect(await page.getByRole('form', { name: 'Profile' }).getByText('ada@example.com').count()).toBe(1);
    expect(await page.getByRole('form', { name: 'Profile' }).getByLabel('Display name').inputValue()).toBe('Ada');
    // The session stays in the page's own storage key.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('folionest-auth-session') ?? 'null'));
    expect(stored?.user?.email).toBe('ada@example.com');
    expect(fake.userOfToken(stored.access_token)?.email).toBe('ada@example.com');
  });

  it('saves the profile, and signing out brings the gate back', async () => {
    await signIn('ada@example.com', 'analytical engine');
    await openAccountPage();
    const profile = page.getByRole('form', { name: 'Profile' });
    await profile.getByLabel('Display name').fill('  Ada Lovelace  ');
    await profile.getByRole('button', { name: 'Save Profile' }).click();
    await page.getByText('Profile saved.').waitFor();
    const ada = [...fake.users.values()].find((u) => u.email === 'ada@example.com')!;
    expect(fake.profiles.get(ada.id)?.display_name).toBe('Ada Lovelace');
    expect(new Date(fake.profiles.get(ada.id)!.updated_at!).toISOString()).toBe(fake.profiles.get(ada.id)!.updated_at);
    // The update is the signed-in writer's own, carried by their token.
    const patch = fake.requests.filter((r) => r.method === 'PATCH' && r.path === '/rest/v1/profiles').at(-1)!;
    expect(fake.userOfToken(String(patch.headers.authorization).slice(7))?.id).toBe(ada.id);
    expect(patch.headers.apikey).toBe(fake.publishableKey);
    await shot(page, 'account-03-profile-saved');

    await page.getByRole('button', { name: 'Sign Out' }).first().click();
    await gate().getByText('Signed out.').waitFor();
    expect(fake.requestsTo('/auth/v1/logout').length).toBeGreaterThan(0);
    expect(await page.evaluate(() => localStorage.getItem('folionest-auth-session'))).toBeNull();
    await shot(page, 'account-04-signed-out');
  });
});

describe('signing up', () => {
  it('sends the display name and the confirmation address, tries to sign in on its timers and on focus, and signs in once confirmed', async () => {
    await accountPageUnderTheGate();
    await fillSignUp('mira@example.com', 'northern star', '  Mira Vale ');
    expect(await gate().locator('#account-gate-password').getAttribute('autocomplete')).toBe('new-password');
    await shot(page, 'account-05-sign-up');

    await pauseClock();
    await gate().getByRole('button', { name: 'Create Account' }).click();
    await gate().getByRole('heading', { name: 'Confirm your email' }).waitFor();
    const signup = fake.requestsTo('/auth/v1/signup').at(-1)!;
    expect(signup.body.data).toEqual({ display_name: 'Mira Vale' });
    expect(signup.query.get('redirect_to')).toBe(CONFIRM_URL);
    expect(signup.body.code_challenge).toBeTruthy();
    await gate().getByText('Folionest sent a confirmation link to mira@example.com.').waitFor();
    // The form went back to sign-in mode, without the password.
    expect(await gate().getByRole('heading', { name: 'Sign in to Folionest' }).count()).toBe(1);
    await shot(page, 'account-06-confirm-your-email');

    expect(passwordTries('mira@example.com')).toBe(0);
    await page.clock.runFor(2900);
    expect(passwordTries('mira@example.com')).toBe(0);
    await page.clock.runFor(200);
    await tried('mira@example.com', 1);
    await page.clock.runFor(4800);
    expect(passwordTries('mira@example.com')).toBe(1);
    await page.clock.runFor(200);
    await tried('mira@example.com', 2);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await tried('mira@example.com', 3);
    // Not confirmed yet: the box stays, with no error.
    expect(await gate().getByRole('alert').count()).toBe(0);

    fake.confirm('mira@example.com');
    await page.clock.runFor(5000);
    await gate().waitFor({ state: 'detached' });
    expect(passwordTries('mira@example.com')).toBe(4);
    await page.getByText('Account confirmed. You are signed in.').waitFor();
    expect(await page.getByRole('form', { name: 'Profile' }).getByLabel('Display name').inputValue()).toBe('Mira Vale');
  });

  it('ends the wait after 60 seconds', async () => {
    await pauseClock();
    await signUp('late@example.com', 'slow mail');
    await page.clock.runFor(3000);
    await tried('late@example.com', 1);
    await page.clock.runFor(56_800);
    expect(await gate().getByRole('heading', { name: 'Confirm your email' }).count()).toBe(1);
    await page.clock.runFor(200);
    await gate().getByRole('button', { name: 'Sign In', exact: true }).waitFor();
    expect(await gate().getByRole('heading', { name: 'Confirm your email' }).count()).toBe(0);
    expect(await gate().locator('#account-gate-password').inputValue()).toBe('');
  });
});

describe('confirmation links', () => {
  it('signs in with a code link sent while the app runs, and ignores other addresses', async () => {
    await accountPageUnderTheGate();
    await signUp('june@example.com', 'summer rain');
    const code = fake.codeFor('june@example.com');
    await link(`folionest://elsewhere?code=${code}`);
    await link(`folionest://auth/confirmation-other?x=1`);
    await link(`folionest://auth/confirm?code=${code}#code=not-this-one`);
    await gate().waitFor({ state: 'detached' });
    expect(fake.requestsTo('/auth/v1/token', 'pkce').map((r) => r.body.auth_code)).toEqual([code]);
    await page.getByText('Account confirmed. You are signed in.').waitFor();
    expect(await page.getByRole('form', { name: 'Profile' }).getByText('june@example.com').count()).toBe(1);
    await shot(page, 'account-07-confirmed-by-link');
  });

  it('shows a link’s error description and leaves the writer signed out', async () => {
    await link('folionest://auth/confirm#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired');
    await gate().getByRole('alert').getByText('Email link is invalid or has expired').waitFor();
    expect(await gate().getByRole('status').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('folionest-auth-session'))).toBeNull();
    // The gate follows the system's dark scheme too.
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    await shot(page, 'account-08-link-error-dark');
    await page.emulateMedia({ colorScheme: 'light' });
  });

  it('never lets a token link replace the signed-in account', async () => {
    fake.addUser({ email: 'mallory@example.com', password: 'not yours' });
    const grant = await fetch(`${fake.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: fake.publishableKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'mallory@example.com', password: 'not yours' })
    });
    const mallory = (await grant.json()) as { access_token: string; refresh_token: string };
    const hash = fake.tokenHashFor('mallory@example.com');

    await signIn('ada@example.com', 'analytical engine');
    await openAccountPage();
    for (const url of [
      `folionest://auth/confirm#access_token=${mallory.access_token}&refresh_token=${mallory.refresh_token}&type=signup`,
      `folionest://auth/confirm?token_hash=${hash}&type=signup`
    ]) {
      await link(url);
      await page.getByRole('alert').getByText('Sign out before confirming another account.').waitFor();
      expect(await page.getByRole('form', { name: 'Profile' }).getByText('ada@example.com').count()).toBe(1);
      await page.getByRole('button', { name: 'Save Profile' }).click(); // clears the error line
      await page.getByText('Profile saved.').waitFor();
    }
    expect(fake.requestsTo('/auth/v1/verify')).toEqual([]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('folionest-auth-session') ?? 'null'));
    expect(stored.user.email).toBe('ada@example.com');
  });
});
