import { invokeCommand, openPathDialog, revealInFileManager, savePathDialog } from '../common/bridge';
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';
import type { LibraryProject } from '../library/library';
import {
  ARCHIVE_EXTENSION,
  NEEDS_PASSPHRASE,
  archiveFileName,
  exportedMessage,
  exportProblem,
  operationId,
  readProgress,
  renameForEncryption,
  startProgress,
  type ArchiveProgress,
  type BookArchiveImportPreview
} from './archive';

const FILTERS = [{ name: 'Folionest Book', extensions: [ARCHIVE_EXTENSION] }];

/** What the archive flows ask of the library and the open document. */
export interface ArchivePorts {
  /** The book an export takes when none is given. */
  currentBook(): { path: string; title: string } | null;
  /** Saves the open document's pending edit; false when it could not be saved. */
  flushPendingSave(): Promise<boolean>;
  reloadLibrary(): Promise<void>;
  /** The imported book opened as the sidebar opens one. */
  openImported(project: LibraryProject): Promise<void>;
}

type ImportMode = 'createCopy' | 'overwrite';

/** The Export book dialog and the import's choice, passphrase and progress dialogs. */
export class BookArchives {
  // ---- export ----
  exportBook = $state<{ path: string; title: string } | null>(null);
  destination = $state('');
  encrypt = $state(false);
  passphrase = $state('');
  confirmation = $state('');
  exporting = $state(false);
  exportError = $state('');
  exportProgress = $state<ArchiveProgress | null>(null);

  // ---- import ----
  archivePath = $state('');
  importPassphrase = $state('');
  passphraseOpen = $state(false);
  passphraseError = $state('');
  choice = $state<BookArchiveImportPreview | null>(null);
  importing = $state(false);
  /** The modal shown while an import runs without the passphrase dialog. */
  importingShown = $state(false);
  importProgress = $state<ArchiveProgress | null>(null);
  previewing = $state(false);
  /** A plain browser's zip download or import runs. */
  zipping = $state(false);

  constructor(
    private readonly frame: Frame,
    private readonly ports: ArchivePorts
  ) {}

  get exportOpen() {
    return !!this.exportBook;
  }
  get proposedName() {
    return archiveFileName(this.exportBook?.title ?? '', this.encrypt);
  }
  get exportProblem() {
    return exportProblem({ destination: this.destination, encrypt: this.encrypt, passphrase: this.passphrase, confirmation: this.confirmation });
  }
  get dialogOpen() {
    return this.exportOpen || this.passphraseOpen || !!this.choice || this.importingShown;
  }

  /** A progress event of the export or the import that runs now; any other is ignored. */
  onProgress(kind: 'export' | 'import', payload: unknown) {
    const p = readProgress(payload);
    if (!p) return;
    if (kind === 'export' && this.exporting && p.operationId === this.exportProgress?.operationId) this.exportProgress = p;
    if (kind === 'import' && this.importing && p.operationId === this.importProgress?.operationId) this.importProgress = p;
  }

  // ---- export -----------------------------------------------------------------

  /** The desktop opens the Export book dialog; a plain browser downloads the book as a zip. */
  async openExport(book?: { path: string; title: string } | null) {
    const target = book ?? this.ports.currentBook();
    if (!target) {
      this.frame.setStatus('Choose a book before exporting.');
      return;
    }
    if (!this.frame.native) {
      await this.downloadZip(target.path);
      return;
    }
    this.resetExport();
    this.exportBook = { path: target.path, title: target.title };
  }

  private async downloadZip(path: string) {
    if (this.zipping) return;
    this.zipping = true;
    try {
      const { downloadBookZip } = await import('../browser-backend/zip');
      await downloadBookZip(path, () => this.ports.flushPendingSave());
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.zipping = false;
    }
  }

  private resetExport() {
    this.exportBook = null;
    this.destination = '';
    this.encrypt = false;
    this.passphrase = '';
    this.confirmation = '';
    this.exportError = '';
    this.exportProgress = null;
  }
  cancelExport() {
    if (!this.exporting) this.resetExport();
  }

  async chooseDestination() {
    const book = this.exportBook;
    if (!book) return;
    try {
      const chosen = await savePathDialog({
        title: `Export ${book.title}`,
        defaultPath: this.destination || this.proposedName,
        filters: FILTERS
      });
      if (chosen && this.exportBook === book) {
        this.destination = chosen;
        this.exportError = '';
      }
    } catch (e) {
      this.exportError = errorText(e);
    }
  }

  setEncrypt(on: boolean) {
    if (on === this.encrypt) return;
    this.destination = renameForEncryption(this.destination, this.exportBook?.title ?? '', on);
    this.encrypt = on;
    this.exportError = '';
  }
  setPassphrase(value: string) {
    this.passphrase = value;
  }
  setConfirmation(value: string) {
    this.confirmation = value;
  }

