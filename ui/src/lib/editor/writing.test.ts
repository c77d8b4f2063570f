import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import type { InputRule } from 'prosemirror-inputrules';
import { baseKeymap, setBlockType, splitBlock } from 'prosemirror-commands';
import { Fragment, Slice } from 'prosemirror-model';
import { mountBody, sameDocument, schema, serialiseBody } from './roundTrip';
import { enterAfterTypedBreak, hardBreak, markdownInputRules, markdownRules } from './inputRules';
import { pastedSlice, withoutControls, withoutHeadingWeight } from './paste';
import { insertMarkdownAt } from './insert';
import { editingPlugins } from './editing';
import { frontMatterGap, joinFrontMatter, splitFrontMatter } from './frontMatter';

const rules = markdownRules(schema) as (InputRule & { match: RegExp; handler: (s: EditorState, m: RegExpMatchArray, a: number, b: number) => ReturnType<EditorState['tr']['insertText']> | null })[];

/** Types text key by key at the caret, running the input rules as the editor does. */
function type(state: EditorState, text: string): EditorState {
  for (const ch of text) {
    const { $from, from, to } = state.selection;
    const before = $from.parent.textBetween(0, $from.parentOffset, null, '\ufffc') + ch;
    let tr = null;
    for (const rule of rules) {
      const m = rule.match.exec(before);
      if (m && (tr = rule.handler(state, m, from - (m[0].length - ch.length), to))) break;
    }
    state = state.apply(tr ?? state.tr.insertText(ch, from, to));
  }
  return state;
}

/** The body, the caret at the end of its last block (or in a new paragraph after it). */
function caretAtEnd(body: string, newParagraph: boolean) {
  const mounted = mountBody(body);
  let state = EditorState.create({ doc: mounted.doc, schema });
  if (newParagraph) {
    const end = state.doc.content.size;
    state = state.apply(state.tr.insert(end, schema.nodes.paragraph.create()));
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, end + 1)));
  } else {
    state = state.apply(state.tr.setSelection(TextSelection.atEnd(state.doc)));
  }
  return { mounted, state };
}

describe('typed Markdown', () => {
  it.each([
    ['emphasis', '*not*', 'Intro.\n\n*not*\n', 'em'],
    ['emphasis with "_"', 'so _not_', 'Intro.\n\nso _not_\n', 'em'],
    ['strong', '**nobody**', 'Intro.\n\n**nobody**\n', 'strong'],
    ['a line of "***"', '***Then.', 'Intro.\n\n***\n\nThen.\n', 'horizontal_rule'],
    ['a line of "---"', '---Then.', 'Intro.\n\n---\n\nThen.\n', 'horizontal_rule'],
    ['a line of "* * *"', '* * *Then.', 'Intro.\n\n* * *\n\nThen.\n', 'horizontal_rule'],
    ['a lone "*"', '5 * 3 = 15', 'Intro.\n\n5 * 3 = 15\n', null],
    ['stars around blanks', 'a * b * c', 'Intro.\n\na * b * c\n', null],
    ['"_" inside words', 'snake_case_name', 'Intro.\n\nsnake_case_name\n', null]
  ])('%s in a new paragraph', (_n, typed, written, made) => {
    const { mounted, state } = caretAtEnd('Intro.\n', true);
    const after = type(state, typed);
    expect(serialiseBody(mounted, after.doc)).toBe(written);
    let found = false;
    after.doc.descendants((n) => {
      if (made && (n.type.name === made || n.marks.some((m) => m.type.name === made))) found = true;
    });
    expect(found).toBe(!!made);
    // What was written reads back as what the writer sees.
    const shape = (d: EditorState['doc']) => d.children.map((c) => [c.type.name, c.textContent, c.firstChild?.marks.map((m) => m.type.name)]);
    expect(shape(mountBody(written).doc)).toEqual(shape(after.doc));
  });

  it.each([
    ['emphasis', ' *so*', 'Intro. *so*\n'],
    ['a lone "*" and a "#"', ' 2 * 3 # x', 'Intro. 2 * 3 # x\n'],
    ['a "*" that opens nothing', ' *a', 'Intro. *a\n']
  ])('%s typed at the end of a paragraph of the file', (_n, typed, written) => {
    const { mounted, state } = caretAtEnd('Intro.\n', false);
    expect(serialiseBody(mounted, type(state, typed).doc)).toBe(written);
  });

  it('text that would read as emphasis keeps the one escape it needs', () => {
    const { mounted, state } = caretAtEnd('Intro.\n', false);
    expect(serialiseBody(mounted, state.apply(state.tr.insertText(' *a* _b_')).doc)).toBe('Intro. \\*a* \\_b_\n');
  });

  it('"---" inside a list item stays text', () => {
    const { state } = caretAtEnd('- one\n', false);
    const after = type(state.apply(state.tr.insertText(' ')), '---');
    expect(after.doc.child(0).type.name).toBe('bullet_list');
    expect(after.doc.textContent).toBe('one ---');
  });
});

