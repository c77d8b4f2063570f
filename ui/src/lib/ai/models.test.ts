import { describe, expect, it } from 'vitest';
import {
  categoryForFeature,
  chatTierChoices,
  decorateFeatureLabel,
  defaultTierForFeature,
  featureReady,
  modelChipTitle,
  modelForFeature,
  modelOptionsForFeature,
  modelToSave,
  readManagedAISettings,
  shownTiersFrom,
  snapshotModel,
  snapshotModelChoices,
  snapshotTierChoices,
  tierById,
  type PersonalKeyStatus,
  type RoutingState
} from './models';

const tier = (id: string, label: string, priceMultiplier = 1) => ({ id, label, icon: 'gauge', priceMultiplier, description: '' });

// A service reply with its own tier list and two categories; the others are left to the defaults.
const settings = readManagedAISettings({
  categories: [
    {
      id: 'quick_word_tools',
      label: 'Quick word tools',
      selectedModel: 'gpt-5.4-mini',
      defaultModel: 'gpt-5.4-nano',
      models: [{ model: 'gpt-5.4-mini', displayName: 'GPT-5.4 mini' }, { model: 'gpt-5.4-nano' }]
    },
    { id: 'deep_manuscript', label: 'Deep', selectedModel: '', defaultModel: 'gpt-5.5', models: [] }
  ],
  featureDefaults: [
    { featureId: 'word_synonyms', executionTier: 'priority' },
    { featureId: 'ai_review', executionTier: 'nowhere' },
    { featureId: 'ai_chat', executionTier: 'fast' }
  ],
  executionTiers: [tier('priority', 'Priority', 2), tier('fast', 'Fast'), tier('flex', 'Flex', 0.5)]
});

const none: RoutingState = { settings: null, chosenModels: {} };
const loaded: RoutingState = { settings, chosenModels: { deep_manuscript: 'gpt-4.1', drafting_planning: 'gpt-5.4-mini' } };

describe('the model of a feature', () => {
  it.each<[string, string, RoutingState, string]>([
    ['quick tools without settings', 'word_synonyms', none, 'gpt-5.4-nano'],
    ['covers without settings', 'book_cover_generation', none, 'gpt-image-2'],
    ['planning without settings', 'act_summary', none, 'gpt-5.4'],
    ['a feature outside the table', 'poetry_meter', none, 'gpt-5.5'],
    ['the selected model comes first', 'word_define', { settings, chosenModels: { quick_word_tools: 'gpt-4.1' } }, 'gpt-5.4-mini'],
    ['then the chosen model', 'ai_chat', loaded, 'gpt-4.1'],
    ['chosen without the category in the settings', 'chapter_summary', loaded, 'gpt-5.4-mini'],
    ['then the category default', 'ai_chat', { settings, chosenModels: {} }, 'gpt-5.5'],
    ['a chosen model of blanks counts as none', 'image_generation', { settings: null, chosenModels: { images_covers: '  ' } }, 'gpt-image-2']
  ])('%s', (_name, feature, state, model) => {
    expect(modelForFeature(feature, state)).toBe(model);
  });

  it('keeps the category of the table, and deep manuscript for the rest', () => {
    expect(categoryForFeature('ai_note_title')).toBe('quick_word_tools');
    expect(categoryForFeature('book_cover_desk_mockup_generation')).toBe('images_covers');
    expect(categoryForFeature('toString')).toBe('deep_manuscript');
  });
});

