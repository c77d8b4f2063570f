// Markdown read into the editor's document: markdown-it with the rules that keep what the file
// spells (reference definitions as text, footnote definitions as paragraphs, embeds, link labels).
import MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import type Token from 'markdown-it/lib/token.mjs';
// markdown-it's own rules, which ours wrap, from the modules it exports.
import paragraph from 'markdown-it/lib/rules_block/paragraph.mjs';
import reference from 'markdown-it/lib/rules_block/reference.mjs';
import link from 'markdown-it/lib/rules_inline/link.mjs';
import type { Node as PMNode } from 'prosemirror-model';
import { MarkdownParser, defaultMarkdownParser } from 'prosemirror-markdown';
import { schema } from './schema';

export const md = MarkdownIt('commonmark', { html: false }).enable('table');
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

export function docOfTokens(tokens: Token[]): PMNode {
  heldTokens = tokens;
  try {
    return tokenParser.parse('');
  } finally {
    heldTokens = [];
  }
}
