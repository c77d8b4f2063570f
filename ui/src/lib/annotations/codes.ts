// Annotation codes: looking a code up, and the records of annotations and their answers.
import { DEFAULT_ANNOTATION_TYPES, DEFAULT_HEX, annotationCode, type ProseAnnotationType } from '../settings/preferences';

export type { ProseAnnotationType };

/** One coded remark on a passage; anchors are body offsets. */
export interface ProseAnnotation {
  id: string;
  documentPath: string;
  mark: string;
  label: string;
  comment: string;
  selectedTextSnapshot: string;
  anchorStart: number;
  anchorEnd: number;
  prefixText: string;
  suffixText: string;
  status: string;
  createdAt: string;
  updatedAt: string;
}

/** What the composer hands over to be created. */
export interface AnnotationDraft {
  mark: string;
  label: string;
  comment: string;
  selectedTextSnapshot: string;
  anchorStart: number;
  anchorEnd: number;
  prefixText: string;
  suffixText: string;
}

export const normaliseCode = annotationCode;

/** A code no list knows: its own meaning, the amber of the first default. */
export function fallbackType(code: string): ProseAnnotationType {
  return { code, meaning: code, colorName: 'Custom', hex: DEFAULT_HEX };
}

/** The page's lookup: the writer's codes, else the defaults, else a fallback. */
export function lookupType(code: string, preferred: readonly ProseAnnotationType[]): ProseAnnotationType {
  const key = normaliseCode(code);
  return preferred.find((t) => t.code === key) ?? DEFAULT_ANNOTATION_TYPES.find((t) => t.code === key) ?? fallbackType(key);
}

/** The editor surface's lookup: only the list it was given, else a fallback. */
export function surfaceType(code: string, given: readonly ProseAnnotationType[]): ProseAnnotationType {
  const key = normaliseCode(code);
  return given.find((t) => t.code === key) ?? fallbackType(key);
}

/** The surface's single type when the page gives it none. */
export const SURFACE_DEFAULT_TYPES: readonly ProseAnnotationType[] = [
  { code: 'awk', meaning: 'Awkward phrasing', colorName: 'Amber', hex: DEFAULT_HEX }
];

/** The capsule's tooltip: the meaning, and the note after a colon when there is one. */
export function capsuleTooltip(type: ProseAnnotationType, comment: string): string {
  const note = comment.trim();
  return note ? `${type.meaning}: ${note}` : type.meaning;
}

/** What the image pop-over edits of a picture's layout. */
export interface LayoutFields {
  sizePreset: string;
  alignment: string;
  caption: string;
  imageAlt: string;
}

/** A picture's layout as the image pop-over saves it. */
export interface ImageLayoutInput {
  imageSrc: string;
  imageAlt: string;
  sizePreset: string;
  alignment: string;
  caption: string;
}
