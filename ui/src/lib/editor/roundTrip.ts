// Markdown in and out of the editor. Unchanged top-level blocks keep their exact source
// bytes, so opening and saving a chapter never rewrites what the schema does not model.
import MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import type Token from 'markdown-it/lib/token.mjs';
import { Fragment, Schema, type Node as PMNode } from 'prosemirror-model';
import { merge3 } from './merge';
import {
  MarkdownParser,
  MarkdownSerializer,
  defaultMarkdownParser,
  defaultMarkdownSerializer,
  schema as baseSchema,
  type MarkdownSerializerState
} from 'prosemirror-markdown';

/** CommonMark plus pipe tables (drawn as tables) and "![[...]]" embeds (drawn as pictures). */
const baseNodes = baseSchema.spec.nodes;
export const schema = new Schema({
  // A list keeps the marker its file uses; a new one is tight and written with "-".
  // A paragraph holds the file's own line breaks (wrapped prose): the DOM read after a key
  // keeps them instead of turning them into blanks.
  nodes: baseNodes
    .update('paragraph', { ...baseNodes.get('paragraph')!, whitespace: 'pre' })
    .update('heading', { ...baseNodes.get('heading')!, whitespace: 'pre' })
    // A scene break is written with the marker the file (or the writer) used.
    .update('horizontal_rule', { ...baseNodes.get('horizontal_rule')!, attrs: { markup: { default: '---' } } })
    .update('bullet_list', {
      ...baseNodes.get('bullet_list')!,
      attrs: { tight: { default: true }, bullet: { default: '-' } }
    })
    .update('ordered_list', {
      ...baseNodes.get('ordered_list')!,
      attrs: { order: { default: 1 }, tight: { default: true }, delimiter: { default: '.' } }
    })
    .append({
    table: {
      content: 'table_row+',
      group: 'block',
      isolating: true,
      parseDOM: [{ tag: 'table' }],
      toDOM: () => ['table', { class: 'surface-table' }, ['tbody', 0]]
    },
    table_row: { content: 'table_cell+', parseDOM: [{ tag: 'tr' }], toDOM: () => ['tr', 0] },
    table_cell: {
      content: 'inline*',
      isolating: true,
      attrs: { header: { default: false }, align: { default: '' } },
      parseDOM: [
        { tag: 'th', getAttrs: (d) => ({ header: true, align: (d as HTMLElement).style.textAlign || '' }) },
        { tag: 'td', getAttrs: (d) => ({ header: false, align: (d as HTMLElement).style.textAlign || '' }) }
      ],
      toDOM: (n) => [n.attrs.header ? 'th' : 'td', n.attrs.align ? { style: `text-align: ${n.attrs.align}` } : {}, 0]
    },
    // A link reference definition "[foo]: /url" is not drawn: it is kept as the source text it
    // is, one block of its own that no escape or mark ever touches.
    link_definition: {
      content: 'text*',
      group: 'block',
      marks: '',
      whitespace: 'pre',
      parseDOM: [{ tag: 'p[data-definition]', priority: 60, preserveWhitespace: 'full' }],
      toDOM: () => ['p', { 'data-definition': '' }, 0]
    },
    embed: {
      inline: true,
      group: 'inline',
      atom: true,
      draggable: true,
      attrs: { target: { default: '' } },
      parseDOM: [{ tag: 'span[data-embed]', getAttrs: (d) => ({ target: (d as HTMLElement).dataset.embed ?? '' }) }],
      toDOM: (n) => ['span', { 'data-embed': n.attrs.target }, `![[${n.attrs.target}]]`]
    }
  }),
  marks: baseSchema.spec.marks
});

const md = MarkdownIt('commonmark', { html: false }).enable('table');
// Reads the link reference definitions of a text, which `md` shows as text (below).
const definitions = MarkdownIt('commonmark', { html: false });

