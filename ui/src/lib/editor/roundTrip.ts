// Markdown in and out of the editor. Unchanged top-level blocks keep their exact source
// bytes, so opening and saving a chapter never rewrites what the schema does not model.
import MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import type Token from 'markdown-it/lib/token.mjs';
// markdown-it's own rules, which ours wrap, from the modules it exports.
import paragraph from 'markdown-it/lib/rules_block/paragraph.mjs';
import reference from 'markdown-it/lib/rules_block/reference.mjs';
import link from 'markdown-it/lib/rules_inline/link.mjs';
import { Fragment, Schema, type Mark, type Node as PMNode, type ResolvedPos } from 'prosemirror-model';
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
const baseMarks = baseSchema.spec.marks;
export const schema = new Schema({
  // A list keeps the marker its file uses; a new one is tight and written with "-".
  // A paragraph holds the file's own line breaks (wrapped prose): the DOM read after a key
  // keeps them instead of turning them into blanks.
  nodes: baseNodes
    .update('doc', { ...baseNodes.get('doc')!, content: '(block | section)+' })
    .update('paragraph', { ...baseNodes.get('paragraph')!, whitespace: 'pre' })
    .update('heading', { ...baseNodes.get('heading')!, whitespace: 'pre' })
    // A scene break is written with the marker the file (or the writer) used.
    .update('horizontal_rule', { ...baseNodes.get('horizontal_rule')!, attrs: { markup: { default: '---' } } })
    // The editor's own copy says whether a list is tight; a web page's list is tight when each
    // of its items is one paragraph.
    .update('bullet_list', {
      ...baseNodes.get('bullet_list')!,
      attrs: { tight: { default: true }, bullet: { default: '-' } },
      parseDOM: [{ tag: 'ul', getAttrs: (d) => ({ tight: tightList(d as HTMLElement) }) }],
      toDOM: (n) => ['ul', { 'data-tight': n.attrs.tight ? 'true' : 'false' }, 0]
    })
    .update('ordered_list', {
      ...baseNodes.get('ordered_list')!,
      attrs: { order: { default: 1 }, tight: { default: true }, delimiter: { default: '.' } },
      parseDOM: [
        {
          tag: 'ol',
          getAttrs: (d) => {
            const el = d as HTMLElement;
            return { order: el.hasAttribute('start') ? +el.getAttribute('start')! || 1 : 1, tight: tightList(el) };
          }
        }
      ],
      toDOM: (n) => ['ol', { start: n.attrs.order == 1 ? null : n.attrs.order, 'data-tight': n.attrs.tight ? 'true' : 'false' }, 0]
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
    // A long chapter's blocks in runs of a few screens: the editor draws a run or an empty box in
    // its place (see drawn.ts). No file holds one: the text is written from the blocks inside.
    // Never inside another block, nor made from a page's HTML.
    section: {
      content: 'block+',
      toDOM: () => ['div', { class: 'surface-section' }, 0]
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
    // Emphasis and strong text keep the marker they were written or typed with.
    .update('em', {
      ...baseMarks.get('em')!,
      attrs: { markup: { default: '*' } },
      parseDOM: [
        { tag: 'i', getAttrs: markupOf('*') },
        { tag: 'em', getAttrs: markupOf('*') },
        { style: 'font-style=italic' },
        { style: 'font-style=normal', clearMark: (m) => m.type.name == 'em' }
      ],
      toDOM: (m) => ['em', m.attrs.markup === '*' ? {} : { 'data-markup': m.attrs.markup }]
    })
    .update('strong', {
      ...baseMarks.get('strong')!,
      attrs: { markup: { default: '**' } },
      parseDOM: [
        { tag: 'strong', getAttrs: markupOf('**') },
        { tag: 'b', getAttrs: (d) => (d as HTMLElement).style.fontWeight != 'normal' && markupOf('**')(d) },
        { style: 'font-weight=400', clearMark: (m) => m.type.name == 'strong' },
        { style: 'font-weight', getAttrs: (value) => /^(bold(er)?|[5-9]\d{2,})$/.test(value as string) && null }
      ],
      toDOM: (m) => ['strong', m.attrs.markup === '**' ? {} : { 'data-markup': m.attrs.markup }]
    })
    // A reference link ("[text][ref]", "[text][]", "[ref]") keeps its form: `reference` is what
    // follows the text's brackets ("[ref]", "[]" or "" ), `label` the label it is looked up by.
    .update('link', {
      ...baseMarks.get('link')!,
      attrs: { href: {}, title: { default: null }, reference: { default: null }, label: { default: null } },
      parseDOM: [
        {
          tag: 'a[href]',
          getAttrs: (d) => {
            const a = d as HTMLElement;
            return { href: a.getAttribute('href'), title: a.getAttribute('title'), reference: a.dataset.reference ?? null, label: a.dataset.label ?? null };
          }
        }
      ],
      toDOM: (m) => [
        'a',
        {
          href: m.attrs.href,
          title: m.attrs.title,
          ...(m.attrs.reference === null ? {} : { 'data-reference': m.attrs.reference, 'data-label': m.attrs.label })
        }
      ]
    })
});

/** Whether a list element is tight: as the editor wrote it, or else no item holds two paragraphs. */
export function tightList(list: HTMLElement): boolean {
  const said = list.getAttribute('data-tight');
  if (said !== null) return said !== 'false';
  for (const item of Array.from(list.children)) {
    if (item.tagName !== 'LI') continue;
    const blocks = Array.from(item.children).filter((c) => !/^(UL|OL)$/.test(c.tagName) && /^(P|DIV|BLOCKQUOTE|PRE|H[1-6]|TABLE)$/.test(c.tagName));
    if (blocks.length > 1) return false;
  }
  return true;
}

function markupOf(fallback: string) {
  return (d: HTMLElement | string) => ({ markup: (typeof d === 'string' ? '' : d.dataset.markup) || fallback });
}

const md = MarkdownIt('commonmark', { html: false }).enable('table');
// Reads the link reference definitions of a text, which `md` shows as text (below).
const definitions = MarkdownIt('commonmark', { html: false });

// "[^note]: text" is a footnote definition, not a link reference definition: read as the
// paragraph it is, so that it stays in the text and "[^note]" never turns into a link.
const paragraphRule: RuleBlock = paragraph;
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
const referenceRule: RuleBlock = reference;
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

// The definition texts of each top-level block (or section), found once a block.
const definitionTexts = new WeakMap<PMNode, string[]>();
const definitionsByText = new Map<string, Record<string, unknown>>();

/** The definition texts a top-level block holds; a section's are those of its blocks, each found once. */
function definitionTextsOf(block: PMNode): string[] {
  let own = definitionTexts.get(block);
  if (own) return own;
  const found: string[] = [];
  // A definition typed as a paragraph is written as one, so it defines too.
  const defines = (n: PMNode) => n.type.name === 'link_definition' || isDefinitionText(n);
  if (block.type === schema.nodes.section) block.forEach((inner) => found.push(...definitionTextsOf(inner)));
  else if (defines(block)) found.push(block.textContent);
  else if (!block.isTextblock)
    block.descendants((n) => {
      if (defines(n)) found.push(n.textContent);
      return !n.isTextblock;
    });
  own = found;
  definitionTexts.set(block, own);
  return own;
}

/** The link reference definitions a document holds: its definition blocks, read in order. */
export function referencesIn(doc: PMNode): Record<string, unknown> {
  const texts: string[] = [];
  // A key in a long chapter reads its own section again, not every block.
  doc.forEach((block) => texts.push(...definitionTextsOf(block)));
  const key = texts.join('\n\n');
  let references = definitionsByText.get(key);
  if (!references) {
    references = key ? referencesOf(key) : {};
    // Two documents with the same definitions get the same record back.
    if (definitionsByText.size >= 16) definitionsByText.delete(definitionsByText.keys().next().value!);
    definitionsByText.set(key, references);
  }
  return references;
}

/** Whether a paragraph's text is a link reference definition, typed: plain text, read as one. */
export function isDefinitionText(node: PMNode): boolean {
  if (node.type !== schema.nodes.paragraph || node.childCount !== 1) return false;
  const only = node.firstChild!;
  return only.isText && only.marks.length === 0 && /^ {0,3}\[[^\]]+\]:/.test(only.text!) && isLinkDefinition(only.text!);
}

/** The link reference definitions of a text, for reading it (or a piece of it) with its links. */
export function referencesOf(text: string): Record<string, unknown> {
  // A definition's label is closed by "]:": a text without one defines nothing (a novel, mostly).
  if (!text.includes(']:')) return {};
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

// A link records how it was written: inline, or which reference form and label.
const linkRule: (s: StateInline, silent: boolean) => boolean = link;
md.inline.ruler.at('link', (state, silent) => {
  const start = state.pos;
  const first = state.tokens.length;
  if (!linkRule(state, silent)) return false;
  if (silent) return true;
  const open = state.tokens.slice(first).find((t) => t.type === 'link_open');
  const labelEnd = state.md.helpers.parseLinkLabel(state, start, true);
  if (!open || labelEnd < 0) return true;
  const rest = state.src.slice(labelEnd + 1, state.pos);
  const text = state.src.slice(start + 1, labelEnd);
  if (rest === '') open.meta = { reference: '', label: text };
  else if (/^\[[^]*\]$/.test(rest)) open.meta = { reference: rest, label: rest === '[]' ? text : rest.slice(1, -1) };
  return true;
});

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

const tokenSpecs: ConstructorParameters<typeof MarkdownParser>[2] = {
  ...defaultMarkdownParser.tokens,
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_cell', getAttrs: cellAttrs(true) },
  td: { block: 'table_cell', getAttrs: cellAttrs(false) },
  embed: { node: 'embed', getAttrs: (tok) => ({ target: tok.content }), noCloseToken: true },
  link_definition: { block: 'link_definition' },
  em: { mark: 'em', getAttrs: (tok) => ({ markup: tok.markup || '*' }) },
  strong: { mark: 'strong', getAttrs: (tok) => ({ markup: tok.markup || '**' }) },
  link: {
    mark: 'link',
    getAttrs: (tok) => ({
      href: tok.attrGet('href'),
      title: tok.attrGet('title') || null,
      reference: tok.meta?.reference ?? null,
      label: tok.meta?.label ?? null
    })
  },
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
};
export const parser = new MarkdownParser(schema, md, tokenSpecs);
// The same reading from tokens made already: a body being mounted is tokenised once.
let heldTokens: Token[] = [];
const tokenParser = new MarkdownParser(schema, { parse: () => heldTokens } as unknown as MarkdownIt, tokenSpecs);
for (const p of [parser, tokenParser]) {
  // Keep the file's own line breaks inside a paragraph (wrapped prose) instead of blanks.
  (p as unknown as { tokenHandlers: Record<string, (s: { addText(t: string): void }) => void> }).tokenHandlers.softbreak = (state) => state.addText('\n');
}

function docOfTokens(tokens: Token[]): PMNode {
  heldTokens = tokens;
  try {
    return tokenParser.parse('');
  } finally {
    heldTokens = [];
  }
}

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
const serializers: Record<HardBreak, MarkdownSerializer> = {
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

/** Blocks in one section of a long chapter. */
export const SECTION_BLOCKS = 32;

/** The document with its top-level blocks in sections of `sizes` blocks, the last taking the rest; else `SECTION_BLOCKS`. */
export function sectioned(doc: PMNode, sizes: number[] = []): PMNode {
  const sections: PMNode[] = [];
  for (let i = 0, k = 0; i < doc.childCount; k++) {
    const n = sizes.length === 0 ? SECTION_BLOCKS : k < sizes.length - 1 ? Math.max(1, sizes[k]) : doc.childCount - i;
    const run: PMNode[] = [];
    for (let j = 0; j < n && i < doc.childCount; j++) run.push(doc.child(i++));
    sections.push(schema.nodes.section.create(null, run));
  }
  return doc.copy(Fragment.from(sections));
}

/** The document in sections as large as those of `like` (the same text read again keeps its sections). */
export function sectionedLike(doc: PMNode, like: PMNode): PMNode {
  const sizes: number[] = [];
  like.forEach((block) => sizes.push(block.type === schema.nodes.section ? block.childCount : 0));
  return sectioned(doc, sizes.some((n) => n > 0) ? sizes : []);
}

/** The index among the file's top-level blocks of the one that holds a place. */
export function blockIndex($pos: ResolvedPos): number {
  if (blockDepth($pos) === 1) return $pos.index(0);
  let i = $pos.index(1);
  for (let k = 0; k < $pos.index(0); k++) i += $pos.doc.child(k).type === schema.nodes.section ? $pos.doc.child(k).childCount : 1;
  return i;
}

/** The document as its file has it: the blocks of its sections at the top level. */
export function unsectioned(doc: PMNode): PMNode {
  let has = false;
  doc.forEach((block) => (has ||= block.type === schema.nodes.section));
  if (!has) return doc;
  const blocks: PMNode[] = [];
  forEachBlock(doc, (block) => blocks.push(block));
  return doc.copy(Fragment.from(blocks));
}

/** Each of the file's top-level blocks (those inside sections too), with its position. */
export function forEachBlock(doc: PMNode, f: (block: PMNode, pos: number) => void) {
  doc.forEach((block, pos) => {
    if (block.type === schema.nodes.section) block.forEach((inner, at) => f(inner, pos + 1 + at));
    else f(block, pos);
  });
}

/** The depth of the file's top-level block that holds a place: 2 inside a section. */
export function blockDepth($pos: ResolvedPos): number {
  return $pos.depth >= 2 && $pos.node(1).type === schema.nodes.section ? 2 : 1;
}

/** Parses the body and pairs each top-level node with its source lines. */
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
