// Picture references of a text and the addresses a picture may load from.
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';

const REMOTE = /^(https?:|data:|blob:|asset:)/i;

/** Trimmed, cut at its first "|", trimmed again, one surrounding "<" ">" pair removed. */
export function normalisePictureRef(ref: string): string {
  const cut = ref.trim().split('|')[0].trim();
  return cut.startsWith('<') && cut.endsWith('>') ? cut.slice(1, -1) : cut;
}

export const isRemotePicture = (ref: string) => REMOTE.test(ref);

/** The local references of a text: front matter image and gallery, embeds and Markdown images. */
export function pictureRefs(markdown: string): string[] {
  const fm = readFrontMatter(markdown);
  const { body } = splitFrontMatter(markdown);
  const found: string[] = [];
  if (fm.image) found.push(String(fm.image));
  if (fm.gallery) found.push(...String(fm.gallery).split(','));
  for (const m of body.matchAll(/!\[\[([^\]\n]+)\]\]/g)) found.push(m[1]);
  for (const m of body.matchAll(/!\[[^\]\n]*\]\(([^)\n]+)\)/g)) found.push(m[1].replace(/\s+"[^"]*"\s*$/, ''));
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
