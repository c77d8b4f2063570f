import { storage } from '../common/storage';
import { errorText } from '../common/text';
import type { ManagedAI } from './managedAI.svelte';
import { gatewaySetting } from './routing';
import { PANEL_STATE_KEY, readExpansion, sectionExpanded, type ExpansionMap, type SectionId } from './settingsPage';

/**
 * The AI settings page: its open sections (kept in local storage), the key being typed (kept
 * nowhere), the rate view, the busy flags and the one message line its actions share.
 */
export class AISettingsPage {
  expansion = $state<ExpansionMap>({});
  keyField = $state('');
  rateTier = $state('fast');
  loading = $state(false);
  savingModels = $state(false);
  savingKey = $state(false);
  removingKey = $state(false);
  error = $state('');
  info = $state('');

  readonly gatewayConfigured = !!gatewaySetting();

  constructor(private readonly ai: ManagedAI) {}

  /** The stored section map; read once at the page's start. */
  readStored() {
    this.expansion = readExpansion(storage()?.getItem(PANEL_STATE_KEY) ?? null);
  }

  expanded(id: SectionId): boolean {
    return sectionExpanded(this.expansion, id, this.ai.keyStatus);
  }

  toggle(id: SectionId) {
    this.setExpanded(id, !this.expanded(id));
  }

  private setExpanded(id: SectionId, open: boolean) {
    this.expansion = { ...this.expansion, [id]: open };
    storage()?.setItem(PANEL_STATE_KEY, JSON.stringify(this.expansion));
  }

  setKeyField(value: string) {
    this.keyField = value;
  }
  setRateTier(id: string) {
    this.rateTier = id;
  }

  private say(outcome: { error?: string; info?: string }) {
    this.error = outcome.error ?? '';
    this.info = outcome.info ?? '';
  }

  /** The page came to the centre: it shows what the service holds now. Without a gateway there is nothing to ask. */
  open() {
    this.say({});
    if (this.gatewayConfigured) void this.refresh();
  }

  async refresh() {
    if (this.loading) return;
    this.say({});
    this.loading = true;
    try {
      await this.ai.refresh();
      this.say({ info: 'Managed AI settings are current.' });
    } catch (e) {
      this.say({ error: errorText(e) });
    } finally {
      this.loading = false;
    }
  }

  async refreshKey() {
    if (this.loading) return;
    this.say({});
    this.loading = true;
    try {
      await this.ai.refreshKeyStatus();
      this.say({ info: 'Personal OpenAI key status is current.' });
    } catch (e) {
      this.say({ error: errorText(e) });
    } finally {
      this.loading = false;
    }
  }

  async saveKey() {
    if (this.savingKey) return;
    const apiKey = this.keyField.trim();
    if (!apiKey) {
      this.say({ error: 'Enter a personal OpenAI API key before saving.' });
      return;
    }
    this.say({});
    this.savingKey = true;
    try {
      await this.ai.saveKey(apiKey);
      this.keyField = '';
      this.setExpanded('personal-key', false);
      this.say({ info: 'Personal OpenAI key was saved and validated.' });
    } catch (e) {
      this.say({ error: errorText(e) });
    } finally {
      this.savingKey = false;
    }
  }

  async removeKey() {
    if (this.removingKey) return;
    this.say({});
    this.removingKey = true;
    try {
      await this.ai.removeKey();
      this.say({ info: 'Personal OpenAI key was removed.' });
    } catch (e) {
      this.say({ error: errorText(e) });
    } finally {
      this.removingKey = false;
    }
  }

  async saveModels() {
    if (this.savingModels || !this.ai.settings) return;
    this.say({});
    this.savingModels = true;
    try {
      await this.ai.saveModels();
      this.say({ info: 'Managed AI model choices are saved.' });
    } catch (e) {
      this.say({ error: errorText(e) });
    } finally {
      this.savingModels = false;
    }
  }
}
