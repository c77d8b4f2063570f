// Markdown in and out of the editor. Unchanged top-level blocks keep their exact source
// bytes, so opening and saving a chapter never rewrites what the schema does not model.
import type Token from 'markdown-it/lib/token.mjs';
import { Fragment, type Node as PMNode } from 'prosemirror-model';
import { merge3 } from './merge';
import { schema } from './schema';
import { docOfTokens, isDefinitionText, md, parser, referencesIn, referencesOf } from './parser';
import { hardBreakOf, serializers, type HardBreak } from './serializer';
import { forEachBlock, sectioned, unsectioned } from './sections';

// Its parts answer through it too, as they always have.
export { schema, tightList } from './schema';
export { isDefinitionText, isLinkDefinition, parser, referencesIn, referencesOf } from './parser';
export { hardBreakOf, serializer, type HardBreak } from './serializer';
export { SECTION_BLOCKS, blockDepth, blockIndex, forEachBlock, sectioned, sectionedLike, unsectioned } from './sections';

/** One top-level block of the mounted body: its node and the exact source it came from. */
interface SourceBlock {
  node: PMNode;
  source: string;
  /** The source between this block and the next one (blank lines, reference definitions...). */
  gap: string;
}

export interface MountedBody {
  doc: PMNode;
  blocks: SourceBlock[] | null;
  /** Text before the first block and after the last one. */
  lead: string;
  tail: string;
  original: string;
  /** The body's link reference definitions, for reading a piece of it on its own. */
  references: Record<string, unknown>;
  /** The body's own line break: new blocks are written with it. */
  eol: '\n' | '\r\n';
  /** The body's own hard line break: new ones are written with it. */
  hardBreak: HardBreak;
}

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
  return starts;
}

export function mountBody(body: string, known: Record<string, unknown> = {}): MountedBody {
  const references = { ...known, ...referencesOf(body) };
  const tokens: Token[] = md.parse(body, { references: { ...references } });
  const doc = docOfTokens(tokens);
  // The first line that has text tells: a blank line before it may be the front matter's, in LF.
  const eol = /[^\r\n](\r?\n)/.exec(body)?.[1] === '\r\n' ? '\r\n' : '\n';
  const hardBreak = hardBreakOf(body);
  const ranges: [number, number][] = [];
  for (const t of tokens) if (t.level === 0 && t.nesting >= 0 && t.map) ranges.push([t.map[0], t.map[1]]);
  if (ranges.length !== doc.childCount || ranges.length === 0) {
    return { doc, blocks: null, lead: '', tail: '', original: body, references, eol, hardBreak };
  }
  const starts = lineStarts(body);
  const at = (line: number) => (line < starts.length ? starts[line] : body.length);
  // A block's source ends at the line break that closes its last line.
  const endOf = (i: number) => {
    const start = at(ranges[i][0]);
    let end = at(ranges[i][1]);
    while (end > start && (body[end - 1] === '\n' || body[end - 1] === '\r')) end -= 1;
    return end;
  };
  const blocks: SourceBlock[] = [];
  for (let i = 0; i < ranges.length; i++) {
    const end = endOf(i);
    const nextStart = i + 1 < ranges.length ? at(ranges[i + 1][0]) : end;
    blocks.push({ node: doc.child(i), source: body.slice(at(ranges[i][0]), end), gap: body.slice(end, nextStart) });
  }
  return { doc, blocks, lead: body.slice(0, at(ranges[0][0])), tail: body.slice(endOf(ranges.length - 1)), original: body, references, eol, hardBreak };
}

// Serialised blocks, for the definitions they were written against (a block whose "[x]" would
// become a link once "x" is defined is written otherwise).
let serialisedFor = '';
let serialised: Record<HardBreak, WeakMap<PMNode, string>> = { '\\': new WeakMap(), '  ': new WeakMap() };
// Blocks that came in with a text of their own (a paste): written as that text while unchanged.
const ownSources = new WeakMap<PMNode, string>();
// The text of pasted paragraphs that joined the paragraph at the caret, the latest first.
const joinedSources: { content: Fragment; source: string }[] = [];

/** Remembers the Markdown a new block was read from. */
export function rememberSource(node: PMNode, source: string) {
  ownSources.set(node, source);
}

/**
 * Remembers the Markdown of a pasted paragraph whose text joins the paragraph at the caret:
 * while that text stays at the start or end of the joined paragraph, it is written as pasted.
 */
export function rememberJoinedSource(node: PMNode, source: string) {
  if (node.content.size === 0) return;
  joinedSources.unshift({ content: node.content, source });
  joinedSources.length = Math.min(joinedSources.length, 8);
}

