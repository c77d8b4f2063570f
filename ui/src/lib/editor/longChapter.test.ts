// A whole novel in one chapter: what a key and the save after it cost, counted as work (words
// looked up, blocks written, tokens read) so that a cost growing with the chapter fails here.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MarkdownIt from 'markdown-it';
import { EditorState, TextSelection } from 'prosemirror-state';
import { decorationPlugin } from './decorations';
import { SELECTION_MARGIN, drawnKey, drawnPlugin, isDrawnAt } from './drawn';
import { editingPlugins } from './editing';
import { SECTION_BLOCKS, forEachBlock, mountBody, sectioned, serialiseBody, serializer } from './roundTrip';

const novel = readFileSync(new URL('../../../../tests/data/pride-and-prejudice.md', import.meta.url), 'utf8');

/** A word list that counts its look-ups. */
class CountedWords extends Set<string> {
  lookups = 0;
  has(word: string) {
    this.lookups += 1;
    return super.has(word);
  }
}

/** The position at the end of the paragraph `n` blocks into the document. */
function endOfBlock(state: EditorState, n: number) {
  let pos = 0;
  for (let i = 0; i < n; i++) pos += state.doc.child(i).nodeSize;
  return pos + state.doc.child(n).nodeSize - 1;
}

afterEach(() => vi.restoreAllMocks());

describe('a key in a whole novel', () => {
  it('reads the text once when it is mounted, and the saved text is the file with the typed word', () => {
    const parse = vi.spyOn(MarkdownIt.prototype, 'parse');
    const mounted = mountBody(novel);
    // One reading for the blocks and their sources; a text without "]:" has no definitions to look for.
    expect(parse).toHaveBeenCalledTimes(1);
    expect(mounted.blocks?.length).toBeGreaterThan(2000);

    let state = EditorState.create({ doc: mounted.doc, plugins: editingPlugins() });
    const at = endOfBlock(state, 1000);
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, at)));
    for (const ch of ' Quite so.') state = state.apply(state.tr.insertText(ch));
    const write = vi.spyOn(serializer, 'serialize');
    const body = serialiseBody(mounted, state.doc);
    // The edited block and the one it was mounted as, each written once or twice: never the chapter.
    expect(write.mock.calls.length).toBeLessThanOrEqual(4);
    const source = mounted.blocks![1000];
    const offset = novel.indexOf(source.source) + source.source.length;
    expect(body).toBe(novel.slice(0, offset) + ' Quite so.' + novel.slice(offset));
  }, 30_000);

  it('looks up the words of the changed paragraph only, in sections too', () => {
    const mounted = mountBody(novel);
    for (const doc of [mounted.doc, sectioned(mounted.doc)]) {
      const words = new CountedWords(['teh', 'recieve']);
      let state = EditorState.create({ doc, plugins: [decorationPlugin({ spellcheck: () => true, words: () => words })] });
      const whole = words.lookups;
      expect(whole).toBeGreaterThan(100_000);
      let at = 0;
      let i = 0;
      forEachBlock(state.doc, (block, pos) => (i++ === 1000 ? (at = pos + block.nodeSize - 1) : 0));
      const $at = state.doc.resolve(at);
      expect($at.parent.textContent).toBe(mounted.doc.child(1000).textContent);
      const paragraph = $at.parent.textContent.split(/\s+/).length;
      words.lookups = 0;
      state = state.apply(state.tr.insertText(' teh', at));
      expect(words.lookups).toBeGreaterThan(0);
      expect(words.lookups).toBeLessThanOrEqual(paragraph + 2);
    }
  }, 30_000);
});

describe('the sections a long chapter draws', () => {
  /** The sections drawn in `state`, by index. */
  const drawnSections = (state: EditorState) => {
    const drawn: number[] = [];
    state.doc.forEach((_n, pos, i) => isDrawnAt(state, pos) && drawn.push(i));
    return drawn;
  };
  /** The sections whose views the last update asked again. */
  const flips = (state: EditorState) => drawnKey.getState(state)!.flips.find().length;
  /** The end of the text of section `n`'s block `k`. */
  const endIn = (state: EditorState, n: number, k = 0) => {
    let pos = 0;
    for (let i = 0; i < n; i++) pos += state.doc.child(i).nodeSize;
    const section = state.doc.child(n);
    pos += 1;
    for (let i = 0; i < k; i++) pos += section.child(i).nodeSize;
    return pos + section.child(k).nodeSize - 1;
  };
  const span = (from: number, to: number) => [...Array(Math.max(0, to - from)).keys()].map((k) => from + k);

  it('are those around the view and each end of the selection, and a key asks no section again, however long the chapter', () => {
    for (const copies of [1, 4]) {
      const mounted = mountBody(Array(copies).fill(novel).join('\n\n'));
      let state = EditorState.create({ doc: sectioned(mounted.doc), plugins: [...editingPlugins(), drawnPlugin(3)] });
      const sections = state.doc.childCount;
      expect(sections).toBeGreaterThan(60 * copies);
      expect(drawnSections(state)).toEqual(span(0, 3));
      // The view far down: the sections leaving it and those coming in are asked again, once.
      state = state.apply(state.tr.setMeta(drawnKey, { from: 30, to: 33 }));
      expect(flips(state)).toBe(1 + 3);
      // The selection from one place to another farther still.
      const [a, b] = [45, sections - 1];
      state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, endIn(state, a), endIn(state, b))));
      const around = (i: number) => span(i - SELECTION_MARGIN, Math.min(sections, i + SELECTION_MARGIN + 1));
      expect(drawnSections(state)).toEqual([...span(30, 33), ...around(a), ...around(b)]);
      // A caret in view, then keys and a new paragraph: the same sections drawn, none asked again.
      state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, endIn(state, 31, 5))));
      expect(drawnSections(state)).toEqual(span(30, 33));
      for (const step of ['x', 'y', '\n', 'z']) {
        state = state.apply(step === '\n' ? state.tr.split(state.selection.head) : state.tr.insertText(step));
        expect(flips(state)).toBe(0);
      }
      expect(drawnSections(state)).toEqual(span(30, 33));
      expect(state.doc.child(31).childCount).toBe(SECTION_BLOCKS + 1);
    }
  }, 30_000);
});
