// The formatting commands the slash menu, the page's buttons and the Word Assistant run by name.
import { Selection, type EditorState, type Transaction } from 'prosemirror-state';
import { lift, setBlockType, toggleMark, wrapIn } from 'prosemirror-commands';
import { liftListItem, wrapInList } from 'prosemirror-schema-list';
import { schema } from './roundTrip';

export type Command = (s: EditorState, d?: (tr: Transaction) => void) => boolean;

export const COMMANDS: Record<string, () => Command> = {
  paragraph: () => setBlockType(schema.nodes.paragraph),
  heading1: () => setBlockType(schema.nodes.heading, { level: 1 }),
  heading2: () => setBlockType(schema.nodes.heading, { level: 2 }),
  heading3: () => setBlockType(schema.nodes.heading, { level: 3 }),
  bulletList: () => wrapInList(schema.nodes.bullet_list),
  orderedList: () => wrapInList(schema.nodes.ordered_list),
  blockquote: () => wrapIn(schema.nodes.blockquote),
  bold: () => toggleMark(schema.marks.strong),
  italic: () => toggleMark(schema.marks.em),
  clearFormatting: () => clearFormatting
};

/** Plain paragraphs: no strong or emphasis, out of lists and quotes; an empty selection drops the stored marks. */
function clearFormatting(state: EditorState, dispatchTr?: (tr: Transaction) => void): boolean {
  if (!dispatchTr) return true;
  let current = state;
  const step = (tr: Transaction) => {
    current = current.apply(tr);
    steps.push(tr);
  };
  const steps: Transaction[] = [];
  const tr0 = current.tr;
  const { from, to, empty } = current.selection;
  if (!empty) tr0.removeMark(from, to, schema.marks.strong).removeMark(from, to, schema.marks.em);
  step(tr0);
  for (let i = 0; i < 12 && liftListItem(schema.nodes.list_item)(current, step); i++);
  for (let i = 0; i < 12 && lift(current, step); i++);
  setBlockType(schema.nodes.paragraph)(current, step);
  // One change for the history: the steps of every part in one transaction.
  const tr = state.tr;
  for (const t of steps) for (const s of t.steps) tr.step(s);
  tr.setSelection(Selection.fromJSON(tr.doc, current.selection.toJSON()));
  if (empty) tr.setStoredMarks([]);
  dispatchTr(tr);
  return true;
}
