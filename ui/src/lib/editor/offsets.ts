// Places in three spaces: body Markdown offsets, the editor's plain text, and editor positions.
import type { Node as PMNode } from 'prosemirror-model';

export interface PositionSnapshot {
  cursorOffset: number;
  selectionAnchorOffset: number;
  selectionHeadOffset: number;
  viewportAnchorOffset: number;
  scrollTop: number;
}

interface Run {
  pos: number; // editor position of the run's first character
  plain: number; // plain-text offset of that character
  length: number;
}

export interface PlainText {
  text: string;
  runs: Run[];
}

/** The document's text with one "\n" between text blocks, and where each text run lies. */
export function plainText(doc: PMNode): PlainText {
  const runs: Run[] = [];
  let text = '';
  let blocks = 0;
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      if (blocks > 0) text += '\n';
      blocks += 1;
      return true;
    }
    if (node.isText) {
      runs.push({ pos, plain: text.length, length: node.text!.length });
      text += node.text;
    }
    return true;
  });
  return { text, runs };
}

const plainCache = new WeakMap<PMNode, PlainText>();

/** `plainText` of a document, worked out once per document (states share unchanged ones). */
export function plainTextOf(doc: PMNode): PlainText {
  let pt = plainCache.get(doc);
  if (!pt) {
    pt = plainText(doc);
    plainCache.set(doc, pt);
  }
  return pt;
}

export function plainToPos(pt: PlainText, offset: number, doc: PMNode): number {
  const o = Math.max(0, Math.min(offset, pt.text.length));
  let best: Run | undefined;
  for (const r of pt.runs) {
    if (r.plain <= o) best = r;
    else break;
  }
  if (!best) return Math.min(1, doc.content.size);
  return best.pos + Math.min(o - best.plain, best.length);
}

export function posToPlain(pt: PlainText, pos: number): number {
  let result = 0;
  for (const r of pt.runs) {
    if (r.pos > pos) break;
    result = r.plain + Math.min(pos - r.pos, r.length);
  }
  return result;
}

/** Index of the n-th (zero-based) non-overlapping occurrence of `needle`, or -1. */
export function nthIndexOf(hay: string, needle: string, n: number): number {
  let from = 0;
  for (let i = 0; ; i++) {
    const at = hay.indexOf(needle, from);
    if (at < 0) return -1;
    if (i === n) return at;
    from = at + needle.length;
  }
}

/** Number of non-overlapping occurrences of `needle` that start before `end`. */
export function countBefore(hay: string, needle: string, end: number): number {
  let count = 0;
  let from = 0;
  for (;;) {
    const at = hay.indexOf(needle, from);
    if (at < 0 || at + needle.length > end) return count;
    count += 1;
    from = at + needle.length;
  }
}

/**
 * A body offset as a plain-text place, the way `plainToBody` made it: the text just before it
 * in its line (shortened until the markup is out of it), else the text just after it, found at
 * the same occurrence in the plain text; the offset itself when neither is there.
 */
export function bodyToPlain(body: string, plain: string, offset: number): number {
  const o = Math.max(0, Math.min(offset, body.length));
  const lineStart = body.lastIndexOf('\n', o - 1) + 1;
  const window = body.slice(Math.max(lineStart, o - 32), o);
  for (let cut = 0; cut < window.length; cut++) {
    const before = window.slice(cut).trim();
    if (!before) break;
    const n = countBefore(body, before, o) - 1;
    const at = nthIndexOf(plain, before, Math.max(0, n));
    if (at >= 0) return at + before.length;
  }
  const lineEnd = body.indexOf('\n', o);
  const ahead = body.slice(o, Math.min(lineEnd < 0 ? body.length : lineEnd, o + 32));
  // Block markup at the start of a line ("## ", "- ", "1. ", "> ") is not in the plain text.
  const lead = /^(?:\s*(?:#{1,6}|[-*+>]|\d+[.)])[ \t]+)*\s*/.exec(ahead)![0];
  const rest = ahead.slice(lead.length);
  for (let cut = rest.length; cut > 0; cut--) {
    const after = rest.slice(0, cut).trimEnd();
    if (!after) break;
    const at = nthIndexOf(plain, after, countBefore(body, after, o + lead.length));
    if (at >= 0) return at;
  }
  return Math.min(o, plain.length);
}

/**
 * A body range as a plain-text range: the same occurrence of its trimmed text, counted from
 * the body's start; where markup interrupts the text, each end is placed by the text around it.
 */
export function bodyRangeToPlain(body: string, plain: string, start: number, end: number): [number, number] {
  const lo = Math.max(0, Math.min(start, end));
  const hi = Math.min(body.length, Math.max(start, end));
  const raw = body.slice(lo, hi);
  const needle = raw.trim();
  if (needle) {
    const lead = raw.length - raw.trimStart().length;
    const n = countBefore(body, needle, lo + lead);
    const at = nthIndexOf(plain, needle, n);
    if (at >= 0) return start <= end ? [at, at + needle.length] : [at + needle.length, at];
  }
  // A range through markup ("red](http://u.v/w) car"): its end is placed by the text before it,
  // its start by the longest run of its own first text found just before that end.
  const b = bodyToPlain(body, plain, hi);
  for (let cut = needle.length; cut > 0; cut--) {
    const head = needle.slice(0, cut).trimEnd();
    if (!head || b - head.length < 0) continue;
    const at = plain.lastIndexOf(head, b - head.length);
    if (at >= 0) return start <= end ? [at, b] : [b, at];
  }
  const p = bodyToPlain(body, plain, start);
  return [p, p];
}

/**
 * A plain-text place as a body offset: the text up to 32 characters before it, found at the
 * same occurrence in the body, so a repeated phrase does not pull the place back.
 */
export function plainToBody(body: string, plain: string, offset: number): number {
  const o = Math.max(0, Math.min(offset, plain.length));
  // The text before the place within its own block; when markup interrupts it, a shorter tail.
  const blockStart = plain.lastIndexOf('\n', o - 1) + 1;
  const window = plain.slice(Math.max(blockStart, o - 32), o);
  for (let cut = 0; cut < window.length; cut++) {
    const before = window.slice(cut).trim();
    if (!before) break;
    const endInPlain = plain.lastIndexOf(before, o) + before.length;
    const n = countBefore(plain, before, endInPlain) - 1;
    const at = nthIndexOf(body, before, Math.max(0, n));
    if (at >= 0) return at + before.length;
  }
  return Math.min(o, body.length);
}
