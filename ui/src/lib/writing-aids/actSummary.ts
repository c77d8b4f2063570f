// The act summary's text as it goes into the act: the reply under its heading, set apart from
// the text around the insertion point.
import { stripFence } from './results';

const HEADING = '## Act Summary';

/** An act's summary runs to a few thousand words at most; a reply longer than this is refused whole. */
export const MAX_SUMMARY_WORDS = 5_000;

function wordCount(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const space = c === 32 || (c >= 9 && c <= 13) || c === 160 || c === 0x3000;
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return words;
}

/** Why a reply is not put in (too long to be a summary), or null when it may be. */
export function summaryRefusal(reply: string, locale?: string): string | null {
  const words = wordCount(reply);
  if (words <= MAX_SUMMARY_WORDS) return null;
  const n = new Intl.NumberFormat(locale);
  return `The act summary that came back runs to ${n.format(words)} words, far more than a summary (at most ${n.format(MAX_SUMMARY_WORDS)}), so nothing was inserted.`;
}

/** The reply trimmed, out of its code fence, under an "Act Summary" heading unless it has one. */
export function summaryMarkdown(reply: string): string {
  const text = stripFence(reply, ['markdown', 'md']);
  return /^##[ \t]+Act Summary[ \t]*(\n|$)/.test(text) ? text : `${HEADING}\n\n${text}`;
}

/** What goes between text and an insertion: nothing after a blank line (or at an edge), one new line after one. */
function separator(side: string, lineBreaks: (s: string) => number): string {
  if (!side) return '';
  const breaks = lineBreaks(side);
  return breaks >= 2 ? '' : breaks === 1 ? '\n' : '\n\n';
}

/** `markdown` with the separators it needs at `offset` of `body`. */
export function withSeparators(body: string, offset: number, markdown: string): string {
  const before = body.slice(0, offset);
  const after = body.slice(offset);
  const trailing = (s: string) => (/\n[ \t]*\n[ \t]*$/.test(s) ? 2 : /\n[ \t]*$/.test(s) ? 1 : 0);
  const leading = (s: string) => (/^[ \t]*\n[ \t]*\n/.test(s) ? 2 : /^[ \t]*\n/.test(s) ? 1 : 0);
  return `${separator(before, trailing)}${markdown}${separator(after, leading)}`;
}

export function draftedMessage(chapterCount: number, inputTokens: number | null, outputTokens: number | null, locale?: string): string {
  const tokens = (inputTokens ?? 0) + (outputTokens ?? 0);
  const chapters = `${chapterCount} chapter${chapterCount === 1 ? '' : 's'}`;
  return `Drafted act summary from ${chapters} through Managed AI (${new Intl.NumberFormat(locale).format(tokens)} tokens).`;
}
