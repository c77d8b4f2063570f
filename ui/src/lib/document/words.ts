// Word counts by the back end's rule, so that the footer and the manuscript tree agree: words
// of the Markdown's text and code (not its markup, links' addresses, HTML or footnote labels;
// an inline tag no HTML element is named by is text),
// and for a manuscript unit without the heading that only repeats its title.
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';
import { isHiddenHtml } from './htmlTags';
import { isChapter, isManuscriptDocument } from './kinds';

// A run of letters and digits, and the runs an apostrophe joins to it ("don't", "o’clock").
const WORD_RUN = /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]+(?:['\u2019][\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]+)*/gu;

/** Runs of letters and digits; an apostrophe between two of them joins them into one word. */
export function countWords(text: string): number {
  let words = 0;
  // One match a word: a long chapter is counted without a step for each character.
  for (WORD_RUN.lastIndex = 0; WORD_RUN.exec(text); ) words++;
  return words;
}

const md = MarkdownIt('commonmark', { html: true }).enable(['table', 'strikethrough']);
const FOOTNOTE_LABEL = /\[\^[^\]\s]+\](:)?/g;

const TAG_OR_COMMENT = /<!--[\s\S]*?-->|<\/?[A-Za-z][A-Za-z0-9-]*(?:[^>"']|"[^"]*"|'[^']*')*>/g;
/** The text with its tags naming HTML elements and its comments left out. */
function withoutHiddenHtml(text: string): string {
  return text.replace(TAG_OR_COMMENT, (tag) => (isHiddenHtml(tag) ? ' ' : tag));
}

/** The words of a Markdown text, read whole. */
export function countWholeMarkdownWords(markdown: string): number {
  let words = 0;
  const walk = (tokens: Token[]) => {
    for (const t of tokens) {
      if (t.type === 'text') words += countWords(t.content.replace(FOOTNOTE_LABEL, ' '));
      else if (t.type === 'code_inline' || t.type === 'code_block' || t.type === 'fence') words += countWords(t.content);
      else if (t.type === 'html_inline' && !isHiddenHtml(t.content)) words += countWords(t.content);
      // A line of "<sigh>" is a block of HTML to the parser and text to a reader.
      else if (t.type === 'html_block' && !isHiddenHtml(t.content)) words += countWords(withoutHiddenHtml(t.content));
      if (t.children) walk(t.children);
    }
  };
  walk(md.parse(markdown, {}));
  return words;
}

// From this length on a text is counted in pieces, each piece read only when it changed.
const PIECES_FROM = 100_000;
// What a piece could take from the rest of the text: a link definition, or an HTML block that
// runs over blank lines.
const READ_WHOLE = /\]:|<!--|<\?|<!\[CDATA\[|<(script|pre|style|textarea)\b/i;
// The counts of the last long text's pieces.
let pieceWords = new Map<string, number>();

/**
 * The text's pieces: they split where no block runs on, at a blank line before a line that starts
 * in the first column outside fenced code. Each piece reads as it does in the whole text.
 */
export function markdownPieces(markdown: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  let fence: { char: string; size: number } | null = null;
  let blank = false;
  for (let at = 0; at < markdown.length; ) {
    const nl = markdown.indexOf('\n', at);
    const end = nl < 0 ? markdown.length : nl + 1;
    const line = markdown.slice(at, end);
    const c = line.charCodeAt(0);
    if (!fence && blank && at > start && c !== 32 && c !== 9 && c !== 10 && c !== 13) {
      pieces.push(markdown.slice(start, at));
      start = at;
    }
    const opening = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*\r?\n?$/.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.size) fence = null;
    } else if (opening && !(opening[1][0] === '`' && line.slice(opening[0].length).includes('`'))) {
      fence = { char: opening[1][0], size: opening[1].length };
    }
    blank = /^[ \t]*\r?\n?$/.test(line);
    at = end;
  }
  if (start < markdown.length || pieces.length === 0) pieces.push(markdown.slice(start));
  return pieces;
}

/** The words of a Markdown text; a long one by pieces, so a recount after an edit reads the edited piece. */
export function countMarkdownWords(markdown: string): number {
  if (markdown.length < PIECES_FROM || READ_WHOLE.test(markdown)) return countWholeMarkdownWords(markdown);
  const counts = new Map<string, number>();
  let words = 0;
  for (const piece of markdownPieces(markdown)) {
    let n = counts.get(piece) ?? pieceWords.get(piece);
    if (n === undefined) n = countWholeMarkdownWords(piece);
    counts.set(piece, n);
    words += n;
  }
  pieceWords = counts;
  return words;
}

const equalCi = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The first non-blank line when it is a level 1 or 2 heading: its text and where the line lies. */
function firstHeading(body: string): { text: string; start: number; end: number } | null {
  let offset = 0;
  while (offset < body.length) {
    const nl = body.indexOf('\n', offset);
    const next = nl < 0 ? body.length : nl + 1;
    const line = body.slice(offset, nl < 0 ? body.length : nl).replace(/[\r\n]+$/, '');
    if (line.trim()) {
      const m = /^\s*(#{1,2}) (.*)$/.exec(line);
      if (!m) return null;
      return { text: m[2].trim().replace(/#+$/, '').trim(), start: offset, end: next };
    }
    offset = next;
  }
  return null;
}

/** "Chapter 3: The Storm" without its label ("The Storm"); null when it has none. */
function stripChapterLabel(title: string): string | null {
  const m = /^chapter\s+\d+\s*((?:[-.:]|\u2013|\u2014)*)\s*(.*)$/is.exec(title.trimStart());
  return m ? m[2].trim() : null;
}

function cleanChapterTitle(title: string): string {
  const t = title.trim();
  if (/^chapter-c[0-9a-f]{7}$/i.test(t)) return '';
  return stripChapterLabel(t) ?? t;
}

/** The body without a first heading that only repeats the unit's title. */
export function stripTitleHeading(body: string, title: string, chapter: boolean): string {
  const heading = firstHeading(body);
  if (!heading) return body;
  const trimmed = title.trim();
  let redundant = equalCi(heading.text, trimmed);
  if (!redundant && chapter) redundant = stripChapterLabel(heading.text) === '';
  if (!redundant) {
    const clean = chapter ? cleanChapterTitle(title) : trimmed;
    redundant = clean !== '' && equalCi(heading.text, clean);
  }
  if (!redundant) return body;
  return body.slice(0, heading.start) + body.slice(heading.end).replace(/^[\r\n]+/, '');
}

/** The count the tree shows for a document. */
export function documentWordCount(relativePath: string, markdown: string): number {
  const { body } = splitFrontMatter(markdown);
  if (!isManuscriptDocument(relativePath)) return countMarkdownWords(body);
  const fm = readFrontMatter(markdown);
  const chapter = isChapter(relativePath, markdown);
  const heading = firstHeading(body)?.text;
  // The title the tree gave the row before numbering it.
  const stem = (relativePath.split('/').pop() ?? '').replace(/\.[^.]*$/, '');
  const title = chapter ? (fm.title ?? heading ?? '') : (fm.title || fm.name || heading || stem);
  return countMarkdownWords(stripTitleHeading(body, title, chapter));
}
