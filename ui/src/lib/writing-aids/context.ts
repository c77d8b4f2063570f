// What the editor hands the Word Assistant about a selection: its text and offsets, and the
// sentence, paragraph and surrounding text around it.

export interface WordAssistantContext {
  selectedText: string;
  /** Body offsets of the selection. */
  selectionStart: number;
  selectionEnd: number;
  sentenceText: string;
  paragraphText: string;
  surroundingText: string;
  documentPath: string;
  documentTitle: string;
}

/** What the editor hands over on a right click inside a selection. */
export interface WordAssistantOpening {
  context: Omit<WordAssistantContext, 'documentTitle'>;
  x: number;
  y: number;
  /** Replaces the selection while its trimmed text is unchanged; false otherwise. */
  replaceSelection: (text: string) => boolean;
  /** Runs a format command on the selection; false when it does not apply. */
  formatSelection: (command: string) => boolean;
  /** The selection's end as a body offset. */
  insertOffset: number;
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

/**
 * The context of `text` (the body Markdown) between `start` and `end`: the paragraph runs from
 * the blank line before to the blank line after; the sentence from the last ".", "!" or "?"
 * followed by white space before it to the next one after it; the surrounding text reaches
 * half of `surroundingSize` (at least 250 characters) each way.
 */
export function selectionContext(text: string, start: number, end: number, surroundingSize = 1200) {
  const a = Math.max(0, Math.min(start, end, text.length));
  const b = Math.min(text.length, Math.max(start, end, 0));
  const before = text.slice(0, a);
  const blankBefore = /\n[ \t]*\n(?![\s\S]*\n[ \t]*\n)/.exec(before);
  const paraStart = blankBefore ? blankBefore.index + blankBefore[0].length : 0;
  const blankAfter = /\n[ \t]*\n/.exec(text.slice(b));
  const paraEnd = blankAfter ? b + blankAfter.index : text.length;

  let sentenceStart = paraStart;
  for (const m of text.slice(paraStart, a).matchAll(/[.!?]\s+/g)) sentenceStart = paraStart + m.index + m[0].length;
  const stop = /[.!?]/.exec(text.slice(b, paraEnd));
  const sentenceEnd = stop ? b + stop.index + 1 : paraEnd;

  const half = Math.max(250, surroundingSize / 2);
  return {
    selectedText: text.slice(a, b),
    selectionStart: a,
    selectionEnd: b,
    sentenceText: collapse(text.slice(sentenceStart, Math.max(sentenceEnd, b))),
    paragraphText: collapse(text.slice(paraStart, paraEnd)),
    surroundingText: collapse(text.slice(Math.max(0, a - half), Math.min(text.length, b + half)))
  };
}

export const POPOVER_WIDTH = 352;
export const POPOVER_HEIGHT = 544;
const MARGIN = 12;
const OFFSET = 10;

/** The top-left corner of a pop-over opened at a pointer: 10 px right and below it, 12 px inside the window. */
export function popoverPlace(x: number, y: number, windowWidth: number, windowHeight: number): { x: number; y: number } {
  const clamp = (v: number, size: number, room: number) => Math.max(MARGIN, Math.min(v, room - size - MARGIN));
  return { x: clamp(x + OFFSET, POPOVER_WIDTH, windowWidth), y: clamp(y + OFFSET, POPOVER_HEIGHT, windowHeight) };
}
