// Markdown typed at the start of a block becomes the block: "# " a heading, "- " or "* " a
// list, "1. " a numbered list, "> " a quote. Backspace right after undoes the change.
import { InputRule, inputRules, textblockTypeInputRule, wrappingInputRule } from 'prosemirror-inputrules';
import type { Schema } from 'prosemirror-model';
import type { Plugin } from 'prosemirror-state';

export function markdownInputRules(schema: Schema): Plugin {
  const rules: InputRule[] = [
    textblockTypeInputRule(/^(#{1,6})\s$/, schema.nodes.heading, (m) => ({ level: m[1].length })),
    // Joined to a list right before only when it uses the same marker: another one starts a new list.
    wrappingInputRule(
      /^\s*([-+*])\s$/,
      schema.nodes.bullet_list,
      (m) => ({ bullet: m[1] }),
      (m, node) => node.attrs.bullet === m[1]
    ),
    wrappingInputRule(
      /^(\d+)([.)])\s$/,
      schema.nodes.ordered_list,
      (m) => ({ order: +m[1], delimiter: m[2] }),
      (m, node) => node.childCount + node.attrs.order === +m[1]
    ),
    wrappingInputRule(/^\s*>\s$/, schema.nodes.blockquote)
  ];
  return inputRules({ rules });
}
