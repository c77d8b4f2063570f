// The editor's own key handling and its rules over the text, as one list of plugins: the page's
// surface mounts them, and the tests type through the same keys.
import { history, redo, undo } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { undoInputRule } from 'prosemirror-inputrules';
import { baseKeymap, toggleMark } from 'prosemirror-commands';
import { liftListItem, sinkListItem, splitListItem } from 'prosemirror-schema-list';
import type { Node as PMNode } from 'prosemirror-model';
import type { Command, Plugin } from 'prosemirror-state';
import { enterAfterTypedBreak, hardBreak, markdownInputRules } from './inputRules';
import { definitionsPlugin } from './definitions';
import { linkAt, linksPlugin } from './links';
import { schema } from './roundTrip';

export type SlashKey = 'up' | 'down' | 'enter' | 'escape';

export interface EditingHooks {
  /** Keys for an open slash menu; true when it took the key. */
  slashKey?: (key: SlashKey) => boolean;
  /** Ctrl+K: asks for the address of a link over [from, to); `href` is the address it has now. */
  askLink?: (from: number, to: number, href: string) => void;
  /** The file's text of a top-level block still as the file was opened with. */
  sourceOf?: (block: PMNode) => string | null;
  /** While true the link and definition rules wait (the text is not all in yet). */
  paused?: () => boolean;
}

/** Ctrl+K over a selection, or with the caret in a link: asks for the address. */
function linkKey(hooks: EditingHooks): Command {
  return (state) => {
    if (!hooks.askLink) return false;
    const { from, to, empty, $from, $to } = state.selection;
    const link = linkAt(state);
    if (!empty && $from.parent === $to.parent && $from.parent.type.allowsMarkType(schema.marks.link)) hooks.askLink(from, to, link?.href ?? '');
    else if (empty && link) hooks.askLink(link.from, link.to, link.href);
    // Taken either way: the browser's own Ctrl+K never runs in the text.
    return true;
  };
}

export function editingPlugins(hooks: EditingHooks = {}): Plugin[] {
  const rules = markdownInputRules(schema);
  const slash = (key: SlashKey) => () => hooks.slashKey?.(key) ?? false;
  return [
    history(),
    // Before the input rules and the editing keys: an open slash menu takes its keys first.
    keymap({ ArrowDown: slash('down'), ArrowUp: slash('up'), Enter: slash('enter'), Escape: slash('escape') }),
    rules,
    definitionsPlugin(hooks.paused),
    linksPlugin({ sourceOf: hooks.sourceOf, paused: hooks.paused }),
    keymap({
      Backspace: undoInputRule,
      'Mod-z': undo,
      'Shift-Mod-z': redo,
      'Mod-y': redo,
      'Mod-b': toggleMark(schema.marks.strong),
      'Mod-i': toggleMark(schema.marks.em),
      'Mod-k': linkKey(hooks),
      // A cell holds one line: Enter there does nothing rather than split the table.
      Enter: (state, dispatch) =>
        state.selection.$from.parent.type === schema.nodes.table_cell || enterAfterTypedBreak(rules)(state) || splitListItem(schema.nodes.list_item)(state, dispatch),
      'Shift-Enter': hardBreak,
      Tab: sinkListItem(schema.nodes.list_item),
      'Shift-Tab': liftListItem(schema.nodes.list_item)
    }),
    keymap(baseKeymap)
  ];
}
