import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EditorState, Selection, TextSelection } from 'prosemirror-state';
import { undo, history } from 'prosemirror-history';
import { splitBlock } from 'prosemirror-commands';
import { joinFrontMatter, splitFrontMatter } from './frontMatter';
import { merge3 } from './merge';
import { mountBody, schema, serialiseBody, serializer } from './roundTrip';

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
    ['CRLF lines', 'First line\r\nsecond line\r\n\r\nNext.\r\n', 'First line\r\nsecond line\r\n\r\nNext.X\r\n'],
    ['reference definitions', '* one\n* two\n\n[ref]: https://x.test\n\nA [link][ref].', '* one\n* two\n\n[ref]: https://x.test\n\nA [link][ref].X'],
    ['a table', `${TABLE}\n\nAfter.\n`, `${TABLE}\n\nAfter.X\n`]
  ])('%s: only the typed characters change', (_n, body, expected) => {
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
    ['typing in a cell', TABLE, (s: EditorState) => s.apply(s.tr.insertText('X', Selection.atEnd(s.doc).from)), '| Name | Role |\n|------|------|\n| Ada | *leadX* |'],
    [
      'alignment and a typed pipe',
      '| L | C | R |\n|:--|:-:|--:|\n| a | b | c |\n\nAfter.',
      (s: EditorState) => s.apply(s.tr.insertText('|x', 4)),
      '| L\\|x | C | R |\n|:--|:-:|--:|\n| a | b | c |\n\nAfter.'
    ]
  ])('an edited table stays a table: %s', (_n, body, fn, expected) => {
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

  it('a new block between two kept ones is set apart by an empty line, the old gap stays', () => {
    const body = 'One.\n\n\nTwo.\n';
    const mounted = mountBody(body);
    const para = schema.node('paragraph', null, [schema.text('New')]);
    const doc = mounted.doc.copy(mounted.doc.content.addToStart(para));
    void doc;
    const state = EditorState.create({ doc: mounted.doc, schema });
    const tr = state.tr.insert(mounted.doc.child(0).nodeSize, para);
    expect(serialiseBody(mounted, tr.doc)).toBe('One.\n\nNew\n\n\nTwo.\n');
  });
});

// A chapter with what other Markdown tools write and the editor only shows as text: footnote
// references and definitions, Pandoc attributes, a span and a fenced div, a padded table, a
// line of spaces, "_" emphasis, lists and a quote.
const CHAPTER_BODY = splitFrontMatter(readFileSync(new URL('../../../tests/data/salt-gate-chapter.md', import.meta.url), 'utf8')).body;

/** The editor position just after the first occurrence of `anchor` within one text run. */
function after(doc: EditorState['doc'], anchor: string): number {
  let at = -1;
  doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(anchor)) at = pos + node.text!.indexOf(anchor) + anchor.length;
    return at < 0;
  });
  if (at < 0) throw new Error(`no text run holds ${anchor}`);
  return at;
}

