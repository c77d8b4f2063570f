// Markdown in and out of the editor. Unchanged top-level blocks keep their exact source
// bytes, so opening and saving a chapter never rewrites what the schema does not model.
import MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type Token from 'markdown-it/lib/token.mjs';
import { Schema, type Node as PMNode } from 'prosemirror-model';
import {
  MarkdownParser,
  MarkdownSerializer,
  defaultMarkdownParser,
  defaultMarkdownSerializer,
  schema as baseSchema,
  type MarkdownSerializerState
} from 'prosemirror-markdown';

/** CommonMark plus pipe tables (drawn as tables) and "![[...]]" embeds (drawn as pictures). */
export const schema = new Schema({
  nodes: baseSchema.spec.nodes.append({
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
  embed: { node: 'embed', getAttrs: (tok) => ({ target: tok.content }), noCloseToken: true }
});
// Keep the file's own line breaks inside a paragraph (wrapped prose) instead of blanks.
(parser as unknown as { tokenHandlers: Record<string, (s: { addText(t: string): void }) => void> }).tokenHandlers.softbreak = (
  state
) => state.addText('\n');

// Locate markers are written as they are: the serialiser's escaping would break them.
const VERBATIM = /!\[\[[^\]\n]*\]\]|\[\[locate:[^\]\n]*\]\]/g;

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

export const serializer = new MarkdownSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    table: writeTable,
    table_row() {},
    table_cell() {},
    embed(state, node) {
      state.write(`![[${node.attrs.target}]]`);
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
  },
  defaultMarkdownSerializer.marks
);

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
}

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
  return starts;
}

/** Parses the body and pairs each top-level node with its source lines. */
export function mountBody(body: string): MountedBody {
  const tokens: Token[] = md.parse(body, {});
  const doc = parser.parse(body);
  const ranges: [number, number][] = [];
  for (const t of tokens) if (t.level === 0 && t.nesting >= 0 && t.map) ranges.push([t.map[0], t.map[1]]);
  if (ranges.length !== doc.childCount || ranges.length === 0) {
    return { doc, blocks: null, lead: '', tail: '', original: body };
  }
  const starts = lineStarts(body);
  const at = (line: number) => (line < starts.length ? starts[line] : body.length);
  const blocks: SourceBlock[] = [];
  for (let i = 0; i < ranges.length; i++) {
    const start = at(ranges[i][0]);
    // A block's source ends at the line break that closes its last line.
    let end = at(ranges[i][1]);
    while (end > start && (body[end - 1] === '\n' || body[end - 1] === '\r')) end -= 1;
    const nextStart = i + 1 < ranges.length ? at(ranges[i + 1][0]) : end;
    blocks.push({ node: doc.child(i), source: body.slice(start, end), gap: body.slice(end, nextStart) });
  }
  const first = at(ranges[0][0]);
  const endOfLast = (() => {
    const start = at(ranges[ranges.length - 1][0]);
    let end = at(ranges[ranges.length - 1][1]);
    while (end > start && (body[end - 1] === '\n' || body[end - 1] === '\r')) end -= 1;
    return end;
  })();
  return { doc, blocks, lead: body.slice(0, first), tail: body.slice(endOfLast), original: body };
}

/** Serialises one node as a document of its own. */
function serialiseBlock(node: PMNode): string {
  return serializer.serialize(schema.node('doc', null, [node])).replace(/\n+$/, '');
}

/**
 * The body for the current document: each block that is the mounted node (or equal to it)
 * keeps its source; the text between two such former neighbours stays; changed blocks are
 * serialised and separated by one empty line.
 */
export function serialiseBody(mounted: MountedBody, doc: PMNode): string {
  const blocks = mounted.blocks;
  if (!blocks) {
    if (doc.eq(mounted.doc)) return mounted.original;
    return serializer.serialize(doc);
  }
  if (doc === mounted.doc || doc.eq(mounted.doc)) return mounted.original;
  let out = '';
  let pointer = 0;
  let previous = -2; // the mounted block the previous output block kept, if any
  for (let j = 0; j < doc.childCount; j++) {
    const node = doc.child(j);
    let match = -1;
    for (let k = pointer; k < blocks.length; k++) {
      if (blocks[k].node === node) {
        match = k;
        break;
      }
    }
    // Undo gives new nodes equal to the mounted ones.
    if (match < 0 && pointer < blocks.length && blocks[pointer].node.eq(node)) match = pointer;
    if (j === 0) {
      if (match === 0) out += mounted.lead;
    } else if (previous >= 0 && (match === previous + 1 || /\S/.test(blocks[previous].gap))) {
      // Between former neighbours, and wherever the gap holds text of its own (reference definitions).
      out += blocks[previous].gap;
    } else {
      out += '\n\n';
    }
    if (match >= 0) {
      out += blocks[match].source;
      pointer = match + 1;
      previous = match;
    } else {
      out += serialiseBlock(node);
      previous = -2;
    }
  }
  if (previous === blocks.length - 1 || /^\s*$/.test(mounted.tail)) out += mounted.tail;
  else out += '\n';
  return out;
}
