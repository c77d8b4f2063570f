import { tick } from 'svelte';
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import type { BookSnapshotSummary, BookVersionControlStatus } from './history';

export const EMPTY_MESSAGE = 'Folionest Managed AI sent an empty answer. Nothing was changed. Try again.';

/** The model and speed choices of the snapshot message. */
export interface SnapshotChoices {
  models: { model: string; label: string }[];
  tiers: { id: string; label: string; icon: string }[];
  defaultTier: string;
}

/** The request fields of a snapshot message that come from the AI routing and the sign-in. */
export interface SnapshotMessageRoute {
  model: string;
  executionTier: string;
  ollamaBaseUrl: string;
  aiGatewayUrl: string;
  aiAccessToken: string;
}

/** What the Version Control tab asks of the panel and the AI routing. */
export interface HistoryPorts {
  /** The book whose book file the panel shows ("" when none): answers for another are dropped. */
  panelBook(): string;
  summaryDirty(): boolean;
  /** Saves the Summary form's edits; false when they could not be saved. */
  flushSummary(): Promise<boolean>;
  /** The sentence the last failed summary save left in the status line. */
  lastSaveError(): string;
  /** The book file and the trees read anew after a restore. */
  reopenBook(book: string): Promise<void>;
  snapshotChoices(): SnapshotChoices;
  /** The managed service's route for the message with the chosen model and tier; throws the sign-in sentences. */
  snapshotMessageRoute(model: string, tier: string): Promise<SnapshotMessageRoute>;
}

export const MESSAGE_CANCELED = 'Canceled. No snapshot message was written.';

/** The Version Control tab of the panel's book: its status, the snapshot being written and the dialogs. */
export class VersionHistory {
  book = $state('');
  status = $state<BookVersionControlStatus | null>(null);
  error = $state('');
  checking = $state(false);
  message = $state('');
  sourceSummary = $state('');
  restoreTarget = $state<BookSnapshotSummary | null>(null);
  removeConfirming = $state(false);
  creating = $state(false);
  generating = $state(false);
  /** Why the last snapshot message could not be generated; shown beside its button. */
  messageError = $state('');
  restoring = $state(false);
  removing = $state(false);
  /** The writer's model and speed for messages, kept for the run whatever the book. */
  chosenModel = $state('');
  chosenTier = $state('');

  constructor(private readonly ports: HistoryPorts) {}

  get choices(): SnapshotChoices {
    return this.ports.snapshotChoices();
  }
  /** The model the message will use: the chosen one when offered, else the first choice. */
  get messageModel(): string {
    const models = this.choices.models;
    return models.some((m) => m.model === this.chosenModel) ? this.chosenModel : (models[0]?.model ?? '');
  }
  get messageTier(): string {
    const { tiers, defaultTier } = this.choices;
    if (tiers.some((t) => t.id === this.chosenTier)) return this.chosenTier;
    return tiers.some((t) => t.id === defaultTier) ? defaultTier : (tiers[0]?.id ?? defaultTier);
  }
  chooseModel(model: string) {
    this.chosenModel = model;
  }
  chooseTier(tier: string) {
    this.chosenTier = tier;
  }

  /** The panel shows this book: another book's state is cleared. */
  showBook(book: string) {
    if (book === this.book) return;
    this.book = book;
    this.status = null;
    this.error = '';
    this.messageError = '';
    this.checking = false;
    this.message = '';
    this.sourceSummary = '';
    this.restoreTarget = null;
    this.removeConfirming = false;
    this.creating = this.generating = this.restoring = this.removing = false;
  }

  setMessage(message: string) {
    this.message = message;
  }

  /** Whether an answer about `book` may still change the tab. */
  private current(book: string) {
    return book === this.book && this.ports.panelBook() === book;
  }

  /** The tab came up: the status is read after the screen's update. */
  async enterTab() {
    await tick();
    await this.load();
  }

  async load() {
    const book = this.book;
    if (!book || this.checking) return;
    this.checking = true;
    try {
      const status = await invokeCommand<BookVersionControlStatus>('get_book_version_control_status', { request: { projectPath: book } });
      if (!this.current(book)) return;
      this.status = status;
      this.error = '';
    } catch (e) {
      if (this.current(book)) this.error = errorText(e);
    } finally {
      if (book === this.book) this.checking = false;
    }
  }