  async runExport() {
    const book = this.exportBook;
    if (!book || this.exporting || this.exportProblem) return;
    const id = operationId('book-export');
    this.exportError = '';
    this.exporting = true;
    this.exportProgress = startProgress(id, 'preparing', 'Preparing book export...');
    try {
      if (!(await this.ports.flushPendingSave())) {
        this.exportError = this.frame.statusMessage || 'The open document could not be saved.';
        return;
      }
      const answer = await invokeCommand<{ archivePath: string; leftOut?: string[] }>('export_book_archive', {
        request: {
          projectPath: book.path,
          destinationPath: this.destination,
          operationId: id,
          ...(this.encrypt ? { encryption: { passphrase: this.passphrase } } : {})
        }
      });
      this.exporting = false;
      this.resetExport();
      this.frame.setStatus(exportedMessage(book.title, answer.archivePath, answer.leftOut ?? []));
      await revealInFileManager(answer.archivePath).catch(() => {});
    } catch (e) {
      this.exportError = errorText(e);
    } finally {
      this.exporting = false;
    }
  }

  // ---- import -----------------------------------------------------------------

  /** The desktop asks for an archive; a plain browser takes a zip from a file chooser. */
  async startImport() {
    if (!this.frame.native) {
      await this.importZip();
      return;
    }
    if (this.importing || this.previewing) return;
    let picked: string | string[] | null;
    try {
      picked = await openPathDialog({ title: 'Import Folionest Book', multiple: false, filters: FILTERS });
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
    if (!path) return;
    this.clearImport();
    this.archivePath = path;
    await this.previewImport();
  }

  private async importZip() {
    if (this.zipping) return;
    this.zipping = true;
    try {
      const { importChosenZip } = await import('../browser-backend/zip');
      const project = await importChosenZip();
      if (!project) return;
      await this.ports.reloadLibrary();
      await this.ports.openImported({ title: project.title, path: project.id, kind: 'book', coverImagePath: null, shelved: false, books: [] });
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.zipping = false;
    }
  }

  setImportPassphrase(value: string) {
    this.importPassphrase = value;
  }

  /** The preview tells whether the book exists; an encrypted archive first asks for its passphrase. */
  async previewImport() {
    const passphrase = this.passphraseOpen ? this.importPassphrase : '';
    this.previewing = true;
    this.passphraseError = '';
    let preview: BookArchiveImportPreview;
    try {
      preview = await invokeCommand<BookArchiveImportPreview>('preview_book_archive_import', {
        request: { archivePath: this.archivePath, ...(passphrase ? { passphrase } : {}) }
      });
    } catch (e) {
      const sentence = errorText(e);
      if (this.passphraseOpen) this.passphraseError = sentence.includes(NEEDS_PASSPHRASE) ? 'Enter the passphrase for this encrypted export.' : sentence;
      else if (sentence.includes(NEEDS_PASSPHRASE)) this.passphraseOpen = true;
      else {
        this.frame.setStatus(sentence);
        this.clearImport();
      }
      return;
    } finally {
      this.previewing = false;
    }
    if (preview.existingDestination) {
      this.passphraseOpen = false;
      this.choice = preview;
    } else {
      await this.runImport('createCopy');
    }
  }

  async runImport(mode: ImportMode) {
    if (this.importing) return;
    const fromChoice = !!this.choice;
    const passphrase = this.importPassphrase;
    const id = operationId('book-import');
    this.importing = true;
    this.passphraseError = '';
    this.importProgress = startProgress(id, 'reading', 'Reading book archive...');
    this.choice = null;
    this.importingShown = !this.passphraseOpen;
    try {
      // No late autosave of the old text may land over a book written anew.
      if (!(await this.ports.flushPendingSave())) {
        this.failImport(fromChoice, passphrase, this.frame.statusMessage || 'The open document could not be saved.');
        return;
      }
      const answer = await invokeCommand<{ project: LibraryProject }>('import_book_archive', {
        request: { archivePath: this.archivePath, ...(passphrase ? { passphrase } : {}), operationId: id, importMode: mode }
      });
      this.importing = false;
      this.clearImport();
      await this.ports.reloadLibrary();
      await this.ports.openImported(answer.project);
    } catch (e) {
      this.failImport(fromChoice, passphrase, errorText(e));
    } finally {
      this.importing = false;
    }
  }

  private failImport(fromChoice: boolean, passphrase: string, sentence: string) {
    this.importing = false;
    this.importingShown = false;
    this.importProgress = null;
    if (passphrase && (fromChoice || this.passphraseOpen)) {
      this.passphraseOpen = true;
      this.passphraseError = sentence;
      return;
    }
    this.frame.setStatus(sentence);
    this.clearImport();
  }

  /** Cancel in the choice or passphrase dialog: the pending import is dropped. */
  cancelImport() {
    if (!this.importing) this.clearImport();
  }

  private clearImport() {
    this.archivePath = '';
    this.importPassphrase = '';
    this.passphraseOpen = false;
    this.passphraseError = '';
    this.choice = null;
    this.importingShown = false;
    this.importProgress = null;
  }
}
