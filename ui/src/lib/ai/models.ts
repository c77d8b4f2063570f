// Which model and execution tier each AI feature asks the managed AI service for, and the
// availability hints shown beside AI actions. Pure rules over the last settings received.

export type CategoryId = 'quick_word_tools' | 'deep_manuscript' | 'drafting_planning' | 'images_covers';

export const CATEGORY_IDS: readonly CategoryId[] = ['quick_word_tools', 'deep_manuscript', 'drafting_planning', 'images_covers'];

const FEATURE_CATEGORIES: Record<string, CategoryId> = {
  word_define: 'quick_word_tools',
  word_synonyms: 'quick_word_tools',
  word_weak_check: 'quick_word_tools',
  ai_note_title: 'quick_word_tools',
  ai_chat: 'deep_manuscript',
  ai_review: 'deep_manuscript',
  manuscript_chat: 'deep_manuscript',
  manuscript_discovery: 'deep_manuscript',
  act_summary: 'drafting_planning',
  chapter_summary: 'drafting_planning',
  codex_item_description: 'drafting_planning',
  book_snapshot_message: 'drafting_planning',
  book_cover_concepts: 'drafting_planning',
  book_cover_image_prompt: 'drafting_planning',
  book_cover_style_defaults: 'drafting_planning',
  image_generation: 'images_covers',
  book_cover_generation: 'images_covers',
  book_cover_desk_mockup_generation: 'images_covers'
};

export const CATEGORY_DEFAULT_MODELS: Record<CategoryId, string> = {
  deep_manuscript: 'gpt-5.5',
  drafting_planning: 'gpt-5.4',
  quick_word_tools: 'gpt-5.4-nano',
  images_covers: 'gpt-image-2'
};

export const LAST_RESORT_MODEL = 'gpt-5.5';
export const FALLBACK_MODELS: readonly string[] = ['gpt-5.5', 'gpt-5.4', 'gpt-5.4-mini', 'gpt-5.4-nano', 'gpt-4.1', 'gpt-4.1-mini'];

/** The feature whose default tier stands for its category's prices. */
export const REPRESENTATIVE_FEATURES: Record<CategoryId, string> = {
  quick_word_tools: 'word_synonyms',
  images_covers: 'image_generation',
  drafting_planning: 'act_summary',
  deep_manuscript: 'ai_review'
};

const FLEX_FEATURES = new Set([
  'ai_chat',
  'manuscript_chat',
  'ai_review',
  'manuscript_discovery',
  'act_summary',
  'chapter_summary',
  'codex_item_description',
  'book_snapshot_message',
  'book_cover_concepts',
  'book_cover_image_prompt',
  'book_cover_style_defaults'
]);

const QUICK_FEATURES = new Set(['word_define', 'word_synonyms', 'word_weak_check', 'ai_note_title']);

// ---- records of the service ---------------------------------------------------

export interface ExecutionTier {
  id: string;
  label: string;
  /** An icon name: "gauge", "timer", "list-checks", or one the service chose. */
  icon: string;
  priceMultiplier: number;
  description: string;
}

export const DEFAULT_TIERS: readonly ExecutionTier[] = [
  { id: 'fast', label: 'Fast', icon: 'gauge', priceMultiplier: 1, description: 'Normal priority for immediate AI actions.' },
  { id: 'flex', label: 'Flex', icon: 'timer', priceMultiplier: 0.5, description: 'Lower-cost processing for slower single-request work.' },
  { id: 'batch', label: 'Batch', icon: 'list-checks', priceMultiplier: 0.5, description: 'Background batch processing for explicit bulk jobs.' }
];

export interface CategoryModel {
  model: string;
  displayName: string;
  inputPerMillionUsd: number | null;
  cachedInputPerMillionUsd: number | null;
  outputPerMillionUsd: number | null;
}

export interface ManagedAICategory {
  id: string;
  label: string;
  description: string;
  usedFor: string;
  selectedModel: string;
  defaultModel: string;
  locked: boolean;
  models: CategoryModel[];
}

export interface FeatureDefault {
  featureId: string;
  label: string;
  categoryLabel: string;
  displayName: string;
  model: string;
  executionTier: string;
}