describe('the model options of a feature', () => {
  it('offers the service’s models, labelled by their display names', () => {
    expect(modelOptionsForFeature('word_weak_check', loaded)).toEqual([
      { model: 'gpt-5.4-mini', label: 'GPT-5.4 mini' },
      { model: 'gpt-5.4-nano', label: 'gpt-5.4-nano' }
    ]);
  });
  it.each<[string, string, RoutingState, string[]]>([
    ['the default of quick tools leads, without repeating itself', 'word_define', none, ['gpt-5.4-nano', 'gpt-5.5', 'gpt-5.4', 'gpt-5.4-mini', 'gpt-4.1', 'gpt-4.1-mini']],
    ['images lead with their own model', 'image_generation', none, ['gpt-image-2', 'gpt-5.5', 'gpt-5.4', 'gpt-5.4-mini', 'gpt-5.4-nano', 'gpt-4.1', 'gpt-4.1-mini']],
    ['a category with an empty list falls back too', 'ai_review', loaded, ['gpt-5.5', 'gpt-5.4', 'gpt-5.4-mini', 'gpt-5.4-nano', 'gpt-4.1', 'gpt-4.1-mini']]
  ])('%s', (_name, feature, state, models) => {
    const options = modelOptionsForFeature(feature, state);
    expect(options.map((o) => o.model)).toEqual(models);
    expect(options.every((o) => o.label === o.model)).toBe(true);
  });
});

describe('tiers', () => {
  it.each<[string, string, 'none' | 'loaded', string]>([
    ['chat defaults to flex', 'ai_chat', 'none', 'flex'],
    ['snapshot messages default to flex', 'book_snapshot_message', 'none', 'flex'],
    ['word tools default to fast', 'word_define', 'none', 'fast'],
    ['images default to fast', 'image_generation', 'none', 'fast'],
    ['an unknown feature defaults to fast', 'poetry_meter', 'none', 'fast'],
    ['the service’s default wins', 'ai_chat', 'loaded', 'fast'],
    ['even one it does not list', 'ai_review', 'loaded', 'nowhere']
  ])('%s', (_name, feature, which, id) => {
    expect(defaultTierForFeature(feature, which === 'none' ? null : settings)).toBe(id);
  });

  it('finds a tier by id in the service’s list or the default three, else the first', () => {
    expect(tierById('flex', null)).toMatchObject({ label: 'Flex', icon: 'timer', priceMultiplier: 0.5 });
    expect(tierById('batch', null)).toMatchObject({ label: 'Batch', icon: 'list-checks', priceMultiplier: 0.5 });
    expect(tierById('turbo', null).id).toBe('fast');
    expect(tierById('batch', settings).id).toBe('priority');
    expect(tierById('flex', settings).priceMultiplier).toBe(0.5);
  });

  it('resets the shown tiers from the representative features', () => {
    expect(shownTiersFrom(null)).toEqual({ quick_word_tools: 'fast', deep_manuscript: 'flex', drafting_planning: 'flex', images_covers: 'fast' });
    // word_synonyms names a listed tier, ai_review one the list lacks (its first tier), the rest defaults.
    expect(shownTiersFrom(settings)).toEqual({ quick_word_tools: 'priority', deep_manuscript: 'priority', drafting_planning: 'flex', images_covers: 'fast' });
  });
});

describe('the choices of the chat and the snapshot message', () => {
  it('offers fast and flex from the list, the defaults when neither is there', () => {
    expect(chatTierChoices(settings)).toEqual({ tiers: [tier('fast', 'Fast'), tier('flex', 'Flex', 0.5)], defaultTier: 'fast' });
    const onlyPriority = readManagedAISettings({ executionTiers: [tier('priority', 'Priority')] });
    expect(chatTierChoices(onlyPriority).tiers.map((t) => t.id)).toEqual(['fast', 'flex']);
    const onlyFlex = readManagedAISettings({ executionTiers: [tier('flex', 'Slow and cheap', 0.4)] });
    expect(chatTierChoices(onlyFlex).tiers.map((t) => t.label)).toEqual(['Slow and cheap']);
  });

  it('calls fast "Immediate" for the snapshot message and defaults to its feature’s tier', () => {
    const { tiers, defaultTier } = snapshotTierChoices(null);
    expect(tiers.map((t) => [t.id, t.label])).toEqual([['fast', 'Immediate'], ['flex', 'Flex']]);
    expect(defaultTier).toBe('flex');
  });

  it('offers the two small models and the planning options once each', () => {
    expect(snapshotModelChoices(none).map((c) => c.model)).toEqual(['gpt-5.4-nano', 'gpt-5.4-mini', 'gpt-5.4', 'gpt-5.5', 'gpt-4.1', 'gpt-4.1-mini']);
    const own = readManagedAISettings({ categories: [{ id: 'drafting_planning', models: [{ model: 'gpt-5.4-mini', displayName: 'Mini' }, { model: 'gpt-5.5' }] }] });
    const choices = snapshotModelChoices({ settings: own, chosenModels: {} });
    expect(choices).toEqual([
      { model: 'gpt-5.4-nano', label: 'gpt-5.4-nano' },
      { model: 'gpt-5.4-mini', label: 'gpt-5.4-mini' },
      { model: 'gpt-5.5', label: 'gpt-5.5' }
    ]);
    expect(snapshotModel('gpt-5.5', choices)).toBe('gpt-5.5');
    expect(snapshotModel('gpt-4.1', choices)).toBe('gpt-5.4-nano');
  });
});

