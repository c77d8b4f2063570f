// A long chapter's blocks sit in sections the file never sees: keys at a section's edge do what
// they do anywhere else, and the saved text is the file with exactly the typed change.
import { describe, expect, it } from 'vitest';
import { undo } from 'prosemirror-history';
import { SECTION_BLOCKS, blockIndex, forEachBlock, schema, sectioned, sectionedLike, unsectioned } from './roundTrip';
import { insertMarkdownAt } from './insert';
import { Typist } from './typist';

// Three sections and a bit: paragraphs "Line 1." to "Line 70.", a list and a heading at an edge.
const lines = Array.from({ length: 70 }, (_, i) => `Line ${i + 1}.`);
lines[SECTION_BLOCKS] = '## Line 33.';
lines[2 * SECTION_BLOCKS - 1] = '- Line 64.';
const BODY = `${lines.join('\n\n')}\n`;
/** The body with paragraphs `a` and `b` (1-based, b = a + 1) written as one. */
const joined = (a: number, b: number, text: string) => BODY.replace(`${lines[a - 1]}\n\n${lines[b - 1]}`, text);

const typist = () => new Typist(BODY, { sections: true });

describe('a long chapter in sections', () => {
  it('is written back as its file, and its blocks are found across sections', () => {
    const t = typist();
    expect(t.state.doc.childCount).toBe(3);
    expect(t.state.doc.firstChild!.type).toBe(schema.nodes.section);
    expect(t.saved).toBe(BODY);
    const blocks: string[] = [];
    forEachBlock(t.state.doc, (b) => blocks.push(b.textContent));
    expect(blocks).toEqual(lines.map((l) => l.replace(/^(## |- )/, '')));
    expect(blockIndex(t.state.doc.resolve(t.find('Line 40.')))).toBe(39);
    expect(unsectioned(t.state.doc).eq(t.mounted.doc)).toBe(true);
  });

  // Each change made in sections and without them: the same file, and one undo takes it back.
  const cases: [string, (t: Typist) => void, string | null][] = [
    ['Backspace at the start of a section joins the block before', (t) => (t.select(t.find('Line 33.')), t.key('Backspace')), joined(32, 33, 'Line 32.Line 33.')],
    ['Delete at the end of a section joins the block after', (t) => (t.caretAfter('Line 32.'), t.key('Delete')), joined(32, 33, 'Line 32.Line 33.')],
    ['Backspace at the start of a section after a list', (t) => (t.select(t.find('Line 65.')), t.key('Backspace')), null],
    ['a selection across sections typed over', (t) => (t.select(t.find('Line 30.') + 5, t.find('Line 66.') + 5), t.type('X')), BODY.slice(0, BODY.indexOf('Line 30.') + 5) + 'X' + BODY.slice(BODY.indexOf('Line 66.') + 5)],
    ['Enter at the end of a section, then words', (t) => (t.caretAfter('Line 32.'), t.type('\nMore.')), BODY.replace('Line 32.\n\n', 'Line 32.\n\nMore.\n\n')],
    ['a picture block inserted after the block at the caret', (t) => t.view.dispatch(insertMarkdownAt(t.select(t.find('Line 40.') + 2).state.tr, '\n\n![a](b.png)\n\n', 'after-block')), null]
  ];
  it.each(cases)('%s', (_name, keys, want) => {
    const flat = new Typist(BODY);
    keys(flat);
    expect(flat.saved).not.toBe(BODY);
    const t = typist();
    keys(t);
    expect(t.saved).toBe(flat.saved);
    if (want !== null) expect(t.saved).toBe(want);
    undo(t.state, t.view.dispatch);
    expect(t.saved).toBe(BODY);
  });

  it('Backspace at the very start and Delete at the very end change nothing', () => {
    const t = typist();
    t.select(1);
    t.key('Backspace');
    t.caretAfter('Line 70.');
    t.key('Delete');
    expect(t.saved).toBe(BODY);
  });

  it('reads a rewritten text into the sections it had', () => {
    const t = typist();
    t.caretAfter('Line 40.');
    t.type('\nNew.');
    const again = typist().mounted.doc;
    const like = sectionedLike(again, t.state.doc);
    const sizes: number[] = [];
    like.forEach((s) => sizes.push(s.childCount));
    expect(sizes).toEqual([SECTION_BLOCKS, SECTION_BLOCKS + 1, 70 - 2 * SECTION_BLOCKS - 1]);
    expect(sectioned(again).eq(typist().state.doc)).toBe(true);
  });
});