export interface ManagedAIUsage {
  periodStart: string;
  periodEnd: string;
  managedRequests: number;
  personalRequests: number;
  inputTokens: number;
  outputTokens: number;
  imageCount: number;
}

export interface UsageByKeySource {
  keySource: string;
  inputTokens: number;
  outputTokens: number;
  requestCount: number;
}

export interface UsageByExecutionTier {
  executionTier: string;
  keySource: string;
  inputTokens: number;
  outputTokens: number;
}

export interface UsageByModel {
  displayName: string;
  model: string;
  keySource: string;
  executionTier: string;
  requestCount: number;
  inputTokens: number;
  cachedInputTokens: number;
  outputTokens: number;
}

export interface ModelPrice {
  displayName: string;
  model: string;
  inputPerMillionUsd: number | null;
  cachedInputPerMillionUsd: number | null;
  outputPerMillionUsd: number | null;
  pricingSourceUrl: string;
  pricingSourceCheckedAt: string;
}

export interface ManagedAISettings {
  categories: ManagedAICategory[];
  featureDefaults: FeatureDefault[];
  executionTiers: ExecutionTier[];
  usage: ManagedAIUsage | null;
  usageByKeySource: UsageByKeySource[];
  usageByExecutionTier: UsageByExecutionTier[];
  usageByModel: UsageByModel[];
  pricing: ModelPrice[];
}

export interface PersonalKeyStatus {
  configured: boolean;
  status: string;
  last4: string;
  validatedAt: string;
}

// ---- reading the service's replies ----------------------------------------
// The replies are outside data: every member is checked for its kind, and what does not fit
// reads as absent, so a changed or broken reply never breaks the page.

type Raw = Record<string, unknown>;
const obj = (v: unknown): Raw => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Raw) : {});
const list = (v: unknown): Raw[] => (Array.isArray(v) ? v.map(obj) : []);
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const price = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const words = (v: unknown): string => (Array.isArray(v) ? v.map(text).filter(Boolean).join(', ') : text(v));

function readTier(r: Raw): ExecutionTier {
  const multiplier = price(r.priceMultiplier);
  return { id: text(r.id), label: text(r.label) || text(r.id), icon: text(r.icon), priceMultiplier: multiplier ?? 1, description: text(r.description) };
}

export function readManagedAISettings(raw: unknown): ManagedAISettings {
  const r = obj(raw);
  const usage = r.usage && typeof r.usage === 'object' ? obj(r.usage) : null;
  return {
    categories: list(r.categories).map((c) => ({
      id: text(c.id),
      label: text(c.label) || text(c.id),
      description: text(c.description),
      usedFor: words(c.usedFor),
      selectedModel: text(c.selectedModel),
      defaultModel: text(c.defaultModel),
      locked: c.locked === true,
      models: list(c.models)
        .map((m) => ({
          model: text(m.model),
          displayName: text(m.displayName),
          inputPerMillionUsd: price(m.inputPerMillionUsd),
          cachedInputPerMillionUsd: price(m.cachedInputPerMillionUsd),
          outputPerMillionUsd: price(m.outputPerMillionUsd)
        }))
        .filter((m) => m.model)
    })),
    featureDefaults: list(r.featureDefaults).map((f) => ({
      featureId: text(f.featureId),
      label: text(f.label),
      categoryLabel: text(f.categoryLabel),
      displayName: text(f.displayName),
      model: text(f.model),
      executionTier: text(f.executionTier)
    })),
    executionTiers: list(r.executionTiers).map(readTier).filter((t) => t.id),
    usage: usage && {
      periodStart: text(usage.periodStart),
      periodEnd: text(usage.periodEnd),
      managedRequests: count(usage.managedRequests),
      personalRequests: count(usage.personalRequests),
      inputTokens: count(usage.inputTokens),
      outputTokens: count(usage.outputTokens),
      imageCount: count(usage.imageCount)
    },
    usageByKeySource: list(r.usageByKeySource).map((u) => ({
      keySource: text(u.keySource),
      inputTokens: count(u.inputTokens),
      outputTokens: count(u.outputTokens),
      requestCount: count(u.requestCount)
    })),
    usageByExecutionTier: list(r.usageByExecutionTier).map((u) => ({
      executionTier: text(u.executionTier),
      keySource: text(u.keySource),
      inputTokens: count(u.inputTokens),
      outputTokens: count(u.outputTokens)
    })),
    usageByModel: list(r.usageByModel).map((u) => ({
      displayName: text(u.displayName),
      model: text(u.model),
      keySource: text(u.keySource),
      executionTier: text(u.executionTier),
      requestCount: count(u.requestCount),
      inputTokens: count(u.inputTokens),
      cachedInputTokens: count(u.cachedInputTokens),
      outputTokens: count(u.outputTokens)
    })),
    pricing: list(r.pricing).map((p) => ({
      displayName: text(p.displayName),
      model: text(p.model),
      inputPerMillionUsd: price(p.inputPerMillionUsd),
      cachedInputPerMillionUsd: price(p.cachedInputPerMillionUsd),
      outputPerMillionUsd: price(p.outputPerMillionUsd),
      pricingSourceUrl: text(p.pricingSourceUrl),
      pricingSourceCheckedAt: text(p.pricingSourceCheckedAt)
    }))
  };
}

