// Markdown typed at the start of a block becomes the block: "# " a heading, "- " or "* " a
// list, "1. " a numbered list, "> " a quote, "---", "***" or "* * *" a scene break. Typed
// "*text*", "_text_", "**text**" and "__text__" become emphasis and strong. Backspace right after undoes the change.
import { InputRule, inputRules, textblockTypeInputRule, wrappingInputRule } from 'prosemirror-inputrules';
import type { MarkType, NodeType, Schema } from 'prosemirror-model';
import { TextSelection, type Command, type EditorState, type Plugin } from 'prosemirror-state';

/** The closing marker of `open text close` just typed: the text gets the mark, the markers go. */
function markRule(pattern: RegExp, type: MarkType, markup: string): InputRule {
  return new InputRule(pattern, (state, match, start, end) => {
    const text = match[2];
    const from = start + match[1].length;
    const $from = state.doc.resolve(from);
    if (!$from.parent.type.allowsMarkType(type)) return null;
    // Written with the marker it was typed with.
    const tr = state.tr.replaceWith(from, end, state.schema.text(text, [...$from.marks(), type.create({ markup })]));
    return tr.removeStoredMark(type);
  });
}

/** A line of "---", "***" or "* * *": the paragraph becomes a rule with an empty paragraph after it. */
function ruleLine(state: EditorState, from: number, to: number, markup: string, hr: NodeType) {
  const para = state.schema.nodes.paragraph;
  const tr = state.tr.replaceWith(from, to, [hr.create({ markup }), para.create()]);
  return tr.setSelection(TextSelection.create(tr.doc, from + 2));
}

export function markdownRules(schema: Schema): InputRule[] {
  const hr = schema.nodes.horizontal_rule;
  const bullets = schema.nodes.bullet_list;
  return [
    textblockTypeInputRule(/^(#{1,6})\s$/, schema.nodes.heading, (m) => ({ level: m[1].length })),
    // "---" and "***" in a paragraph of their own.
    new InputRule(/^(---|\*\*\*)$/, (state, match, start) => {
      const $start = state.doc.resolve(start);
      const block = $start.parent;
      if (block.type !== schema.nodes.paragraph || block.textContent !== match[0].slice(0, -1)) return null;
      // A list item starts with its text: there the line stays text.
      const container = $start.node($start.depth - 1).type;
      if (container !== schema.nodes.doc && container !== schema.nodes.blockquote) return null;
      return ruleLine(state, $start.before(), $start.after(), match[1], hr);
    }),
    // "* * *": "* " already made a list and "* " a list inside it; the third "*" makes the break.
    // (A typed "*" in any other empty block is text.)
    new InputRule(/^\*$/, (state, _match, start) => {
      const $at = state.doc.resolve(start);
      const d = $at.depth;
      if (d < 5 || $at.parent.content.size !== 0) return null;
      const inner = $at.node(d - 2);
      const outer = $at.node(d - 4);
      const lone = (n: typeof inner) => n.type === bullets && n.attrs.bullet === '*' && n.childCount === 1 && n.child(0).childCount === 1;
      if (!lone(inner) || !lone(outer)) return null;
      return ruleLine(state, $at.before(d - 4), $at.after(d - 4), '* * *', hr);
    }),
    // Joined to a list right before only when it uses the same marker: another one starts a new list.
    wrappingInputRule(
      /^\s*([-+*])\s$/,
      bullets,
      (m) => ({ bullet: m[1] }),
      (m, node) => node.attrs.bullet === m[1]
    ),
    wrappingInputRule(
      /^(\d+)([.)])\s$/,
      schema.nodes.ordered_list,
      (m) => ({ order: +m[1], delimiter: m[2] }),
      (m, node) => node.childCount + node.attrs.order === +m[1]
    ),
    wrappingInputRule(/^\s*>\s$/, schema.nodes.blockquote),
    markRule(/(^|[^*\\])\*\*([^*\s](?:[^*]*[^*\s])?)\*\*$/, schema.marks.strong, '**'),
    markRule(/(^|[^*\\])\*([^*\s](?:[^*]*[^*\s])?)\*$/, schema.marks.em, '*'),
    // "_" inside a word (snake_case) is no marker.
    markRule(/(^|[^_\\\p{L}\p{N}])__([^_\s](?:[^_]*[^_\s])?)__$/u, schema.marks.strong, '__'),
    markRule(/(^|[^_\\\p{L}\p{N}])_([^_\s](?:[^_]*[^_\s])?)_$/u, schema.marks.em, '_')
  ];
}

export function markdownInputRules(schema: Schema): Plugin {
  return inputRules({ rules: markdownRules(schema) });
}

/**
 * Enter right after a typed scene break: the break already put the caret in the paragraph after
 * it, so the key adds no empty paragraph (the file would have empty lines it cannot keep).
 */
export function enterAfterTypedBreak(rules: Plugin): Command {
  return (state) => {
    if (!rules.getState(state)) return false;
    const { $from, empty } = state.selection;
    if (!empty || $from.parent.type !== state.schema.nodes.paragraph || $from.parent.content.size > 0) return false;
    const index = $from.index($from.depth - 1);
    return index > 0 && $from.node($from.depth - 1).child(index - 1).type === state.schema.nodes.horizontal_rule;
  };
}

/**
 * Shift+Enter: a hard line break inside a paragraph (written as the file writes them), a line
 * break inside code; nothing in a heading, a table cell or a link definition, which hold one line.
 */
export const hardBreak: Command = (state, dispatch) => {
  const { $from } = state.selection;
  const parent = $from.parent;
  if (parent.type.spec.code) {
    dispatch?.(state.tr.insertText('\n').scrollIntoView());
    return true;
  }
  if (parent.type !== state.schema.nodes.paragraph) return true;
  dispatch?.(state.tr.replaceSelectionWith(state.schema.nodes.hard_break.create()).scrollIntoView());
  return true;
};
