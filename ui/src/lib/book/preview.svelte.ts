import { invokeCommand, revealInFileManager } from '../common/bridge';
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';
import type { TreeEntry } from '../manuscript/tree';
import { defaultLayoutSettings, normalizeLayoutSettings, previewKey, type BookLayoutSettings } from './layout';

export const PREVIEW_DELAY_MS = 350;
export type LayoutTab = 'page' | 'type' | 'structure' | 'toc';

/** What the preview asks of the panel around it. */
export interface PreviewPorts {
  /** The book whose book file the panel shows ("" when none). */
  panelBook(): string;
  previewTabShown(): boolean;
  /** Saves the Summary form's edits first, as every run reads the book file. */
  flushSummary(): Promise<boolean>;
  listExports(book: string): Promise<TreeEntry[]>;
}

const isPdfEntry = (e: TreeEntry) => e.relativePath.toLowerCase().endsWith('.pdf');

/** The Print Preview tab: a book's layout settings, its automatic preview, Generate PDF and its exports. */
export class PrintPreview {
  /** Settings of each book seen in this run; read from the back end once per book. */
  settingsByBook = $state.raw<Record<string, BookLayoutSettings>>({});
  book = $state('');
  loadingSettings = $state(false);
  pdfPath = $state('');
  /** Bumped on every run, so that the viewer reads the same path anew. */
  version = $state(0);
  page = $state(1);
  latestExport = $state('');
  error = $state('');
  /** Typst's warnings of the last run shown, such as a chosen face that is not installed. */
  warnings = $state.raw<string[]>([]);
  generating = $state(false);
  layoutTab = $state<LayoutTab>('page');
  exports = $state.raw<TreeEntry[]>([]);
  /** The export row whose Download or Delete runs. */
  busyExport = $state('');

  private lastAutoKey = '';
  /** The key whose automatic run failed: no new attempt until the settings change. */
  private failedKey = '';
  private timer: ReturnType<typeof setTimeout> | undefined;
  private loadRequested = new Set<string>();
  private runs = 0;

  constructor(
    private readonly frame: Frame,
    private readonly ports: PreviewPorts
  ) {}

  get settings(): BookLayoutSettings {
    return this.settingsByBook[this.book] ?? defaultLayoutSettings();
  }

  // ---- the book and its settings ------------------------------------------------

  /** The panel shows this book's file: its settings are read when this run has not read them yet. */
  showBook(book: string) {
    if (book !== this.book) {
      this.book = book;
      this.forgetPreview();
      this.exports = [];
      this.latestExport = '';
      this.error = '';
    }
    if (!this.loadRequested.has(book)) void this.loadSettings(book);
  }

  private async loadSettings(book: string) {
    this.loadRequested.add(book);
    this.loadingSettings = true;
    this.forgetPreview();
    this.latestExport = '';
    this.error = '';
    try {
      const answer = await invokeCommand<{ settings?: unknown }>('get_book_layout_settings', { projectPath: book });
      this.settingsByBook = { ...this.settingsByBook, [book]: normalizeLayoutSettings(answer?.settings) };
    } catch (e) {
      this.settingsByBook = { ...this.settingsByBook, [book]: defaultLayoutSettings() };
      if (this.book === book) this.error = errorText(e);
    } finally {
      this.loadingSettings = false;
    }
  }

  setSettings(next: BookLayoutSettings) {
    if (this.book) this.settingsByBook = { ...this.settingsByBook, [this.book]: next };
  }
  /** One group's fields changed: `update('margins', { top: 1 })`. */
  update<G extends keyof BookLayoutSettings>(group: G, patch: Partial<BookLayoutSettings[G]>) {
    const s = this.settings;
    const current = s[group];
    const value = current && typeof current === 'object' ? { ...current, ...patch } : patch;
    this.setSettings({ ...s, [group]: value } as BookLayoutSettings);
  }
  setLayoutTab(tab: LayoutTab) {
    this.layoutTab = tab;
  }
  setPage(page: number) {
    this.page = page;
  }

  private forgetPreview() {
    clearTimeout(this.timer);
    this.pdfPath = '';
    this.warnings = [];
    this.page = 1;
    this.lastAutoKey = '';
    this.failedKey = '';
  }

  // ---- the tab ------------------------------------------------------------------

