// Note source links: pins in a note that lead to a passage of the manuscript.
import { bodyToPlain } from '../editor/offsets';
import { normalisePath } from '../manuscript/tree';

export interface NoteSourceLink {
  id: string;
  notePath: string;
  /** Counted in the whole note file, front matter included. */
  noteAnchorOffset: number;
  targetPath: string;
  targetStartOffset?: number;
  targetEndOffset?: number;
  targetSelectedText: string;
  status: string;
}

export interface ResolvedNoteSourceLink {
  resolved: boolean;
  startOffset: number | null;
  endOffset: number | null;
  targetPath: string;
  message: string;
  link: NoteSourceLink;
}

export interface PinPlace {
  link: NoteSourceLink;
  /** Plain-text offset the pin stands at. */
  pin: number;
  /** Plain-text range of the linked words in the note, when the note holds them. */
  linked: { from: number; to: number } | null;
}

/** Quotes and brackets that close the linked words: the pin stands after them. */
const CLOSING = new Set(['"', "'", '”', '’', '“', '‘', '»', ')', ']']);

/**
 * Where the pins of a note stand. The link's anchor is made a body offset (`bodyStart` is the
 * length of the note's front matter block) and placed by the body's text around it; when the
 * note holds the linked words, they are marked and the pin moves past them.
 */
export function pinPlaces(links: readonly NoteSourceLink[], notePath: string, body: string, bodyStart: number, plain: string): PinPlace[] {
  const note = normalisePath(notePath);
  const out: PinPlace[] = [];
  for (const link of links) {
    if (normalisePath(link.notePath ?? '') !== note) continue;
    const inBody = Math.max(0, (Number(link.noteAnchorOffset) || 0) - bodyStart);
    let pin = Math.min(bodyToPlain(body, plain, inBody), plain.length);
    let linked: PinPlace['linked'] = null;
    const words = (link.targetSelectedText ?? '').trim();
    const at = words ? plain.indexOf(words) : -1;
    if (at >= 0) {
      linked = { from: at, to: at + words.length };
      pin = linked.to;
      while (pin < plain.length && CLOSING.has(plain[pin])) pin += 1;
    }
    out.push({ link, pin, linked });
  }
  return out;
}

export function pinTooltip(link: NoteSourceLink): string {
  if (link.status === 'unresolved') return 'Source link unresolved';
  return `Highlight "${(link.targetSelectedText ?? '').trim()}" in the manuscript`;
}
