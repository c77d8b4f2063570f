import { invokeCommand } from '../common/bridge';
import type { Frame } from '../frame/frame.svelte';
import type { Manuscript } from './manuscript.svelte';
import type { TrashedItem } from './trashed';

/** The open book's trashed chapters, acts and folders, as the Wastebasket page lists them, and their restore. */
export class BookWastebasket {
  book = $state('');
  items = $state<TrashedItem[]>([]);
  loading = $state(false);
  restoring = $state('');

  constructor(
    private readonly frame: Frame,
    private readonly manuscript: Manuscript
  ) {}

  async load(book: string) {
    if (!book) {
      this.book = '';
      this.items = [];
      return;
    }
    if (book !== this.book) this.items = [];
    this.book = book;
    this.loading = true;
    try {
      const items = (await invokeCommand<TrashedItem[]>('list_manuscript_wastebasket', { projectPath: book })) ?? [];
      if (this.book === book) this.items = items;
    } catch {
      // The page's list of books says what failed; this list stays empty.
      if (this.book === book) this.items = [];
    } finally {
      this.loading = false;
    }
  }

  async restore(item: TrashedItem) {
    if (this.restoring || !this.book) return;
    const book = this.book;
    this.restoring = item.itemId;
    try {
      await this.manuscript.restoreTrashed(book, item.itemId, item.title);
    } finally {
      this.restoring = '';
    }
    await this.load(book);
  }
}
