// The word counts a book's manuscript tree shows: one reactive cell a row, so that the open
// chapter's count changing as the writer types redraws that row and the rows it sits under, not all.
import type { TreeEntry } from './tree';

class Cell {
  value = $state<number | null>(null);
}

interface Live {
  path: string;
  count: number;
}

export class TreeCounts {
  private cells = new Map<string, Cell>();
  /** Each row's own listed count and the paths of the rows it sits under, nearest first. */
  private own = new Map<string, number | null>();
  private above = new Map<string, string[]>();
  /** The totals of the listing, before the open chapter's live count. */
  private listed = new Map<string, number | null>();
  private listedBook: number | null = null;
  private book = new Cell();
  private live: Live | null = null;
  /** Row cells whose value changed: the rows a change redrew. */
  rowChanges = 0;

  /** The rows of a new listing (the manuscript tree, in its order). */
  setRows(rows: TreeEntry[], manuscript: TreeEntry[]) {
    this.own.clear();
    this.above.clear();
    this.listed.clear();
    const stack: { path: string; depth: number; total: number | null }[] = [];
    const close = (depth: number) => {
      while (stack.length && stack[stack.length - 1].depth >= depth) {
        const done = stack.pop()!;
        this.listed.set(done.path, done.total);
        const parent = stack[stack.length - 1];
        if (parent && done.total != null) parent.total = (parent.total ?? 0) + done.total;
      }
    };
    for (const row of rows) {
      close(row.depth);
      this.own.set(row.relativePath, row.wordCount);
      this.above.set(row.relativePath, stack.map((s) => s.path).reverse());
      stack.push({ path: row.relativePath, depth: row.depth, total: row.wordCount });
    }
    close(-Infinity);
    let book: number | null = null;
    for (const e of manuscript) if (e.wordCount != null) book = (book ?? 0) + e.wordCount;
    this.listedBook = book;
    for (const [path, cell] of this.cells) if (!this.listed.has(path)) this.cells.delete(path);
    for (const [path, total] of this.listed) {
      let cell = this.cells.get(path);
      if (!cell) this.cells.set(path, (cell = new Cell()));
      this.put(cell, total, true);
    }
    this.put(this.book, book, false);
    const live = this.live;
    this.live = null;
    if (live) this.setLive(live.path, live.count);
  }

  /**
   * Listing rows of which only the counts may have changed (each before and after): each count moves its own
   * row and the rows it sits under. False when only a new `setRows` can tell (a count appears or goes).
   */
  changeRows(changes: [TreeEntry, TreeEntry][]): boolean {
    const moved = new Map<string, number>();
    let book = this.listedBook;
    for (const [was, row] of changes) {
      if (was.wordCount === row.wordCount) continue;
      if (was.wordCount == null || row.wordCount == null || book == null) return false;
      const delta = row.wordCount - was.wordCount;
      book += delta;
      const path = row.relativePath;
      if (!this.own.has(path)) continue;
      if (this.own.get(path) !== was.wordCount) return false;
      for (const p of [path, ...(this.above.get(path) ?? [])]) {
        const total = moved.get(p) ?? this.listed.get(p);
        if (total == null) return false;
        moved.set(p, total + delta);
      }
    }
    for (const [was, row] of changes) if (this.own.has(row.relativePath)) this.own.set(row.relativePath, row.wordCount ?? was.wordCount);
    for (const [p, total] of moved) {
      this.listed.set(p, total);
      const cell = this.cells.get(p);
      if (cell) this.put(cell, total, true);
    }
    this.listedBook = book;
    this.put(this.book, book, false);
    const live = this.live;
    this.live = null;
    if (live) this.setLive(live.path, live.count);
    else this.put(this.book, book, false);
    return true;
  }

  /** The count of the open document as the writer types; null when it is closed. */
  setLive(path: string | null, count = 0) {
    const next = path === null ? null : { path, count };
    if (this.live?.path === next?.path && this.live?.count === next?.count) return;
    // Each cell is set once, to where it ends: the rows the old count moved go back, the new one moves its rows.
    const rows = new Map<string, number>();
    let book: number | null = this.listedBook;
    for (const [live, weight] of [[this.live, 0], [next, 1]] as const) {
      const own = live ? this.own.get(live.path) : null;
      if (!live || own == null) continue;
      const delta = (live.count - own) * weight;
      for (const p of [live.path, ...(this.above.get(live.path) ?? [])]) {
        const listed = this.listed.get(p);
        if (listed != null) rows.set(p, listed + delta);
      }
      if (weight && book != null) book += delta;
    }
    this.live = next;
    for (const [p, value] of rows) {
      const cell = this.cells.get(p);
      if (cell) this.put(cell, value, true);
    }
    this.put(this.book, book, false);
  }

  /** A row's count with the rows below it; null when none of them has one. */
  rowWords(path: string): number | null {
    return this.cells.get(path)?.value ?? null;
  }

  bookWords(): number | null {
    return this.book.value;
  }

  private put(cell: Cell, value: number | null, row: boolean) {
    if (cell.value === value) return;
    cell.value = value;
    if (row) this.rowChanges += 1;
  }
}
