import { invokeCommand, openPathDialog } from '../common/bridge';
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';
import type { IndexReport } from './library';
import type { Library } from './library.svelte';
import {
  BROWSER_LOCATION,
  DEFAULT_LOCATION,
  createBookRequest,
  createSeriesRequest,
  type SeriesType,
  type WizardValues
} from './wizard';

/** What the wizard asks of the features around it. */
export interface WizardPorts {
  saveWorkspace(): void;
  /** The writer has AI settings: loaded managed AI settings, a saved personal key or a signed-in account. */
  hasAISettings(): boolean;
  /** Shows the AI settings page, refreshed ("Configure AI now"). */
  openAISettings(): void;
}

/** The new-book wizard and the new-series form. */
export class Wizard {
  wizardOpen = $state(false);
  wizardCreating = $state(false);
  wizardGeneration = $state(0);
  location = $state(DEFAULT_LOCATION);
  seriesTitle = $state('');
  seriesType = $state<SeriesType>('mixed');
  seriesCreating = $state(false);

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly ports: WizardPorts
  ) {}

  get hasAISettings() {
    return this.ports.hasAISettings();
  }

  openWizard() {
    this.frame.clearStatus();
    this.frame.leaveFocusMode();
    this.location = this.frame.native ? DEFAULT_LOCATION : BROWSER_LOCATION;
    this.wizardGeneration += 1;
    this.wizardOpen = true;
  }

  cancelWizard() {
    if (this.wizardCreating) return;
    this.wizardOpen = false;
    this.frame.clearStatus();
  }

  async createBook(values: WizardValues): Promise<boolean> {
    if (!this.location) {
      this.frame.setStatus('Choose a project location.');
      return false;
    }
    this.wizardCreating = true;
    this.frame.clearStatus();
    try {
      const answer = await invokeCommand<{ projectPath: string; inspection: IndexReport | null }>(
        'create_book_project',
        createBookRequest(values, this.location)
      );
      const path = answer.projectPath;
      this.library.enterBook(path);
      if (answer.inspection) this.library.refreshFromReport(answer.inspection);
      await this.library.reloadLibraryReporting();
      if (!answer.inspection) {
        const entry = this.library.books.find((b) => b.path === path);
        this.library.pushRecent(entry?.title, path);
      }
      this.wizardOpen = false;
      if (values.aiPreference === 'configure_now') {
        this.ports.openAISettings();
      } else {
        this.frame.showPanel('editor');
        await this.library.openBookFile(path);
      }
      this.ports.saveWorkspace();
      return true;
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return false;
    } finally {
      this.wizardCreating = false;
    }
  }

  openSeriesForm() {
    if (!this.frame.native) {
      this.frame.setStatus('Series creation is only available in the native desktop app for now.');
      return;
    }
    this.frame.clearStatus();
    this.frame.leaveFocusMode();
    this.seriesTitle = '';
    this.seriesType = 'mixed';
    this.location = DEFAULT_LOCATION;
    this.frame.showPanel('create-series');
  }
  setSeriesTitle(title: string) {
    this.seriesTitle = title;
  }
  setSeriesType(type: SeriesType) {
    this.seriesType = type;
  }
  cancelSeriesForm() {
    this.frame.showPanel('editor');
  }

  async chooseSeriesLocation() {
    try {
      const chosen = await openPathDialog({ title: 'Choose a Folionest project location', directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) this.location = path;
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  async submitSeries() {
    if (this.seriesCreating) return;
    const built = createSeriesRequest(this.seriesTitle, this.seriesType, this.location);
    if ('error' in built) {
      this.frame.setStatus(built.error ?? '');
      return;
    }
    this.seriesCreating = true;
    this.frame.clearStatus();
    try {
      const answer = await invokeCommand<{ projectPath: string }>('create_series_project', built.args);
      this.frame.showPanel('editor');
      await this.library.reloadLibraryReporting();
      this.library.expandSeries(answer.projectPath);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.seriesCreating = false;
    }
  }
}
