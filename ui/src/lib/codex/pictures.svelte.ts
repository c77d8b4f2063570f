// The pictures of the open dossier or codex entry: where each loads from, its stored prompt,
// the full-screen viewer and the removal confirmation.
import { fileSourceUrl, invokeCommand } from '../common/bridge';
import { isRemotePicture } from '../document/pictures';
import { pictureCards, pictureRefs, type PictureCard, type Pictures } from './pictures';

/** The generation details stored beside a picture. */
export interface PictureDetails {
  imageLookId: string | null;
  imageLookLabel: string | null;
  size: string | null;
  quality: string | null;
  generationMode: string | null;
  referenceImageRefs: string[];
}

interface ResolvedAsset extends Partial<PictureDetails> {
  assetRef: string;
  resolvedPath?: string | null;
  prompt?: string | null;
}

export class CodexPictures {
  urls = $state.raw<Record<string, string>>({});
  prompts = $state.raw<Record<string, string>>({});
  details = $state.raw<Record<string, PictureDetails>>({});
  /** The viewer's current picture, or null while it is closed. */
  viewing = $state<string | null>(null);
  /** The picture whose removal is being confirmed. */
  removing = $state<string | null>(null);
  removeBusy = $state(false);
  uploading = $state(false);
  downloading = $state(false);
  private resolves = 0;

  /** The viewer or the removal confirmation takes the keys. */
  get dialogOpen(): boolean {
    return this.viewing !== null || this.removing !== null;
  }

  cards(pictures: Pictures): PictureCard[] {
    return pictureCards(pictures, this.urls, this.prompts);
  }

  clear() {
    this.resolves += 1;
    this.urls = {};
    this.prompts = {};
    this.details = {};
    this.viewing = null;
    this.removing = null;
  }

  /** Asks the back end where each local picture of the entry lives; remote ones load as they are. */
  async resolve(book: string, documentPath: string, pictures: Pictures) {
    const run = ++this.resolves;
    const refs = pictureRefs(pictures.image, pictures.gallery);
    const urls: Record<string, string> = {};
    const prompts: Record<string, string> = {};
    const details: Record<string, PictureDetails> = {};
    const local = refs.filter((r) => {
      if (isRemotePicture(r)) urls[r] = r;
      return !isRemotePicture(r);
    });
    const answers = await Promise.allSettled(
      local.map((assetRef) => invokeCommand<ResolvedAsset>('resolve_asset', { projectPath: book, documentPath, assetRef }))
    );
    if (run !== this.resolves) return;
    answers.forEach((a, i) => {
      if (a.status !== 'fulfilled' || !a.value?.resolvedPath) return;
      const ref = local[i];
      urls[ref] = fileSourceUrl(a.value.resolvedPath);
      if (a.value.prompt) prompts[ref] = a.value.prompt;
      details[ref] = {
        imageLookId: a.value.imageLookId ?? null,
        imageLookLabel: a.value.imageLookLabel ?? null,
        size: a.value.size ?? null,
        quality: a.value.quality ?? null,
        generationMode: a.value.generationMode ?? null,
        referenceImageRefs: a.value.referenceImageRefs ?? []
      };
    });
    this.urls = urls;
    this.prompts = prompts;
    this.details = details;
  }

  /** A picture just copied in: its address from the copy, no prompt or details of an earlier one. */
  imported(ref: string, resolvedPath: string) {
    // A lookup still on its way knows nothing of this picture.
    this.resolves += 1;
    this.urls = { ...this.urls, [ref]: fileSourceUrl(resolvedPath) };
    this.forgetDetails(ref);
  }

  /** A picture just generated: its address and the prompt it was made from. */
  generated(ref: string, resolvedPath: string, prompt: string) {
    this.imported(ref, resolvedPath);
    if (prompt) this.prompts = { ...this.prompts, [ref]: prompt };
  }

  /** A removed picture: nothing kept of it. */
  forget(ref: string) {
    const { [ref]: _url, ...urls } = this.urls;
    this.urls = urls;
    this.forgetDetails(ref);
  }

  private forgetDetails(ref: string) {
    const { [ref]: _prompt, ...prompts } = this.prompts;
    const { [ref]: _details, ...details } = this.details;
    this.prompts = prompts;
    this.details = details;
  }

  setUploading(on: boolean) {
    this.uploading = on;
  }
  setDownloading(on: boolean) {
    this.downloading = on;
  }

  openViewer(ref: string) {
    this.viewing = ref;
  }
  closeViewer() {
    this.viewing = null;
  }
  /** The next or previous picture of the cards, wrapping. */
  step(cards: PictureCard[], by: 1 | -1) {
    if (cards.length === 0) return;
    const at = Math.max(0, cards.findIndex((c) => c.ref === this.viewing));
    this.viewing = cards[(at + by + cards.length) % cards.length].ref;
  }

  askRemove(ref: string) {
    this.viewing = null;
    this.removing = ref;
  }
  cancelRemove() {
    if (!this.removeBusy) this.removing = null;
  }
  setRemoveBusy(on: boolean) {
    this.removeBusy = on;
  }
  removed() {
    this.removing = null;
  }
}