export function readPersonalKeyStatus(raw: unknown): PersonalKeyStatus {
  const r = obj(raw);
  return { configured: r.configured === true, status: text(r.status), last4: text(r.last4), validatedAt: text(r.validatedAt) };
}

export const keyActive = (key: PersonalKeyStatus | null) => !!key && key.configured && key.status === 'active';

// ---- routing ------------------------------------------------------------------

/** What routing reads: the last settings received (none at start) and the page's chosen models. */
export interface RoutingState {
  settings: ManagedAISettings | null;
  chosenModels: Partial<Record<string, string>>;
}

export interface ModelOption {
  model: string;
  label: string;
}

export function categoryForFeature(feature: string): CategoryId {
  return Object.hasOwn(FEATURE_CATEGORIES, feature) ? FEATURE_CATEGORIES[feature] : 'deep_manuscript';
}

function settingsCategory(settings: ManagedAISettings | null, category: CategoryId) {
  return settings?.categories.find((c) => c.id === category);
}

export function modelForFeature(feature: string, state: RoutingState): string {
  const category = categoryForFeature(feature);
  const candidates = [settingsCategory(state.settings, category)?.selectedModel, state.chosenModels[category], CATEGORY_DEFAULT_MODELS[category]];
  return candidates.map((m) => m?.trim() ?? '').find((m) => m) ?? LAST_RESORT_MODEL;
}

export function modelOptionsForFeature(feature: string, state: RoutingState): ModelOption[] {
  const category = categoryForFeature(feature);
  const models = settingsCategory(state.settings, category)?.models ?? [];
  if (models.length > 0) return models.map((m) => ({ model: m.model, label: m.displayName || m.model }));
  return [...new Set([CATEGORY_DEFAULT_MODELS[category], ...FALLBACK_MODELS])].map((model) => ({ model, label: model }));
}

/** The tier id the service applies to a feature by default. */
export function defaultTierForFeature(feature: string, settings: ManagedAISettings | null): string {
  const named = settings?.featureDefaults.find((f) => f.featureId === feature)?.executionTier.trim();
  if (named) return named;
  return FLEX_FEATURES.has(feature) ? 'flex' : 'fast';
}

export function tierList(settings: ManagedAISettings | null): readonly ExecutionTier[] {
  return settings && settings.executionTiers.length > 0 ? settings.executionTiers : DEFAULT_TIERS;
}

export function tierById(id: string, settings: ManagedAISettings | null): ExecutionTier {
  const tiers = tierList(settings);
  return tiers.find((t) => t.id === id) ?? tiers[0];
}

/** Each category's shown tier as a refresh leaves it. */
export function shownTiersFrom(settings: ManagedAISettings | null): Record<CategoryId, string> {
  const out = {} as Record<CategoryId, string>;
  for (const category of CATEGORY_IDS) {
    const feature = REPRESENTATIVE_FEATURES[category];
    const named = settings?.featureDefaults.find((f) => f.featureId === feature)?.executionTier.trim();
    out[category] = named ? tierById(named, settings).id : defaultTierForFeature(feature, settings);
  }
  return out;
}