// "[^note]: text" is a footnote definition, not a link reference definition: read as the
// paragraph it is, so that it stays in the text and "[^note]" never turns into a link.
const paragraphRule = (md.block.ruler as unknown as { __rules__: { name: string; fn: RuleBlock }[] }).__rules__.find(
  (r) => r.name === 'paragraph'
)!.fn;
const footnoteDefinition: RuleBlock = (state, startLine, endLine, silent) => {
  const start = state.bMarks[startLine] + state.tShift[startLine];
  if (silent || state.sCount[startLine] - state.blkIndent >= 4) return false;
  if (!/^\[\^[^\]\s]+\]:/.test(state.src.slice(start, state.eMarks[startLine]))) return false;
  return paragraphRule(state, startLine, endLine, false);
};
md.block.ruler.before('reference', 'footnote_definition', footnoteDefinition);
definitions.block.ruler.before('reference', 'footnote_definition', footnoteDefinition);
// A link reference definition "[foo]: /url" is not modelled either: shown and kept as the text
// it is, so that typing in its block never drops it. Links to it still resolve (see `references`).
const referenceRule = (md.block.ruler as unknown as { __rules__: { name: string; fn: RuleBlock }[] }).__rules__.find(
  (r) => r.name === 'reference'
)!.fn;
md.block.ruler.before('reference', 'reference_as_text', (state, startLine, endLine, silent) => {
  if (silent || !referenceRule(state, startLine, endLine, true)) return false;
  // The rule finds where the definition ends; what it records is not wanted here.
  const env = state.env;
  state.env = {};
  try {
    if (!referenceRule(state, startLine, endLine, false)) return false;
  } finally {
    state.env = env;
  }
  const text = state.getLines(startLine, state.line, state.blkIndent, false).replace(/\s+$/, '');
  const map: [number, number] = [startLine, state.line];
  state.push('link_definition_open', 'p', 1).map = map;
  // Its words are text: "[foo]" is not a link to itself.
  state.push('text', '', 0).content = text;
  state.push('link_definition_close', 'p', -1);
  return true;
});

/** Whether a text is one link reference definition, whole: what a definition block may hold. */
export function isLinkDefinition(text: string): boolean {
  if (!text.trim()) return false;
  const tokens = md.parse(text, {});
  return tokens.length === 3 && tokens[0].type === 'link_definition_open' && tokens[1].content === text.replace(/\s+$/, '');
}

/** The link reference definitions of a text, for reading it (or a piece of it) with its links. */
export function referencesOf(text: string): Record<string, unknown> {
  const env: { references?: Record<string, unknown> } = {};
  definitions.parse(text, env);
  return env.references ?? {};
}

// "![[target]]" on one line: an embed token carrying the text between the brackets.
function embedRule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x21 || !src.startsWith('![[', start)) return false;
  const end = src.indexOf(']]', start + 3);
  if (end < 0) return false;
  const target = src.slice(start + 3, end);
  if (!target.trim() || /[\n\]]/.test(target)) return false;
  if (!silent) {
    const token = state.push('embed', '', 0);
    token.content = target;
  }
  state.pos = end + 2;
  return true;
}
md.inline.ruler.before('image', 'embed', embedRule);

type RuleBlock = (state: StateBlock, startLine: number, endLine: number, silent: boolean) => boolean;

// Tight when its paragraphs are hidden; a list without any (an empty item) is tight too.
function listIsTight(tokens: Token[], i: number): boolean {
  const level = tokens[i].level;
  for (let j = i + 1; j < tokens.length && tokens[j].level > level; j++)
    if (tokens[j].type === 'paragraph_open' && tokens[j].level === level + 2) return tokens[j].hidden;
  return true;
}

const cellAttrs = (header: boolean) => (tok: Token) => {
  const style = tok.attrGet('style') ?? '';
  return { header, align: /text-align:\s*(left|right|center)/.exec(style)?.[1] ?? '' };
};

export const parser = new MarkdownParser(schema, md, {
  ...defaultMarkdownParser.tokens,
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_cell', getAttrs: cellAttrs(true) },
  td: { block: 'table_cell', getAttrs: cellAttrs(false) },
  embed: { node: 'embed', getAttrs: (tok) => ({ target: tok.content }), noCloseToken: true },
  link_definition: { block: 'link_definition' },
  // The alt text is every piece of the brackets' text, not only the first: "\]" and emphasis split it.
  image: {
    node: 'image',
    getAttrs: (tok) => ({
      src: tok.attrGet('src'),
      title: tok.attrGet('title') || null,
      alt: (tok.children ?? []).map((c) => c.content).join('') || null
    })
  },
  hr: { node: 'horizontal_rule', getAttrs: (tok) => ({ markup: tok.markup || '---' }) },
  bullet_list: { block: 'bullet_list', getAttrs: (tok, tokens, i) => ({ tight: listIsTight(tokens, i), bullet: tok.markup || '-' }) },
  ordered_list: {
    block: 'ordered_list',
    getAttrs: (tok, tokens, i) => ({ order: +(tok.attrGet('start') ?? 1) || 1, tight: listIsTight(tokens, i), delimiter: tok.markup || '.' })
  }
});
// Keep the file's own line breaks inside a paragraph (wrapped prose) instead of blanks.
(parser as unknown as { tokenHandlers: Record<string, (s: { addText(t: string): void }) => void> }).tokenHandlers.softbreak = (
  state
) => state.addText('\n');

