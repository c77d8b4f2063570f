// A whole novel in one chapter: what a key and the save after it cost, counted as work (words
// looked up, blocks written, tokens read) so that a cost growing with the chapter fails here.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MarkdownIt from 'markdown-it';
import { EditorState, TextSelection } from 'prosemirror-state';
import { decorationPlugin } from './decorations';
import { editingPlugins } from './editing';
import { mountBody, serialiseBody, serializer } from './roundTrip';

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

  it('looks up the words of the changed paragraph only', () => {
    const words = new CountedWords(['teh', 'recieve']);
    const mounted = mountBody(novel);
    let state = EditorState.create({ doc: mounted.doc, plugins: [decorationPlugin({ spellcheck: () => true, words: () => words })] });
    const whole = words.lookups;
    expect(whole).toBeGreaterThan(100_000);
    const at = endOfBlock(state, 1000);
    const paragraph = state.doc.child(1000).textContent.split(/\s+/).length;
    words.lookups = 0;
    state = state.apply(state.tr.insertText(' teh', at));
    expect(words.lookups).toBeGreaterThan(0);
    expect(words.lookups).toBeLessThanOrEqual(paragraph + 2);
  }, 30_000);
});
