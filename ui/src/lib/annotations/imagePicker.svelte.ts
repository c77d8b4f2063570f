// The image picker: codex pictures put into the prose, or in place of a picture of it.
import { fileSourceUrl, invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import { isRemotePicture } from '../document/pictures';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import type { ImageLayouts } from './layouts.svelte';
import { PICKER_TABS, entryPictureRefs, imageMarkdown, pictureCaption, tabAfterCollect, type PickerItem } from './picker';

interface ResolvedAsset {
  assetRef: string;
  resolvedPath?: string | null;
  prompt?: string | null;
}

export type PickerMode = { kind: 'insert'; bodyOffset: number | null } | { kind: 'replace'; src: string; alt: string };

export class ImagePicker {
  shown = $state(false);
  mode = $state.raw<PickerMode>({ kind: 'insert', bodyOffset: null });
  /** The last chosen tab stays for the next opening. */
  tab = $state('Characters');
  items = $state.raw<PickerItem[]>([]);
  loading = $state(false);
  message = $state('');
  chosen = $state.raw<PickerItem | null>(null);
  confirming = $state(false);
  private sequence = 0;

  constructor(
    private readonly manuscript: Manuscript,
    private readonly documents: Documents,
    private readonly layouts: ImageLayouts
  ) {}

  tabItems(tab = this.tab): PickerItem[] {
    return this.items.filter((i) => i.category === tab);
  }
  count(tab: string): number {
    return this.tabItems(tab).length;
  }

  openInsert(book: string, bodyOffset: number | null) {
    this.open(book, { kind: 'insert', bodyOffset });
  }
  openReplace(book: string, src: string, alt: string) {
    this.open(book, { kind: 'replace', src, alt });
  }

  private open(book: string, mode: PickerMode) {
    this.mode = mode;
    this.message = '';
    this.shown = true;
    this.chosen = this.tabItems()[0] ?? null;
    void this.collect(book);
  }

  close() {
    this.shown = false;
    this.mode = { kind: 'insert', bodyOffset: null };
    this.message = '';
    this.confirming = false;
  }

  chooseTab(tab: string) {
    this.tab = tab;
    this.chosen = this.tabItems(tab)[0] ?? null;
  }
  choose(item: PickerItem) {
    this.chosen = item;
  }
  /** Previous or next picture of the tab, wrapping. */
  step(by: 1 | -1) {
    const list = this.tabItems();
    if (list.length < 2) return;
    const at = Math.max(0, list.findIndex((i) => i === this.chosen));
    this.chosen = list[(at + by + list.length) % list.length];
  }

  /** Every codex type's entries, read one by one, with the pictures that resolve. */
  async collect(book: string) {
    const mine = ++this.sequence;
    this.loading = true;
    const found: PickerItem[] = [];
    try {
      for (const { folder, label } of PICKER_TABS) {
        const entries = (await this.manuscript.loadSectionTree(label, book)).filter((e) => e.isDocument);
        // Each entry read and its pictures resolved together; kept in the tree's order.
        const perEntry = await Promise.all(
          entries.map(async (entry) => {
            let doc: MarkdownDocument | null = null;
            try {
              doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: entry.relativePath });
            } catch {
              doc = null;
            }
            const { refs, name } = entryPictureRefs(doc, folder, entry.image);
            const resolved = await Promise.all(refs.map((ref) => this.resolve(book, entry.relativePath, ref)));
            const items: PickerItem[] = [];
            resolved.forEach((r, i) => {
              if (!r) return;
              items.push({
                category: label,
                entryTitle: entry.title,
                entryPath: entry.relativePath,
                ref: refs[i],
                url: r.url,
                caption: pictureCaption(name, doc?.title ?? entry.title ?? '', refs[i]),
                prompt: r.prompt,
                primary: items.length === 0
              });
            });
            return items;
          })
        );
        for (const items of perEntry) found.push(...items);
        if (mine !== this.sequence) return;
      }
      if (mine !== this.sequence) return;
      this.items = found;
      const counts: Record<string, number> = {};
      for (const item of found) counts[item.category] = (counts[item.category] ?? 0) + 1;
      this.tab = tabAfterCollect(this.tab, counts);
      if (!this.chosen || !found.includes(this.chosen)) this.chosen = this.tabItems()[0] ?? null;
      if (found.length === 0) this.message = 'No codex images found yet.';
    } catch (e) {
      if (mine === this.sequence) this.message = errorText(e);
    } finally {
      if (mine === this.sequence) this.loading = false;
    }
  }

  private async resolve(book: string, entryPath: string, ref: string): Promise<{ url: string; prompt: string } | null> {
    if (isRemotePicture(ref)) return { url: ref, prompt: '' };
    try {
      const a = await invokeCommand<ResolvedAsset>('resolve_asset', { projectPath: book, documentPath: entryPath, assetRef: ref });
      return a?.resolvedPath ? { url: fileSourceUrl(a.resolvedPath), prompt: a.prompt ?? '' } : null;
    } catch {
      return null;
    }
  }

  /** Inserts or replaces with the chosen picture. */
  async confirm() {
    const item = this.chosen;
    const mode = this.mode;
    if (this.confirming) return;
    if (!item) {
      this.message = 'Choose an image first.';
      return;
    }
    if (mode.kind === 'insert' && mode.bodyOffset === null) {
      this.message = 'Choose an insertion point in the manuscript first.';
      return;
    }
    const surface = this.documents.surface;
    if (!surface) {
      this.message = 'The editor is not ready yet. Try Insert again.';
      return;
    }
    if (mode.kind === 'insert') {
      // After the paragraph at the offset: a picture never splits a word.
      if (!surface.insertMarkdown(imageMarkdown(item.caption, item.ref), mode.bodyOffset ?? undefined, undefined, 'after-block')) {
        this.message = 'The image reference was not inserted. Try again.';
        return;
      }
      this.documents.rememberPictureAddress(item.ref, item.url);
      this.close();
      return;
    }
    if (!mode.src) {
      this.message = 'Choose an image in the manuscript first.';
      return;
    }
    if (!surface.replaceSelectedImage(item.ref, item.caption)) {
      this.message = 'The image reference was not replaced. Try again.';
      return;
    }
    this.confirming = true;
    const failure = await this.layouts.replaceSource(mode.src, item.ref, item.caption);
    this.confirming = false;
    this.documents.rememberPictureAddress(item.ref, item.url);
    if (failure) {
      this.message = failure;
      return;
    }
    this.close();
  }
}