/** The tier a category's prices are shown at. */
export function categoryTier(category: string, shownTiers: Partial<Record<string, string>>, settings: ManagedAISettings | null): ExecutionTier {
  const shown = shownTiers[category];
  if (shown) return tierById(shown, settings);
  const feature = Object.hasOwn(REPRESENTATIVE_FEATURES, category) ? REPRESENTATIVE_FEATURES[category as CategoryId] : 'ai_review';
  return tierById(defaultTierForFeature(feature, settings), settings);
}

/** The model a category's Save Models sends. */
export function modelToSave(category: ManagedAICategory, chosenModels: Partial<Record<string, string>>): string {
  return [chosenModels[category.id], category.selectedModel, category.defaultModel].map((m) => m?.trim() ?? '').find((m) => m) ?? '';
}

// ---- the choices of the two screens that send a tier ----------------------

function fastAndFlex(settings: ManagedAISettings | null): ExecutionTier[] {
  const found = ['fast', 'flex'].map((id) => tierList(settings).find((t) => t.id === id)).filter((t) => !!t);
  return found.length > 0 ? found : DEFAULT_TIERS.filter((t) => t.id === 'fast' || t.id === 'flex');
}

/** The editorial board chat's tiers and its default tier id. */
export function chatTierChoices(settings: ManagedAISettings | null): { tiers: ExecutionTier[]; defaultTier: string } {
  return { tiers: fastAndFlex(settings), defaultTier: defaultTierForFeature('ai_chat', settings) };
}

export const SNAPSHOT_MODEL_FALLBACK = 'gpt-5.4-nano';
export const SNAPSHOT_REASONING_EFFORT = 'none';
export const SNAPSHOT_VERBOSITY = 'low';

/** The snapshot message's tiers ("fast" shown as "Immediate") and its default tier id. */
export function snapshotTierChoices(settings: ManagedAISettings | null): { tiers: ExecutionTier[]; defaultTier: string } {
  const tiers = fastAndFlex(settings).map((t) => (t.id === 'fast' ? { ...t, label: 'Immediate' } : t));
  return { tiers, defaultTier: defaultTierForFeature('book_snapshot_message', settings) };
}

export function snapshotModelChoices(state: RoutingState): ModelOption[] {
  const seen = new Set<string>();
  const out: ModelOption[] = [];
  const options = [{ model: SNAPSHOT_MODEL_FALLBACK, label: SNAPSHOT_MODEL_FALLBACK }, { model: 'gpt-5.4-mini', label: 'gpt-5.4-mini' }, ...modelOptionsForFeature('book_snapshot_message', state)];
  for (const option of options) {
    if (seen.has(option.model)) continue;
    seen.add(option.model);
    out.push(option);
  }
  return out;
}

/** A chosen snapshot model that is not offered falls back to the smallest one. */
export function snapshotModel(chosen: string, choices: ModelOption[]): string {
  return choices.some((c) => c.model === chosen) ? chosen : SNAPSHOT_MODEL_FALLBACK;
}

// ---- availability hints ----------------------------------------------------------

export function featureNeedsPersonalKey(feature: string): boolean {
  return !QUICK_FEATURES.has(feature);
}

export function featureReady(feature: string, online: boolean, key: PersonalKeyStatus | null): boolean {
  if (!online) return false;
  return featureNeedsPersonalKey(feature) ? keyActive(key) : true;
}

/** An AI action's tooltip: the label with what may keep it from working. It never blocks. */
export function decorateFeatureLabel(feature: string, label: string, online: boolean, key: PersonalKeyStatus | null): string {
  if (!online) return `${label} (internet connection unavailable)`;
  if (featureNeedsPersonalKey(feature) && !featureReady(feature, online, key)) return `${label} (personal OpenAI key required)`;
  return label;
}

/** The model chip's tooltip when its caller gives none. */
export function modelChipTitle(model: string, tierLabel?: string): string {
  return `Uses Folionest Managed AI${tierLabel ? `: ${tierLabel}` : ''} · ${model}`;
}
