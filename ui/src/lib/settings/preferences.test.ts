import { describe, expect, it } from 'vitest';
import {
  DEFAULT_ANNOTATION_TYPES,
  cleanAnnotationTypes,
  preferencesToSave,
  readPreferences,
  withAnnotationType,
  type ProseAnnotationType
} from './preferences';

const row = (code: string, meaning = 'Meaning', hex = '#123abc', colorName = 'Blue'): ProseAnnotationType => ({ code, meaning, colorName, hex });

describe('reading the preferences record', () => {
  it.each([
    ['size 40 is kept at 28', { documentFontSizePx: 40 }, 'documentFontSizePx', 28],
    ['size 5 is kept at 12', { documentFontSizePx: 5 }, 'documentFontSizePx', 12],
    ['size 17.6 rounds to 18', { documentFontSizePx: 17.6 }, 'documentFontSizePx', 18],
    ['size that is no number is 17', { documentFontSizePx: 'large' }, 'documentFontSizePx', 17],
    ['weight 450 becomes 500', { documentFontWeight: 450 }, 'documentFontWeight', 500],
    ['weight 900 becomes 400', { documentFontWeight: 900 }, 'documentFontWeight', 400],
    ['weight as text', { documentFontWeight: '640' }, 'documentFontWeight', 600],
    ['weight 240 rounds to 200, not a weight', { documentFontWeight: 240 }, 'documentFontWeight', 400],
    ['a known font', { documentFontFamily: 'Courier New' }, 'documentFontFamily', 'Courier New'],
    ['an unknown font', { documentFontFamily: 'Comic Sans' }, 'documentFontFamily', 'Georgia'],
    ['provider is always openai', { selectedAiProvider: 'ollama' }, 'selectedAiProvider', 'openai'],
    ['a cost budget', { aiMonthlyBudgetUsd: 12.5 }, 'aiMonthlyBudgetUsd', 12.5],
    ['a zero cost budget', { aiMonthlyBudgetUsd: 0 }, 'aiMonthlyBudgetUsd', null],
    ['a negative cost budget', { aiMonthlyBudgetUsd: -3 }, 'aiMonthlyBudgetUsd', null],
    ['a token budget rounds down', { aiMonthlyTokenBudget: 1500.9 }, 'aiMonthlyTokenBudget', 1500],
    ['a token budget under one', { aiMonthlyTokenBudget: 0.5 }, 'aiMonthlyTokenBudget', null],
    ['a token budget as text', { aiMonthlyTokenBudget: '900' }, 'aiMonthlyTokenBudget', null],
    ['budget mode tokens', { aiUsageBudgetMode: 'tokens' }, 'aiUsageBudgetMode', 'tokens'],
    ['budget mode anything else', { aiUsageBudgetMode: 'Tokens' }, 'aiUsageBudgetMode', 'cost'],
    ['an absent meter flag', {}, 'aiUsageMeterVisible', true],
    ['an absent tool-call flag', {}, 'showAdvisorToolCallDetail', true],
    ['an absent routing flag', {}, 'showAdvisorRoutingDetail', true],
    ['an absent peek flag', {}, 'showAdvisorPeekPromptButton', true],
    ['a stored false flag', { showAdvisorRoutingDetail: false }, 'showAdvisorRoutingDetail', false],
    ['spellcheck as stored', { spellcheckEnabled: false }, 'spellcheckEnabled', false]
  ])('%s', (_name, raw, field, expected) => {
    expect(readPreferences(raw)[field as keyof ReturnType<typeof readPreferences>]).toEqual(expected);
  });

  it('sends every field, the AI members as the AI settings keep them', () => {
    const loaded = readPreferences({ openAiModel: ' gpt-5.1 ', aiModelPricing: [{ provider: 'x', model: 'm' }], ollamaBaseUrl: 'http://h:1/' });
    const sent = preferencesToSave(loaded);
    expect(sent.openAiModel).toBe('gpt-5.5');
    expect(sent.aiModelPricing).toEqual([{ provider: 'openai', model: 'm' }]);
    expect(sent.ollamaBaseUrl).toBe('http://h:1');
    expect(sent.openAiVerbosity).toBe('medium');
    expect(Object.keys(sent)).toHaveLength(23);
  });
});

describe('cleaning the annotation codes', () => {
  it.each<[string, unknown[], string[]]>([
    ['at sign, capitals and other characters', [row('  @Tighten!  ')], ['tighten']],
    ['a repeated code keeps the first', [row('tighten', 'First'), row('@TIGHTEN', 'Second')], ['tighten']],
    ['a one-letter code', [row('x'), row('ok')], ['ok']],
    ['a code longer than 24', [row('a'.repeat(25)), row('a'.repeat(24))], ['a'.repeat(24)]],
    ['a code starting with a digit or dash', [row('9lives'), row('-dash'), row('_x'), row('b-2_c')], ['b-2_c']],
    ['an empty meaning', [row('blank', '   '), row('kept')], ['kept']],
    ['rows that are not records', [null, 'awk', 3, row('fine')], ['fine']]
  ])('%s', (_name, list, codes) => {
    expect(cleanAnnotationTypes(list).map((t) => t.code)).toEqual(codes);
  });

  it('trims the texts and keeps the first row of a repeat whole', () => {
    expect(cleanAnnotationTypes([row(' keep ', '  First  ', '#abcdef', '  Sky  '), row('keep', 'Second')])).toEqual([
      { code: 'keep', meaning: 'First', colorName: 'Sky', hex: '#ABCDEF' }
    ]);
  });

  it.each([
    ['#abcdef', '#ABCDEF'],
    [' #00ff00 ', '#00FF00'],
    ['abcdef', '#B88A3A'],
    ['#abc', '#B88A3A'],
    ['#ABCDEG', '#B88A3A'],
    ['', '#B88A3A']
  ])('hex %j is kept as %j', (hex, expected) => {
    expect(cleanAnnotationTypes([row('code', 'M', hex)])[0].hex).toBe(expected);
  });

  it.each([[[]], [[row('x')]], [undefined], ['text']])('an empty result (%j) gives the 24 defaults', (list) => {
    const cleaned = cleanAnnotationTypes(list);
    expect(cleaned).toEqual(DEFAULT_ANNOTATION_TYPES);
    expect(cleaned).toHaveLength(24);
    expect(cleanAnnotationTypes(cleaned)).toEqual(cleaned);
  });

  it('adds a row only when the list grows', () => {
    const list = [row('awk')];
    expect(withAnnotationType(list, row('@Trim', 'Trim it', '#00aa00'))?.map((t) => [t.code, t.hex])).toEqual([
      ['awk', '#123ABC'],
      ['trim', '#00AA00']
    ]);
    expect(withAnnotationType(list, row('AWK', 'Again'))).toBeNull();
    expect(withAnnotationType(list, row('t'))).toBeNull();
    expect(withAnnotationType(list, row('fresh', ''))).toBeNull();
  });
});
