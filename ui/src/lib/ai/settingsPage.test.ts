import { describe, expect, it } from 'vitest';
import type { PersonalKeyStatus } from './models';
import { formatPrice, keyBadge, keySourceLabel, mediumDate, readExpansion, sectionExpanded, sourceLabel, tierPrice, usagePeriod } from './settingsPage';

const key = (configured: boolean, status: string, last4 = ''): PersonalKeyStatus => ({ configured, status, last4, validatedAt: '' });

describe('prices', () => {
  it.each<[number | null, string]>([
    [12.5, '$12.5 / 1M'],
    [12, '$12 / 1M'],
    [1.25, '$1.25 / 1M'],
    [0.1, '$0.10 / 1M'],
    [10.006, '$10.01 / 1M'],
    [1234.5, '$1,234.5 / 1M'],
    [null, '-']
  ])('%s is written %s', (usd, shown) => {
    expect(formatPrice(usd, 'en-US')).toBe(shown);
  });

  it('halves at Flex and keeps a missing price missing', () => {
    expect(formatPrice(tierPrice(12.5, 0.5), 'en-US')).toBe('$6.25 / 1M');
    expect(formatPrice(tierPrice(0.1, 0.5), 'en-US')).toBe('$0.05 / 1M');
    expect(formatPrice(tierPrice(null, 0.5), 'en-US')).toBe('-');
  });
});

describe('sections', () => {
  it.each<[string, string, PersonalKeyStatus | null, boolean]>([
    ['the key section opens without a key', 'personal-key', null, true],
    ['and with a key that is not active', 'personal-key', key(true, 'invalid'), true],
    ['but not with an active key', 'personal-key', key(true, 'active'), false],
    ['every other section starts closed', 'managed-ai', null, false]
  ])('%s', (_name, id, status, open) => {
    expect(sectionExpanded({}, id as 'personal-key', status)).toBe(open);
  });

  it('follows the stored map, which ignores what it cannot read', () => {
    const map = readExpansion('{"personal-key":false,"model-pricing":true,"managed-ai":"yes"}');
    expect(map).toEqual({ 'personal-key': false, 'model-pricing': true });
    expect(sectionExpanded(map, 'personal-key', null)).toBe(false);
    expect(sectionExpanded(map, 'model-pricing', null)).toBe(true);
    expect(sectionExpanded(map, 'managed-ai', null)).toBe(false);
    for (const stored of [null, '', 'not json', '[true]', 'true', 'null']) expect(readExpansion(stored)).toEqual({});
  });
});

describe('the key badge', () => {
  it.each<[PersonalKeyStatus | null, string, string]>([
    [null, 'Not saved', 'warn'],
    [key(false, 'active'), 'Not saved', 'warn'],
    [key(true, 'invalid', '9876'), 'Needs attention', 'warn'],
    [key(true, 'active', '9876'), 'Saved ending 9876', 'ok'],
    [key(true, 'active'), 'Saved ending ....', 'ok'],
    [key(true, 'pending', '9876'), 'Saved ending 9876', 'warn']
  ])('%j', (status, text, tone) => {
    expect(keyBadge(status)).toEqual({ text, tone });
  });
});

describe('words of the usage and pricing', () => {
  it('names the key sources', () => {
    expect(keySourceLabel('user_personal')).toBe('Personal key');
    expect(keySourceLabel('folionest_managed')).toBe('Folionest key');
    expect(keySourceLabel('')).toBe('Folionest key');
  });

  it('writes dates medium, and other text as it came', () => {
    expect(mediumDate('2026-05-02', 'en-US')).toBe('May 2, 2026');
    expect(mediumDate('this month', 'en-US')).toBe('this month');
    const usage = { periodStart: '2026-05-01T12:00:00Z', periodEnd: 'today', managedRequests: 0, personalRequests: 0, inputTokens: 0, outputTokens: 0, imageCount: 0 };
    expect(usagePeriod(usage, 'en-US')).toBe('May 1, 2026 - today');
  });

  it.each<[string, string]>([
    ['https://openai.com/api/pricing/', 'openai.com'],
    ['OpenAI price list, May', 'OpenAI price list, May'],
    ['   ', 'Source not set']
  ])('names the source %j', (url, shown) => {
    expect(sourceLabel(url)).toBe(shown);
  });
});
