// Markdown in and out of the editor. Unchanged top-level blocks keep their exact source
// bytes, so opening and saving a chapter never rewrites what the schema does not model.
import MarkdownIt from 'markdown-it';
import type Token from 'markdown-it/lib/token.mjs';
import type { Node as PMNode } from 'prosemirror-model';
import {
  MarkdownParser,
  MarkdownSerializer,
  defaultMarkdownParser,
  defaultMarkdownSerializer,
  schema
} from 'prosemirror-markdown';

export { schema };

const md = MarkdownIt('commonmark', { html: false });

export const parser = new MarkdownParser(schema, md, defaultMarkdownParser.tokens);
// Keep the file's own line breaks inside a paragraph (tables and wrapped prose) instead of blanks.
(parser as unknown as { tokenHandlers: Record<string, (s: { addText(t: string): void }) => void> }).tokenHandlers.softbreak = (
  state
) => state.addText('\n');

// Pieces the serialiser's escaping would break: embeds and locate markers are written as they are.
const VERBATIM = /!\[\[[^\]\n]*\]\]|\[\[locate:[^\]\n]*\]\]/g;

export const serializer = new MarkdownSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    text(state, node) {
      const text = node.text ?? '';
      let last = 0;
      for (const m of text.matchAll(VERBATIM)) {
        if (m.index! > last) state.text(text.slice(last, m.index), true);
        state.text(m[0], false);
        last = m.index! + m[0].length;
      }
      if (last < text.length) state.text(text.slice(last), true);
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
