// A long chapter keeps its whole text in the editor, its blocks in sections of a few screens
// (`sectioned`), but draws only the sections near the view and the selection: every other section
// is one empty box of its height. A browser's work on each key follows the elements of the text,
// drawn or not, so a key in a novel kept as one file costs what a few screens cost, while
// positions, undo, search and saving still see the whole chapter.
//
// Which sections are drawn is kept as ranges of positions, mapped through each edit. A key changes
// no decoration: only when the drawn ranges move do the sections that change between text and box
// get a decoration for that one update, which makes the editor ask their views again.
import { DOMSerializer, type Node as PMNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from 'prosemirror-view';

/** Sections drawn past the first and last in view, either way. */
export const VIEW_MARGIN = 1;
/** Sections drawn around each end of the selection, so that arrows find text to move to. */
export const SELECTION_MARGIN = 1;
/** The drawn sections move once the view comes this near their edge. */
const EDGE = 1;

type Range = [number, number];

interface Drawn {
  /** Positions [from, to) of the blocks in and around the view, whole blocks. */
  view: Range;
  /** The same around each end of the selection. */
  selection: Range[];
  /** The blocks that change between text and box in this update. */
  flips: DecorationSet;
}

/** Meta: the top-level blocks [from, to) (indices) to draw for the view. */
interface Meta {
  from: number;
  to: number;
}

export const drawnKey = new PluginKey<Drawn>('drawn-sections');

const within = (ranges: Range[], pos: number) => ranges.some(([a, b]) => pos >= a && pos < b);
const rangesOf = (d: Drawn): Range[] => [d.view, ...d.selection];

/** Whether the top-level block starting at `pos` is drawn in `state`. */
export function isDrawnAt(state: EditorState, pos: number): boolean {
  const d = drawnKey.getState(state);
  return !d || within(rangesOf(d), pos);
}

/** The start of top-level block `i` of `doc` (clamped), and of the one after `j`. */
function blockRange(doc: PMNode, i: number, j: number): Range {
  const n = doc.childCount;
  const a = Math.max(0, Math.min(i, n));
  const b = Math.max(a, Math.min(j, n));
  let pos = 0;
  let from = 0;
  for (let k = 0; k < b; k++) {
    if (k === a) from = pos;
    pos += doc.child(k).nodeSize;
  }
  return [a === b ? pos : from, pos];
}

/** The top-level block index that holds `pos`. */
function blockAt(doc: PMNode, pos: number): number {
  return doc.resolve(Math.max(0, Math.min(pos, doc.content.size))).index(0);
}

/** A range mapped through an edit, widened to whole blocks. */
function mapRange(tr: Transaction, [a, b]: Range): Range {
  const doc = tr.doc;
  let from = Math.min(tr.mapping.map(a, -1), doc.content.size);
  let to = Math.min(tr.mapping.map(b, 1), doc.content.size);
  from = blockStart(doc, from);
  const $to = doc.resolve(to);
  if ($to.depth > 0) to = $to.after(1);
  return [from, Math.max(from, to)];
}

function aroundSelection(state: EditorState): Range[] {
  const { anchor, head } = state.selection;
  return [...new Set([blockAt(state.doc, anchor), blockAt(state.doc, head)])].map((i) => blockRange(state.doc, i - SELECTION_MARGIN, i + SELECTION_MARGIN + 1));
}

/** Node decorations on the blocks drawn in one set of ranges and not the other. */
function flipsBetween(doc: PMNode, before: Range[], after: Range[]): DecorationSet {
  const decos: Decoration[] = [];
  doc.forEach((node, pos) => {
    if (within(before, pos) !== within(after, pos)) decos.push(Decoration.node(pos, pos + node.nodeSize, {}, { flip: true }));
  });
  return decos.length ? DecorationSet.create(doc, decos) : DecorationSet.empty;
}

/** Draws a long chapter's blocks near the view and the selection; its first `initial` blocks to begin with. */
export function drawnPlugin(initial: number): Plugin<Drawn> {
  return new Plugin<Drawn>({
    key: drawnKey,
    state: {
      init: (_c, state) => ({ view: blockRange(state.doc, 0, initial), selection: aroundSelection(state), flips: DecorationSet.empty }),
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(drawnKey) as Meta | undefined;
        if (!meta && !tr.docChanged && !tr.selectionSet && value.flips === DecorationSet.empty) return value;
        // What was drawn before this update, at this update's positions.
        const before = tr.docChanged ? rangesOf(value).map((r) => mapRange(tr, r)) : rangesOf(value);
        let [view, ...selection] = before;
        if (meta) view = blockRange(state.doc, meta.from, meta.to);
        const { anchor, head } = state.selection;
        // A selection that moved away from the blocks drawn for it draws the blocks it is in now.
        if (!within(selection, blockStart(state.doc, anchor)) || !within(selection, blockStart(state.doc, head))) selection = aroundSelection(state);
        const after = [view, ...selection];
        const same = after.length === before.length && after.every((r, i) => r[0] === before[i][0] && r[1] === before[i][1]);
        return { view, selection, flips: same ? DecorationSet.empty : flipsBetween(state.doc, before, after) };
      }
    },
    props: { decorations: (state) => drawnKey.getState(state)!.flips }
  });
}

/** The start of the top-level block that holds `pos`. */
function blockStart(doc: PMNode, pos: number): number {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  return $pos.depth > 0 ? $pos.before(1) : pos;
}

const flipped = (decorations: readonly Decoration[]) => decorations.some((d) => d.spec.flip);

/**
 * The sections' node views and what they learn of their heights. A section not drawn is an empty
 * box as high as it was last drawn, or as its text is likely to be.
 */