describe('link reference definitions', () => {
  it.each([
    ['alone in the body', '[foo]: /url\n', '[foo]: /url\n\nX\n'],
    ['in a quote', '> [foo]: /url\n', '> [foo]: /url\n\nX\n']
  ])('%s: a paragraph typed after it keeps it', (_n, body, written) => {
    const { mounted, state } = caretAtEnd(body, true);
    expect(mounted.doc.textContent).toBe('[foo]: /url');
    expect(serialiseBody(mounted, type(state, 'X').doc)).toBe(written);
  });

  const typeAt = (s: EditorState, at: number, text: string) => s.apply(s.tr.setSelection(TextSelection.create(s.doc, at)).insertText(text));
  const endOf = (s: EditorState, type: string) => {
    let at = -1;
    s.doc.descendants((n, p) => {
      if (at < 0 && n.type.name === type) at = p + n.nodeSize - 1;
    });
    return at;
  };
  it.each([
    [
      'a word typed at the start after an Enter at the end',
      'Text with [a link][r] here.\n\n[r]: https://example.org/paper\n',
      (s: EditorState) => {
        let t = s.apply(s.tr.setSelection(TextSelection.atEnd(s.doc)));
        splitBlock(t, (tr) => (t = t.apply(tr)));
        return typeAt(t, 1, 'So. ');
      },
      'So. Text with [a link][r] here.\n\n[r]: https://example.org/paper\n'
    ],
    ['"X" at the end of a definition with a title', '[foo][]\n\n[foo]: /url "title"\n', (s: EditorState) => typeAt(s, endOf(s, 'link_definition'), 'X'), '[foo][]\n\n[foo]: /url "title"\n\nX\n'],
    ['"X" at the end of an address, which it lengthens', '[foo]\n\n[foo]: /url\n', (s: EditorState) => typeAt(s, endOf(s, 'link_definition'), 'X'), '[foo]\n\n[foo]: /urlX\n'],
    ['"X" at the end of a definition in a quote', '[foo]\n\n> [foo]: /url "T"\n', (s: EditorState) => typeAt(s, endOf(s, 'link_definition'), 'X'), '[foo]\n\n> [foo]: /url "T"\n>\n> X\n'],
    ['a blank at its end, which leaves it what it was', '[foo]\n\n[foo]: /url\n', (s: EditorState) => typeAt(s, endOf(s, 'link_definition'), ' '), '[foo]\n\n[foo]: /url \n'],
    ['a character that breaks it from inside: then it is text', '[foo]: /url\n', (s: EditorState) => typeAt(s, 4, ']'), '[fo]o]: /url\n'],
    ['text that only looks like one, typed into one', '[foo]:\n\n[foo]\n', (s: EditorState) => typeAt(s, endOf(s, 'paragraph'), ' /url'), '[foo]: /url\n\n[foo]\n']
  ])('%s: never escaped, and the file reads back as shown', (_n, body, edit, written) => {
    const mounted = mountBody(body);
    const opened = new Map((mounted.blocks ?? []).map((b) => [b.node, b.source]));
    const state = edit(EditorState.create({ doc: mounted.doc, schema, plugins: editingPlugins({ sourceOf: (b) => opened.get(b) ?? null }) }));
    const out = serialiseBody(mounted, state.doc);
    expect(out).toBe(written);
    expect(sameDocument(mountBody(out).doc, state.doc)).toBe(true);
  });

  it('a link to a definition stays a link while its paragraph is edited', () => {
    const body = 'See [it][foo].\n\n[foo]: /url "T"\n';
    const mounted = mountBody(body);
    const link = mounted.doc.child(0).child(1);
    expect(link.marks.map((m) => [m.type.name, m.attrs.href])).toEqual([['link', '/url']]);
    const state = EditorState.create({ doc: mounted.doc, schema });
    expect(serialiseBody(mounted, state.apply(state.tr.insertText('!', 1 + 'See it'.length + 1)).doc)).toBe('See [it][foo].!\n\n[foo]: /url "T"\n');
  });
});

