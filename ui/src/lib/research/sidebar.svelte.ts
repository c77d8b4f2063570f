// The Research Desk section of the book sidebar: its list, its folds and the items its menus make.
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import type { ResearchItemDetail, ResearchItemSummary } from './records';
import { LIST_LIMIT, sidebarCreateRequest } from './rules';
import { researchRows, visibleResearchRows, type ResearchRow } from './sidebar';
import type { DeskTarget } from './desk.svelte';

export interface ResearchSidebarPorts {
  native: boolean;
  setStatus(message: string): void;
  /** Shows the desk for the book, on the item or draft given. */
  openDesk(book: string, target: DeskTarget): unknown;
}

export class ResearchSidebar {
  // Replaced whole, never changed in place.
  lists = $state.raw<Record<string, ResearchItemSummary[]>>({});
  folded = $state.raw<Record<string, boolean>>({});
  creating = $state(false);
  private sequences = new Map<string, number>();
  private rowMemo = new WeakMap<ResearchItemSummary[], ResearchRow[]>();

  constructor(private readonly ports: ResearchSidebarPorts) {}

  rows(book: string): ResearchRow[] {
    const items = this.lists[book];
    if (!items) return [];
    let rows = this.rowMemo.get(items);
    if (!rows) {
      rows = researchRows(items);
      this.rowMemo.set(items, rows);
    }
    return rows;
  }
  visibleRows(book: string): ResearchRow[] {
    return visibleResearchRows(this.rows(book), (id) => this.isFolded(book, id));
  }
  isFolded(book: string, collectionId: string): boolean {
    return !!this.folded[`${book}::${collectionId}`];
  }
  private setFolded(book: string, collectionId: string, folded: boolean) {
    this.folded = { ...this.folded, [`${book}::${collectionId}`]: folded };
  }
  toggle(book: string, row: ResearchRow) {
    if (row.hasChildren) this.setFolded(book, row.id, !this.isFolded(book, row.id));
  }

  /** The book's active items anew; only the latest answer is kept. Failures go to the status line. */
  async load(book: string): Promise<ResearchItemSummary[] | null> {
    if (!this.ports.native) return null;
    const sequence = (this.sequences.get(book) ?? 0) + 1;
    this.sequences.set(book, sequence);
    try {
      const items =
        (await invokeCommand<ResearchItemSummary[]>('list_research_items', {
          request: { projectPath: book, scopeType: 'book', status: 'active', limit: LIST_LIMIT }
        })) ?? [];
      if (this.sequences.get(book) !== sequence) return items;
      this.lists = { ...this.lists, [book]: items };
      return items;
    } catch (e) {
      if (this.sequences.get(book) === sequence) this.ports.setStatus(errorText(e));
      return null;
    }
  }

  /** Loads the list when the section shows without one (a book restored unfolded). */
  ensure(book: string) {
    if (!this.lists[book] && !this.sequences.has(book)) void this.load(book);
  }

  click(book: string, row: ResearchRow) {
    if (row.isCollection && row.hasChildren) this.toggle(book, row);
    else this.open(book, row);
  }
  open(book: string, row: ResearchRow) {
    return this.ports.openDesk(book, { itemId: row.id });
  }

  async create(book: string, kind: string, collectionId?: string) {
    if (this.creating) return;
    this.creating = true;
    this.ports.setStatus('');
    try {
      const detail = await invokeCommand<ResearchItemDetail>('save_research_item', sidebarCreateRequest(book, kind, collectionId));
      if (collectionId) this.setFolded(book, collectionId, false);
      await this.load(book);
      await this.ports.openDesk(book, { itemId: detail.item.id });
    } catch (e) {
      this.ports.setStatus(errorText(e));
    } finally {
      this.creating = false;
    }
  }
}
