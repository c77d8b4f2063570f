import { describe, expect, it } from 'vitest';
import { defaultAnnotationTypes } from '../settings/preferences';
import { mountBody } from '../editor/roundTrip';
import { plainText } from '../editor/offsets';
import { lookupType, surfaceType, type ProseAnnotation } from './codes';
import { completeWith, composerComment, composerHints, composerKey, parseComposer } from './composer';
import { drawnAnnotations, selectionAnchors } from './anchors';
import { entryPictureRefs, imageMarkdown, tabAfterCollect } from './picker';

const types = defaultAnnotationTypes();
const plainOf = (body: string) => plainText(mountBody(body).doc).text;

describe('annotation codes', () => {
  const mine = [{ code: 'awk', meaning: 'Clunky', colorName: 'Teal', hex: '#4E8A84' }];
  it.each([
    ['the writer’s own code wins over the default', ' @AWK ', mine, 'Clunky', '#4E8A84'],
    ['a default code the writer has not listed', 'cut', mine, 'Remove this', '#B85C5C'],
    ['an unknown code falls back to itself in amber', '@zz!9', mine, 'zz9', '#B88A3A']
  ])('%s', (_n, code, list, meaning, hex) => {
    const t = lookupType(code, list);
    expect([t.meaning, t.hex]).toEqual([meaning, hex]);
  });

  it('the surface looks only in the list it was given', () => {
    expect(surfaceType('cut', mine)).toEqual({ code: 'cut', meaning: 'cut', colorName: 'Custom', hex: '#B88A3A' });
    expect(surfaceType('@Awk', mine).meaning).toBe('Clunky');
  });
});

describe('the composer field', () => {
  it('hints list the codes that start with the typed one, in the list’s order', () => {
    expect(composerHints('@c', types).map((t) => t.code)).toEqual(['cut', 'conflict', 'continuity', 'canon']);
    expect(composerHints('@', types)).toHaveLength(24);
    expect(composerHints('@zz', types)).toEqual([]);
  });

  it.each([
    ['Tab on a partial code completes the first hint', 'Tab', '@c', false, { kind: 'complete', code: 'cut' }],
    ['Enter on a partial code completes too', 'Enter', '@ti rest', false, { kind: 'complete', code: 'tighten' }],
    ['Enter on an exact code saves', 'Enter', '@cut too long', false, { kind: 'save' }],
    ['Enter on a code without hints saves (and is refused there)', 'Enter', '@zz note', false, { kind: 'save' }],
    ['Tab on an exact code does nothing of ours', 'Tab', '@cut', false, { kind: 'none' }],
    ['Enter while a save runs sends nothing', 'Enter', '@cut', true, { kind: 'none' }],
    ['Tab while a save runs completes nothing', 'Tab', '@c', true, { kind: 'none' }],
    ['Escape closes', 'Escape', '@cut', true, { kind: 'close' }]
  ])('%s', (_n, key, field, saving, want) => {
    const got = composerKey(key, field, types, saving);
    expect(got.kind === 'complete' ? { kind: 'complete', code: got.type.code } : got).toEqual(want);
  });

  it('completing keeps what followed the first word', () => {
    const cut = types.find((t) => t.code === 'cut')!;
    expect(completeWith('@c', cut)).toBe('@cut ');
    expect(completeWith('  @cu    drop this line', cut)).toBe('@cut drop this line');
  });

  it.each([
    ['@cut  drop the adverb ', 'cut', 'drop the adverb'],
    ['@CUT Cut it down', 'cut', 'Cut it down'],
    ['@cut', 'cut', ''],
    ['@cutting words', 'cut', 'cutting words']
  ])('the note of %j is %j after the code', (field, code, note) => {
    expect(composerComment(field, code)).toBe(note);
  });

  it('saving needs a code that a type has exactly', () => {
    expect(parseComposer('@zz note', types)).toEqual({ ok: false, message: 'Choose an annotation code.' });
    expect(parseComposer('@c', types)).toEqual({ ok: false, message: 'Choose an annotation code.' });
    const ok = parseComposer('@Rep said twice', types);
    expect(ok.ok && [ok.type.code, ok.type.meaning, ok.comment]).toEqual(['rep', 'Repetition', 'said twice']);
  });
});

