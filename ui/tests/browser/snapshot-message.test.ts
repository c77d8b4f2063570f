// The AI-written snapshot message through the loopback sign-in service and managed AI gateway:
// the chosen model and speed reach the service with the account's token, and the message and
// its source summary come back into the Version Control tab.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, shot, type BrowserSession, type Devhost, signInThroughGate } from './harness';
import { startManagedAIHost } from './managedHost';
import type { SignInFake } from '../support/signin-fake';
import type { GatewayFake } from '../support/gateway-fake';

const EMAIL = 'ada@example.com';
const PASSWORD = 'analytical engine';
let signIn: SignInFake;
let gateway: GatewayFake;
let host: Devhost;
let browser: BrowserSession;
let page: Page;
let book = '';
const sent: Record<string, unknown>[] = [];
const panel = () => page.getByRole('tabpanel');

beforeAll(async () => {
  ({ signIn, gateway, host } = await startManagedAIHost(EMAIL, PASSWORD));
  book = (
    await host.ipc<{ projectPath: string }>('create_book_project', {
      request: {
        title: 'Northern Lights', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: 'A. King', seriesName: '',
        bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person',
        structure: 'novel', projectPath: '~/Documents/Folionest/northern-lights'
      }
    })
  ).projectPath;
  browser = await openBrowser();
  page = browser.page;
  page.on('request', (r) => {
    if (r.url().includes('/ipc/generate_book_snapshot_message')) sent.push(JSON.parse(r.postData() ?? '{}').request);
  });
  await page.goto(host.url);
  await signInThroughGate(page, EMAIL, PASSWORD);
  await page.getByRole('complementary', { name: 'Library' }).getByRole('button', { name: 'Northern Lights', exact: true }).click();
  await page.getByRole('tab', { name: 'Version Control', exact: true }).click();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.stop();
  await signIn?.stop();
});

describe('snapshot message', () => {
  it('asks the managed service with the chosen model and speed, and fills the message and its summary', async () => {
    const model = panel().getByLabel('Snapshot message model');
    const speed = panel().getByLabel('Snapshot message speed');
    await expect.poll(() => model.inputValue()).toBe('gpt-5.4-nano');
    expect(await speed.inputValue()).toBe('flex');
    expect(await speed.locator('option').allTextContents()).toEqual(['Immediate', 'Flex']);
    await model.selectOption('gpt-5.4-mini');
    await speed.selectOption('fast');
    await panel().getByRole('button', { name: 'Generate snapshot message' }).click();
    await expect.poll(() => panel().getByPlaceholder('What changed in this snapshot?').inputValue()).toBe('Default answer.');
    await panel().getByText('Message source summary').waitFor();
    expect(await panel().locator('.source pre').textContent()).toMatch(/^Changed files:/);
    expect(sent).toHaveLength(1);
    const token = gateway.tokensTo('POST /v1/ai/responses/raw')[0];
    expect(signIn.userOfToken(token)).toBeTruthy();
    expect(sent[0]).toMatchObject({
      projectPath: book,
      provider: 'openai',
      model: 'gpt-5.4-mini',
      reasoningEffort: 'none',
      verbosity: 'low',
      executionTier: 'fast',
      aiGatewayUrl: gateway.url,
      aiAccessToken: token
    });
    expect(gateway.requestsTo('POST /v1/ai/responses/raw')[0].text).toContain('gpt-5.4-mini');
    await shot(page, 'history-07-generated-message');
  });

  it('takes the snapshot with the written message', async () => {
    await panel().getByRole('button', { name: 'Create First Snapshot' }).click();
    await expect.poll(() => panel().locator('header.state h2').textContent()).toBe('Everything is captured');
    expect(execFileSync('git', ['-C', book, 'log', '--format=%s'], { encoding: 'utf8' }).trim()).toBe('Default answer.');
    // Everything captured: no message to write.
    expect(await panel().getByRole('button', { name: 'Generate snapshot message' }).isDisabled()).toBe(true);
    writeFileSync(join(book, 'notes/idea.md'), '# Idea\n');
    await panel().getByRole('button', { name: 'Refresh' }).first().click();
    await expect.poll(() => panel().getByRole('button', { name: 'Generate snapshot message' }).isDisabled()).toBe(false);
  });

  it('shows a failed message beside its button, not in the banner', async () => {
    gateway.script('POST /v1/ai/responses/raw', { status: 503, body: { error: { message: 'The message service is resting.' } } });
    const subtitle = await panel().locator('header.state').textContent();
    await panel().getByRole('button', { name: 'Generate snapshot message' }).click();
    const line = panel().locator('.buttons').getByRole('alert');
    await expect.poll(() => line.textContent()).toBe('The message service is resting.');
    expect(await panel().locator('header.state').textContent()).toBe(subtitle);
    await shot(page, 'history-08-message-failed');
  });

  it('a message that trickles in can be canceled, leaving the message box as it was', async () => {
    const box = panel().getByRole('textbox', { name: 'Snapshot message' });
    await box.fill('My own words');
    gateway.script('POST /v1/ai/responses/raw', {
      body: { id: 'gw_s', response: { id: 'resp_s', output: [{ type: 'message', content: [{ type: 'output_text', text: 'A late message' }] }] }, usage: { inputTokens: 1, outputTokens: 1, cachedInputTokens: 0 } },
      dripMs: 1000
    });
    await panel().getByRole('button', { name: 'Generate snapshot message' }).click();
    await panel().getByRole('button', { name: 'Cancel' }).waitFor();
    await shot(page, 'history-09-message-waiting');
    await panel().getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => panel().locator('.buttons').getByRole('alert').textContent()).toBe('Canceled. No snapshot message was written.');
    expect(await box.inputValue()).toBe('My own words');
    expect(await panel().getByRole('button', { name: 'Generate snapshot message' }).isEnabled()).toBe(true);
  });
});
