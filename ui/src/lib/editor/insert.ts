// Markdown put into the text at the caret: a scene marker, a picture, a passage.
import { Selection, type Transaction } from 'prosemirror-state';
import { Slice } from 'prosemirror-model';
import { blockDepth, parser, schema } from './roundTrip';

/**
 * Where block Markdown goes: at the caret, splitting its paragraph (a scene marker), or after
 * the caret's top-level block, never inside a word (a picture).
 */
export type Placement = 'caret' | 'after-block';

/** Inserts the Markdown at the transaction's selection. */
export function insertMarkdownAt(tr: Transaction, markdownText: string, placement: Placement = 'caret'): Transaction {
  const parsed = parser.parse(markdownText);
  // Text set apart by an empty line, a lone heading or other block, or several blocks set apart
  // by line breaks come in as blocks of their own.
  const ownBlock = /^[ \t]*\n[ \t]*\n/.test(markdownText);
  const asBlocks =
    parsed.childCount === 1 ? parsed.firstChild!.type !== schema.nodes.paragraph || ownBlock : /^\s*\n|\n\s*$/.test(markdownText);
  const $from = tr.selection.$from;
  if (asBlocks && placement === 'after-block' && $from.depth > 0) {
    const at = $from.after(blockDepth($from));
    tr.insert(at, parsed.content);
    return tr.setSelection(Selection.near(tr.doc.resolve(at + parsed.content.size), -1));
  }
  if (parsed.childCount === 1 && !parsed.firstChild!.isTextblock) tr.replaceSelectionWith(parsed.firstChild!);
  else if (asBlocks && $from.depth > 0) {
    // A block inserted inside a paragraph splits it, without the blanks at the split; at a
    // paragraph's start it goes before.
    if ($from.parent.isTextblock && $from.parentOffset > 0 && $from.parentOffset < $from.parent.content.size) {
      const line = $from.parent.textBetween(0, $from.parent.content.size, undefined, '\ufffc');
      const before = /[ \t]*$/.exec(line.slice(0, $from.parentOffset))![0].length;
      const after = /^[ \t]*/.exec(line.slice($from.parentOffset))![0].length;
      const inner = before < $from.parentOffset && $from.parentOffset + after < $from.parent.content.size;
      if (inner && before + after > 0) tr.delete($from.pos - before, $from.pos + after);
      tr.split(inner ? $from.pos - before : $from.pos);
    }
    const rAt = tr.selection.$from;
    const insertAt = rAt.parentOffset === 0 ? rAt.before() : rAt.after();
    tr.insert(insertAt, parsed.content);
    tr.setSelection(Selection.near(tr.doc.resolve(insertAt + parsed.content.size - 1), -1));
  } else tr.replaceSelection(new Slice(parsed.content, 1, 1));
  return tr;
}
