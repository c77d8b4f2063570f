// The codex feature: which codex screen the centre shows (atlas, collection, entry form or
// dossier), the pictures of the collections' cards, and the routes between the screens.
import { fileSourceUrl, invokeCommand, openPathDialog, revealInFileManager } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import { isNote } from '../document/kinds';
import { isRemotePicture, normalisePictureRef } from '../document/pictures';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from '../library/library.svelte';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import type { TreeEntry } from '../manuscript/tree';
import { CheckCodex } from './checkCodex.svelte';
import { isCharacterDossier } from './dossier';
import { DossierForm } from './dossierForm.svelte';
import { EntryForm } from './entryForm.svelte';
import { withPrimary, withoutPicture, type Pictures } from './pictures';
import { ImageDialog, type KnownPicture } from '../images/imageDialog.svelte';
import { findLook } from '../images/looks';
import { buildImagePrompt, imagePurpose, type CharacterContext, type CodexContext, type ImageAction } from '../images/prompt';
import { CodexPictures } from './pictures.svelte';
import { CODEX_SECTIONS, codexFolderOfPath, codexType, codexTypeOfSection, type CodexFolder } from './types';

export type CodexScreen = 'none' | 'atlas' | 'collection' | 'form' | 'dossier';

/** What picture generation asks of the AI routing and the settings. */
export interface ImagePorts {
  model(): string;
  quality(): string;
  commandFields(): Promise<{ aiGatewayUrl: string; aiAccessToken: string }>;
}

export const IMAGE_FILTERS = [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }];

export const IMAGE_CANCELED = 'Image generation canceled. Nothing was added to the gallery.';

