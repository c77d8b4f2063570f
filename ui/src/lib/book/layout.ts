// The print layout of a book: its settings with their defaults and allowed values, and the form's choices.

export type TrimSizePreset = '5x8' | '5.25x8' | '5.5x8.5' | '6x9' | 'a5' | 'us-letter' | 'custom';
export type LengthUnit = 'in' | 'mm';

export interface BookLayoutSettings {
  trimSizePreset: TrimSizePreset;
  customTrimSize: { width: number; height: number; unit: LengthUnit } | null;
  margins: { top: number; bottom: number; inside: number; outside: number; unit: LengthUnit };
  typography: {
    bodyFontFamily: string;
    headingFontFamily: string;
    fontSizePt: number;
    lineHeight: number;
    paragraphIndentIn: number;
    paragraphSpacingPt: number;
    textAlign: 'left' | 'justify';
  };
  sceneBreak: { style: 'blank-line' | 'asterism' | 'custom'; customText: string };
  pageNumbers: {
    enabled: boolean;
    style: 'none' | 'bottom-center' | 'bottom-outside' | 'top-outside';
    startMainMatterAt: number;
    frontMatterRoman: boolean;
  };
  runningHeaders: {
    enabled: boolean;
    style: 'none' | 'book-title' | 'chapter-title' | 'author-left-title-right';
    includeOnChapterStartPages: boolean;
  };
  chapters: {
    startBehavior: 'next-page' | 'right-page';
    showChapterNumber: boolean;
    showChapterTitle: boolean;
    dropCapFirstParagraph: boolean;
    spacingBeforePt: number;
    spacingAfterPt: number;
  };
  tableOfContents: {
    enabled: boolean;
    title: string;
    includeActs: boolean;
    includeChapters: boolean;
    includeScenes: boolean;
    showPageNumbers: boolean;
    fontSizePt: number;
    lineHeight: number;
    titleSpacingPt: number;
    entrySpacingPt: number;
    indentPt: number;
  };
  export: { pdfProfile: 'standard' | 'press-ready'; includeBleed: boolean; bleedIn: number; cropMarks: boolean };
}

export function defaultLayoutSettings(): BookLayoutSettings {
  return {
    trimSizePreset: '6x9',
    customTrimSize: null,
    margins: { top: 0.75, bottom: 0.75, inside: 0.75, outside: 0.75, unit: 'in' },
    typography: {
      bodyFontFamily: 'Georgia',
      headingFontFamily: 'Georgia',
      fontSizePt: 11,
      lineHeight: 1.45,
      paragraphIndentIn: 0.25,
      paragraphSpacingPt: 0,
      textAlign: 'justify'
    },
    sceneBreak: { style: 'asterism', customText: '* * *' },
    pageNumbers: { enabled: true, style: 'bottom-center', startMainMatterAt: 1, frontMatterRoman: false },
    runningHeaders: { enabled: false, style: 'none', includeOnChapterStartPages: false },
    chapters: {
      startBehavior: 'next-page',
      showChapterNumber: true,
      showChapterTitle: true,
      dropCapFirstParagraph: false,
      spacingBeforePt: 0,
      spacingAfterPt: 18
    },
    tableOfContents: {
      enabled: true,
      title: 'Contents',
      includeActs: true,
      includeChapters: true,
      includeScenes: false,
      showPageNumbers: true,
      fontSizePt: 10.5,
      lineHeight: 1.2,
      titleSpacingPt: 10,
      entrySpacingPt: 4,
      indentPt: 18
    },
    export: { pdfProfile: 'standard', includeBleed: false, bleedIn: 0.125, cropMarks: false }
  };
}

type Input = Record<string, unknown>;
const objectOf = (v: unknown): Input => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Input) : {});

/** A number, or non-empty numeric text; null for anything else. */
function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}
const positive = (v: unknown, d: number) => {
  const n = numberOf(v);
  return n !== null && n > 0 ? n : d;
};
const nonNegative = (v: unknown, d: number) => {
  const n = numberOf(v);
  return n !== null && n >= 0 ? n : d;
};
const flag = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);
const text = (v: unknown, d: string) => (typeof v === 'string' ? v : d);
function choice<T extends string>(v: unknown, allowed: readonly T[], d: T): T {
  return typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : d;
}