type References = Record<string, unknown>;
export const readBlock = (text: string, references: References) => parser.parse(text, { references: { ...references } });
const readsAs = (text: string, node: PMNode, references: References) => {
  const back = readBlock(text, references);
  return back.childCount === 1 && (back.child(0).eq(node) || comparable(back.child(0)).eq(comparable(node)));
};

/** Serialises one node as a document of its own. */
function serialiseBlock(node: PMNode, spelling: HardBreak = '\\', references: References = {}): string {
  const key = JSON.stringify(references);
  if (key !== serialisedFor) {
    serialisedFor = key;
    serialised = { '\\': new WeakMap(), '  ': new WeakMap() };
  }
  let text = ownSources.get(node) ?? serialised[spelling].get(node);
  if (text === undefined) {
    text = joinedText(node, spelling, references) ?? serialisedAlone(node, spelling, references);
    serialised[spelling].set(node, text);
  }
  return text;
}

function serialisedAlone(node: PMNode, spelling: HardBreak, references: References): string {
  const write = (n: PMNode) => fewestEscapes(n, serializers[spelling].serialize(schema.node('doc', null, [n])).replace(/\n+$/, ''), references);
  const text = write(node);
  // "_" cannot open or close emphasis inside a word: there it is written with "*".
  if (!hasUnderscoreMarkup(node) || readsAs(text, node, references)) return text;
  const stars = withStars(node);
  const starred = write(stars);
  return readsAs(starred, stars, references) ? starred : text;
}

const UNDERSCORES: Record<string, string> = { _: '*', __: '**' };
function hasUnderscoreMarkup(node: PMNode): boolean {
  let found = false;
  node.descendants((n) => {
    if (n.isText && n.marks.some((m) => UNDERSCORES[m.attrs.markup] !== undefined)) found = true;
    return !found;
  });
  return found;
}
function withStars(node: PMNode): PMNode {
  if (node.isText) {
    const marks = node.marks.map((m) => (UNDERSCORES[m.attrs.markup] ? m.type.create({ ...m.attrs, markup: UNDERSCORES[m.attrs.markup] }) : m));
    return schema.text(node.text!, marks);
  }
  if (node.isLeaf) return node;
  const children: PMNode[] = [];
  node.forEach((c) => children.push(withStars(c)));
  return node.copy(Fragment.from(children));
}

/** A paragraph that starts or ends with a pasted paragraph's text, written with that text as pasted. */
function joinedText(node: PMNode, spelling: HardBreak, references: References): string | null {
  if (node.type !== schema.nodes.paragraph || joinedSources.length === 0) return null;
  const total = node.content.size;
  const rest = (from: number, to: number) => serialisedAlone(node.copy(node.content.cut(from, to)), spelling, references);
  for (const { content, source } of joinedSources) {
    const size = content.size;
    if (size > total) continue;
    let text: string | null = null;
    if (node.content.cut(total - size).eq(content)) text = (size < total ? rest(0, total - size) : '') + source;
    else if (node.content.cut(0, size).eq(content)) text = source + rest(size, total);
    if (text === null) continue;
    if (readsAs(text, node, references)) return text;
  }
  return null;
}