/** The codex screens in the centre, and the pictures and saving of the entry they edit. */
export class Codex {
  screen = $state<CodexScreen>('none');
  /** The type section the collection shows. */
  collection = $state('');
  /** Book path, "::" and entry path to the address of the entry's card picture. */
  cardPictures = $state.raw<Record<string, string>>({});
  readonly form = new EntryForm();
  readonly dossier = new DossierForm();
  readonly pictures = new CodexPictures();
  readonly check = new CheckCodex();
  readonly imageDialog = new ImageDialog();
  private imagePorts: ImagePorts | null = null;
  /** A save of the form or dossier on its way: a flush waits for it. */
  private saving: Promise<boolean> | null = null;
  /** The form's or dossier's own saved file is being made the open document. */
  private adopting = false;

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly manuscript: Manuscript,
    private readonly documents: Documents
  ) {}

  connectImages(ports: ImagePorts) {
    this.imagePorts = ports;
  }

  // ---- screens -----------------------------------------------------------------------

  /** Leaves the codex screens (another document opened, the open one closed). */
  reset() {
    this.imageDialog.close();
    this.screen = 'none';
    this.form.clear();
    this.dossier.clear();
    this.pictures.clear();
  }

  /**
   * A document is being shown: another document, or any document over the atlas or a
   * collection, leaves the codex screens; the form's or dossier's own document keeps them.
   */
  documentShown(otherDocument: boolean) {
    if (this.adopting) return;
    if (otherDocument || this.screen === 'atlas' || this.screen === 'collection') this.reset();
  }

  /** The "Codex" row: the atlas, with the open document kept. */
  showAtlas() {
    this.reset();
    this.screen = 'atlas';
  }

  /** A type row unfolded: its collection, with the open document kept. */
  showCollection(section: string) {
    this.reset();
    this.collection = section;
    this.screen = 'collection';
  }

  /** An atlas card: the type's collection, nothing else open. */
  async openCollection(book: string, section: string) {
    if (!(await this.documents.flushPendingSave())) return;
    this.library.activateBook(book);
    this.manuscript.expandSection('Codex');
    this.manuscript.expandSection(section);
    this.manuscript.selectSection(section);
    this.frame.showPanel('editor');
    this.documents.closeDocument();
    this.showCollection(section);
    try {
      await this.manuscript.loadSectionTree(section, book);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }

  /** The empty form of a type (for characters the new dossier), optionally with a name. */
  async openEmpty(book: string, section: string, name = '') {
    const type = codexTypeOfSection(section);
    if (!type) return;
    this.frame.clearStatus();
    if (!(await this.documents.flushPendingSave())) return;
    this.library.activateBook(book);
    this.manuscript.selectSection(section);
    this.frame.showPanel('editor');
    this.documents.closeDocument();
    this.reset();
    if (type.folder === 'characters') {
      this.dossier.openNew(book, name);
      this.screen = 'dossier';
    } else {
      this.form.openEmpty(type.folder, book, name);
      this.screen = 'form';
      void this.form.loadSuggestions(book);
    }
  }

  /**
   * A document just opened: a character file shows in the dossier, a codex file in the entry
   * form. False for any other document.
   */
  afterOpen(book: string, doc: MarkdownDocument): boolean {
    // A note made in a codex folder ("Add note") stays a note: the forms would rewrite its type.
    if (isNote(doc.markdown)) return false;
    if (isCharacterDossier(doc.relativePath, doc.markdown)) {
      this.dossier.openFrom(doc);
      this.screen = 'dossier';
    } else {
      const folder = codexFolderOfPath(doc.relativePath);
      if (!folder) return false;
      this.form.openFrom(doc, folder);
      this.screen = 'form';
      void this.form.loadSuggestions(book);
    }
    void this.pictures.resolve(book, doc.relativePath, this.currentPictures());
    return true;
  }

  /** What the centre shows of the codex: a change means the writer moved on. */
  get screenKey(): string {
    return this.screen === 'collection' ? `collection:${this.collection}` : this.screen;
  }

  /** Whether a codex entry of the book is open in the form or the dossier. */
  editing(book: string): boolean {
    if (this.screen === 'form') return this.form.draft?.projectPath === book;
    if (this.screen === 'dossier') return this.dossier.projectPath === book;
    return false;
  }

  // ---- saving -----------------------------------------------------------------------

  get changed(): boolean {
    return (this.screen === 'form' && this.form.changed) || (this.screen === 'dossier' && this.dossier.changed);
  }

  /** Saves a changed form or dossier, as an edited document is saved before another opens. */
  async flush(): Promise<boolean> {
    if (this.saving) await this.saving;
    if (!this.changed) return true;
    return this.screen === 'dossier' ? this.saveDossier() : this.saveForm();
  }

  /** The page is going away: a changed form or dossier is sent now. */
  saveBeforeLeaving() {
    if (this.changed && !this.saving) void this.flush();
  }

  private track(run: Promise<boolean>): Promise<boolean> {
    this.saving = run;
    void run.finally(() => {
      if (this.saving === run) this.saving = null;
    });
    return run;
  }

  saveForm(): Promise<boolean> {
    const form = this.form;
    const draft = form.draft;
    if (!draft || form.saving || !form.changed) return this.saving ?? Promise.resolve(true);
    if (!draft.name.trim()) {
      this.frame.setStatus('Name is required.');
      return Promise.resolve(false);
    }
    return this.track(
      (async () => {
        this.frame.clearStatus();
        const section = draft.section;
        try {
          const saved = await form.save();
          if (form.draft !== draft) return true;
          // A new entry's document replaces the open one; an edited one stays, viewer and all.
          this.adopt(saved);
          form.openFrom(saved, draft.type);
          this.screen = 'form';
          void form.loadSuggestions(saved.projectPath);
          void this.pictures.resolve(saved.projectPath, saved.relativePath, this.currentPictures());
          this.manuscript.expandSection('Codex');
          this.manuscript.expandSection(section);
          void this.manuscript.reloadSectionTree(section, saved.projectPath).catch(() => {});
          return true;
        } catch (e) {
          this.frame.setStatus(errorText(e));
          return false;
        }
      })()
    );
  }

  saveDossier(): Promise<boolean> {
    const dossier = this.dossier;
    const draft = dossier.draft;
    if (!draft || dossier.saving || !dossier.changed) return this.saving ?? Promise.resolve(true);
    if (dossier.mode === 'create' && !draft.name.trim()) {
      this.frame.setStatus('Name is required.');
      return Promise.resolve(false);
    }
    return this.track(
      (async () => {
        this.frame.clearStatus();
        try {
          const { doc, created } = await dossier.save();
          if (dossier.draft !== draft) return true;
          this.adopt(doc);
          dossier.openFrom(doc);
          this.screen = 'dossier';
          dossier.showFlash(created ? 'Created' : 'Saved');
          void this.pictures.resolve(doc.projectPath, doc.relativePath, this.currentPictures());
          this.manuscript.expandSection('Codex');
          this.manuscript.expandSection('Characters');
          void this.manuscript.reloadSectionTree('Characters', doc.projectPath).catch(() => {});
          return true;
        } catch (e) {
          this.frame.setStatus(errorText(e));
          return false;
        }
      })()
    );
  }

  /** The saved file of the form or dossier becomes the open document, the screen kept. */
  private adopt(doc: MarkdownDocument) {
    this.adopting = true;
    try {
      this.documents.showDocument(doc);
    } finally {
      this.adopting = false;
    }
  }

  /** Cancel (a new entry): closes the form and shows nothing. */
  cancelForm() {
    this.reset();
  }

  /** Revert (an entry being edited): the form read again from its file. */
  async revertForm() {
    const draft = this.form.draft;
    if (!draft || draft.mode !== 'edit') return;
    const open = this.documents.openDocument;
    let doc: MarkdownDocument | null = open && open.projectPath === draft.projectPath && open.relativePath === draft.relativePath ? open : null;
    if (!doc) {
      // A create whose save failed: the back end's file is the one to go back to.
      try {
        doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: draft.projectPath, relativePath: draft.relativePath });
      } catch (e) {
        this.frame.setStatus(errorText(e));
        return;
      }
      if (this.form.draft !== draft) return;
    }
    this.form.openFrom(doc, draft.type);
    void this.pictures.resolve(doc.projectPath, doc.relativePath, this.currentPictures());
  }

  // ---- collections and Check Codex ---------------------------------------------------

  /** After a codex tree load: the address of each entry's card picture. */
  async resolveCardPictures(book: string, section: string, entries: TreeEntry[]) {
    if (!CODEX_SECTIONS.includes(section)) return;
    const withImage = entries.filter((e) => e.isDocument && normalisePictureRef(e.image ?? ''));
    const found = await Promise.allSettled(
      withImage.map(async (e) => {
        const ref = normalisePictureRef(e.image ?? '');
        if (isRemotePicture(ref)) return ref;
        const r = await invokeCommand<{ resolvedPath?: string | null }>('resolve_asset', { projectPath: book, documentPath: e.relativePath, assetRef: ref });
        return r?.resolvedPath ? fileSourceUrl(r.resolvedPath) : '';
      })
    );
    const next = { ...this.cardPictures };
    for (const e of entries) delete next[`${book}::${e.relativePath}`];
    found.forEach((f, i) => {
      if (f.status === 'fulfilled' && f.value) next[`${book}::${withImage[i].relativePath}`] = f.value;
    });
    this.cardPictures = next;
  }

  cardPicture(book: string, entry: TreeEntry): string {
    return this.cardPictures[`${book}::${entry.relativePath}`] ?? '';
  }

  /** A Check Codex match: the entry opens, "Codex" unfolded. */
  async openMatch(book: string, path: string) {
    this.manuscript.expandSection('Codex');
    await this.documents.openDocumentAt(book, path);
  }

  /** A Check Codex create button: the empty form of the type, named after the selection. */
  async createFromSelection(book: string, folder: CodexFolder) {
    const type = codexType(folder);
    if (type) await this.openEmpty(book, type.label, this.check.selection);
  }

  // ---- pictures -------------------------------------------------------------------------

  /** The pictures of the open form or dossier. */
  currentPictures(): Pictures {
    if (this.screen === 'dossier' && this.dossier.draft) return { image: this.dossier.draft.image, gallery: this.dossier.draft.gallery };
    if (this.screen === 'form' && this.form.draft) return { image: this.form.draft.image, gallery: this.form.draft.gallery };
    return { image: '', gallery: [] };
  }

  private setPictures(p: Pictures) {
    if (this.screen === 'dossier') this.dossier.setPictures(p);
    else this.form.setPictures(p);
  }

  private get editingEntry(): boolean {
    return this.screen === 'dossier' ? this.dossier.mode === 'edit' : this.form.draft?.mode === 'edit';
  }

  private saveNowWhenEditing() {
    if (!this.editingEntry) return;
    void (this.screen === 'dossier' ? this.saveDossier() : this.saveForm());
  }

  /** The entry's name and type words, for the pictures' labels and the import. */
  get pictureSubject() {
    if (this.screen === 'dossier') {
      const name = this.dossier.draft?.name.trim() ?? '';
      return { dossier: true, name, typeWord: 'character', typeName: 'character', label: name || 'Character portrait' };
    }
    const type = this.form.type;
    const name = this.form.draft?.name.trim() ?? '';
    const typeName = type?.collection.singular ?? 'entry';
    return { dossier: false, name, typeWord: typeName, typeName, label: name || `${typeName} image` };
  }

  /** Upload: the writer picks one image, it is copied into the entry and becomes its primary picture. */
  async upload() {
    const subject = this.pictureSubject;
    let chosen: string | string[] | null;
    try {
      chosen = await openPathDialog({
        title: subject.dossier ? 'Choose a character image' : `Choose a ${subject.typeWord.toLowerCase()} image`,
        multiple: false,
        directory: false,
        filters: IMAGE_FILTERS
      });
    } catch (e) {
      this.frame.setStatus(errorText(e));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await this.importPicture(path);
  }

  /** Files dropped on the picture panel; the first must carry a local path. */
  async dropped(paths: unknown) {
    const first = Array.isArray(paths) ? paths[0] : undefined;
    if (typeof first !== 'string' || !first.trim()) {
      this.frame.setStatus(this.pictureSubject.dossier
        ? 'Drop an image from the file manager, or use the Image button.'
        : 'Drop an image from the file manager, or use the upload button.');
      return;
    }
    await this.importPicture(first);
  }

  private async importPicture(sourcePath: string) {
    const screen = this.screen;
    const subject = this.pictureSubject;
    let request: { command: string; args: Record<string, unknown> };
    if (screen === 'dossier') {
      const d = this.dossier;
      request =
        d.mode === 'edit'
          ? { command: 'import_character_asset', args: { projectPath: d.projectPath, characterPath: d.relativePath, sourcePath } }
          : {
              command: 'import_codex_asset',
              args: { projectPath: d.projectPath, entryType: 'characters', entryPath: d.relativePath, entryName: subject.name || 'untitled-character', sourcePath }
            };
    } else if (screen === 'form' && this.form.draft) {
      const f = this.form.draft;
      request = { command: 'import_codex_asset', args: { projectPath: f.projectPath, entryType: f.type, entryPath: f.relativePath, entryName: subject.name, sourcePath } };
    } else return;
    this.frame.clearStatus();
    this.pictures.setUploading(true);
    try {
      const asset = await invokeCommand<{ relativePath: string; resolvedPath: string }>(request.command, { request: request.args });
      if (this.screen !== screen) return;
      this.setPictures(withPrimary(this.currentPictures(), asset.relativePath));
      this.pictures.imported(normalisePictureRef(asset.relativePath), asset.resolvedPath);
      this.saveNowWhenEditing();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.pictures.setUploading(false);
    }
  }

  setPrimary(ref: string) {
    const current = this.currentPictures();
    if (normalisePictureRef(current.image) === ref) return;
    this.setPictures(withPrimary(current, ref));
    this.pictures.openViewer(ref);
    this.saveNowWhenEditing();
  }

  /** Confirmed removal: the file goes, the reference leaves the gallery, the entry is saved. */
  async confirmRemove() {
    const ref = this.pictures.removing;
    const book = this.screen === 'dossier' ? this.dossier.projectPath : this.form.draft?.projectPath;
    if (!ref || !book) return;
    this.pictures.setRemoveBusy(true);
    try {
      await invokeCommand('delete_project_asset', { request: { projectPath: book, assetRef: ref } });
      this.setPictures(withoutPicture(this.currentPictures(), ref));
      this.pictures.forget(ref);
      this.pictures.removed();
      this.saveNowWhenEditing();
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.pictures.setRemoveBusy(false);
    }
  }

  /** The viewer's Download: a copy on the Desktop, shown in the file manager. */
  async download(ref: string) {
    const book = this.screen === 'dossier' ? this.dossier.projectPath : this.form.draft?.projectPath;
    if (!book || this.pictures.downloading) return;
    this.pictures.setDownloading(true);
    try {
      const answer = await invokeCommand<{ desktopPath: string }>('export_project_asset_to_desktop', { request: { projectPath: book, assetRef: ref } });
      this.frame.setStatus(`Downloaded to ${answer.desktopPath}`);
      await revealInFileManager(answer.desktopPath).catch(() => {});
    } catch (e) {
      this.frame.setStatus(errorText(e));
    } finally {
      this.pictures.setDownloading(false);
    }
  }

  // ---- picture generation ----------------------------------------------------------------

  /** The entry's references that show, primary first. */
  shownPictureRefs(): string[] {
    return this.pictures.cards(this.currentPictures()).map((c) => c.ref);
  }

  /** The entry open in the form or dossier, as the generation dialog keys its pending picture. */
  private entryKey(): string {
    if (this.screen === 'dossier' && this.dossier.draft) return `dossier:${this.dossier.projectPath}::${this.dossier.relativePath}`;
    if (this.screen === 'form' && this.form.draft) return `form:${this.form.draft.projectPath}::${this.form.draft.relativePath}`;
    return '';
  }

  /** Whether a picture is being generated for the open entry. */
  get generatingHere(): boolean {
    const key = this.entryKey();
    return !!key && this.imageDialog.pendingFor === key;
  }

  readonly knownPicture = (ref: string): KnownPicture | undefined => {
    const remembered = this.imageDialog.remembered[ref];
    const prompt = remembered?.prompt ?? this.pictures.prompts[ref];
    const details = this.pictures.details[ref];
    if (!prompt && !details) return undefined;
    return { prompt: prompt ?? '', imageLookId: details?.imageLookId, size: details?.size };
  };

  openImageDialog(action: ImageAction, image?: string) {
    if (!this.entryKey()) return;
    const refs = this.shownPictureRefs();
    const primary = refs[0];
    const prompt = primary ? (this.imageDialog.remembered[primary]?.prompt ?? this.pictures.prompts[primary] ?? '') : '';
    this.pictures.closeViewer();
    this.imageDialog.show(this.screen === 'dossier' ? 'character' : 'codex', action, refs, prompt, this.knownPicture, image);
  }

  setImageAction(action: ImageAction) {
    this.imageDialog.setAction(action, this.shownPictureRefs(), this.knownPicture);
  }

  /** Cancel or Escape in the image dialog: a picture on its way is no longer waited for. */
  cancelImage() {
    const operationId = this.imageDialog.operationId;
    if (!this.imageDialog.cancel()) return;
    this.frame.setStatus(IMAGE_CANCELED);
    // The picture may still arrive: the back end then writes none of it.
    void invokeCommand('cancel_openai_image', { request: { operationId } }).catch(() => {});
  }

  toggleImageReference(ref: string) {
    this.imageDialog.toggle(ref, this.knownPicture);
  }

  private imageContext(): CharacterContext | CodexContext | null {
    if (this.screen === 'dossier' && this.dossier.draft) {
      const d = this.dossier.draft;
      return { name: d.name, role: d.role, description: d.description, appearance: d.appearance, psychology: d.psychology };
    }
    if (this.screen === 'form' && this.form.draft) {
      const f = this.form.draft;
      return {
        semanticType: this.form.type?.semanticType ?? '',
        name: f.name,
        shortDescription: f.shortDescription,
        attributes: f.attributes,
        sections: f.sections
      };
    }
    return null;
  }

  /** Generates a picture from the dialog; it becomes the entry's primary picture. */
  async generateImage() {
    const dialog = this.imageDialog;
    const ports = this.imagePorts;
    const key = this.entryKey();
    if (!ports || !key || dialog.busy) return;
    const screen = this.screen;
    const subject = screen === 'dossier' ? 'character' : 'codex';
    const book = screen === 'dossier' ? this.dossier.projectPath : (this.form.draft?.projectPath ?? '');
    const entryPath = screen === 'dossier' ? this.dossier.relativePath : (this.form.draft?.relativePath ?? '');
    if (!book) return;
    if (!dialog.description.trim()) {
      dialog.setError('Describe the character image to generate.');
      return;
    }
    const refs = this.shownPictureRefs();
    const references = dialog.action === 'reference' ? dialog.selected.filter((r) => refs.includes(r)) : [];
    if (dialog.action === 'reference' && references.length === 0) {
      dialog.setError(subject === 'character' ? 'Select at least one character image to use.' : 'Select at least one codex image to use.');
      return;
    }
    const look = findLook(dialog.lookId, 'photorealistic');
    const semanticType = this.form.type?.semanticType ?? '';
    const prompt = buildImagePrompt({
      subject,
      action: dialog.action,
      description: dialog.description,
      referenceCount: references.length,
      context: this.imageContext(),
      look
    });
    const size = dialog.size;
    const quality = ports.quality();
    const run = dialog.started(key);
    try {
      const fields = await ports.commandFields();
      const answer = await invokeCommand<{ relativePath: string; resolvedPath: string; prompt?: string }>('generate_openai_image', {
        request: {
          projectPath: book,
          prompt,
          purpose: imagePurpose(subject, semanticType),
          model: ports.model(),
          size,
          quality,
          imageLookId: look.id,
          imageLookLabel: look.label,
          referenceImageRefs: references,
          sourceDocumentId: entryPath || this.documents.openDocument?.relativePath || '',
          ...(subject === 'codex' ? { codexEntryIds: entryPath ? [entryPath] : [] } : {}),
          operationId: dialog.operationId,
          ...fields
        }
      });
      if (!dialog.awaits(run) || this.entryKey() !== key) return;
      const ref = normalisePictureRef(answer.relativePath);
      const used = answer.prompt || prompt;
      this.setPictures(withPrimary(this.currentPictures(), ref));
      this.pictures.generated(ref, answer.resolvedPath, used);
      dialog.remember(ref, {
        prompt: used,
        imageLookId: look.id,
        imageLookLabel: look.label,
        size,
        quality,
        generationMode: references.length ? 'images-edits-api' : 'images-generations-api',
        referenceImageRefs: references
      });
      const named = screen === 'dossier' ? !!this.dossier.draft?.name.trim() : !!this.form.draft?.name.trim();
      const saveNow = screen === 'dossier' ? this.dossier.mode === 'edit' || named : this.form.draft?.mode === 'edit' && named;
      if (saveNow) void (screen === 'dossier' ? this.saveDossier() : this.saveForm());
      this.frame.setStatus(`Saved ${answer.relativePath}`);
    } catch (e) {
      if (dialog.awaits(run)) dialog.setError(errorText(e));
    } finally {
      dialog.finished(run);
    }
  }
}
