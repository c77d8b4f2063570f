import { describe, expect, it } from 'vitest';
import { EditorState, Selection } from 'prosemirror-state';
import { undo, history } from 'prosemirror-history';
import { joinFrontMatter, splitFrontMatter } from './frontMatter';
import { mountBody, schema, serialiseBody } from './roundTrip';

const TABLE = '| Name | Role |\n|------|------|\n| Ada | *lead* |';
const BODY_CASES: [string, string][] = [
  ['plain paragraphs', 'One.\n\nTwo.\n'],
  ['no final line break', 'One.\n\nTwo.'],
  ['CRLF lines', 'First line\r\nsecond line\r\n\r\nNext.\r\n'],
  ['embeds and locate markers', 'See ![[maps/harbour.png|wide]] and [[locate:note-1]] here.\n'],
  ['HTML', '<div class="aside">\n  <b>Kept</b>\n</div>\n\nAfter <span>inline</span>.\n'],
  ['a table', `${TABLE}\n\nAfter.\n`],
  ['"*" lists and reference definitions', '* one\n* two\n\n[ref]: https://example.com\n\nA [link][ref].\n'],
  ['extra blank lines', '# Title\n\n\n\nText   \n\n\n'],
  ['empty', '']
];

function edit(body: string, fn: (s: EditorState) => EditorState) {
  const mounted = mountBody(body);
  const state = EditorState.create({ doc: mounted.doc, schema, plugins: [history()] });
  return { mounted, state: fn(state) };
}

/** Types text at the end of the last top-level block. */
function typeAtEnd(s: EditorState, text: string): EditorState {
  const last = s.doc.lastChild!;
  const end = s.doc.content.size - 1;
  void last;
  return s.apply(s.tr.insertText(text, end));
}

describe('body round trip', () => {
  it.each(BODY_CASES)('%s: an unchanged document gives its bytes back', (_name, body) => {
    const mounted = mountBody(body);
    expect(serialiseBody(mounted, mounted.doc)).toBe(body);
    // A new but equal document (a re-parse) keeps them too.
    expect(serialiseBody(mounted, mountBody(body).doc)).toBe(body);
  });

  it.each(BODY_CASES.filter(([, b]) => b.trim() !== ''))('%s: editing the last block keeps every other block', (_n, body) => {
    const { mounted, state } = edit(body, (s) => typeAtEnd(s, 'X'));
    const out = serialiseBody(mounted, state.doc);
    const blocks = mounted.blocks!;
    // Every block but the last keeps its exact source, and the text between them stays.
    const kept = blocks.slice(0, -1).map((b, i, all) => b.source + (i < all.length - 1 ? b.gap : '')).join('');
    expect(out.startsWith(mounted.lead + kept)).toBe(true);
    expect(out).toContain('X');
  });

  it('an edited paragraph with an embed keeps the embed unescaped', () => {
    const body = 'Intro.\n\nSee ![[maps/harbour.png]] and [[locate:n1]] *now*.\n';
    const { mounted, state } = edit(body, (s) => typeAtEnd(s, '!'));
    expect(serialiseBody(mounted, state.doc)).toBe('Intro.\n\nSee ![[maps/harbour.png]] and [[locate:n1]] *now*.!\n');
  });

  it.each([
    ['CRLF lines', 'First line\r\nsecond line\r\n\r\nNext.\r\n', 'First line\r\nsecond line\n\nNext.X\r\n'],
    ['reference definitions', '* one\n* two\n\n[ref]: https://x.test\n\nA [link][ref].', '* one\n* two\n\n[ref]: https://x.test\n\nA [link](https://x.test).X'],
    ['a table', `${TABLE}\n\nAfter.\n`, `${TABLE}\n\nAfter.X\n`]
  ])('%s: only the changed block is serialised', (_n, body, expected) => {
    const { mounted, state } = edit(body, (s) => typeAtEnd(s, 'X'));
    expect(serialiseBody(mounted, state.doc)).toBe(expected);
  });

  it('parses a table into cells and an embed into a picture node', () => {
    const { doc } = mountBody(`${TABLE}\n\nSee ![[maps/harbour.png|wide]] now.\n`);
    const table = doc.child(0);
    expect(table.type.name).toBe('table');
    expect(table.childCount).toBe(2);
    expect(table.child(0).child(1).attrs.header).toBe(true);
    expect(table.child(1).child(0).textContent).toBe('Ada');
    const embed = doc.child(1).child(1);
    expect(embed.type.name).toBe('embed');
    expect(embed.attrs.target).toBe('maps/harbour.png|wide');
  });

  it.each([
    ['typing in a cell', TABLE, (s: EditorState) => s.apply(s.tr.insertText('X', Selection.atEnd(s.doc).from)), '| Name | Role |\n| --- | --- |\n| Ada | *leadX* |'],
    [
      'alignment and a typed pipe',
      '| L | C | R |\n|:--|:-:|--:|\n| a | b | c |\n\nAfter.',
      (s: EditorState) => s.apply(s.tr.insertText('|x', 4)),
      '| L\\|x | C | R |\n| :--- | :---: | ---: |\n| a | b | c |\n\nAfter.'
    ]
  ])('an edited table is written as a table: %s', (_n, body, fn, expected) => {
    const { mounted, state } = edit(body, fn);
    const out = serialiseBody(mounted, state.doc);
    expect(out).toBe(expected);
    // What was written reads back as the same table.
    expect(mountBody(out).doc.child(0).eq(state.doc.child(0))).toBe(true);
  });

  it('undo to the start gives the original bytes', () => {
    const body = '* one\n* two\n\n[ref]: https://x.test\n\nA [link][ref].';
    const { mounted, state } = edit(body, (s) => {
      let t = typeAtEnd(s, 'abc');
      undo(t, (tr) => (t = t.apply(tr)));
      return t;
    });
    expect(serialiseBody(mounted, state.doc)).toBe(body);
  });

  it('a new block between two kept ones is set apart by one empty line', () => {
    const body = 'One.\n\n\nTwo.\n';
    const mounted = mountBody(body);
    const para = schema.node('paragraph', null, [schema.text('New')]);
    const doc = mounted.doc.copy(mounted.doc.content.addToStart(para));
    void doc;
    const state = EditorState.create({ doc: mounted.doc, schema });
    const tr = state.tr.insert(mounted.doc.child(0).nodeSize, para);
    expect(serialiseBody(mounted, tr.doc)).toBe('One.\n\nNew\n\nTwo.\n');
  });
});

describe('front matter split and re-join', () => {
  it.each([
    ['closed block', '---\ntitle: "A"\n---\nText', '---\ntitle: "A"\n---', 'Text'],
    ['CRLF block', '---\r\ntitle: A\r\n---\r\nText\r\n', '---\r\ntitle: A\r\n---', 'Text\r\n'],
    ['no closing line', '---\ntitle: A\nText', '', '---\ntitle: A\nText'],
    ['no front matter', 'Text', '', 'Text']
  ])('%s', (_n, text, fm, body) => {
    expect(splitFrontMatter(text)).toEqual({ frontMatter: fm, body });
  });

  it('joins the block, one empty line and the body', () => {
    expect(joinFrontMatter('---\ntitle: A\n---', 'Text!')).toBe('---\ntitle: A\n---\n\nText!');
    expect(joinFrontMatter('---\ntitle: A\n---', '\nText')).toBe('---\ntitle: A\n---\n\nText');
    expect(joinFrontMatter('', 'Text')).toBe('Text');
  });
});