/** The settings with every field of the right type and in its allowed values, else its default. */
export function normalizeLayoutSettings(input: unknown): BookLayoutSettings {
  const d = defaultLayoutSettings();
  const s = objectOf(input);
  const custom = objectOf(s.customTrimSize);
  const width = numberOf(custom.width);
  const height = numberOf(custom.height);
  const m = objectOf(s.margins);
  const t = objectOf(s.typography);
  const sb = objectOf(s.sceneBreak);
  const pn = objectOf(s.pageNumbers);
  const rh = objectOf(s.runningHeaders);
  const ch = objectOf(s.chapters);
  const toc = objectOf(s.tableOfContents);
  const ex = objectOf(s.export);
  const start = numberOf(pn.startMainMatterAt);
  return {
    trimSizePreset: choice(s.trimSizePreset, ['5x8', '5.25x8', '5.5x8.5', '6x9', 'a5', 'us-letter', 'custom'], d.trimSizePreset),
    customTrimSize:
      width !== null && width > 0 && height !== null && height > 0 ? { width, height, unit: choice(custom.unit, ['in', 'mm'], 'in') } : null,
    margins: {
      top: positive(m.top, d.margins.top),
      bottom: positive(m.bottom, d.margins.bottom),
      inside: positive(m.inside, d.margins.inside),
      outside: positive(m.outside, d.margins.outside),
      unit: choice(m.unit, ['in', 'mm'], d.margins.unit)
    },
    typography: {
      bodyFontFamily: text(t.bodyFontFamily, d.typography.bodyFontFamily),
      headingFontFamily: text(t.headingFontFamily, d.typography.headingFontFamily),
      fontSizePt: positive(t.fontSizePt, d.typography.fontSizePt),
      lineHeight: positive(t.lineHeight, d.typography.lineHeight),
      paragraphIndentIn: nonNegative(t.paragraphIndentIn, d.typography.paragraphIndentIn),
      paragraphSpacingPt: nonNegative(t.paragraphSpacingPt, d.typography.paragraphSpacingPt),
      textAlign: choice(t.textAlign, ['left', 'justify'], d.typography.textAlign)
    },
    sceneBreak: {
      style: choice(sb.style, ['blank-line', 'asterism', 'custom'], d.sceneBreak.style),
      customText: text(sb.customText, d.sceneBreak.customText)
    },
    pageNumbers: {
      enabled: flag(pn.enabled, d.pageNumbers.enabled),
      style: choice(pn.style, ['none', 'bottom-center', 'bottom-outside', 'top-outside'], d.pageNumbers.style),
      startMainMatterAt: start !== null && start >= 1 ? Math.floor(start) : d.pageNumbers.startMainMatterAt,
      frontMatterRoman: flag(pn.frontMatterRoman, d.pageNumbers.frontMatterRoman)
    },
    runningHeaders: {
      enabled: flag(rh.enabled, d.runningHeaders.enabled),
      style: choice(rh.style, ['none', 'book-title', 'chapter-title', 'author-left-title-right'], d.runningHeaders.style),
      includeOnChapterStartPages: flag(rh.includeOnChapterStartPages, d.runningHeaders.includeOnChapterStartPages)
    },
    chapters: {
      startBehavior: choice(ch.startBehavior, ['next-page', 'right-page'], d.chapters.startBehavior),
      showChapterNumber: flag(ch.showChapterNumber, d.chapters.showChapterNumber),
      showChapterTitle: flag(ch.showChapterTitle, d.chapters.showChapterTitle),
      dropCapFirstParagraph: flag(ch.dropCapFirstParagraph, d.chapters.dropCapFirstParagraph),
      spacingBeforePt: nonNegative(ch.spacingBeforePt, d.chapters.spacingBeforePt),
      spacingAfterPt: nonNegative(ch.spacingAfterPt, d.chapters.spacingAfterPt)
    },
    tableOfContents: {
      enabled: flag(toc.enabled, d.tableOfContents.enabled),
      title: text(toc.title, d.tableOfContents.title),
      includeActs: flag(toc.includeActs, d.tableOfContents.includeActs),
      includeChapters: flag(toc.includeChapters, d.tableOfContents.includeChapters),
      includeScenes: flag(toc.includeScenes, d.tableOfContents.includeScenes),
      showPageNumbers: flag(toc.showPageNumbers, d.tableOfContents.showPageNumbers),
      fontSizePt: positive(toc.fontSizePt, d.tableOfContents.fontSizePt),
      lineHeight: positive(toc.lineHeight, d.tableOfContents.lineHeight),
      titleSpacingPt: nonNegative(toc.titleSpacingPt, d.tableOfContents.titleSpacingPt),
      entrySpacingPt: nonNegative(toc.entrySpacingPt, d.tableOfContents.entrySpacingPt),
      indentPt: nonNegative(toc.indentPt, d.tableOfContents.indentPt)
    },
    export: {
      pdfProfile: choice(ex.pdfProfile, ['standard', 'press-ready'], d.export.pdfProfile),
      includeBleed: flag(ex.includeBleed, d.export.includeBleed),
      bleedIn: nonNegative(ex.bleedIn, d.export.bleedIn),
      cropMarks: flag(ex.cropMarks, d.export.cropMarks)
    }
  };
}

/** The key of an automatic preview: the book and its settings. */
export function previewKey(book: string, settings: BookLayoutSettings): string {
  return `preview-pdf:${book}:${JSON.stringify(settings)}`;
}

/** What a number field's text sets: a finite number, or nothing while the writer is half-way ("", "-", "."). */
export function typedNumber(text: string): number | null {
  const t = text.trim();
  if (t === '' || t === '-' || t === '.' || t === '-.') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export const TRIM_SIZES: { value: TrimSizePreset; label: string }[] = [
  { value: '6x9', label: 'Paperback 6 x 9' },
  { value: '5.5x8.5', label: 'Paperback 5.5 x 8.5' },
  { value: '5x8', label: 'Paperback 5 x 8' },
  { value: '5.25x8', label: 'Paperback 5.25 x 8' },
  { value: 'a5', label: 'A5' },
  { value: 'us-letter', label: 'US Letter' },
  { value: 'custom', label: 'Custom' }
];
export const FONT_FAMILIES = ['Georgia', 'Times New Roman', 'Palatino', 'Hoefler Text', 'Baskerville', 'Garamond', 'Helvetica', 'Arial', 'Courier New'];
export const SCENE_BREAKS: { value: BookLayoutSettings['sceneBreak']['style']; label: string }[] = [
  { value: 'asterism', label: '* * *' },
  { value: 'blank-line', label: 'Blank line' },
  { value: 'custom', label: 'Custom' }
];
export const PAGE_NUMBER_STYLES: { value: BookLayoutSettings['pageNumbers']['style']; label: string }[] = [
  { value: 'bottom-center', label: 'Bottom center' },
  { value: 'bottom-outside', label: 'Bottom outside' },
  { value: 'top-outside', label: 'Top outside' },
  { value: 'none', label: 'None' }
];
export const CHAPTER_STARTS: { value: BookLayoutSettings['chapters']['startBehavior']; label: string }[] = [
  { value: 'next-page', label: 'Next available page' },
  { value: 'right-page', label: 'Right-facing page' }
];
