// The Browser Storage page: the book's portable copy going out, another coming in.
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';

export interface BrowserStoragePorts {
  activeBook(): string;
  /** The archive actions' browser branch: the zip download of the current book. */
  exportBook(): Promise<void>;
  /** The archive actions' browser branch: a chosen zip stored and opened as a new book. */
  importBook(): Promise<void>;
}

export class BrowserStorage {
  exporting = $state(false);
  importing = $state(false);

  constructor(
    private readonly frame: Frame,
    private readonly ports: BrowserStoragePorts
  ) {}

  get canExport() {
    return !!this.ports.activeBook() && !this.exporting;
  }

  async exportCurrentBook() {
    if (!this.canExport) return;
    this.exporting = true;
    this.frame.clearStatus();
    try {
      await this.ports.exportBook();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.exporting = false;
    }
  }

  async importBook() {
    if (this.importing) return;
    this.importing = true;
    this.frame.clearStatus();
    try {
      await this.ports.importBook();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.importing = false;
    }
  }
}