// Written as they are, never escaped: embeds and locate markers, and the syntax of other
// Markdown tools the editor shows as plain text: footnote references "[^x]", spans
// "[text]{#id}" and attribute blocks "{#id .class key=value}".
const VERBATIM =
  /!\[\[[^\]\n]*\]\]|\[\[locate:[^\]\n]*\]\]|\[\^[^\]\s]+\]|\[[^\[\]\n]*\]\{[^{}\n]*\}|\{(?:[#.=-][^{}\n]*|[A-Za-z][\w-]*=[^{}\n]*)\}/g;

const SEPARATOR: Record<string, string> = { left: ':---', right: '---:', center: ':---:' };

function writeText(state: MarkdownSerializerState, text: string) {
  let last = 0;
  for (const m of text.matchAll(VERBATIM)) {
    if (m.index! > last) state.text(text.slice(last, m.index), true);
    state.text(m[0], false);
    last = m.index! + m[0].length;
  }
  if (last < text.length) state.text(text.slice(last), true);
}

function writeTable(state: MarkdownSerializerState, node: PMNode) {
  node.forEach((row, _offset, i) => {
    state.write('|');
    row.forEach((cell) => {
      state.write(' ');
      state.renderInline(cell, false);
      state.write(' |');
    });
    state.ensureNewLine();
    if (i === 0) {
      const marks: string[] = [];
      row.forEach((cell) => marks.push(SEPARATOR[cell.attrs.align] ?? '---'));
      state.write(`| ${marks.join(' | ')} |`);
      state.ensureNewLine();
    }
  });
  state.closeBlock(node);
}

/** How a body writes a hard line break: a backslash, or two spaces, before the line end. */
export type HardBreak = '\\' | '  ';

/** The hard break writer for one spelling; a break with nothing after it cannot be written. */
function hardBreak(spelling: HardBreak) {
  return (state: MarkdownSerializerState, node: PMNode, parent: PMNode, index: number) => {
    // Two spaces on a line with nothing before them make a blank line, which ends the paragraph.
    const alone = index === 0 || parent.child(index - 1).type === node.type;
    for (let i = index + 1; i < parent.childCount; i++)
      if (parent.child(i).type !== node.type) {
        state.write(`${alone ? '\\' : spelling}\n`);
        return;
      }
  };
}

const nodeWriters: ConstructorParameters<typeof MarkdownSerializer>[0] = {
  ...defaultMarkdownSerializer.nodes,
  table: writeTable,
  table_row() {},
  table_cell() {},
  embed(state, node) {
    state.write(`![[${node.attrs.target}]]`);
  },
  link_definition(state, node) {
    state.text(node.textContent, false);
    state.closeBlock(node);
  },
  bullet_list(state, node) {
    state.renderList(node, '  ', () => `${node.attrs.bullet || '-'} `);
  },
  ordered_list(state, node) {
    const start: number = node.attrs.order ?? 1;
    const width = String(start + node.childCount - 1).length;
    const delimiter: string = node.attrs.delimiter || '.';
    state.renderList(node, ' '.repeat(width + 2), (i) => {
      const number = String(start + i);
      return `${' '.repeat(width - number.length)}${number}${delimiter} `;
    });
  },
  text(state, node, parent) {
    const text = node.text ?? '';
    // A pipe inside a cell would end it; a line break cannot stand in one.
    const pieces = parent?.type.name === 'table_cell' ? text.replace(/\n/g, ' ').split('|') : [text];
    pieces.forEach((piece, i) => {
      if (i > 0) state.text('\\|', false);
      writeText(state, piece);
    });
  }
};

export const serializer = new MarkdownSerializer({ ...nodeWriters, hard_break: hardBreak('\\') }, defaultMarkdownSerializer.marks);
const serializers: Record<HardBreak, MarkdownSerializer> = {
  '\\': serializer,
  '  ': new MarkdownSerializer({ ...nodeWriters, hard_break: hardBreak('  ') }, defaultMarkdownSerializer.marks)
};

/**
 * The hard break spelling a body uses most (a line ending in a backslash, or in two spaces or
 * more, before a line of text); a backslash when it has none.
 */
export function hardBreakOf(body: string): HardBreak {
  const spaces = body.match(/\S {2,}\r?\n[ \t]*\S/g)?.length ?? 0;
  const backslashes = body.match(/(?<!\\)(?:\\\\)*\\\r?\n[ \t]*\S/g)?.length ?? 0;
  return spaces > backslashes ? '  ' : '\\';
}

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

/** Parses the body and pairs each top-level node with its source lines. */
export function mountBody(body: string, known: Record<string, unknown> = {}): MountedBody {
  const references = { ...known, ...referencesOf(body) };
  const tokens: Token[] = md.parse(body, { references: { ...references } });
  const doc = parser.parse(body, { references: { ...references } });
  const lf = body.indexOf('\n');
  const eol = lf > 0 && body[lf - 1] === '\r' ? '\r\n' : '\n';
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

const serialised: Record<HardBreak, WeakMap<PMNode, string>> = { '\\': new WeakMap(), '  ': new WeakMap() };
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

/** Serialises one node as a document of its own. */
function serialiseBlock(node: PMNode, spelling: HardBreak = '\\'): string {
  let text = ownSources.get(node) ?? serialised[spelling].get(node);
  if (text === undefined) {
    text = joinedText(node, spelling) ?? serialisedAlone(node, spelling);
    serialised[spelling].set(node, text);
  }
  return text;
}

function serialisedAlone(node: PMNode, spelling: HardBreak): string {
  return fewestEscapes(node, serializers[spelling].serialize(schema.node('doc', null, [node])).replace(/\n+$/, ''));
}

/** A paragraph that starts or ends with a pasted paragraph's text, written with that text as pasted. */
function joinedText(node: PMNode, spelling: HardBreak): string | null {
  if (node.type !== schema.nodes.paragraph || joinedSources.length === 0) return null;
  const total = node.content.size;
  const rest = (from: number, to: number) => serialisedAlone(node.copy(node.content.cut(from, to)), spelling);
  for (const { content, source } of joinedSources) {
    const size = content.size;
    if (size > total) continue;
    let text: string | null = null;
    if (node.content.cut(total - size).eq(content)) text = (size < total ? rest(0, total - size) : '') + source;
    else if (node.content.cut(0, size).eq(content)) text = source + rest(size, total);
    if (text === null) continue;
    const back = parser.parse(text);
    if (back.childCount === 1 && (back.child(0).eq(node) || comparable(back.child(0)).eq(comparable(node)))) return text;
  }
  return null;
}

// Escapes the serialiser adds before markers that may not need them: emphasis, and the line
// starts of lists, quotes, headings and rules. Brackets, backticks and backslashes keep theirs.
const LOOSE_ESCAPE = /\\[*_#>+\-~]|(?<=^|\n)( *\d+)\\\./g;

/**
 * The block's text with every escape left out that it reads back the same without: a lone "*"
 * the writer typed is written as typed, not as "\*".
 */
function fewestEscapes(node: PMNode, text: string): string {
  if (!text.includes('\\')) return text;
  let out = text;
  // Right to left, so that the places found stay valid as escapes are dropped.
  // Each try reads the block again: past a few dozen the rest keep their escapes (a keystroke stays quick).
  const places = [...text.matchAll(LOOSE_ESCAPE)].map((m) => m.index! + (m[1]?.length ?? 0)).reverse().slice(0, 32);
  for (const at of places) {
    // An escaped backslash right before is a character of its own, not this escape.
    if (precededByBackslashes(out, at)) continue;
    const next = out.slice(0, at) + out.slice(at + 1);
    const back = parser.parse(next);
    if (back.childCount === 1 && (back.child(0).eq(node) || comparable(back.child(0)).eq(comparable(node)))) out = next;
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
export function serialiseBody(mounted: MountedBody, doc: PMNode): string {
  if (doc === mounted.doc || doc.eq(mounted.doc)) return mounted.original;
  const blocks = mounted.blocks;
  if (!blocks) {
    // A blank body (a new chapter): its blocks as they are written one by one (a paste's own text).
    if (!mounted.original.trim()) {
      const texts: string[] = [];
      doc.forEach((node) => texts.push(withEol(serialiseBlock(node, mounted.hardBreak), mounted.eol)));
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
    else out += rewriteRun(mounted, oldFrom, oldAt, news, separator);
    if (oldAt < n) out += blocks[oldAt].source;
    oldFrom = oldAt + 1;
    newFrom = newAt + 1;
  }
  return out;
}

/** The text of mounted blocks [from, to) with their separators, rewritten to hold `news`. */
function rewriteRun(mounted: MountedBody, from: number, to: number, news: PMNode[], separator: (m: number) => string): string {
  const blocks = mounted.blocks!;
  const n = blocks.length;
  const atStart = from === 0;
  const atEnd = to === n;
  const before = from > 0 ? blocks[from - 1] : null;
  const after = to < n ? blocks[to] : null;
  const expected = [...(before ? [before.node] : []), ...news, ...(after ? [after.node] : [])];
  // Read with its neighbours: a run that glued itself to the next block would show here.
  const readsBack = (text: string) =>
    sameNodes(parser.parse((before?.source ?? '') + text + (after?.source ?? ''), { references: { ...mounted.references } }), expected);
  // Blocks edited in place are merged one by one, between their own separators; one whose
  // merge would not read back is serialised alone.
  const eol = mounted.eol;
  const block = (node: PMNode) => withEol(serialiseBlock(node, mounted.hardBreak), eol);
  if (news.length === to - from) {
    let text = separator(from);
    for (let k = from; k < to; k++) {
      const old = blocks[k];
      const edited = news[k - from];
      const merged = merge3(block(old.node), old.source, block(edited));
      const alone = parser.parse(merged, { references: { ...mounted.references } });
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
