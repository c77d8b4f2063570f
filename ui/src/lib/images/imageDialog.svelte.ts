// The image generation dialog of a dossier or codex entry, and the settings the page remembers
// for each picture it generated while it runs.
import { DEFAULT_IMAGE_LOOK, DEFAULT_IMAGE_SIZE, findLook, lookFromPrompt, matchLook } from './looks';
import type { ImageAction, ImageSubject } from './prompt';

export interface RememberedImage {
  prompt: string;
  imageLookId: string;
  imageLookLabel: string;
  size: string;
  quality: string;
  generationMode: 'images-generations-api' | 'images-edits-api';
  referenceImageRefs: string[];
}

/** What the page knows of a picture it did not generate in this run. */
export interface KnownPicture {
  prompt: string;
  imageLookId?: string | null;
  size?: string | null;
}

export interface RestoredSettings {
  lookId: string | null;
  size: string | null;
}

/** The look and size to restore for a picture: remembered ones, else the stored ones, else the prompt's look line. */
export function restoredSettings(remembered: RememberedImage | undefined, known: KnownPicture | undefined): RestoredSettings {
  if (remembered) return { lookId: remembered.imageLookId, size: remembered.size };
  const lookId = matchLook(known?.imageLookId)?.id ?? lookFromPrompt(known?.prompt ?? '')?.id ?? null;
  return { lookId, size: known?.size ?? null };
}

export class ImageDialog {
  open = $state(false);
  subject = $state<ImageSubject>('character');
  action = $state<ImageAction>('new');
  description = $state('');
  lookId = $state(DEFAULT_IMAGE_LOOK);
  size = $state(DEFAULT_IMAGE_SIZE);
  selected = $state<string[]>([]);
  busy = $state(false);
  error = $state('');
  /** The entry a picture is being generated for, while it runs. */
  pendingFor = $state('');
  remembered = $state.raw<Record<string, RememberedImage>>({});

  /**
   * Opens for an entry. An entry without pictures always starts from scratch; a reference starts
   * with the given picture, else the first.
   */
  show(subject: ImageSubject, action: ImageAction, pictures: string[], primaryPrompt: string, known: (ref: string) => KnownPicture | undefined, image?: string) {
    this.subject = subject;
    this.action = pictures.length === 0 ? 'new' : action;
    this.selected = this.action === 'reference' ? [image && pictures.includes(image) ? image : pictures[0]] : [];
    this.description = primaryPrompt;
    this.error = '';
    this.open = true;
    if (this.action === 'reference') this.restoreFrom(this.selected[0], known);
  }

  setAction(action: ImageAction, pictures: string[], known: (ref: string) => KnownPicture | undefined) {
    if (pictures.length === 0) action = 'new';
    this.action = action;
    if (action === 'new') {
      this.selected = [];
      return;
    }
    const kept = this.selected.filter((r) => pictures.includes(r));
    this.selected = kept.length ? kept : [pictures[0]];
    this.restoreFrom(this.selected[0], known);
  }

  toggle(ref: string, known: (ref: string) => KnownPicture | undefined) {
    if (this.action !== 'reference') return;
    this.selected = this.selected.includes(ref) ? this.selected.filter((r) => r !== ref) : [...this.selected, ref];
    if (this.selected.length) this.restoreFrom(this.selected[0], known);
  }

  private restoreFrom(ref: string | undefined, known: (ref: string) => KnownPicture | undefined) {
    if (!ref) return;
    const { lookId, size } = restoredSettings(this.remembered[ref], known(ref));
    if (lookId) this.lookId = lookId;
    if (size) this.size = size;
  }

  setDescription(text: string) {
    this.description = text;
  }
  setLook(id: string) {
    this.lookId = findLook(id, DEFAULT_IMAGE_LOOK).id;
  }
  setSize(size: string) {
    this.size = size;
  }
  setError(text: string) {
    this.error = text;
  }

  /** The generation in flight; a canceled one's answer no longer counts. */
  private run = 0;
  /** The name the back end knows the generation in flight by, which a Cancel sends. */
  operationId = '';

  started(entry: string): number {
    this.run += 1;
    this.busy = true;
    this.error = '';
    this.pendingFor = entry;
    this.operationId = `image-${Date.now().toString(36)}-${this.run}`;
    return this.run;
  }
  /** Whether the answer of `run` is still awaited (not canceled, not overtaken). */
  awaits(run: number): boolean {
    return this.busy && run === this.run;
  }
  finished(run: number) {
    if (run !== this.run) return;
    this.busy = false;
    this.pendingFor = '';
  }

  remember(ref: string, settings: RememberedImage) {
    this.remembered = { ...this.remembered, [ref]: settings };
  }

  /** Cancel (and Escape): stops waiting for a picture on its way, whose late answer is dropped; then closes. */
  cancel(): boolean {
    const waiting = this.busy;
    if (waiting) {
      this.run += 1;
      this.busy = false;
      this.pendingFor = '';
    }
    this.close();
    return waiting;
  }

  /** Closed and back to its first state; not while a picture is on its way. */
  close() {
    if (this.busy) return;
    this.open = false;
    this.action = 'new';
    this.subject = 'character';
    this.selected = [];
    this.description = '';
    this.error = '';
  }
}
