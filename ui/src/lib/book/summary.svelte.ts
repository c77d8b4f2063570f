import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { Frame } from '../frame/frame.svelte';
import { groupIsbn, readBookSummary, summarySnapshot, withBookType, writeBookSummary, type BookSummaryForm, type BookType } from './summary';

/** What the Summary form asks of the open document and the library. */
export interface SummaryPorts {
  openDocument(): MarkdownDocument | null;
  /** The saved book file becomes the open document. */
  showDocument(doc: MarkdownDocument): void;
  showSummaryTab(): void;
  reloadLibrary(): Promise<void>;
  /** The form was read anew from a book file (opened, saved or reverted). */
  formLoaded?(projectPath: string, form: BookSummaryForm): void;
}

/** The Summary form of the open book file: its fields, the dirty check and Save Book. */
export class BookSummary {
  form = $state<BookSummaryForm | null>(null);
  projectPath = $state('');
  relativePath = $state('');
  saving = $state(false);
  private snapshot = $state('');
  private inFlight: Promise<boolean> | null = null;
  /** The form would write another text than the one last loaded or saved. */
  readonly dirty = $derived(!!this.form && summarySnapshot(this.projectPath, this.relativePath, this.form) !== this.snapshot);

  constructor(
    private readonly frame: Frame,
    private readonly ports: SummaryPorts
  ) {}

  /** The form made anew from a book file, counted as clean. */
  load(doc: MarkdownDocument) {
    this.form = readBookSummary(doc);
    this.projectPath = doc.projectPath;
    this.relativePath = doc.relativePath;
    this.snapshot = summarySnapshot(doc.projectPath, doc.relativePath, this.form);
    this.ports.formLoaded?.(doc.projectPath, this.form);
  }

  clear() {
    this.form = null;
    this.projectPath = '';
    this.relativePath = '';
    this.snapshot = '';
  }

  // ---- edits ------------------------------------------------------------------

  setField<K extends keyof BookSummaryForm>(field: K, value: BookSummaryForm[K]) {
    if (this.form) this.form = { ...this.form, [field]: value };
  }
  setBookType(type: BookType) {
    if (this.form) this.form = withBookType(this.form, type);
  }
  setIsbn(input: string) {
    this.setField('isbnPlaceholder', groupIsbn(input));
  }

  /** Back to the open document's text, on the Summary tab. */
  revert() {
    const doc = this.ports.openDocument();
    if (doc?.relativePath === 'book.md') this.load(doc);
    this.ports.showSummaryTab();
  }

  // ---- saving -----------------------------------------------------------------

  /** Saves the form when it has edits; true when nothing is left unsaved. */
  save(): Promise<boolean> {
    const form = this.form;
    if (!form || !this.dirty) return Promise.resolve(true);
    // A save asked for while one is on its way runs after it: what changed since is written too.
    if (this.inFlight) return this.inFlight.then((ok) => (ok ? this.save() : false));
    if (!form.title.trim()) {
      this.frame.setStatus('Title is required.');
      return Promise.resolve(false);
    }
    const { projectPath, relativePath } = this;
    const markdown = writeBookSummary(form);
    this.saving = true;
    const run = (async () => {
      try {
        const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
          request: { projectPath, relativePath, markdown }
        });
        const open = this.ports.openDocument();
        if (answer?.document && open?.projectPath === projectPath && open.relativePath === relativePath) {
          // Fields typed while the save was on its way stay as typed, and dirty.
          const typed = this.form && writeBookSummary(this.form) !== markdown ? this.form : null;
          this.ports.showDocument(answer.document);
          if (typed) {
            this.form = typed;
            // Showing the saved file read the covers anew: they follow the typed form again.
            this.ports.formLoaded?.(projectPath, typed);
          }
        }
        void this.ports.reloadLibrary();
        return true;
      } catch (e) {
        this.frame.setStatus(errorText(e));
        return false;
      } finally {
        this.saving = false;
        this.inFlight = null;
      }
    })();
    this.inFlight = run;
    return run;
  }

  /** Before the form goes away or work that reads the book file: saved, or false when it could not be. */
  async flush(): Promise<boolean> {
    if (this.inFlight) await this.inFlight;
    if (!this.dirty) return true;
    return (await this.save()) && !this.dirty;
  }
}