describe('saving model choices', () => {
  it('sends the chosen model, else the selected one, else the default', () => {
    const [quick, deep] = settings.categories;
    expect(modelToSave(quick, { quick_word_tools: 'gpt-5.4-nano' })).toBe('gpt-5.4-nano');
    expect(modelToSave(quick, {})).toBe('gpt-5.4-mini');
    expect(modelToSave(deep, {})).toBe('gpt-5.5');
  });
});

describe('availability hints', () => {
  const active: PersonalKeyStatus = { configured: true, status: 'active', last4: '1234', validatedAt: '' };
  const invalid: PersonalKeyStatus = { ...active, status: 'invalid' };
  it.each<[string, string, boolean, PersonalKeyStatus | null, boolean, string]>([
    ['offline, a word tool', 'word_define', false, active, false, 'Define (internet connection unavailable)'],
    ['offline, an image', 'image_generation', false, null, false, 'Define (internet connection unavailable)'],
    ['online, a word tool needs no key', 'word_synonyms', true, null, true, 'Define'],
    ['online, an image without a key', 'image_generation', true, null, false, 'Define (personal OpenAI key required)'],
    ['online, an image with a key that failed', 'image_generation', true, invalid, false, 'Define (personal OpenAI key required)'],
    ['online, an image with an active key', 'image_generation', true, active, true, 'Define'],
    ['an unknown feature needs the key', 'poetry_meter', true, null, false, 'Define (personal OpenAI key required)']
  ])('%s', (_name, feature, online, key, ready, label) => {
    expect(featureReady(feature, online, key)).toBe(ready);
    expect(decorateFeatureLabel(feature, 'Define', online, key)).toBe(label);
  });

  it('titles the model chip with the tier when there is one', () => {
    expect(modelChipTitle('gpt-5.5', 'Flex')).toBe('Uses Folionest Managed AI: Flex · gpt-5.5');
    expect(modelChipTitle('gpt-5.4-nano')).toBe('Uses Folionest Managed AI · gpt-5.4-nano');
  });
});

describe('reading the settings reply', () => {
  it('reads what is broken or missing as absent', () => {
    const read = readManagedAISettings({
      categories: [null, { id: 'images_covers', models: [{ displayName: 'no model' }, { model: 'gpt-image-2', inputPerMillionUsd: 'free' }], locked: 'yes' }],
      executionTiers: [{ label: 'no id' }, { id: 'fast', priceMultiplier: 'x' }],
      usage: 'none',
      pricing: {}
    });
    expect(read.categories[1]).toMatchObject({ id: 'images_covers', label: 'images_covers', locked: false });
    expect(read.categories[1].models).toEqual([{ model: 'gpt-image-2', displayName: '', inputPerMillionUsd: null, cachedInputPerMillionUsd: null, outputPerMillionUsd: null }]);
    expect(read.executionTiers).toEqual([{ id: 'fast', label: 'fast', icon: '', priceMultiplier: 1, description: '' }]);
    expect(read.usage).toBeNull();
    expect(read.pricing).toEqual([]);
    expect(readManagedAISettings(null).categories).toEqual([]);
  });
});