describe('a scene break typed as a writer types it', () => {
  it('"* * *" and Enter put the caret in the paragraph after the break, one empty line between them', () => {
    const plugin = markdownInputRules(schema);
    const mounted = mountBody('Intro.\n');
    let state = EditorState.create({ doc: mounted.doc, schema, plugins: [plugin] });
    // The rules read their keys from a view: this one holds the state alone.
    const view = { get state() { return state; }, composing: false, dispatch: (tr: Transaction) => (state = state.apply(tr)) } as unknown as EditorView;
    const keys = (text: string) => {
      for (const ch of text) {
        const { from, to } = state.selection;
        if (!plugin.props.handleTextInput!.call(plugin, view, from, to, ch, () => state.tr)) view.dispatch(state.tr.insertText(ch, from, to));
      }
    };
    const enter = () => enterAfterTypedBreak(plugin)(state) || baseKeymap.Enter(state, view.dispatch);
    state = state.apply(state.tr.setSelection(TextSelection.atEnd(state.doc)));
    enter();
    keys('* * *');
    enter();
    keys('Then.');
    expect(state.doc.children.map((c) => c.type.name)).toEqual(['paragraph', 'horizontal_rule', 'paragraph']);
    expect(serialiseBody(mounted, state.doc)).toBe('Intro.\n\n* * *\n\nThen.\n');
    // An Enter later in that empty paragraph is an Enter again.
    enter();
    expect(state.doc.childCount).toBe(4);
  });
});

describe('Shift+Enter', () => {
  it.each([
    ['a file without line breaks: a backslash', 'She held\n', 'She held\\\nits\n'],
    ['a file that ends its lines in two spaces', 'Line one  \nline two.\n\nShe held\n', 'Line one  \nline two.\n\nShe held  \nits\n'],
    ['a file with backslash breaks', 'a\\\nb\n\nShe held\n', 'a\\\nb\n\nShe held\\\nits\n'],
    ['a CRLF file', 'She held\r\n', 'She held\\\r\nits\r\n'],
    // A second break in a row has nothing before it on its line: two spaces there would be a blank line.
    ['a file of two-space breaks, twice', 'Line one  \nline two.\n\nShe held\n', 'Line one  \nline two.\n\nShe held  \n\\\nits\n', 2]
  ])('writes a line break in %s', (_n, body, written, breaks = 1) => {
    const { mounted, state } = caretAtEnd(body, false);
    let s = state;
    for (let i = 0; i < breaks; i++) hardBreak(s, (tr) => (s = s.apply(tr)));
    s = s.apply(s.tr.insertText('its'));
    const out = serialiseBody(mounted, s.doc);
    expect(out).toBe(written);
    expect(mountBody(out).doc.eq(s.doc)).toBe(true);
  });
});

