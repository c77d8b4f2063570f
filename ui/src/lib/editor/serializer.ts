// The editor's document written as Markdown: escapes kept to what the text needs, tables,
// and the hard line break spelled the way the body spells it.
import type { Mark, Node as PMNode } from 'prosemirror-model';
import { MarkdownSerializer, defaultMarkdownSerializer, type MarkdownSerializerState } from 'prosemirror-markdown';
import { schema } from './schema';
import { isDefinitionText } from './parser';

// Written as they are, never escaped: embeds and locate markers, and the syntax of other
// Markdown tools the editor shows as plain text: footnote references "[^x]", spans
// "[text]{#id}" and attribute blocks "{#id .class key=value}".
const VERBATIM =
  /!\[\[[^\]\n]*\]\]|\[\[locate:[^\]\n]*\]\]|\[\^[^\]\s]+\]|\[[^\[\]\n]*\]\{[^{}\n]*\}|\{(?:[#.=-][^{}\n]*|[A-Za-z][\w-]*=[^{}\n]*)\}/g;

const SEPARATOR: Record<string, string> = { left: ':---', right: '---:', center: ':---:' };

function writeText(state: MarkdownSerializerState, text: string) {
  let last = 0;
  for (const m of text.matchAll(VERBATIM)) {
    if (m.index! > last) writeEscaped(state, text.slice(last, m.index));
    state.text(m[0], false);
    last = m.index! + m[0].length;
  }
  if (last < text.length) writeEscaped(state, text.slice(last));
}

// The serialiser leaves a "_" beside another one as it is ("__" reads as a marker): a run of
// them is escaped whole, and the escapes not needed are left out later (`fewestEscapes`).
function writeEscaped(state: MarkdownSerializerState, text: string) {
  let last = 0;
  for (const m of text.matchAll(/_{2,}/g)) {
    if (m.index! > last) state.text(text.slice(last, m.index), true);
    state.text(m[0].replace(/_/g, '\\_'), false);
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
  // A definition typed as a paragraph is written as typed: it is one.
  paragraph(state, node, parent, index) {
    if (!isDefinitionText(node)) return defaultMarkdownSerializer.nodes.paragraph(state, node, parent, index);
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

const baseLink = defaultMarkdownSerializer.marks.link;
const markWriters: ConstructorParameters<typeof MarkdownSerializer>[1] = {
  ...defaultMarkdownSerializer.marks,
  em: { open: (_s, mark) => mark.attrs.markup, close: (_s, mark) => mark.attrs.markup, mixable: true, expelEnclosingWhitespace: true },
  strong: { open: (_s, mark) => mark.attrs.markup, close: (_s, mark) => mark.attrs.markup, mixable: true, expelEnclosingWhitespace: true },
  // A reference link is written in its own form; its address stays in its definition.
  link: {
    ...baseLink,
    open: (state, mark, parent, index) => (mark.attrs.reference === null ? (baseLink.open as MarkWriter)(state, mark, parent, index) : '['),
    close: (state, mark, parent, index) => (mark.attrs.reference === null ? (baseLink.close as MarkWriter)(state, mark, parent, index) : `]${mark.attrs.reference}`)
  }
};
type MarkWriter = (state: MarkdownSerializerState, mark: Mark, parent: PMNode, index: number) => string;

export const serializer = new MarkdownSerializer({ ...nodeWriters, hard_break: hardBreak('\\') }, markWriters);
export const serializers: Record<HardBreak, MarkdownSerializer> = {
  '\\': serializer,
  '  ': new MarkdownSerializer({ ...nodeWriters, hard_break: hardBreak('  ') }, markWriters)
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
