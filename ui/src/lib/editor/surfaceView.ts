// The open text's view as the page addresses it: body offsets (the Markdown's own characters)
// turned into the view's positions and back, and the selections, scrolling and insertions made there.
import { Selection, TextSelection, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import { undo as pmUndo, redo as pmRedo } from 'prosemirror-history';
import { insertMarkdownAt, type Placement } from './insert';
import { bodyRangeToPlain, plainTextOf, plainToBody, plainToPos, posToPlain, type PlainText, type PositionSnapshot } from './offsets';
import { decoKey } from './decorations';
import { drawAround } from './drawn';
import { COMMANDS } from './commands';
import { selectionContext, type WordAssistantOpening } from '../writing-aids/context';

// The surface's own pop-ups: clicks in them are theirs.
export const OVERLAYS = '.slash-menu, .composer, .image-popover, .link-popover';

/** A control character (Escape's, say) never goes into the text; tab and line breaks do. */
export function isControl(code: number) {
  return (code < 32 && code !== 9 && code !== 10 && code !== 13) || code === 127;
}

/**
 * A character key typed into the text as the editor types over a selection, not by the browser's
 * own typing: in a long chapter that takes WebKit seconds a key (it works through the whole text),
 * the editor one step.
 */
export function typeKey(v: EditorView, e: KeyboardEvent): boolean {
  if (e.charCode < 32 || e.charCode === 127 || e.isComposing || v.composing) return false;
  const text = String.fromCodePoint(e.charCode);
  const { from, to } = v.state.selection;
  const typed = () => v.state.tr.insertText(text).scrollIntoView();
  if (!v.someProp('handleTextInput', (f) => f(v, from, to, text, typed))) v.dispatch(typed());
  return true;
}

/** The end (exclusive) of the top-level blocks of `doc` that make up some `chars` characters of text. */
export function blocksOf(doc: PMNode, chars: number): number {
  let i = 0;
  for (let n = 0; i < doc.childCount && n < chars; i++) n += doc.child(i).content.size;
  return Math.max(1, i);
}

export interface SurfaceHost {
  view(): EditorView | null;
  scroller(): HTMLElement | null;
  /** The body Markdown of the text as it is now. */
  body(): string;
  /** A long chapter, drawn in sections near the view. */
  long: boolean;
  onPositionChange(): void;
  reportHistory(): void;
  /** The document the surface was mounted with. */
  documentPath: string;
  onWordAssistantContext(): ((at: WordAssistantOpening) => void) | undefined;
  onOpenInsertMenu(): ((at: { x: number; y: number; bodyOffset: number }) => void) | undefined;
}

export class SurfaceView {
  // Positions held across edits (an insertion waiting for an answer), moved by every change.
  private readonly trackers = new Set<{ pos: number }>();
  private press: { x: number; y: number } | null = null;

  constructor(private readonly host: SurfaceHost) {}

  private get view(): EditorView | null {
    return this.host.view();
  }

  /** Moves the held positions through a change of the text. */
  mapTracked(tr: Transaction) {
    for (const t of this.trackers) t.pos = tr.mapping.map(t.pos, 1);
  }

  /** What a closed chapter held goes with it. */
  release() {
    this.trackers.clear();
  }

  plain(): PlainText {
    return plainTextOf(this.view!.state.doc);
  }

  posOfPlain(offset: number) {
    return plainToPos(this.plain(), offset, this.view!.state.doc);
  }

  bodyOffsetOfPos(pos: number) {
    const pt = this.plain();
    return plainToBody(this.host.body(), pt.text, posToPlain(pt, pos));
  }

  undo() {
    const view = this.view;
    if (!view) return false;
    const done = pmUndo(view.state, view.dispatch);
    this.host.reportHistory();
    return done;
  }

  redo() {
    const view = this.view;
    if (!view) return false;
    const done = pmRedo(view.state, view.dispatch);
    this.host.reportHistory();
    return done;
  }

  selectedText() {
    const view = this.view;
    if (!view) return '';
    const { from, to } = view.state.selection;
    return view.state.doc.textBetween(from, to, '\n');
  }

  documentText() {
    return this.view ? this.plain().text : '';
  }

  private centre(from: number, to: number) {
    const place = () => {
      const view = this.view;
      if (!view) return;
      try {
        const a = view.coordsAtPos(from);
        const b = view.coordsAtPos(to);
        const scroller = this.host.scroller()!;
        const box = scroller.getBoundingClientRect();
        const middle = (Math.min(a.top, b.top) + Math.max(a.bottom, b.bottom)) / 2;
        scroller.scrollTop += middle - (box.top + box.height / 2);
      } catch {
        /* a position outside the rendered text */
      }
    };
    requestAnimationFrame(() => {
      if (!this.view) return;
      place();
      if (!this.host.long) return this.host.onPositionChange();
      // In a long chapter the blocks that scroll drew for the first time take their own heights: placed again after them.
      requestAnimationFrame(() => {
        place();
        this.host.onPositionChange();
      });
    });
  }

  /** Scrolls a long chapter so that `pos` is at the top of the pane, where the reading position was taken. */
  private bringToTop(pos: number) {
    const view = this.view;
    const scroller = this.host.scroller();
    if (!view || !scroller) return;
    try {
      scroller.scrollTop += view.coordsAtPos(pos).top - (scroller.getBoundingClientRect().top + 24);
    } catch {
      /* a position outside the rendered text */
    }
  }

  selectBodyRange(start: number, end: number) {
    const view = this.view;
    if (!view) return false;
    const [a, b] = bodyRangeToPlain(this.host.body(), this.plain().text, start, end);
    const anchor = this.posOfPlain(a);
    const head = this.posOfPlain(b);
    const tr = view.state.tr.setSelection(TextSelection.create(view.state.doc, anchor, head));
    tr.setMeta(decoKey, { captured: anchor === head ? null : { from: Math.min(anchor, head), to: Math.max(anchor, head) } });
    view.dispatch(tr);
    view.focus();
    this.centre(Math.min(anchor, head), Math.max(anchor, head));
    return true;
  }

  getPositionSnapshot(): PositionSnapshot {
    const view = this.view;
    if (!view) return { cursorOffset: 0, selectionAnchorOffset: 0, selectionHeadOffset: 0, viewportAnchorOffset: 0, scrollTop: 0 };
    const scroller = this.host.scroller();
    const sel = view.state.selection;
    const pt = this.plain();
    const text = this.host.body();
    const offsetOf = (pos: number) => plainToBody(text, pt.text, posToPlain(pt, pos));
    const head = offsetOf(sel.head);
    const anchor = offsetOf(sel.anchor);
    let viewport = head;
    const box = scroller?.getBoundingClientRect();
    if (box) {
      const at = view.posAtCoords({ left: box.left + 24, top: box.top + 24 });
      if (at) viewport = offsetOf(at.pos);
    }
    return { cursorOffset: head, selectionAnchorOffset: anchor, selectionHeadOffset: head, viewportAnchorOffset: viewport, scrollTop: scroller?.scrollTop ?? 0 };
  }

  restorePosition(snapshot: PositionSnapshot) {
    const view = this.view;
    if (!view) return false;
    const pt = this.plain();
    const text = this.host.body();
    const posAt = (offset: number) => plainToPos(pt, offset, view.state.doc);
    const [a, b] = bodyRangeToPlain(text, pt.text, snapshot.selectionAnchorOffset, snapshot.selectionHeadOffset);
    // A caret (empty range) is found by the text before it, the way it was saved.
    const anchor = posAt(a);
    const head = posAt(b);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, anchor, head)));
    // The caret shows where the writer left off, ready for the next key.
    view.focus();
    // The heights of a long chapter's blocks not drawn yet are guesses: the text that was at the top
    // of the pane is drawn and brought back there rather than the same distance from the start.
    const top = this.host.long ? posAt(bodyRangeToPlain(text, pt.text, snapshot.viewportAnchorOffset, snapshot.viewportAnchorOffset)[0]) : -1;
    if (top >= 0) drawAround(view, top);
    requestAnimationFrame(() => {
      const scroller = this.host.scroller();
      if (scroller) scroller.scrollTop = Math.max(0, snapshot.scrollTop);
      if (top < 0) return;
      this.bringToTop(top);
      requestAnimationFrame(() => this.bringToTop(top));
    });
    return true;
  }

  selectPhrase(text: string) {
    const view = this.view;
    if (!view) return false;
    const needle = text.trim();
    const at = needle ? this.plain().text.indexOf(needle) : -1;
    if (at < 0) return false;
    const from = this.posOfPlain(at);
    const to = this.posOfPlain(at + needle.length);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)).scrollIntoView());
    this.centre(from, to);
    return true;
  }

  /**
   * Inserts Markdown at the caret (or at a body offset first); selects `phrase` afterwards.
   * With `placement` "after-block" block Markdown goes after the caret's block (a picture).
   */
  insertMarkdown(markdownText: string, bodyOffset?: number, phrase?: string, placement: Placement = 'caret') {
    const view = this.view;
    if (!view) return false;
    if (bodyOffset !== undefined) {
      const text = this.host.body();
      const p = Math.min(bodyOffset, text.length);
      const [a] = bodyRangeToPlain(text, this.plain().text, p, p);
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, this.posOfPlain(a))));
    }
    view.dispatch(insertMarkdownAt(view.state.tr, markdownText, placement));
    if (phrase) this.selectPhrase(phrase);
    view.focus();
    this.host.onPositionChange();
    return true;
  }

  /** Follows a body offset through later edits; `bodyOffset` answers where it is now. */
  trackBodyOffset(offset: number): { bodyOffset(): number; release(): void } {
    const held = { pos: 0 };
    if (this.view) {
      const text = this.host.body();
      const p = Math.max(0, Math.min(offset, text.length));
      held.pos = this.posOfPlain(bodyRangeToPlain(text, this.plain().text, p, p)[0]);
      this.trackers.add(held);
    }
    return {
      bodyOffset: () => {
        const view = this.view;
        return view ? this.bodyOffsetOfPos(Math.min(held.pos, view.state.doc.content.size)) : offset;
      },
      release: () => this.trackers.delete(held)
    };
  }

  runFormat(id: string) {
    const view = this.view;
    if (!view) return false;
    return COMMANDS[id]?.()(view.state, view.dispatch) ?? false;
  }

  /** Replaces the selection while its trimmed text is still `was`, keeping the white space around it. */
  replaceSelection(was: string, text: string): boolean {
    const view = this.view;
    if (!view) return false;
    const { from, to } = view.state.selection;
    const now = view.state.doc.textBetween(from, to, '\n');
    if (from === to || now.trim() !== was.trim()) return false;
    const lead = /^\s*/.exec(now)![0];
    const trail = now.trimStart() ? /\s*$/.exec(now)![0] : '';
    view.dispatch(view.state.tr.insertText(lead + text + trail, from, to).scrollIntoView());
    view.focus();
    return true;
  }

  // ---- mouse rules --------------------------------------------------------------

  pointerDown(e: PointerEvent) {
    this.press = e.button === 0 ? { x: e.clientX, y: e.clientY } : null;
  }

  /** A click below the text (not a drag) puts the caret at its end. */
  emptyAreaUp(e: PointerEvent) {
    const view = this.view;
    const p = this.press;
    this.press = null;
    if (!p || !view || Math.hypot(e.clientX - p.x, e.clientY - p.y) > 4) return;
    const target = e.target as HTMLElement;
    if (view.dom.contains(target) || target.closest(OVERLAYS)) return;
    view.dispatch(view.state.tr.setSelection(Selection.atEnd(view.state.doc)));
    view.focus();
    this.host.onPositionChange();
  }

  contextMenu(e: MouseEvent) {
    const view = this.view;
    if (!view) return;
    const target = e.target as HTMLElement;
    if (target.closest(`button, a, input, textarea, select, img, .surface-figure, [data-annotation-id], ${OVERLAYS}`)) return;
    const selection = view.state.selection;
    if (!selection.empty) {
      // Inside the selection the Word Assistant opens on it; elsewhere the browser's own menu.
      const at = view.posAtCoords({ left: e.clientX, top: e.clientY });
      const onWordAssistantContext = this.host.onWordAssistantContext();
      if (!onWordAssistantContext || !at || at.pos < selection.from || at.pos > selection.to) return;
      e.preventDefault();
      const selectedText = view.state.doc.textBetween(selection.from, selection.to, '\n');
      const start = this.bodyOffsetOfPos(selection.from);
      const end = this.bodyOffsetOfPos(selection.to);
      const around = selectionContext(this.host.body(), start, end);
      onWordAssistantContext({
        context: { ...around, selectedText, documentPath: this.host.documentPath },
        x: e.clientX,
        y: e.clientY,
        replaceSelection: (text) => this.replaceSelection(selectedText, text),
        formatSelection: (command) => this.runFormat(command),
        insertOffset: end
      });
      return;
    }
    const onOpenInsertMenu = this.host.onOpenInsertMenu();
    if (!onOpenInsertMenu) return;
    e.preventDefault();
    const at = view.posAtCoords({ left: e.clientX, top: e.clientY });
    const sel = at ? TextSelection.near(view.state.doc.resolve(at.pos)) : Selection.atEnd(view.state.doc);
    view.dispatch(view.state.tr.setSelection(sel));
    onOpenInsertMenu({ x: e.clientX, y: e.clientY, bodyOffset: at ? this.bodyOffsetOfPos(sel.head) : this.host.body().length });
  }
}
