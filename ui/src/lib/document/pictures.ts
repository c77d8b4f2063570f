// Picture references of a text and the addresses a picture may load from.
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';
import { normalisePath } from '../manuscript/tree';

const REMOTE = /^(https?:|data:|blob:|asset:)/i;

/** Trimmed, cut at its first "|", trimmed again, one surrounding "<" ">" pair removed. */
export function normalisePictureRef(ref: string): string {
  const cut = ref.trim().split('|')[0].trim();
  return cut.startsWith('<') && cut.endsWith('>') ? cut.slice(1, -1) : cut;
}

export const isRemotePicture = (ref: string) => REMOTE.test(ref);

/** A stored display layout of one picture of one document. */
export interface ImageLayout {
  id: string;
  documentPath: string;
  imageSrc: string;
  imageAlt: string;
  sizePreset: string;
  widthPercent: number | null;
  alignment: string;
  caption: string | null;
  createdAt: string;
  updatedAt: string;
}

export type PictureLayout = Pick<ImageLayout, 'sizePreset' | 'widthPercent' | 'alignment' | 'caption'>;

export const SIZE_PRESETS = [
  { value: 'small', label: 'Small', width: 35 },
  { value: 'medium', label: 'Medium', width: 60 },
  { value: 'large', label: 'Large', width: 80 },
  { value: 'full', label: 'Full', width: 100 }
] as const;

export const DEFAULT_PICTURE_LAYOUT: PictureLayout = { sizePreset: 'full', widthPercent: 100, alignment: 'center', caption: '' };

/** This document's layout of the picture, else any layout of that source, else the default. */
export function pictureLayout(layouts: readonly ImageLayout[], documentPath: string, source: string): PictureLayout {
  const src = normalisePictureRef(source);
  if (!src) return DEFAULT_PICTURE_LAYOUT;
  const doc = normalisePath(documentPath);
  const same = layouts.filter((l) => normalisePictureRef(l.imageSrc ?? '') === src);
  return same.find((l) => normalisePath(l.documentPath ?? '') === doc) ?? same[0] ?? DEFAULT_PICTURE_LAYOUT;
}

/** Width in percent: a positive stored width, else the preset's (full width for an unknown one). */
export function pictureWidth(layout: PictureLayout): number {
  const w = layout.widthPercent;
  if (typeof w === 'number' && Number.isFinite(w) && w > 0) return w;
  return SIZE_PRESETS.find((p) => p.value === layout.sizePreset)?.width ?? 100;
}

/** Left, center or right; anything else is drawn centred. */
export function pictureAlignment(layout: PictureLayout): 'left' | 'center' | 'right' {
  const a = String(layout.alignment ?? '').trim().toLowerCase();
  return a === 'left' || a === 'right' ? a : 'center';
}

/** The flat and desk images named by the cover-version markers of a text; a broken marker is skipped. */
function coverVersionImages(body: string): string[] {
  const out: string[] = [];
  for (const m of body.matchAll(/<!--\s*folionest:cover-version:(\S*?)\s*-->/g)) {
    let version: unknown;
    try {
      version = JSON.parse(decodeURIComponent(m[1]));
    } catch {
      continue;
    }
    if (!version || typeof version !== 'object') continue;
    for (const key of ['flatImage', 'deskImage'] as const) {
      const v = (version as Record<string, unknown>)[key];
      if (typeof v === 'string') out.push(v);
    }
  }
  return out;
}

/**
 * The local references of a text: front matter image and gallery, embeds, Markdown images and the
 * images of cover versions.
 */
export function pictureRefs(markdown: string): string[] {
  const fm = readFrontMatter(markdown);
  const { body } = splitFrontMatter(markdown);
  const found: string[] = [];
  if (fm.image) found.push(String(fm.image));
  if (fm.gallery) found.push(...String(fm.gallery).split(','));
  for (const m of body.matchAll(/!\[\[([^\]\n]+)\]\]/g)) found.push(m[1]);
  for (const m of body.matchAll(/!\[[^\]\n]*\]\(([^)\n]+)\)/g)) found.push(m[1].replace(/\s+"[^"]*"\s*$/, ''));
  found.push(...coverVersionImages(body));
  const refs = found.map(normalisePictureRef).filter((r) => r && !isRemotePicture(r));
  return [...new Set(refs)];
}

/**
 * Where a picture may load from, in order: a remote source as it is; else the address the back end
 * resolved, then the book path joined with the source (under the document's folder first, unless
 * the source names the book's assets or metadata folders).
 */
export function pictureCandidates(
  source: string,
  bookPath: string,
  documentPath: string,
  known: Record<string, string>,
  toUrl: (path: string) => string
): string[] {
  const ref = normalisePictureRef(source);
  if (!ref) return [];
  if (isRemotePicture(ref)) return [ref];
  const out = [known[ref] ?? ''];
  if (bookPath) {
    const book = bookPath.replace(/[\\/]+$/, '');
    const slash = documentPath.lastIndexOf('/');
    const folder = slash > 0 ? documentPath.slice(0, slash) : '';
    if (/^assets\//i.test(ref) || /^00-metadata[^/]*\//i.test(ref) || !folder) out.push(toUrl(`${book}/${ref}`));
    else out.push(toUrl(`${book}/${folder}/${ref}`), toUrl(`${book}/${ref}`));
  }
  return [...new Set(out.filter(Boolean))];
}
