// Where an annotation sits: the anchors a selection gets in the body Markdown, and the
// plain-text range each stored annotation is drawn at. Offsets count UTF-16 units, as the
// back end's do.
import { countBefore, nthIndexOf } from '../editor/offsets';
import { normalisePath } from '../manuscript/tree';
import type { ProseAnnotation } from './codes';

const CONTEXT = 80;

export interface SelectionAnchors {
  selectedTextSnapshot: string;
  anchorStart: number;
  anchorEnd: number;
  prefixText: string;
  suffixText: string;
}

/**
 * The body anchors of a selection whose plain text (blocks joined by "\n") is `snapshot` and
 * starts at `plainFrom`: the same occurrence of the snapshot in the body as in the plain text
 * (else of the trimmed snapshot), else the selection start taken as an offset. Null when the
 * selection is only white space.
 */
export function selectionAnchors(body: string, plain: string, plainFrom: number, snapshot: string): SelectionAnchors | null {
  const trimmed = snapshot.trim();
  if (!trimmed) return null;
  let start = -1;
  let length = snapshot.length;
  const n = countBefore(plain, snapshot, plainFrom);
  start = nthIndexOf(body, snapshot, n);
  if (start < 0) {
    // The trimmed text, counted the same way, and the anchors cover just it: a selection that
    // took a blank beside emphasis still lies on its words.
    const lead = snapshot.length - snapshot.trimStart().length;
    start = nthIndexOf(body, trimmed, countBefore(plain, trimmed, plainFrom + lead));
    length = trimmed.length;
  }
  if (start < 0) {
    start = Math.max(0, Math.min(plainFrom, body.length));
    length = Math.min(snapshot.length, body.length - start);
  }
  const end = start + length;
  return {
    selectedTextSnapshot: snapshot,
    anchorStart: start,
    anchorEnd: end,
    prefixText: body.slice(Math.max(0, start - CONTEXT), start),
    suffixText: body.slice(end, end + CONTEXT)
  };
}

export interface DrawnAnnotation {
  annotation: ProseAnnotation;
  /** Plain-text range of the highlight. */
  from: number;
  to: number;
}

/** Whether the body still holds the annotation's snapshot at its anchors; the place in the plain text when it does. */
export function annotationPlace(body: string, plain: string, a: ProseAnnotation): { from: number; to: number } | null {
  const snapshot = a.selectedTextSnapshot ?? '';
  const trimmed = snapshot.trim();
  if (!trimmed) return null;
  const start = Math.max(0, Math.min(Number(a.anchorStart) || 0, body.length));
  const end = Math.max(start, Math.min(Number(a.anchorEnd) || 0, body.length));
  const held = body.slice(start, end);
  if (held !== snapshot && held.trim() !== trimmed) return null;
  const at = nthIndexOf(plain, trimmed, countBefore(body, trimmed, start));
  return at < 0 ? null : { from: at, to: at + trimmed.length };
}

/** The active annotations of this document that the body still holds, with their plain-text ranges. */
export function drawnAnnotations(annotations: readonly ProseAnnotation[], documentPath: string, body: string, plain: string): DrawnAnnotation[] {
  const doc = normalisePath(documentPath);
  const out: DrawnAnnotation[] = [];
  for (const annotation of annotations) {
    if (annotation.status !== 'active' || normalisePath(annotation.documentPath ?? '') !== doc) continue;
    const place = annotationPlace(body, plain, annotation);
    if (place) out.push({ annotation, ...place });
  }
  return out;
}
