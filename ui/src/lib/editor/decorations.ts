// Spelling warnings and the captured selection, drawn over the text; prose annotations and
// the pins of note source links.
import { Plugin, PluginKey, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import { plainTextOf, plainToPos } from './offsets';
import { blockDepth } from './roundTrip';
import { drawnAnnotations } from '../annotations/anchors';
import { capsuleTooltip, surfaceType, type ProseAnnotation, type ProseAnnotationType } from '../annotations/codes';
import { pinPlaces, pinTooltip, type NoteSourceLink } from '../notes/links';
import { normalisePath } from '../manuscript/tree';

export const COMMON_MISSPELLINGS = [
  'adress', 'alot', 'becuase', 'charcter', 'definately', 'ging', 'goverment', 'managment', 'mispel', 'mispelled',
  'misspel', 'occured', 'recieve', 'seperate', 'sentance', 'teh', 'thier', 'untill', 'wierd', 'writting'
];

const WORD = /\p{L}[\p{L}'’_-]*/gu;
const JOINER = /['’_-]/;
const JOINERS = /['’_-]/g;

/** [from, to] text offsets of the flagged words of one string. */
export function misspelledWords(text: string, words: Set<string>): [number, number][] {
  const out: [number, number][] = [];
  if (words.size === 0) return out;
  // Lower-cased once for the whole text (a long chapter has a great many words); word by word
  // where that would move the offsets (a letter whose lower case is longer).
  const lower = text.toLowerCase();
  const whole = lower.length === text.length;
  const source = whole ? lower : text;
  WORD.lastIndex = 0;
  for (let m = WORD.exec(source); m; m = WORD.exec(source)) {
    let key = whole ? m[0] : m[0].toLowerCase();
    if (JOINER.test(key)) key = key.replace(JOINERS, '');
    if (words.has(key)) out.push([m.index, m.index + m[0].length]);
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
                const start = $from.depth > 0 ? $from.before(blockDepth($from)) : 0;
                const $to = tr.doc.resolve(Math.min(to, tr.doc.content.size));
                const end = $to.depth > 0 ? $to.after(blockDepth($to)) : tr.doc.content.size;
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

// ---- annotations and note source links ---------------------------------------------------------

/** What the marks plugin draws: the page's lists and the surface's current body. */
export interface MarkInputs {
  documentPath: string;
  /** The body Markdown of the current text. */
  body: () => string;
  /** Length of the text before the body (front matter block and its line break). */
  bodyStart: number;
  annotations: readonly ProseAnnotation[];
  types: readonly ProseAnnotationType[];
  links: readonly NoteSourceLink[];
}

interface MarkState {
  /** Highlights, capsules, linked words and pins. */
  marks: DecorationSet;
  /** Annotation id to the anchors it was last placed from: the same anchors are not placed again. */
  placed: Map<string, string>;
}

export const markKey = new PluginKey<MarkState>('surface-marks');

const placement = (a: ProseAnnotation) => `${a.anchorStart}:${a.anchorEnd}:${a.selectedTextSnapshot}`;

function capsule(a: ProseAnnotation, type: ProseAnnotationType): HTMLElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'annotation-capsule';
  b.contentEditable = 'false';
  b.dataset.annotationId = a.id;
  b.textContent = type.code;
  b.title = capsuleTooltip(type, a.comment ?? '');
  b.style.setProperty('--annotation', type.hex);
  return b;
}

const PIN_ICON =
  '<svg viewBox="0 0 24 24" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M20 10c0 4.993-5.539 10.193-7.399 11.799a1 1 0 0 1-1.202 0C9.539 20.193 4 14.993 4 10a8 8 0 0 1 16 0"/><circle cx="12" cy="10" r="3"/></svg>';

function pinButton(link: NoteSourceLink): HTMLElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'source-pin';
  b.contentEditable = 'false';
  b.dataset.linkId = link.id;
  b.dataset.status = link.status;
  b.title = pinTooltip(link);
  b.setAttribute('aria-label', b.title);
  b.innerHTML = `${PIN_ICON}<span>source</span>`;
  return b;
}

function annotationDecorations(a: ProseAnnotation, type: ProseAnnotationType, from: number, to: number): Decoration[] {
  const spec = { id: a.id, kind: 'highlight', snapshot: a.selectedTextSnapshot.trim() };
  return [
    Decoration.inline(from, to, { class: 'annotation-highlight', 'data-annotation-id': a.id, style: `--annotation: ${type.hex}` }, spec),
    Decoration.widget(to, () => capsule(a, type), {
      side: 1,
      ignoreSelection: true,
      id: a.id,
      kind: 'capsule',
      key: `capsule:${a.id}:${type.code}:${type.hex}:${type.meaning}:${a.comment ?? ''}`
    })
  ];
}

/**
 * Highlights and capsules of the active annotations. An annotation already placed from the
 * same anchors keeps the place it was mapped to through the edits since (or stays hidden);
 * only new or moved anchors are placed again from the body.
 */
function placeMarks(doc: PMNode, input: MarkInputs, prev: MarkState | null): { decos: Decoration[]; placed: Map<string, string> } {
  const kept = new Map<string, { from: number; to: number }>();
  if (prev) for (const d of prev.marks.find(undefined, undefined, (s) => s.kind === 'highlight')) kept.set(d.spec.id, { from: d.from, to: d.to });
  const placed = new Map<string, string>();
  const decos: Decoration[] = [];
  const doc0 = normalisePath(input.documentPath);
  const fresh: ProseAnnotation[] = [];
  for (const a of input.annotations) {
    if (a.status !== 'active' || normalisePath(a.documentPath ?? '') !== doc0) continue;
    const key = placement(a);
    if (prev?.placed.get(a.id) === key) {
      placed.set(a.id, key);
      const at = kept.get(a.id);
      if (at) decos.push(...annotationDecorations(a, surfaceType(a.mark, input.types), at.from, at.to));
    } else fresh.push(a);
  }
  if (fresh.length > 0) {
    const pt = plainTextOf(doc);
    const body = input.body();
    for (const { annotation: a, from, to } of drawnAnnotations(fresh, input.documentPath, body, pt.text)) {
      decos.push(...annotationDecorations(a, surfaceType(a.mark, input.types), plainToPos(pt, from, doc), plainToPos(pt, to, doc)));
    }
    for (const a of fresh) placed.set(a.id, placement(a));
  }
  return { decos, placed };
}

function placePins(doc: PMNode, input: MarkInputs): Decoration[] {
  if (input.links.length === 0) return [];
  const pt = plainTextOf(doc);
  const decos: Decoration[] = [];
  for (const { link, pin, linked } of pinPlaces(input.links, input.documentPath, input.body(), input.bodyStart, pt.text)) {
    if (linked) decos.push(Decoration.inline(plainToPos(pt, linked.from, doc), plainToPos(pt, linked.to, doc), { class: 'linked-text' }, { kind: 'linked' }));
    decos.push(
      Decoration.widget(plainToPos(pt, pin, doc), () => pinButton(link), {
        side: 1,
        ignoreSelection: true,
        kind: 'pin',
        key: `pin:${link.id}:${link.status}:${link.targetSelectedText}`
      })
    );
  }
  return decos;
}

/** Highlights whose words an edit changed are dropped, with their capsules. */
function checkTouched(marks: DecorationSet, tr: Transaction): DecorationSet {
  const gone = new Set<string>();
  const doc = tr.doc;
  tr.mapping.maps.forEach((map, i) => {
    map.forEach((_os, _oe, ns, ne) => {
      const rest = tr.mapping.slice(i + 1);
      const from = Math.max(0, rest.map(ns, -1));
      const to = Math.min(doc.content.size, rest.map(ne, 1));
      for (const d of marks.find(from, to)) {
        if (d.spec.kind === 'highlight') {
          if (d.from >= d.to || doc.textBetween(d.from, d.to, '\n').trim() !== d.spec.snapshot) gone.add(d.spec.id);
        } else if (d.spec.kind === 'capsule') {
          // A capsule whose words were deleted whole has no highlight left.
          if (marks.find(undefined, undefined, (s) => s.kind === 'highlight' && s.id === d.spec.id).length === 0) gone.add(d.spec.id);
        }
      }
    });
  });
  if (gone.size === 0) return marks;
  return marks.remove(marks.find(undefined, undefined, (s) => gone.has(s.id)));
}

/** Meta on a transaction: { refresh: true } draws the lists again. */
export function marksPlugin(inputs: () => MarkInputs): Plugin<MarkState> {
  const build = (doc: PMNode, prev: MarkState | null): MarkState => {
    const input = inputs();
    const { decos, placed } = placeMarks(doc, input, prev);
    return { marks: DecorationSet.create(doc, [...decos, ...placePins(doc, input)]), placed };
  };
  return new Plugin<MarkState>({
    key: markKey,
    state: {
      init: (_c, state: EditorState) => build(state.doc, null),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(markKey) as { refresh?: boolean } | undefined;
        if (meta?.refresh) return build(state.doc, tr.docChanged ? { ...value, marks: checkTouched(value.marks.map(tr.mapping, tr.doc), tr) } : value);
        if (!tr.docChanged) return value;
        return { marks: checkTouched(value.marks.map(tr.mapping, tr.doc), tr), placed: value.placed };
      }
    },
    props: {
      decorations: (state) => markKey.getState(state)!.marks
    }
  });
}