  /** The summary's edits saved first; false (with the reason in the tab) when they were not. */
  private async summarySaved(book: string): Promise<boolean> {
    if (!this.ports.summaryDirty()) return true;
    const saved = await this.ports.flushSummary();
    if (saved && !this.ports.summaryDirty()) return true;
    if (this.current(book)) this.error = this.ports.lastSaveError() || 'The book summary could not be saved.';
    return false;
  }

  async createSnapshot() {
    const book = this.book;
    const message = this.message.trim();
    if (!message) {
      this.error = 'Add a snapshot message first.';
      return;
    }
    this.creating = true;
    this.error = '';
    try {
      if (!(await this.summarySaved(book))) return;
      const status = await invokeCommand<BookVersionControlStatus>('create_book_snapshot', { request: { projectPath: book, message } });
      if (!this.current(book)) return;
      this.status = status;
      this.message = '';
      this.sourceSummary = '';
    } catch (e) {
      if (this.current(book)) this.error = errorText(e);
    } finally {
      if (book === this.book) this.creating = false;
    }
  }

  /** The message request in flight; a canceled one's answer no longer counts. */
  private messageRun = 0;

  /** Stops waiting for the snapshot message; the message box keeps what it held. */
  cancelMessage() {
    if (!this.generating) return;
    this.messageRun += 1;
    this.generating = false;
    this.messageError = MESSAGE_CANCELED;
  }

  async generateMessage() {
    const book = this.book;
    const run = ++this.messageRun;
    const live = () => run === this.messageRun && this.current(book);
    this.generating = true;
    this.messageError = '';
    try {
      if (!(await this.summarySaved(book))) return;
      const route = await this.ports.snapshotMessageRoute(this.messageModel, this.messageTier);
      const answer = await invokeCommand<{ message: string; summary: string }>('generate_book_snapshot_message', {
        request: {
          projectPath: book,
          provider: 'openai',
          model: route.model,
          ollamaBaseUrl: route.ollamaBaseUrl,
          reasoningEffort: 'none',
          verbosity: 'low',
          executionTier: route.executionTier,
          aiGatewayUrl: route.aiGatewayUrl,
          aiAccessToken: route.aiAccessToken
        }
      });
      if (!live()) return;
      if (!answer?.message?.trim()) {
        this.messageError = EMPTY_MESSAGE;
        return;
      }
      this.message = answer.message;
      this.sourceSummary = answer.summary ?? '';
      this.generating = false;
      await this.load();
    } catch (e) {
      if (live()) this.messageError = errorText(e);
    } finally {
      if (book === this.book && run === this.messageRun) this.generating = false;
    }
  }

  // ---- restore and remove -----------------------------------------------------

  askRestore(snapshot: BookSnapshotSummary) {
    this.error = '';
    this.restoreTarget = snapshot;
  }
  cancelRestore() {
    if (!this.restoring) this.restoreTarget = null;
  }
  async restore() {
    const book = this.book;
    const target = this.restoreTarget;
    if (!target) return;
    this.restoring = true;
    this.error = '';
    try {
      const status = await invokeCommand<BookVersionControlStatus>('restore_book_snapshot', { request: { projectPath: book, snapshotId: target.id } });
      if (!this.current(book)) return;
      this.status = status;
      this.restoreTarget = null;
      this.restoring = false;
      await this.ports.reopenBook(book);
    } catch (e) {
      if (this.current(book)) this.error = errorText(e);
    } finally {
      if (book === this.book) this.restoring = false;
    }
  }

  askRemove() {
    this.error = '';
    this.removeConfirming = true;
  }
  cancelRemove() {
    if (!this.removing) this.removeConfirming = false;
  }
  async removeHistory() {
    const book = this.book;
    this.removing = true;
    this.error = '';
    try {
      const status = await invokeCommand<BookVersionControlStatus>('remove_book_version_control', { request: { projectPath: book } });
      if (!this.current(book)) return;
      this.status = status;
      this.removeConfirming = false;
      this.message = '';
      this.sourceSummary = '';
    } catch (e) {
      if (this.current(book)) this.error = errorText(e);
    } finally {
      if (book === this.book) this.removing = false;
    }
  }
}
