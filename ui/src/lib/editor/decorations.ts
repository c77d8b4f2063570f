// Spelling warnings and the captured selection, drawn over the text.
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';

export const COMMON_MISSPELLINGS = [
  'adress', 'alot', 'becuase', 'charcter', 'definately', 'ging', 'goverment', 'managment', 'mispel', 'mispelled',
  'misspel', 'occured', 'recieve', 'seperate', 'sentance', 'teh', 'thier', 'untill', 'wierd', 'writting'
];

const WORD = /\p{L}[\p{L}'’_-]*/gu;

/** [from, to] text offsets of the flagged words of one string. */
export function misspelledWords(text: string, words: Set<string>): [number, number][] {
  const out: [number, number][] = [];
  if (words.size === 0) return out;
  for (const m of text.matchAll(WORD)) {
    const key = m[0].toLowerCase().replace(/['’_-]/g, '');
    if (words.has(key)) out.push([m.index!, m.index! + m[0].length]);
  }
  return out;
}

function spellingSet(doc: PMNode, words: Set<string>): DecorationSet {
  const decos: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const [a, b] of misspelledWords(node.text!, words))
      decos.push(Decoration.inline(pos + a, pos + b, { class: 'spelling-warning', title: 'Possible misspelling' }));
    return false;
  });
  return DecorationSet.create(doc, decos);
}

export interface SurfaceDecorationOptions {
  spellcheck: () => boolean;
  words: () => Set<string>;
}

interface DecoState {
  spelling: DecorationSet;
  captured: { from: number; to: number } | null;
}

export const decoKey = new PluginKey<DecoState>('surface-decorations');

/** Meta on a transaction: { refresh: true } recomputes, { captured } sets the captured range. */
export function decorationPlugin(opts: SurfaceDecorationOptions): Plugin<DecoState> {
  const compute = (doc: PMNode) => (opts.spellcheck() ? spellingSet(doc, opts.words()) : DecorationSet.empty);
  return new Plugin<DecoState>({
    key: decoKey,
    state: {
      init: (_c, state: EditorState) => ({ spelling: compute(state.doc), captured: null }),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(decoKey) as { refresh?: boolean; captured?: { from: number; to: number } | null } | undefined;
        let spelling = value.spelling;
        if (meta?.refresh) spelling = compute(state.doc);
        else if (tr.docChanged) {
          // Only the changed blocks are scanned again.
          spelling = spelling.map(tr.mapping, tr.doc);
          if (opts.spellcheck()) {
            tr.mapping.maps.forEach((map, i) => {
              map.forEach((_os, _oe, ns, ne) => {
                const rest = tr.mapping.slice(i + 1);
                const from = rest.map(ns, -1);
                const to = rest.map(ne, 1);
                const $from = tr.doc.resolve(Math.min(from, tr.doc.content.size));
                const start = $from.depth > 0 ? $from.before(1) : 0;
                const $to = tr.doc.resolve(Math.min(to, tr.doc.content.size));
                const end = $to.depth > 0 ? $to.after(1) : tr.doc.content.size;
                spelling = spelling.remove(spelling.find(start, end));
                const decos: Decoration[] = [];
                tr.doc.nodesBetween(start, end, (node, pos) => {
                  if (!node.isText) return true;
                  for (const [a, b] of misspelledWords(node.text!, opts.words()))
                    decos.push(Decoration.inline(pos + a, pos + b, { class: 'spelling-warning', title: 'Possible misspelling' }));
                  return false;
                });
                spelling = spelling.add(tr.doc, decos);
              });
            });
          }
        }
        let captured = value.captured;
        if (meta && 'captured' in meta) captured = meta.captured ?? null;
        else if (captured && tr.docChanged) captured = null;
        return { spelling, captured };
      }
    },
    props: {
      decorations(state) {
        const s = decoKey.getState(state)!;
        if (!s.captured || s.captured.from === s.captured.to) return s.spelling;
        return s.spelling.add(state.doc, [Decoration.inline(s.captured.from, s.captured.to, { class: 'captured-selection' })]);
      }
    }
  });
}
