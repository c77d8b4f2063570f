// The timing record of a section click, written to the console and the book's timing log.

export interface TimingMark {
  label: string;
  totalMs: number;
  deltaMs: number;
  at: string;
  details: Record<string, unknown>;
}

export interface SidebarTiming {
  mark(label: string, details?: Record<string, unknown>): void;
  request(book: string, section: string, metadata: Record<string, unknown>): Record<string, unknown>;
}

const round2 = (n: number) => Math.round(n * 100) / 100;

export function startSidebarTiming(section: string, action: 'expand' | 'collapse'): SidebarTiming | null {
  if (typeof performance === 'undefined' || typeof performance.now !== 'function') return null;
  const start = performance.now();
  const clickId = `${section}-${Math.round(start)}`;
  const marks: TimingMark[] = [];
  let last = start;
  const title = `[Folionest sidebar timing] ${section} ${action} ${clickId}`;
  return {
    mark(label, details = {}) {
      const now = performance.now();
      const m = { label, totalMs: round2(now - start), deltaMs: round2(now - last), at: new Date().toISOString(), details };
      last = now;
      marks.push(m);
      console.groupCollapsed?.(title);
      console.debug(label, m);
      console.groupEnd?.();
    },
    request(book, s, metadata) {
      return {
        projectPath: book,
        section: s,
        action,
        clickId,
        totalMs: marks.length ? marks[marks.length - 1].totalMs : 0,
        marks,
        metadata: { ...metadata, sidebarRowRenderVariant: 'static-phosphor', hadTreeEntries: false, renderStats: { clickId, measurements: [], entryCounts: {} } }
      };
    }
  };
}
