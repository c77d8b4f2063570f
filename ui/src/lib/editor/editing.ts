// The editor's own key handling and its rules over the text, as one list of plugins: the page's
// surface mounts them, and the tests type through the same keys.
import { history, redo, undo } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { undoInputRule } from 'prosemirror-inputrules';
import { baseKeymap, chainCommands, toggleMark } from 'prosemirror-commands';
import { liftListItem, sinkListItem, splitListItem } from 'prosemirror-schema-list';
import type { Node as PMNode } from 'prosemirror-model';
import { Selection, type Command, type Plugin, type Transaction } from 'prosemirror-state';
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
}

/**
 * Backspace at the start of a long chapter's section, or Delete at its end: the section joins its
 * neighbour first, so that the key does to the blocks what it does anywhere else.
 */
function acrossSections(dir: -1 | 1, command: Command): Command {
  return (state, dispatch, view) => {
    const { $from, empty } = state.selection;
    if (!empty || $from.depth < 2 || $from.node(1).type !== schema.nodes.section) return false;
    // The caret at the very start (end) of the section's text.
    for (let d = $from.depth; d > 1; d--) {
      const at = $from.index(d - 1);
      if (dir < 0 ? at !== 0 : at !== $from.node(d - 1).childCount - 1) return false;
    }
    if (dir < 0 ? $from.parentOffset !== 0 : $from.parentOffset !== $from.parent.content.size) return false;
    const section = $from.index(0);
    const neighbour = section + dir;
    if (neighbour < 0 || neighbour >= state.doc.childCount || state.doc.child(neighbour).type !== schema.nodes.section) return false;
    const tr = state.tr.join(dir < 0 ? $from.before(1) : $from.after(1));
    const joined = state.apply(tr);
    let done: Transaction | null = null;
    if (!command(joined, (t) => (done = t), view)) return false;
    if (dispatch) {
      const t = done as Transaction | null;
      if (t) {
        for (const step of t.steps) tr.step(step);
        tr.setSelection(Selection.fromJSON(tr.doc, t.selection.toJSON()));
        if (t.scrolledIntoView) tr.scrollIntoView();
      }
      dispatch(tr);
    }
    return true;
  };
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
    definitionsPlugin(),
    ...linksPlugin({ sourceOf: hooks.sourceOf }),
    keymap({
      Backspace: chainCommands(undoInputRule, acrossSections(-1, baseKeymap.Backspace)),
      'Mod-Backspace': acrossSections(-1, baseKeymap['Mod-Backspace']),
      'Shift-Backspace': acrossSections(-1, baseKeymap['Shift-Backspace']),
      Delete: acrossSections(1, baseKeymap.Delete),
      'Mod-Delete': acrossSections(1, baseKeymap['Mod-Delete']),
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
