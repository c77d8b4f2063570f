import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from './library.svelte';
import type { LibraryProject, TrashedProject } from './library';

type Confirmation = { kind: 'trash'; entry: LibraryProject } | { kind: 'empty'; count: number };

/** The wastebasket's list, and the question asked before a folder goes in or the basket is emptied. */
export class Wastebasket {
  trash = $state<TrashedProject[]>([]);
  trashLoading = $state(false);
  confirmation = $state<Confirmation | null>(null);
  confirmBusy = $state(false);

  constructor(
    private readonly frame: Frame,
    private readonly library: Library
  ) {}

  askTrash(entry: LibraryProject) {
    this.frame.clearStatus();
    this.confirmation = { kind: 'trash', entry };
  }
  askEmpty() {
    this.frame.clearStatus();
    this.confirmation = { kind: 'empty', count: this.trash.length };
  }
  cancelConfirmation() {
    if (!this.confirmBusy) this.confirmation = null;
  }

  async confirm() {
    const c = this.confirmation;
    if (!c || this.confirmBusy) return;
    this.confirmBusy = true;
    try {
      if (c.kind === 'trash') await this.trashEntry(c.entry);
      else await this.emptyWastebasket();
    } finally {
      this.confirmBusy = false;
    }
  }

  private async trashEntry(entry: LibraryProject) {
    try {
      await invokeCommand('trash_library_project', { request: { projectPath: entry.path } });
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    this.confirmation = null;
    await this.library.reloadLibraryReporting();
    if (this.frame.activePanel === 'wastebasket') await this.loadTrash();
    this.library.leaveTrashed(entry.path);
  }

  private async emptyWastebasket() {
    try {
      await invokeCommand('empty_wastebasket', {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    this.confirmation = null;
    this.trash = [];
    await this.loadTrash();
  }

  async loadTrash() {
    this.trashLoading = true;
    try {
      this.trash = (await invokeCommand<TrashedProject[]>('list_trashed_projects', {})) ?? [];
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.trashLoading = false;
    }
  }
}
