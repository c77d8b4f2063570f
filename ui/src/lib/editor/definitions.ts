// A link reference definition block holds one whole definition, so that it is written as its
// source and reads back as the same definition. Text typed at its end that leaves it a
// definition (a longer address, a title on its way) extends it; text that would make it none
// goes into a paragraph of its own, and a definition broken inside becomes the paragraph of
// text it now is. A definition typed as a paragraph becomes one once the caret leaves it.
import { Plugin, PluginKey, type EditorState, type Transaction } from 'prosemirror-state';
import { isDefinitionText, isLinkDefinition, schema } from './roundTrip';

/** A definition, or one whose title is still being typed ("[r]: /url "The). */
function definitionSoFar(text: string): boolean {
  return isLinkDefinition(text) || (/\s["'(][^"'()]*$/.test(text) && ['"', "'", ')'].some((end) => isLinkDefinition(text + end)));
}

/** The paragraph a typed definition is in, waiting for the caret to leave it. */
const key = new PluginKey<number | null>('typed-definition');

/** The transaction that mends the definition blocks `trs` changed, or null when none needs it. */
export function mendDefinitions(trs: readonly Transaction[], before: EditorState, after: EditorState): Transaction | null {
  const type = schema.nodes.link_definition;
  const doc = after.doc;
  const mends: { pos: number; split: number | null; to?: 'paragraph' | 'definition' }[] = [];
  const seen = new Set<number>();
  if (trs.some((t) => t.docChanged)) {
    // All the steps as one mapping (an empty transaction's own, extended).
    const mapping = before.tr.mapping;
    for (const t of trs) mapping.appendMapping(t.mapping);
    const back = mapping.invert();
    mapping.maps.forEach((map, i) => {
      const later = mapping.slice(i + 1);
      map.forEach((_oldFrom, _oldTo, from, to) => {
        const a = Math.max(0, later.map(from, -1) - 1);
        const b = Math.min(doc.content.size, later.map(to, 1) + 1);
        doc.nodesBetween(a, b, (node, pos) => {
          if (node.type !== type) return !node.isTextblock;
          if (seen.has(pos)) return false;
          seen.add(pos);
          const text = node.textContent;
          const was = before.doc.resolve(Math.min(before.doc.content.size, back.map(pos + 1, 1))).parent;
          const old = was.type === type ? was.textContent : '';
          // Typed at the end of a whole definition: kept while it is (or is becoming) one, else split off.
          if (old && text.length > old.length && text.startsWith(old) && isLinkDefinition(old)) {
            if (!definitionSoFar(text)) mends.push({ pos, split: pos + 1 + old.length });
          } else if (!definitionSoFar(text)) mends.push({ pos, split: null });
          return false;
        });
      });
    });
  }
  // The caret left a block: a typed definition becomes one, an unfinished one is text.
  const pending = key.getState(after) ?? null;
  const $head = after.selection.$head;
  const headBlock = $head.parent.isTextblock ? $head.before() : -1;
  if (pending !== null && pending !== headBlock && !seen.has(pending) && pending < doc.content.size) {
    const node = doc.nodeAt(pending);
    if (node && isDefinitionText(node)) mends.push({ pos: pending, split: null, to: 'definition' });
  }
  const wasHead = before.selection.$head;
  if (wasHead.parent.type === type && trs.some((t) => t.selectionSet || t.docChanged)) {
    let at = wasHead.before();
    for (const t of trs) at = t.mapping.map(at, 1);
    const node = at < doc.content.size ? doc.nodeAt(at) : null;
    if (node?.type === type && at !== headBlock && !seen.has(at) && !isLinkDefinition(node.textContent)) mends.push({ pos: at, split: null });
  }
  if (mends.length === 0) return null;
  const tr = after.tr;
  // From the end, so that the places found stay valid.
  for (const { pos, split, to } of mends.sort((x, y) => y.pos - x.pos)) {
    if (split !== null) tr.split(split, 1, [{ type: schema.nodes.paragraph }]);
    else tr.setNodeMarkup(pos, to === 'definition' ? type : schema.nodes.paragraph);
  }
  // Undone with the edit that made it.
  if (trs.some((t) => t.getMeta('addToHistory') === false)) tr.setMeta('addToHistory', false);
  return tr;
}

export function definitionsPlugin(): Plugin {
  return new Plugin<number | null>({
    key,
    state: {
      init: () => null,
      // The paragraph at the caret whose text the writer just made a definition.
      apply(tr, pending, old, state) {
        let at = pending === null ? null : tr.mapping.mapResult(pending, 1).deleted ? null : tr.mapping.map(pending, 1);
        // (A paragraph that was a definition's text already, escaped in the file, stays text.)
        const $head = state.selection.$head;
        if (tr.docChanged && $head.depth > 0 && isDefinitionText($head.parent) && !isDefinitionText(old.selection.$head.parent)) at = $head.before();
        if (at !== null) {
          const node = at < state.doc.content.size ? state.doc.nodeAt(at) : null;
          if (!node || !isDefinitionText(node)) at = null;
        }
        return at;
      }
    },
    appendTransaction: (trs, before, after) => mendDefinitions(trs, before, after)
  });
}