// Escapes the serialiser adds before markers that may not need them: emphasis, brackets, and the
// line starts of lists, quotes, headings and rules. Backticks and backslashes keep theirs.
const LOOSE_ESCAPE = /\\[*_#>+\-~\[\]]|(?<=^|\n)( *\d+)\\\./g;

/**
 * The block's text with every escape left out that it reads back the same without: a lone "*"
 * the writer typed is written as typed, not as "\*", and "[x]" stays as typed while nothing
 * defines "x".
 */
function fewestEscapes(node: PMNode, text: string, references: References): string {
  if (!text.includes('\\')) return text;
  let out = text;
  // Right to left, so that the places found stay valid as escapes are dropped.
  // Each try reads the block again: past a few dozen the rest keep their escapes (a keystroke stays quick).
  const places = [...text.matchAll(LOOSE_ESCAPE)].map((m) => m.index! + (m[1]?.length ?? 0)).reverse().slice(0, 32);
  for (const at of places) {
    // An escaped backslash right before is a character of its own, not this escape.
    if (precededByBackslashes(out, at)) continue;
    const next = out.slice(0, at) + out.slice(at + 1);
    if (readsAs(next, node, references)) out = next;
  }
  return out;
}

function precededByBackslashes(text: string, at: number): boolean {
  let n = 0;
  while (at - 1 - n >= 0 && text[at - 1 - n] === '\\') n++;
  return n % 2 === 1;
}

/** Blocks as the serialiser writes them between two places: the body's start or end, or a block. */
function written(all: string[], atStart: boolean, atEnd: boolean, eol = '\n'): string {
  const blank = eol + eol;
  // An empty paragraph (Enter at the end) has no text to write: no empty lines stand for it.
  const texts = all.filter((t) => t !== '');
  if (texts.length === 0) return atStart ? '' : atEnd ? eol : blank;
  return (atStart ? '' : blank) + texts.join(blank) + (atEnd ? eol : blank);
}

/** The text with the body's own line breaks. */
function withEol(text: string, eol: string): string {
  return eol === '\n' ? text : text.replace(/\r?\n/g, eol);
}

/**
 * The node as Markdown can hold it: white space at the start and end of a text block is not
 * kept by any spelling (Enter after a blank leaves one there), so it is left out of the test.
 */
function comparable(node: PMNode): PMNode {
  if (isDefinitionText(node)) node = schema.nodes.link_definition.create(null, node.content);
  if (node.isTextblock) {
    const json = node.toJSON() as { content?: { type: string; text?: string }[] };
    const content = json.content ?? [];
    const first = content[0];
    const last = content[content.length - 1];
    if (first?.text !== undefined) first.text = first.text.replace(/^\s+/, '');
    if (last?.text !== undefined) last.text = last.text.replace(/\s+$/, '');
    // ... nor a line break with nothing after it (Shift+Enter at the end, before the next key).
    while (content.length > 0 && content[content.length - 1].type === 'hard_break') content.pop();
    json.content = content.filter((c) => c.text !== '');
    return schema.nodeFromJSON(json);
  }
  if (node.isLeaf) return node;
  const children: PMNode[] = [];
  // An empty paragraph is never written, except the one a list item cannot be without.
  node.forEach((child, _o, i) => {
    if (!isEmptyParagraph(child) || (i === 0 && node.type === schema.nodes.list_item)) children.push(comparable(child));
  });
  return node.copy(Fragment.from(children));
}

const isEmptyParagraph = (node: PMNode) => node.type === schema.nodes.paragraph && node.content.size === 0;

/** Whether two documents read as the same text: what Markdown cannot hold (edge blanks, empty paragraphs) aside. */
export function sameDocument(a: PMNode, b: PMNode): boolean {
  const nodes: PMNode[] = [];
  b.forEach((node) => nodes.push(node));
  return sameNodes(a, nodes);
}

function sameNodes(doc: PMNode, all: PMNode[]): boolean {
  const expected = all.filter((node) => !isEmptyParagraph(node));
  if (doc.childCount !== expected.length) return false;
  return expected.every((node, i) => doc.child(i).eq(node) || comparable(doc.child(i)).eq(comparable(node)));
}

/**
 * The body for the current document. Blocks the writer did not touch keep their source; a
 * touched run of blocks is written by carrying the edit into its source text (a three-way
 * merge against what the serialiser makes of the mounted blocks), so that only the characters
 * the writer changed change. When the merged text would not read back as the edited blocks,
 * the run is serialised whole.
 */
export function serialiseBody(mounted: MountedBody, edited: PMNode): string {
  const doc = unsectioned(edited);
  if (doc === mounted.doc || doc.eq(mounted.doc)) return mounted.original;
  const references = referencesIn(doc);
  const blocks = mounted.blocks;
  if (!blocks) {
    // A blank body (a new chapter): its blocks as they are written one by one (a paste's own text).
    if (!mounted.original.trim()) {
      const texts: string[] = [];
      doc.forEach((node) => texts.push(withEol(serialiseBlock(node, mounted.hardBreak, references), mounted.eol)));
      // The empty lines it had stay before the text (the one after the front matter).
      return blankLines(mounted.original) + written(texts, true, true, mounted.eol);
    }
    const spelt = serializers[mounted.hardBreak];
    return merge3(spelt.serialize(mounted.doc), mounted.original, spelt.serialize(doc));
  }
  const n = blocks.length;
  // Separators: 0 is the text before the first block, n the text after the last.
  const separator = (m: number) => (m === 0 ? mounted.lead : m === n ? mounted.tail : blocks[m - 1].gap);

  // Blocks kept from the mounted document, in order: the same node, or an equal one at the
  // place where the next kept block would be (undo makes new nodes equal to the old ones).
  const anchors: [number, number][] = [];
  let pointer = 0;
  for (let j = 0; j < doc.childCount; j++) {
    const node = doc.child(j);
    let match = -1;
    for (let k = pointer; k < n; k++) {
      if (blocks[k].node === node) {
        match = k;
        break;
      }
    }
    if (match < 0 && pointer < n && blocks[pointer].node.eq(node)) match = pointer;
    if (match >= 0) {
      anchors.push([match, j]);
      pointer = match + 1;
    }
  }
  anchors.push([n, doc.childCount]);

  let out = '';
  let oldFrom = 0;
  let newFrom = 0;
  for (const [oldAt, newAt] of anchors) {
    const olds = blocks.slice(oldFrom, oldAt);
    const news: PMNode[] = [];
    for (let j = newFrom; j < newAt; j++) news.push(doc.child(j));
    if (olds.length === 0 && news.length === 0) out += separator(oldFrom);
    else out += rewriteRun(mounted, oldFrom, oldAt, news, separator, references);
    if (oldAt < n) out += blocks[oldAt].source;
    oldFrom = oldAt + 1;
    newFrom = newAt + 1;
  }
  return out;
}

/** The text of mounted blocks [from, to) with their separators, rewritten to hold `news`. */
function rewriteRun(mounted: MountedBody, from: number, to: number, news: PMNode[], separator: (m: number) => string, references: References): string {
  const blocks = mounted.blocks!;
  const n = blocks.length;
  const atStart = from === 0;
  const atEnd = to === n;
  const before = from > 0 ? blocks[from - 1] : null;
  const after = to < n ? blocks[to] : null;
  const expected = [...(before ? [before.node] : []), ...news, ...(after ? [after.node] : [])];
  // Read with its neighbours: a run that glued itself to the next block would show here.
  const readsBack = (text: string) =>
    sameNodes(readBlock((before?.source ?? '') + text + (after?.source ?? ''), references), expected);
  // Blocks edited in place are merged one by one, between their own separators; one whose
  // merge would not read back is serialised alone.
  const eol = mounted.eol;
  const block = (node: PMNode) => withEol(serialiseBlock(node, mounted.hardBreak, references), eol);
  if (news.length === to - from) {
    let text = separator(from);
    for (let k = from; k < to; k++) {
      const old = blocks[k];
      const edited = news[k - from];
      const merged = merge3(block(old.node), old.source, block(edited));
      const alone = readBlock(merged, references);
      text += (sameNodes(alone, [edited]) ? merged : block(edited)) + separator(k + 1);
    }
    if (readsBack(text)) return text;
  }
  let source = separator(from);
  for (let k = from; k < to; k++) source += blocks[k].source + separator(k + 1);
  const base = written(blocks.slice(from, to).map((b) => block(b.node)), atStart, atEnd, eol);
  const merged = merge3(base, source, written(news.map(block), atStart, atEnd, eol));
  if (readsBack(merged)) return merged;
  // The serialiser's text, keeping what the separators held besides blank lines, and the
  // blank lines before the body's first block and after its last.
  const kept: string[] = [];
  for (let m = from; m <= to; m++) if (/\S/.test(separator(m))) kept.push(separator(m).trim());
  let text = (atStart ? blankLines(mounted.lead) : '') + written([...news.map(block), ...kept], atStart, atEnd, eol);
  if (atEnd && !/\S/.test(mounted.tail) && text.endsWith(eol)) text = text.slice(0, -eol.length) + mounted.tail;
  return text;
}

/** The blank lines a text starts with. */
function blankLines(text: string): string {
  return /^(?:[ \t]*\r?\n)*/.exec(text)![0];
}

/** A link reference label as definitions are looked up by. */
export function referenceKey(label: string): string {
  return md.utils.normalizeReference(label);
}

/**
 * The inline link tail "(address "title")" starting at `at` (its "("), read as the parser reads
 * it: the address, the title and where the tail ends; null when it is none (yet).
 */
export function inlineLinkTail(text: string, at: number): { href: string; title: string | null; end: number } | null {
  if (text[at] !== '(') return null;
  const max = text.length;
  const blank = (i: number) => i < max && /[ \t\n]/.test(text[i]);
  let pos = at + 1;
  while (blank(pos)) pos++;
  let href = '';
  let title: string | null = null;
  const dest = md.helpers.parseLinkDestination(text, pos, max);
  if (dest.ok) {
    href = md.normalizeLink(dest.str);
    if (!md.validateLink(href)) return null;
    const afterDest = dest.pos;
    pos = afterDest;
    while (blank(pos)) pos++;
    const t = md.helpers.parseLinkTitle(text, pos, max);
    if (pos < max && pos !== afterDest && t.ok) {
      title = t.str || null;
      pos = t.pos;
      while (blank(pos)) pos++;
    }
  }
  return text[pos] === ')' ? { href, title, end: pos + 1 } : null;
}
