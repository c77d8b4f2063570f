// The stored display layouts of the open document's pictures, and their saves.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import { normalisePictureRef, type ImageLayout } from '../document/pictures';
import type { ImageLayoutInput } from './codes';

/** The list with `layout` in place of those of the same id or the same picture. */
export function withLayout(list: readonly ImageLayout[], layout: ImageLayout): ImageLayout[] {
  const src = normalisePictureRef(layout.imageSrc ?? '');
  return [...list.filter((l) => l.id !== layout.id && normalisePictureRef(l.imageSrc ?? '') !== src), layout];
}

export function withoutSources(list: readonly ImageLayout[], ...sources: string[]): ImageLayout[] {
  const gone = new Set(sources.map(normalisePictureRef));
  return list.filter((l) => !gone.has(normalisePictureRef(l.imageSrc ?? '')));
}

interface Queue {
  running: Promise<void> | null;
  /** The change that waits for the running save: only the latest is kept. */
  next: { input: ImageLayoutInput; settle: (failure: string | null) => void } | null;
}

export class ImageLayouts {
  items = $state.raw<ImageLayout[]>([]);
  private queues = new Map<string, Queue>();

  constructor(private readonly documents: Documents) {}

  clear() {
    this.items = [];
    this.queues.clear();
  }

  async load(book: string, doc: MarkdownDocument) {
    const key = this.documents.documentKey(doc);
    let list: ImageLayout[] = [];
    try {
      const answer = await invokeCommand<ImageLayout[]>('list_image_layouts', { request: { projectPath: book, documentPath: doc.relativePath } });
      if (Array.isArray(answer)) list = answer;
    } catch {
      // Without the list every picture keeps the default layout.
    }
    if (this.documents.documentKey() === key) this.items = list;
  }

  /**
   * Saves a picture's layout. One save at a time per picture, the latest change last: a change
   * made while one is on its way waits for it, and replaces any other that waited.
   */
  save(input: ImageLayoutInput): Promise<string | null> {
    const doc = this.documents.openDocument;
    if (!doc) return Promise.resolve(null);
    const src = normalisePictureRef(input.imageSrc);
    const queueKey = `${this.documents.documentKey(doc)}::${src}`;
    let queue = this.queues.get(queueKey);
    if (!queue) {
      queue = { running: null, next: null };
      this.queues.set(queueKey, queue);
    }
    const q = queue;
    return new Promise<string | null>((settle) => {
      if (q.running) {
        q.next?.settle(null);
        q.next = { input, settle };
        return;
      }
      const run = (job: { input: ImageLayoutInput; settle: (f: string | null) => void }) => {
        q.running = this.send(doc, job.input).then((failure) => {
          job.settle(failure);
          const waiting = q.next;
          q.next = null;
          if (waiting) run(waiting);
          else q.running = null;
        });
      };
      run({ input, settle });
    });
  }

  private async send(doc: MarkdownDocument, input: ImageLayoutInput): Promise<string | null> {
    try {
      const saved = await invokeCommand<ImageLayout>('upsert_image_layout', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath, ...input }
      });
      if (this.documents.documentKey() === this.documents.documentKey(doc) && saved) this.items = withLayout(this.items, saved);
      return null;
    } catch (e) {
      return errorText(e);
    }
  }

  async remove(src: string): Promise<string | null> {
    const doc = this.documents.openDocument;
    if (!doc) return null;
    try {
      await invokeCommand('delete_image_layout', { request: { projectPath: doc.projectPath, documentPath: doc.relativePath, imageSrc: src } });
      if (this.documents.documentKey() === this.documents.documentKey(doc)) this.items = withoutSources(this.items, src);
      return null;
    } catch (e) {
      return errorText(e);
    }
  }

  /** The layout of a replaced picture moves to its new source. */
  async replaceSource(oldSrc: string, newSrc: string, newAlt: string): Promise<string | null> {
    const doc = this.documents.openDocument;
    if (!doc) return null;
    try {
      const moved = await invokeCommand<ImageLayout | null>('replace_image_layout_src', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath, oldImageSrc: oldSrc, newImageSrc: newSrc, newImageAlt: newAlt }
      });
      if (this.documents.documentKey() === this.documents.documentKey(doc)) {
        const rest = withoutSources(this.items, oldSrc, newSrc);
        this.items = moved ? [...rest, moved] : rest;
      }
      return null;
    } catch (e) {
      return errorText(e);
    }
  }
}
