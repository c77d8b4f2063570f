// Rules of the PDF viewer that need no PDF: the file's address, the chapter list, the fit.

export interface OutlineEntry {
  title: string;
  /** 1-based page of the entry's destination. */
  page: number;
}

/** The file's address with the version that forces a fresh load. */
export function versionedUrl(url: string, version: number): string {
  return `${url}${url.includes('?') ? '&' : '?'}v=${version}`;
}

/** The back end's natural path order, one rule for every list. */
import { compareNaturally } from '../common/naturalOrder';
export const naturalCompare = compareNaturally;

/** "Jump to chapter": outline entries titled "Chapter" and a number, each once per title and page, by page. */
export function chapterJumps(entries: OutlineEntry[]): OutlineEntry[] {
  const seen = new Set<string>();
  const out: OutlineEntry[] = [];
  for (const e of entries) {
    const title = e.title.trim();
    if (!/^chapter\s*\d/i.test(title)) continue;
    const key = `${e.page}\u0000${title}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ title, page: e.page });
  }
  return out.sort((a, b) => a.page - b.page || naturalCompare(a.title, b.title));
}

export function clampPage(page: number, pages: number): number {
  if (!Number.isFinite(page)) return 1;
  return Math.min(Math.max(1, Math.round(page)), Math.max(1, pages));
}

/** The scale that fits a page into the area, less room for the margins and the controls. */
export function fitScale(pageWidth: number, pageHeight: number, areaWidth: number, areaHeight: number): number {
  const w = Math.max(1, areaWidth - 32);
  const h = Math.max(1, areaHeight - 64);
  return Math.max(0.05, Math.min(w / pageWidth, h / pageHeight));
}