describe('editing a chapter changes only the characters the writer changed', () => {
  const ANCHORS = [
    'The Salt Gate', // the heading with its attribute block
    'promised.', // just before a footnote reference
    'meet it,', // the second line of a wrapped paragraph with "_" emphasis
    'Salt keeps;', // inside a fenced div
    '[^salt-2]', // a footnote reference at the end of a line, a line of spaces after it
    'half worn', // the paragraph with a span
    'in chalk', // the paragraph after the line of spaces
    'Wool', // a padded table cell
    'Tolls at', // the table caption with its attributes
    'water', // a "-" list
    'Second', // an ordered list
    'older than the road,', // a quote with "__" strong
    'folio 9.', // a footnote definition
    'every traveller.' // the last block, before the final line break
  ];

  it('mounts every block with its source', () => {
    // The two footnote definitions are one paragraph of two lines.
    expect(mountBody(CHAPTER_BODY).blocks?.length).toBe(11);
  });

  it('typing in each block in turn, in one session, inserts only the typed text', () => {
    const mounted = mountBody(CHAPTER_BODY);
    let state = EditorState.create({ doc: mounted.doc, schema });
    let expected = CHAPTER_BODY;
    for (const anchor of ANCHORS) {
      state = state.apply(state.tr.insertText(' Zq', after(state.doc, anchor)));
      expected = expected.replace(anchor, `${anchor} Zq`);
      expect(serialiseBody(mounted, state.doc), anchor).toBe(expected);
    }
  });

  it.each([
    [
      'a deleted word',
      (s: EditorState) => s.apply(s.tr.delete(after(s.doc, 'the mules') - ' mules'.length, after(s.doc, 'the mules'))),
      (b: string) => b.replace('the mules', 'the')
    ],
    [
      'Enter in the middle of a paragraph',
      (s: EditorState) => {
        let t = s.apply(s.tr.setSelection(TextSelection.create(s.doc, after(s.doc, 'the arch,'))));
        splitBlock(t, (tr) => (t = t.apply(tr)));
        return t;
      },
      // The blank after the comma opens the new paragraph: Markdown does not show it.
      (b: string) => b.replace('the arch, half', 'the arch,\n\n half')
    ],
    [
      'a new paragraph at the end of the file',
      (s: EditorState) => s.apply(s.tr.insert(s.doc.content.size, schema.node('paragraph', null, [schema.text('The end.')]))),
      (b: string) => `${b}\nThe end.\n`
    ],
    [
      'a new tight "-" list and a numbered one',
      (s: EditorState) => {
        const item = (t: string) => schema.node('list_item', null, [schema.node('paragraph', null, [schema.text(t)])]);
        return s.apply(
          s.tr.insert(after(s.doc, 'Salt keeps; men do not."\n:::') + 1, [
            schema.node('bullet_list', null, [item('one'), item('two')]),
            schema.node('ordered_list', null, [item('three'), item('four')])
          ])
        );
      },
      (b: string) => b.replace('men do not."\n:::\n\n', 'men do not."\n:::\n\n- one\n- two\n\n1. three\n2. four\n\n')
    ]
  ])('%s keeps every other byte', (_n, edit, expectedOf) => {
    const mounted = mountBody(CHAPTER_BODY);
    const state = edit(EditorState.create({ doc: mounted.doc, schema }));
    expect(serialiseBody(mounted, state.doc)).toBe(expectedOf(CHAPTER_BODY));
  });

  it('keeps footnote definitions as paragraphs, never as link references', () => {
    const body = 'Seen.[^a]\n\n[^a]: Word\n';
    const mounted = mountBody(body);
    expect(mounted.doc.childCount).toBe(2);
    expect(mounted.doc.child(0).textContent).toBe('Seen.[^a]');
    const state = EditorState.create({ doc: mounted.doc, schema });
    expect(serialiseBody(mounted, state.apply(state.tr.insertText(' so', after(state.doc, 'Seen'))).doc)).toBe('Seen so.[^a]\n\n[^a]: Word\n');
  });

  it.each([
    ['footnote references', 'See[^n-1] and [^2].', 'See[^n-1] and [^2].'],
    ['spans and attributes', 'A [marked]{#m .sc} word {#tbl-x} and {.note}', 'A [marked]{#m .sc} word {#tbl-x} and {.note}'],
    ['key=value attributes', 'Go {lang=fr_FR}', 'Go {lang=fr_FR}'],
    ['text that is only brackets is still escaped', 'a [b] *c* _d_', 'a \\[b\\] \\*c\\* \\_d\\_']
  ])('a serialised paragraph writes %s as typed', (_n, text, written) => {
    const doc = schema.node('doc', null, [schema.node('paragraph', null, [schema.text(text)])]);
    expect(serializer.serialize(doc)).toBe(written);
    // ... and reads back as the same text.
    expect(mountBody(written).doc.child(0).textContent).toBe(text);
  });

  it('keeps a list\'s marker and tightness when one of its items changes', () => {
    const body = '* one\n* two\n\n+ a\n\n+ b\n\n1) x\n2) y\n';
    const mounted = mountBody(body);
    let state = EditorState.create({ doc: mounted.doc, schema });
    for (const anchor of ['two', 'b', 'y']) state = state.apply(state.tr.insertText('!', after(state.doc, anchor)));
    expect(serialiseBody(mounted, state.doc)).toBe('* one\n* two!\n\n+ a\n\n+ b!\n\n1) x\n2) y!\n');
  });
});

describe('three-way merge', () => {
  it.each([
    ['only the file differs', 'a *b* c', 'a _b_ c', 'a *b* c', 'a _b_ c'],
    ['only the edit differs', 'a *b* c', 'a *b* c', 'a *b* cX', 'a *b* cX'],
    ['both, apart', 'a *b* c', 'a _b_ c', 'a *b* cX', 'a _b_ cX'],
    ['both, overlapping: the edit wins', 'a *b* c', 'a _b_ c', 'a *bX* c', 'a _bX_ c'],
    ['two insertions at one place: the edit first', 'a.b', 'a\\.b', 'aX.b', 'aX\\.b'],
    ['nothing changed', 'same', 'same', 'same', 'same']
  ])('%s', (_n, base, ours, theirs, merged) => {
    expect(merge3(base, ours, theirs)).toBe(merged);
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