describe('pasted plain text', () => {
  const CHAPTER = '# Heading\n\n*title* and _x_ 5 * 3\n\n![The ford](assets/ford.png)\n\n* one\n* two\n\n---\n\nLast line\nwrapped.';
  it.each([
    ['into an empty paragraph', 'Intro.\n', CHAPTER, `Intro.\n\n${CHAPTER}\n`],
    ['into a CRLF file', 'Intro.\r\n', CHAPTER, `Intro.\r\n\r\n${CHAPTER.replace(/\n/g, '\r\n')}\r\n`],
    ['with CRLF lines of its own', 'Intro.\n', '# A\r\n\r\n_b_\r\n', 'Intro.\n\n# A\n\n_b_\n']
  ])('%s: the blocks are written as pasted', (_n, body, pasted, written) => {
    const { mounted, state } = caretAtEnd(body, true);
    const tr = state.tr.replaceSelection(pastedSlice(pasted, state.selection.$from, mounted.references));
    const doc = state.apply(tr).doc;
    expect(serialiseBody(mounted, doc)).toBe(written);
    expect(doc.child(1).type.name).toBe('heading');
    expect(doc.childCount).toBe(mountBody(written).doc.childCount);
  });

  it('into a new, empty chapter, after the empty line under its front matter', () => {
    const { mounted, state } = caretAtEnd('\n', false);
    const doc = state.apply(state.tr.replaceSelection(pastedSlice(CHAPTER, state.selection.$from))).doc;
    expect(serialiseBody(mounted, doc)).toBe(`\n${CHAPTER}\n`);
  });

  it('a few words pasted mid-sentence join the paragraph, formatted', () => {
    const { mounted, state } = caretAtEnd('Intro end.\n', false);
    const at = 1 + 'Intro'.length;
    const s = state.apply(state.tr.setSelection(TextSelection.create(state.doc, at)));
    const doc = s.apply(s.tr.replaceSelection(pastedSlice(' a *few* words', s.selection.$from))).doc;
    expect(doc.childCount).toBe(1);
    expect(serialiseBody(mounted, doc)).toBe('Intro a *few* words end.\n');
  });

  it.each([
    ['into an empty paragraph', 'Intro.\n', null, '_x_ one\n\nmid\n\nlast _y_', 'Intro.\n\n_x_ one\n\nmid\n\nlast _y_\n'],
    ['at the end of a paragraph', 'Intro.\n', 'Intro.', '_x_ one\n\nlast _y_', 'Intro._x_ one\n\nlast _y_\n'],
    ['inside a paragraph', 'Intro end.\n', 'Intro ', '_x_ one\n\n_y_ two ', 'Intro _x_ one\n\n_y_ two end.\n']
  ])('%s: the first and last pasted paragraphs keep their own spelling too', (_n, body, before, pasted, written) => {
    const { mounted, state } = caretAtEnd(body, before === null);
    const s = before === null ? state : state.apply(state.tr.setSelection(TextSelection.create(state.doc, 1 + before.length)));
    const doc = s.apply(s.tr.replaceSelection(pastedSlice(pasted, s.selection.$from, mounted.references))).doc;
    expect(serialiseBody(mounted, doc)).toBe(written);
  });

  it("writes a web page's heading without strong markers, and strong text elsewhere as it was", () => {
    const strong = schema.marks.strong.create();
    const slice = new Slice(
      Fragment.from([
        schema.node('heading', { level: 2 }, [schema.text('CHAPTER IV. ', [strong]), schema.text('The Ferry', [schema.marks.em.create(), strong]), schema.text(' Road', [strong])]),
        schema.node('paragraph', null, [schema.text('A ', []), schema.text('bold', [strong]), schema.text(' word.')])
      ]),
      0,
      0
    );
    const doc = schema.node('doc', null, withoutHeadingWeight(slice).content);
    expect(serialiseBody(mountBody(''), doc)).toBe('## CHAPTER IV. *The Ferry* Road\n\nA **bold** word.\n');
  });

  it('keeps tab and line breaks but no other control character', () => {
    expect(withoutControls('a\u001bb\tc\nd\r\ne\u0000\u007f')).toBe('ab\tc\nd\r\ne');
  });
});