describe('selection anchors and drawn annotations', () => {
  const annotation = (over: Partial<ProseAnnotation>): ProseAnnotation => ({
    id: 'a', documentPath: 'manuscript/ch.md', mark: 'rep', label: 'Repetition', comment: '', selectedTextSnapshot: '',
    anchorStart: 0, anchorEnd: 0, prefixText: '', suffixText: '', status: 'active', createdAt: '', updatedAt: '', ...over
  });

  it('the third of three phrases anchors at the third, past non-BMP text, and only it is drawn', () => {
    const body = '# 🌊 Tides\n\nThe sea rose. The sea rose.\n\n🌊🌊 Then *the* sea rose again.\n';
    const plain = plainOf(body);
    const third = plain.lastIndexOf('the sea rose') + 4;
    const a = selectionAnchors(body, plain, third, 'sea rose')!;
    expect(body.slice(a.anchorStart, a.anchorEnd)).toBe('sea rose');
    expect(a.anchorStart).toBe(body.lastIndexOf('sea rose'));
    expect(a.prefixText).toBe(body.slice(Math.max(0, a.anchorStart - 80), a.anchorStart));
    expect(a.suffixText).toBe(' again.\n');
    const drawn = drawnAnnotations([annotation({ selectedTextSnapshot: 'sea rose', anchorStart: a.anchorStart, anchorEnd: a.anchorEnd })], 'manuscript/ch.md', body, plain);
    expect(drawn.map((d) => d.from)).toEqual([third]);
  });

  it('a selection with a blank beside emphasis anchors on its words', () => {
    const body = 'A **storm** came.';
    const plain = plainOf(body);
    const a = selectionAnchors(body, plain, 2, 'storm ')!;
    expect(body.slice(a.anchorStart, a.anchorEnd)).toBe('storm');
    expect(a.selectedTextSnapshot).toBe('storm ');
    const drawn = drawnAnnotations([annotation({ selectedTextSnapshot: 'storm ', anchorStart: a.anchorStart, anchorEnd: a.anchorEnd })], 'manuscript/ch.md', body, plain);
    expect(drawn.map((d) => [d.from, d.to])).toEqual([[2, 7]]);
  });

  it('white space alone has no anchors', () => {
    expect(selectionAnchors('a  b', 'a  b', 1, '  ')).toBeNull();
  });

  it.each([
    ['the body no longer holds the words at the anchors', { selectedTextSnapshot: 'sea', anchorStart: 0, anchorEnd: 3 }, false],
    ['a snapshot of white space', { selectedTextSnapshot: '  ', anchorStart: 4, anchorEnd: 6 }, false],
    ['an unresolved annotation', { selectedTextSnapshot: 'sea', anchorStart: 4, anchorEnd: 7, status: 'unresolved' }, false],
    ['another document’s annotation', { selectedTextSnapshot: 'sea', anchorStart: 4, anchorEnd: 7, documentPath: 'manuscript/other.md' }, false],
    ['a path written with backslashes and a leading slash', { selectedTextSnapshot: 'sea', anchorStart: 4, anchorEnd: 7, documentPath: '\\manuscript\\ch.md' }, true],
    ['anchors past the end are clamped', { selectedTextSnapshot: 'rose.', anchorStart: 8, anchorEnd: 999 }, true],
    ['a snapshot matched after trimming both', { selectedTextSnapshot: ' sea ', anchorStart: 3, anchorEnd: 8 }, true]
  ])('drawn or not: %s', (_n, over, drawn) => {
    const body = 'The sea rose.';
    expect(drawnAnnotations([annotation(over)], 'manuscript/ch.md', body, plainOf(body)).length).toBe(drawn ? 1 : 0);
  });
});

describe('pictures put into the prose', () => {
  it.each([
    ['Mara Vale', '![Mara Vale](codex/characters/mara.png)'],
    ['The [old] gate]', '![The \\[old\\] gate\\]](codex/characters/mara.png)'],
    ['Half [open', '![Half \\[open](codex/characters/mara.png)'],
    ['Ends in a backslash\\', '![Ends in a backslash\\\\](codex/characters/mara.png)']
  ])('%j is inserted as its own paragraph, its brackets and backslashes escaped', (caption, line) => {
    expect(imageMarkdown(caption, 'codex/characters/mara.png')).toBe(`\n\n${line}\n\n`);
    // Read back by the editor, the alt text is the caption again and the picture stays one image.
    const doc = mountBody(line).doc;
    const image = doc.firstChild!.firstChild!;
    expect([doc.firstChild!.childCount, image.type.name, image.attrs.alt, image.attrs.src]).toEqual([1, 'image', caption, 'codex/characters/mara.png']);
  });

  const entry = (markdown: string) => ({ projectPath: '/b', relativePath: 'codex/locations/quay.md', title: 'The Quay', markdown });
  it.each([
    ['the primary picture, then the gallery', '---\nname: Quay\nimage: a.png\ngallery:\n  - a.png\n  - b.png\n---\nText', 'x.png', ['a.png', 'b.png'], 'Quay'],
    ['else the first picture of the text', '---\nname: Quay\n---\nSee ![x](<c.png>) and ![[d.png]]', 'x.png', ['c.png'], 'Quay'],
    ['else the tree’s picture', '---\nname: Quay\n---\nNo pictures.', ' x.png ', ['x.png'], 'Quay']
  ])('an entry offers %s', (_n, markdown, treeImage, refs, name) => {
    expect(entryPictureRefs(entry(markdown), 'locations', treeImage)).toEqual({ refs, name });
  });
  it('an entry that could not be read offers its tree picture', () => {
    expect(entryPictureRefs(null, 'items', 'assets/key.png').refs).toEqual(['assets/key.png']);
  });

  it('the picker stays on its tab while it has pictures, else goes to the first that has', () => {
    expect(tabAfterCollect('Characters', { Characters: 2, Items: 1 })).toBe('Characters');
    expect(tabAfterCollect('Characters', { Characters: 0, Items: 1, Locations: 3 })).toBe('Locations');
    expect(tabAfterCollect('Items', {})).toBe('Items');
  });
});
