// A link reference definition block holds one whole definition, so that it is written as its
// source and reads back as the same definition. An edit that would leave anything else in it
// is carried out of it: text typed at its end that would change what it defines goes into a
// paragraph of its own, and a definition broken inside becomes the paragraph of text it now is.
import { Plugin, type EditorState, type Transaction } from 'prosemirror-state';
import { isLinkDefinition, referencesOf, schema } from './roundTrip';

const defines = (text: string) => JSON.stringify(referencesOf(text));

/** The transaction that mends the definition blocks `trs` changed, or null when none needs it. */
export function mendDefinitions(trs: readonly Transaction[], before: EditorState, after: EditorState): Transaction | null {
  if (!trs.some((t) => t.docChanged)) return null;
  const type = schema.nodes.link_definition;
  // All the steps as one mapping (an empty transaction's own, extended).
  const mapping = before.tr.mapping;
  for (const t of trs) mapping.appendMapping(t.mapping);
  const doc = after.doc;
  const back = mapping.invert();
  const seen = new Set<number>();
  const mends: { pos: number; split: number | null }[] = [];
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
        // Typed at the end of a whole definition: kept while it defines the same, else split off.
        if (old && text.length > old.length && text.startsWith(old) && isLinkDefinition(old)) {
          if (!isLinkDefinition(text) || defines(text) !== defines(old)) mends.push({ pos, split: pos + 1 + old.length });
        } else if (!isLinkDefinition(text)) mends.push({ pos, split: null });
        return false;
      });
    });
  });
  if (mends.length === 0) return null;
  const tr = after.tr;
  // From the end, so that the places found stay valid.
  for (const { pos, split } of mends.sort((x, y) => y.pos - x.pos)) {
    if (split !== null) tr.split(split, 1, [{ type: schema.nodes.paragraph }]);
    else tr.setNodeMarkup(pos, schema.nodes.paragraph);
  }
  // Undone with the edit that made it.
  if (trs.some((t) => t.getMeta('addToHistory') === false)) tr.setMeta('addToHistory', false);
  return tr;
}

export function definitionsPlugin(): Plugin {
  return new Plugin({ appendTransaction: mendDefinitions });
}
