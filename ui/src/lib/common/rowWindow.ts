// The arithmetic of a long list drawn a window at a time: which rows are in view, where to
// scroll to show one, and where a key moves the active row. Rows all have one height.

export interface RowWindow {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/** The rows that meet the view, with `overscan` more on each side so a scroll step shows no gap. */
export function rowWindow(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 8): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewport)) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  return { start, end: Math.min(count, Math.max(start, last + overscan)) };
}

/** The scroll offset that shows row `index` whole: unchanged when it is in view, else the nearest edge, or centred when `centre`. */
export function scrollToRow(index: number, scrollTop: number, viewport: number, rowHeight: number, centre = false): number {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top >= scrollTop && bottom <= scrollTop + viewport) return scrollTop;
  if (centre) return Math.max(0, top - Math.max(0, (viewport - rowHeight) / 2));
  return top < scrollTop ? top : Math.max(0, bottom - viewport);
}

/** The active row after a navigation key, or null for a key that does not move it. */
export function movedRow(key: string, index: number, count: number, pageRows: number): number | null {
  if (count <= 0) return null;
  const from = index < 0 ? -1 : Math.min(index, count - 1);
  const page = Math.max(1, pageRows);
  switch (key) {
    case 'ArrowDown':
      return from < 0 ? 0 : Math.min(count - 1, from + 1);
    case 'ArrowUp':
      return from < 0 ? count - 1 : Math.max(0, from - 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'PageDown':
      return Math.min(count - 1, Math.max(0, from) + page);
    case 'PageUp':
      return Math.max(0, from - page);
    default:
      return null;
  }
}
