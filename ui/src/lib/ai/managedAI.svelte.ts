import {
  categoryTier,
  decorateFeatureLabel,
  defaultTierForFeature,
  featureNeedsPersonalKey,
  featureReady,
  gatewaySetting,
  modelForFeature,
  modelOptionsForFeature,
  modelToSave,
  readModelSettings,
  readPersonalKey,
  removePersonalKey,
  saveModelChoices,
  savePersonalKey,
  shownTiersFrom,
  tierById,
  tierList,
  type ExecutionTier,
  type ManagedAISettings,
  type ModelOption,
  type PersonalKeyStatus,
  type RoutingState
} from './routing';

/**
 * The account's managed AI setup as the page last received it: the settings (none until the
 * first refresh), the personal key status, and the working choices (the chosen model and the
 * shown tier of each category). Every AI screen asks it for the model and tier of a feature.
 * Only the latest call's answer is applied: an older one arriving late changes nothing.
 */
export class ManagedAI {
  // Replaced whole on every refresh, never changed in place: no deep proxy over a long model list.
  settings = $state.raw<ManagedAISettings | null>(null);
  keyStatus = $state<PersonalKeyStatus | null>(null);
  chosenModels = $state<Partial<Record<string, string>>>({});
  shownTiers = $state<Partial<Record<string, string>>>({});

  private settingsSeq = 0;
  private keySeq = 0;

  /**
   * `online` is the frame's flag, read by the availability hints; `built` says whether this copy
   * was built with the service's address at all.
   */
  constructor(
    private readonly online: () => boolean,
    private readonly built: () => boolean = () => !!gatewaySetting()
  ) {}

  /** False in a copy built without Managed AI: its controls then say so instead of offering choices. */
  get available(): boolean {
    return this.built();
  }

  get routing(): RoutingState {
    return { settings: this.settings, chosenModels: this.chosenModels };
  }
  get tiers(): readonly ExecutionTier[] {
    return tierList(this.settings);
  }

  modelFor(feature: string): string {
    return modelForFeature(feature, this.routing);
  }
  modelOptionsFor(feature: string): ModelOption[] {
    return modelOptionsForFeature(feature, this.routing);
  }
  defaultTierFor(feature: string): ExecutionTier {
    return tierById(defaultTierForFeature(feature, this.settings), this.settings);
  }
  tier(id: string): ExecutionTier {
    return tierById(id, this.settings);
  }
  categoryTier(category: string): ExecutionTier {
    return categoryTier(category, this.shownTiers, this.settings);
  }
  needsKey(feature: string): boolean {
    return featureNeedsPersonalKey(feature);
  }
  ready(feature: string): boolean {
    return featureReady(feature, this.online(), this.keyStatus);
  }
  decorate(feature: string, label: string): string {
    return decorateFeatureLabel(feature, label, this.online(), this.keyStatus);
  }

  // ---- working choices ----------------------------------------------------------

  chooseModel(category: string, model: string) {
    this.chosenModels = { ...this.chosenModels, [category]: model };
  }
  showTier(category: string, tier: string) {
    this.shownTiers = { ...this.shownTiers, [category]: tier };
  }

  /** A new settings record: it replaces the old one whole and resets every working choice. */
  private applySettings(settings: ManagedAISettings) {
    this.settings = settings;
    this.chosenModels = Object.fromEntries(settings.categories.filter((c) => c.selectedModel).map((c) => [c.id, c.selectedModel]));
    this.shownTiers = shownTiersFrom(settings);
  }

  // ---- calls --------------------------------------------------------------------

  /**
   * Reads the settings, then the key status. A failed settings read throws and keeps the old
   * settings; a failed key read clears the status (it then counts as not saved).
   */
  async refresh() {
    await this.readSettings();
    await this.refreshKeyStatus().catch(() => {});
  }

  private async readSettings() {
    const seq = ++this.settingsSeq;
    const settings = await readModelSettings();
    if (seq === this.settingsSeq) this.applySettings(settings);
  }

  /** Reads the key status alone; a failure clears it and throws. */
  async refreshKeyStatus() {
    const seq = ++this.keySeq;
    try {
      const status = await readPersonalKey();
      if (seq === this.keySeq) this.keyStatus = status;
    } catch (e) {
      if (seq === this.keySeq) this.keyStatus = null;
      throw e;
    }
  }

  clearKeyStatus() {
    this.keySeq++;
    this.keyStatus = null;
  }

  /** Sends every category's chosen model; the answer replaces the settings. */
  async saveModels() {
    const preferences = (this.settings?.categories ?? []).map((c) => ({ categoryId: c.id, model: modelToSave(c, this.chosenModels) }));
    const seq = ++this.settingsSeq;
    const settings = await saveModelChoices(preferences);
    if (seq === this.settingsSeq) this.applySettings(settings);
  }

  /** Saves and tests a key; the settings are then read again without a word on failure. */
  async saveKey(apiKey: string) {
    const seq = ++this.keySeq;
    const status = await savePersonalKey(apiKey);
    if (seq === this.keySeq) this.keyStatus = status;
    void this.readSettings().catch(() => {});
  }

  async removeKey() {
    const seq = ++this.keySeq;
    const status = await removePersonalKey();
    if (seq === this.keySeq) this.keyStatus = status;
  }
}
