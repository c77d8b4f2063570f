// The character dossier: its draft, whether it changed, its one open section editor and its saving.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { createdDossier, dossierSnapshot, emptyDossierDraft, readDossier, writeDossier, type DossierDraft, type DossierSectionField } from './dossier';
import type { Pictures } from './pictures';

export type DossierText = Exclude<keyof DossierDraft, 'gallery' | 'listOrigins'>;

export const SAVED_FLASH_MS = 1600;

export class DossierForm {
  draft = $state<DossierDraft | null>(null);
  mode = $state<'create' | 'edit'>('create');
  projectPath = $state('');
  relativePath = $state('');
  saving = $state(false);
  /** "Saved" or "Created" for a moment after a save. */
  flash = $state('');
  /** The section being edited and its text, one at a time. */
  editing = $state<{ field: DossierSectionField; text: string } | null>(null);
  private snapshot = $state('');
  /** The text of the file the dossier replaces: its keys the dossier does not write are kept. */
  private source = '';
  private flashTimer: ReturnType<typeof setTimeout> | undefined;

  get changed(): boolean {
    return !!this.draft && dossierSnapshot(this.draft, this.mode, this.projectPath, this.relativePath) !== this.snapshot;
  }
  get status(): string {
    if (this.flash) return this.flash;
    if (this.changed) return 'Unsaved changes';
    // A new dossier has nothing saved yet to speak of.
    return this.mode === 'create' ? '' : 'All changes saved';
  }

  private fill(draft: DossierDraft, mode: 'create' | 'edit', projectPath: string, relativePath: string, source: string) {
    this.draft = draft;
    this.mode = mode;
    this.projectPath = projectPath;
    this.relativePath = relativePath;
    this.source = source;
    this.editing = null;
    this.snapshot = dossierSnapshot(draft, mode, projectPath, relativePath);
  }

  openNew(book: string, name = '') {
    this.fill(emptyDossierDraft(name), 'create', book, '', '');
  }
  openFrom(doc: MarkdownDocument) {
    this.fill(readDossier(doc), 'edit', doc.projectPath, doc.relativePath, doc.markdown);
  }
  clear() {
    this.draft = null;
    this.editing = null;
    this.source = '';
    this.snapshot = '';
  }

  set(field: DossierText, value: string) {
    if (this.draft) this.draft[field] = value;
  }
  setPictures(pictures: Pictures) {
    if (!this.draft) return;
    this.draft.image = pictures.image;
    this.draft.gallery = pictures.gallery;
  }

  startEdit(field: DossierSectionField) {
    if (this.draft) this.editing = { field, text: this.draft[field] };
  }
  setEditorText(text: string) {
    if (this.editing) this.editing.text = text;
  }
  cancelEdit() {
    this.editing = null;
  }
  doneEdit() {
    if (this.draft && this.editing) this.draft[this.editing.field] = this.editing.text;
    this.editing = null;
  }

  /** The file the dossier writes now. */
  get markdown(): string {
    return this.draft ? writeDossier(this.draft, this.source) : '';
  }

  /**
   * Creates the character when it is new, then writes the dossier. Once the back end has made the
   * file the dossier edits it (keeping that file's other keys), so a failed write is retried there.
   */
  async save(): Promise<{ doc: MarkdownDocument; created: boolean }> {
    const draft = this.draft!;
    const created = this.mode === 'create';
    this.saving = true;
    try {
      if (created) {
        const answer = await invokeCommand<{ entry: { relativePath: string } }>('create_codex_entry', {
          request: {
            projectPath: this.projectPath,
            entryType: 'characters',
            name: draft.name.trim(),
            aliases: splitList(draft.aliases),
            shortDescription: draft.logline.trim() || draft.description.trim(),
            parentLocation: '',
            owner: '',
            currentLocation: '',
            significance: '',
            purpose: '',
            baseLocation: '',
            members: [],
            categories: [],
            tags: splitList(draft.tags)
          }
        });
        this.mode = 'edit';
        this.relativePath = answer.entry.relativePath;
        try {
          const made = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: this.projectPath, relativePath: this.relativePath });
          this.source = made?.markdown ?? '';
        } catch {
          // The new file's own keys are only kept when it can be read.
        }
      }
      const markdown = created ? createdDossier(draft, this.source, this.relativePath) : this.markdown;
      const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
        request: { projectPath: this.projectPath, relativePath: this.relativePath, markdown }
      });
      return { doc: answer.document, created };
    } finally {
      this.saving = false;
    }
  }

  showFlash(text: 'Saved' | 'Created') {
    this.flash = text;
    clearTimeout(this.flashTimer);
    this.flashTimer = setTimeout(() => (this.flash = ''), SAVED_FLASH_MS);
  }
}

const splitList = (text: string) =>
  text
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
