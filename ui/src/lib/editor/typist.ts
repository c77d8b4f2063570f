// Types into a document through the editor's own key handling, without a window: text through
// the input rules, keys through the key maps, pastes through the paste rules. For the tests.
import { EditorState, TextSelection, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import type { Plugin } from 'prosemirror-state';
import { editingPlugins } from './editing';
import { pasteHandlers } from './paste';
import { mountBody, referencesIn, schema, sectioned, serialiseBody, type MountedBody } from './roundTrip';

const KEY_CODES: Record<string, number> = { Enter: 13, Backspace: 8, Escape: 27, Tab: 9, ArrowUp: 38, ArrowDown: 40 };

export class Typist {
  readonly mounted: MountedBody;
  state: EditorState;
  /** What the last Ctrl+K asked for. */
  asked: { from: number; to: number; href: string } | null = null;
  private readonly plugins: Plugin[];
  private readonly paste = pasteHandlers(() => referencesIn(this.state.doc));

  /** `sections`: the blocks in sections, as a long chapter's are. */
  constructor(body: string, options: { sections?: boolean } = {}) {
    this.mounted = mountBody(body);
    const opened = new Map((this.mounted.blocks ?? []).map((b) => [b.node, b.source]));
    this.plugins = editingPlugins({ sourceOf: (b) => opened.get(b) ?? null, askLink: (from, to, href) => (this.asked = { from, to, href }) });
    const doc = options.sections ? sectioned(this.mounted.doc) : this.mounted.doc;
    this.state = EditorState.create({ doc, schema, plugins: this.plugins });
  }

  /** A stand-in for the view: its state, its dispatch, and where the caret's block ends. */
  get view(): EditorView {
    const self = this;
    return {
      get state() {
        return self.state;
      },
      composing: false,
      dispatch: (tr: Transaction) => (self.state = self.state.apply(tr)),
      endOfTextblock: (dir: string) => {
        const $c = self.state.selection.$head;
        return dir === 'backward' || dir === 'left' ? $c.parentOffset === 0 : $c.parentOffset === $c.parent.content.size;
      }
    } as unknown as EditorView;
  }

  /** The file's body as the editor would save it now. */
  get saved(): string {
    return serialiseBody(this.mounted, this.state.doc);
  }

  /** Types text key by key; "\n" is Enter. */
  type(text: string): this {
    for (const ch of text) {
      if (ch === '\n') {
        this.key('Enter');
        continue;
      }
      const { from, to } = this.state.selection;
      const view = this.view;
      const taken = this.plugins.some((p) => p.props.handleTextInput?.call(p, view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
      if (!taken) view.dispatch(this.state.tr.insertText(ch, from, to));
    }
    return this;
  }

  /** Presses a key ("Enter", "Backspace", "Mod-k", "Shift-Enter"...) through the key maps. */
  key(name: string): boolean {
    const parts = name.split('-');
    const key = parts.pop()!;
    const has = (m: string) => parts.includes(m);
    const event = {
      key,
      keyCode: KEY_CODES[key] ?? key.toUpperCase().charCodeAt(0),
      ctrlKey: has('Mod') || has('Ctrl'),
      shiftKey: has('Shift'),
      altKey: has('Alt'),
      metaKey: false,
      preventDefault() {}
    } as unknown as KeyboardEvent;
    const view = this.view;
    return this.plugins.some((p) => p.props.handleKeyDown?.call(p, view, event));
  }

  /** The caret right after the first occurrence of `text` (the End key when it ends its block). */
  caretAfter(text: string): this {
    const at = this.find(text);
    return this.select(at + text.length);
  }

  /** The first occurrence of `text` in one text block, as a position. */
  find(text: string): number {
    let found = -1;
    this.state.doc.descendants((node, pos) => {
      if (found >= 0) return false;
      if (!node.isTextblock) return true;
      const i = node.textContent.indexOf(text);
      if (i >= 0) found = pos + 1 + i;
      return false;
    });
    if (found < 0) throw new Error(`no "${text}" in the text`);
    return found;
  }

  select(from: number, to = from): this {
    this.view.dispatch(this.state.tr.setSelection(TextSelection.create(this.state.doc, from, to)));
    return this;
  }

  /** Ctrl+V of plain text (a text editor's copy), through the surface's paste rules. */
  pasteText(text: string): this {
    const slice = this.paste.transformPasted(this.paste.clipboardTextParser(text, this.state.selection.$from), this.view, false);
    this.view.dispatch(this.state.tr.replaceSelection(slice).scrollIntoView().setMeta('paste', true));
    return this;
  }

  /** The links of the text: their words and addresses, in order. */
  links(): [string, string][] {
    const out: [string, string][] = [];
    let previous: unknown = null;
    this.state.doc.descendants((node) => {
      const link = node.isText ? schema.marks.link.isInSet(node.marks) : undefined;
      if (link && link === previous) out[out.length - 1][0] += node.text;
      else if (link) out.push([node.text!, link.attrs.href]);
      if (node.isText || node.isLeaf) previous = link ?? null;
      return true;
    });
    return out;
  }
}