  /** The tab came up for the panel's book (or the book changed under it): a fresh preview and the exports. */
  enterTab() {
    this.forgetPreview();
    this.error = '';
    void this.loadExports(this.book);
  }
  leaveTab() {
    clearTimeout(this.timer);
  }

  /**
   * The settings, the book or the run state changed while the tab is shown: a run 350 ms after the
   * last change, when the settings differ from the last automatic run's or no PDF is shown.
   */
  considerAutoPreview() {
    const book = this.book;
    if (!book || this.loadingSettings || this.generating || !this.ports.previewTabShown()) {
      clearTimeout(this.timer);
      return;
    }
    const key = previewKey(book, this.settings);
    if ((key === this.lastAutoKey && this.pdfPath) || key === this.failedKey) return;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (!this.ports.previewTabShown() || this.book !== book || this.generating || this.loadingSettings) return;
      if (previewKey(book, this.settings) !== key) return;
      this.lastAutoKey = key;
      void this.generate(false, true);
    }, PREVIEW_DELAY_MS);
  }

  // ---- runs ---------------------------------------------------------------------

  /** A preview run, or with `exportPdf` a new PDF in the book's exports. */
  async generate(exportPdf: boolean, automatic = false) {
    const book = this.book;
    if (!book || this.generating) return;
    const run = ++this.runs;
    this.error = '';
    this.generating = true;
    const hadPdf = !!this.pdfPath;
    let key = '';
    try {
      await this.ports.flushSummary();
      const settings = normalizeLayoutSettings(this.settings);
      this.setSettings(settings);
      key = previewKey(book, settings);
      if (automatic) this.lastAutoKey = key;
      const answer = await invokeCommand<{ pdfPath: string; warnings?: unknown }>('generate_book_preview_pdf', {
        request: { projectPath: book, settings, exportPdf }
      });
      if (this.book !== book || run !== this.runs) return;
      this.pdfPath = answer.pdfPath;
      this.warnings = Array.isArray(answer.warnings) ? answer.warnings.filter((w): w is string => typeof w === 'string') : [];
      this.version += 1;
      if (!hadPdf) this.page = 1;
      if (exportPdf) {
        this.latestExport = answer.pdfPath;
        void this.loadExports(book);
      }
    } catch (e) {
      if (this.book !== book || run !== this.runs) return;
      this.error = errorText(e);
      if (automatic) this.failedKey = key;
    } finally {
      if (run === this.runs) this.generating = false;
    }
  }

  // ---- exports ------------------------------------------------------------------

  absolute(entry: TreeEntry) {
    return `${this.book.replace(/\/+$/, '')}/${entry.relativePath}`;
  }

  async loadExports(book: string) {
    if (!book) return;
    try {
      const entries = await this.ports.listExports(book);
      if (this.book === book) this.exports = entries.filter(isPdfEntry);
    } catch (e) {
      if (this.book === book) this.error = errorText(e);
    }
  }

  /** An export shown from its first page, and the latest one. */
  showExport(entry: TreeEntry) {
    this.showPdf(this.absolute(entry));
    this.latestExport = this.pdfPath;
  }
  openLatest() {
    if (this.latestExport) this.showPdf(this.latestExport);
  }
  private showPdf(path: string) {
    clearTimeout(this.timer);
    this.error = '';
    this.warnings = [];
    this.pdfPath = path;
    this.page = 1;
    this.version += 1;
  }

  async download(entry: TreeEntry) {
    const book = this.book;
    this.busyExport = entry.relativePath;
    try {
      const answer = await invokeCommand<{ downloadsPath: string }>('export_project_file_to_downloads', {
        request: { projectPath: book, relativePath: entry.relativePath }
      });
      this.frame.setStatus(`Downloaded to ${answer.downloadsPath}`);
      await revealInFileManager(answer.downloadsPath).catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.busyExport = '';
    }
  }

  async deleteExport(entry: TreeEntry) {
    const book = this.book;
    const path = this.absolute(entry);
    this.busyExport = entry.relativePath;
    try {
      await invokeCommand('delete_project_asset', { request: { projectPath: book, assetRef: entry.relativePath } });
      if (this.book !== book) return;
      if (this.pdfPath === path) this.pdfPath = '';
      if (this.latestExport === path) this.latestExport = '';
      await this.loadExports(book);
    } catch (e) {
      if (this.book === book) this.error = errorText(e);
    } finally {
      this.busyExport = '';
    }
  }
}