export class DrawnSections {
  /** Each section drawn now, by its element. */
  private live = new Map<HTMLElement, PMNode>();
  /** Heights of sections once drawn, or guessed, by node (an untouched section keeps its node). */
  private heights = new WeakMap<PMNode, number>();
  private measured = new WeakSet<PMNode>();
  // What the sections measured so far say of a section's height: so much a character.
  private measuredChars = 0;
  private measuredHeight = 0;

  nodeViews(): Record<string, NodeViewConstructor> {
    return { section: (node, view, getPos) => this.view(node, view, getPos) };
  }

  private view(node: PMNode, view: EditorView, getPos: () => number | undefined): NodeView {
    const pos = getPos();
    return pos === undefined || isDrawnAt(view.state, pos) ? this.textView(node, view, getPos) : this.boxView(node, view, getPos);
  }

  private textView(node: PMNode, view: EditorView, getPos: () => number | undefined): NodeView {
    const { dom, contentDOM } = DOMSerializer.renderSpec(document, node.type.spec.toDOM!(node)) as { dom: HTMLElement; contentDOM?: HTMLElement };
    let current = node;
    this.live.set(dom, node);
    return {
      dom,
      contentDOM,
      update: (next, decorations) => {
        if (!next.sameMarkup(current)) return false;
        if (flipped(decorations)) {
          const pos = getPos();
          if (pos !== undefined && !isDrawnAt(view.state, pos)) return false;
        }
        current = next;
        this.live.set(dom, next);
        return true;
      },
      destroy: () => this.live.delete(dom)
    };
  }

  private boxView(node: PMNode, view: EditorView, getPos: () => number | undefined): NodeView {
    const dom = document.createElement('div');
    dom.className = 'far-block';
    dom.contentEditable = 'false';
    dom.style.height = `${this.heightOf(node)}px`;
    return {
      dom,
      update: (next, decorations) => {
        if (next.type !== node.type) return false;
        if (flipped(decorations)) {
          const pos = getPos();
          if (pos === undefined || isDrawnAt(view.state, pos)) return false;
        }
        if (next !== node) dom.style.height = `${this.heightOf(next)}px`;
        node = next;
        return true;
      },
      ignoreMutation: () => true
    };
  }

  private heightOf(node: PMNode): number {
    const known = this.heights.get(node);
    if (known !== undefined) return known;
    const chars = node.textContent.length;
    const perChar = this.measuredChars > 0 ? this.measuredHeight / this.measuredChars : 0.45;
    const height = Math.max(20, Math.round(chars * perChar + node.childCount * 16));
    this.heights.set(node, height);
    return height;
  }

  /** Keeps the height of every section drawn now, for when it is a box again. */
  measure() {
    for (const [dom, node] of this.live) {
      if (!dom.isConnected || dom.parentElement?.classList.contains('surface-text') !== true) continue;
      const next = dom.nextElementSibling as HTMLElement | null;
      const height = next ? next.offsetTop - dom.offsetTop : dom.offsetHeight;
      if (height <= 0) continue;
      if (!this.measured.has(node)) {
        this.measuredChars += node.textContent.length;
        this.measuredHeight += height;
      }
      this.measured.add(node);
      this.heights.set(node, height);
    }
  }
}

/** The index of the first top-level element of `parent` whose bottom is below `y` (client coordinates). */
function firstBelow(parent: HTMLElement, y: number): number {
  const children = parent.children;
  let lo = 0;
  let hi = children.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((children[mid] as HTMLElement).getBoundingClientRect().bottom <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * After a scroll: draws the blocks around the view when it nears the edge of those drawn, and keeps
 * the text in view where it was while boxes above it take their drawn heights.
 */
export function followView(view: EditorView, scroller: HTMLElement, sections: DrawnSections): boolean {
  const drawn = drawnKey.getState(view.state);
  if (!drawn || view.dom.children.length === 0) return false;
  const box = scroller.getBoundingClientRect();
  const topEl = view.dom.children[firstBelow(view.dom, box.top)] as HTMLElement;
  const bottomEl = view.dom.children[firstBelow(view.dom, box.bottom)] as HTMLElement;
  const doc = view.state.doc;
  const first = blockAt(doc, view.posAtDOM(topEl, 0));
  const last = blockAt(doc, view.posAtDOM(bottomEl, 0));
  const from = blockAt(doc, drawn.view[0]);
  const to = blockAt(doc, drawn.view[1]);
  const n = doc.childCount;
  const inside = first >= from && last < to;
  const nearEdge = (first - from < EDGE && from > 0) || (to - last <= EDGE && to < n);
  if (inside && !nearEdge) return false;
  sections.measure();
  const anchorTop = topEl.getBoundingClientRect().top;
  view.dispatch(view.state.tr.setMeta(drawnKey, { from: first - VIEW_MARGIN, to: last + VIEW_MARGIN + 1 }));
  keepInPlace(view, scroller, first, anchorTop);
  return true;
}

/** Scrolls so that top-level block `index` is back at `top` (client coordinates). */
function keepInPlace(view: EditorView, scroller: HTMLElement, index: number, top: number) {
  const el = view.nodeDOM(blockRange(view.state.doc, index, index + 1)[0]) as HTMLElement | null;
  if (!el) return;
  const moved = el.getBoundingClientRect().top - top;
  if (Math.abs(moved) >= 1) scroller.scrollTop += moved;
}

/** Draws the blocks around `pos` (a place about to be scrolled to that the selection does not hold). */
export function drawAround(view: EditorView, pos: number) {
  if (!drawnKey.getState(view.state)) return;
  const i = blockAt(view.state.doc, pos);
  view.dispatch(view.state.tr.setMeta(drawnKey, { from: i - VIEW_MARGIN, to: i + VIEW_MARGIN + 1 }));
}
