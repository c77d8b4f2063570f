// The pictures of an entry (dossier or codex form): its primary picture and its gallery.
import { normalisePictureRef } from '../document/pictures';
import type { Fields } from '../editor/frontMatter';

/** The normalised `image` and then the gallery's references, without empty ones or repeats. */
export function pictureRefs(image: string, gallery: readonly string[]): string[] {
  const out: string[] = [];
  for (const ref of [image, ...gallery].map(normalisePictureRef)) if (ref && !out.includes(ref)) out.push(ref);
  return out;
}

export interface Pictures {
  image: string;
  gallery: string[];
}

/** `ref` becomes the primary picture, first in the gallery, the former references after it. */
export function withPrimary(current: Pictures, ref: string): Pictures {
  const primary = normalisePictureRef(ref);
  return { image: primary, gallery: pictureRefs(primary, pictureRefs(current.image, current.gallery)) };
}

/** `ref` leaves the gallery; when it was the primary the first remaining reference takes its place. */
export function withoutPicture(current: Pictures, ref: string): Pictures {
  const gone = normalisePictureRef(ref);
  const rest = pictureRefs(current.image, current.gallery).filter((r) => r !== gone);
  const image = normalisePictureRef(current.image) === gone ? (rest[0] ?? '') : normalisePictureRef(current.image);
  return { image, gallery: rest };
}

export interface PictureCard {
  ref: string;
  url: string;
  prompt: string;
  primary: boolean;
}

/** The cards of the references that have an address; the first is primary when it is the `image`. */
export function pictureCards(current: Pictures, urls: Record<string, string>, prompts: Record<string, string>): PictureCard[] {
  const refs = pictureRefs(current.image, current.gallery);
  const primary = normalisePictureRef(current.image);
  return refs
    .filter((ref) => urls[ref])
    .map((ref, i) => ({ ref, url: urls[ref], prompt: prompts[ref] ?? '', primary: i === 0 && ref === primary }));
}

/** The gallery's references of a front matter: list items as they are, a text split at ",". */
export function galleryOf(fields: Fields): string[] {
  const g = fields.get('gallery');
  const refs = Array.isArray(g) ? g : typeof g === 'string' ? g.split(',') : [];
  return refs.map(normalisePictureRef).filter(Boolean);
}