describe('inserting a picture', () => {
  const BODY = 'They turned away from the wind as if it spoke.\n\nNext.\n';
  const at = (s: EditorState, word: string) => {
    let pos = -1;
    s.doc.descendants((n, p) => {
      if (pos < 0 && n.isText && n.text!.includes(word)) pos = p + n.text!.indexOf(word) + 2;
    });
    return TextSelection.create(s.doc, pos);
  };
  it.each([
    ['after the paragraph holding the caret', 'after-block', 'They turned away from the wind as if it spoke.\n\n![Ford](a.png)\n\nNext.\n'],
    ['a scene marker still splits at the caret', 'caret', 'They turned away from the wi\n\n![Ford](a.png)\n\nnd as if it spoke.\n\nNext.\n']
  ] as const)('%s', (_n, placement, written) => {
    const mounted = mountBody(BODY);
    const state = EditorState.create({ doc: mounted.doc, schema, selection: undefined });
    const tr = state.tr.setSelection(at(state, 'wind'));
    expect(serialiseBody(mounted, state.apply(insertMarkdownAt(tr, '\n\n![Ford](a.png)\n\n', placement)).doc)).toBe(written);
  });
});

describe('new blocks in a CRLF file', () => {
  it.each([
    ['its body alone', ''],
    // The app writes its front matter in LF: the empty line under it is the body's first line.
    ['under front matter in LF', '---\ntitle: A\n---\n\n']
  ])('are written with its own line ends: %s', (_n, front) => {
    const text = `${front}One.\r\n\r\nTwo\r\nlines.\r\n`;
    const { mounted, state } = caretAtEnd(splitFrontMatter(text).body, true);
    const body = serialiseBody(mounted, type(state, 'Three.').doc);
    expect(joinFrontMatter(splitFrontMatter(text).frontMatter, body, frontMatterGap(text))).toBe(`${text}\r\nThree.\r\n`);
  });
});

describe('the front matter re-joined after an edit', () => {
  it.each([
    ['a lone "*" typed after', '---\ntitle: A\n---\n\n*', (s: EditorState) => s.apply(s.tr.insertText('X', TextSelection.atEnd(s.doc).from)), '---\ntitle: A\n---\n\n* X'],
    ['a new chapter\'s first words', '---\nid: c\n---\n\n', (s: EditorState) => s.apply(s.tr.insertText('Rain.', TextSelection.atEnd(s.doc).from)), '---\nid: c\n---\n\nRain.\n'],
    [
      'a heading made a paragraph',
      '---\ntitle: A\n---\n\n# Old\n',
      (s: EditorState) => {
        let t = s.apply(s.tr.setSelection(TextSelection.atEnd(s.doc)));
        setBlockType(schema.nodes.paragraph)(t, (tr) => (t = t.apply(tr)));
        return t;
      },
      '---\ntitle: A\n---\n\nOld\n'
    ]
  ])('%s: the first block rewritten keeps the empty line under it', (_n, text, edit, joined) => {
    const { frontMatter, body } = splitFrontMatter(text);
    const mounted = mountBody(body);
    const state = edit(EditorState.create({ doc: mounted.doc, schema }));
    expect(joinFrontMatter(frontMatter, serialiseBody(mounted, state.doc), frontMatterGap(text))).toBe(joined);
  });

  it.each([
    ['no empty line after it (written elsewhere)', '---\ntitle: A\n---\nText', '---\ntitle: A\n---\nText!'],
    ['one empty line', '---\ntitle: A\n---\n\nText', '---\ntitle: A\n---\n\nText!'],
    ['CRLF, no empty line', '---\r\ntitle: A\r\n---\r\nText', '---\r\ntitle: A\r\n---\r\nText!'],
    ['nothing after it', '---\ntitle: A\n---', '---\ntitle: A\n---\n\n!'],
    ['no front matter', 'Text', 'Text!']
  ])('%s keeps the bytes around the body', (_n, text, joined) => {
    const { frontMatter, body } = splitFrontMatter(text);
    expect(joinFrontMatter(frontMatter, `${body}!`, frontMatterGap(text))).toBe(joined);
  });
});
