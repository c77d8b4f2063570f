// Links, definitions and the writer's own spelling, typed through the editor's key handling:
// the saved body compared byte for byte, and what the editor draws.
import { describe, expect, it } from 'vitest';
import { Typist } from './typist';
import { setLink } from './links';
import { mountBody, sameDocument, tightList } from './roundTrip';

/** The saved text reads back as the document the editor shows. */
function readsBack(t: Typist) {
  expect(sameDocument(mountBody(t.saved).doc, t.state.doc)).toBe(true);
}

describe('links typed as Markdown', () => {
  it.each([
    [
      'an inline link, once its ")" is typed',
      '\nSee [the museum](https://example.org/museum) for photographs.',
      'Intro.\n\nSee [the museum](https://example.org/museum) for photographs.\n',
      [['the museum', 'https://example.org/museum']]
    ],
    [
      'an inline link with a title',
      ' See [the map](https://example.org/map "The map").',
      'Intro. See [the map](https://example.org/map "The map").\n',
      [['the map', 'https://example.org/map']]
    ],
    [
      'a reference link, then its definition',
      '\nRead [the harbour log][log] first.\n[log]: https://example.org/log',
      'Intro.\n\nRead [the harbour log][log] first.\n\n[log]: https://example.org/log\n',
      [['the harbour log', 'https://example.org/log']]
    ],
    [
      'a definition, then links in each reference form',
      '\n[Log]: https://example.org/log "The log"\nThe [log][], the [harbour log][log] and the [log].',
      'Intro.\n\n[Log]: https://example.org/log "The log"\n\nThe [log][], the [harbour log][log] and the [log].\n',
      [['log', 'https://example.org/log'], ['harbour log', 'https://example.org/log'], ['log', 'https://example.org/log']]
    ],
    ['a reference link before any definition: kept as typed', '\nRead [the harbour log][log] first.', 'Intro.\n\nRead [the harbour log][log] first.\n', []],
    ['brackets that are no link', ' [sic] and [a](b', 'Intro. [sic] and [a](b\n', []]
  ])('%s', (_n, typed, saved, links) => {
    const t = new Typist('Intro.\n').caretAfter('Intro.').type(typed);
    expect(t.saved).toBe(saved);
    expect(t.links()).toEqual(links);
    readsBack(t);
  });

  it('a typed definition is drawn as one once the caret leaves it, and edits at its end keep it', () => {
    const t = new Typist('Intro.\n').caretAfter('Intro.').type('\nSee [the log][log].\n[log]: https://example.org/lo');
    expect(t.state.doc.lastChild!.type.name).toBe('paragraph');
    t.caretAfter('See');
    expect(t.state.doc.lastChild!.type.name).toBe('link_definition');
    t.caretAfter('example.org/lo').type('g');
    expect(t.saved).toBe('Intro.\n\nSee [the log][log].\n\n[log]: https://example.org/log\n');
    expect(t.links()).toEqual([['the log', 'https://example.org/log']]);
  });

  it('Ctrl+K over a selection asks for the address and makes the link; again inside it, an empty address takes it away', () => {
    const t = new Typist('The museum opens at nine.\n');
    const from = t.find('museum');
    t.select(from, from + 'museum'.length);
    expect(t.key('Mod-k')).toBe(true);
    expect(t.asked).toEqual({ from, to: from + 6, href: '' });
    t.view.dispatch(setLink(t.state, t.asked!.from, t.asked!.to, ' https://example.org/museum ')!);
    expect(t.saved).toBe('The [museum](https://example.org/museum) opens at nine.\n');
    t.select(from + 2);
    t.key('Mod-k');
    expect(t.asked).toEqual({ from, to: from + 6, href: 'https://example.org/museum' });
    t.view.dispatch(setLink(t.state, t.asked!.from, t.asked!.to, '')!);
    expect(t.saved).toBe('The museum opens at nine.\n');
  });
});

describe('a definition corrected by typing at its end', () => {
  const USES = 'Text with [a link][r] here.\n\n';
  it.each([
    ['a longer address', `${USES}[r]: https://example.org/pape\n`, 'r', `${USES}[r]: https://example.org/paper\n`, 'https://example.org/paper'],
    [
      'a longer address, another definition on the next line',
      `${USES}[r]: https://example.org/pape\n[s]: https://example.org/s\n`,
      'r',
      `${USES}[r]: https://example.org/paper\n[s]: https://example.org/s\n`,
      'https://example.org/paper'
    ],
    ['its title, key by key', `${USES}[r]: https://example.org/paper\n`, ' "The paper"', `${USES}[r]: https://example.org/paper "The paper"\n`, 'https://example.org/paper'],
    // Words that make it no definition: they go into a paragraph of their own.
    ['words after its title', `${USES}[r]: /paper "T"\n`, ' and', `${USES}[r]: /paper "T" \n\nand\n`, '/paper']
  ])('%s', (_n, body, typed, saved, href) => {
    const t = new Typist(body);
    t.caretAfter(body.trimEnd().split('\n').find((l) => l.startsWith('[r]:'))!).type(typed);
    expect(t.saved).toBe(saved);
    // The link shows the new address at once.
    expect(t.links()[0]).toEqual(['a link', href]);
    readsBack(t);
  });

  it('the paragraph using the definitions stays written with reference links after the correction', () => {
    const body = 'Text with [a link][r] and [b][s].\n\n[r]: https://example.org/pape\n[s]: https://example.org/s\n';
    const t = new Typist(body).caretAfter('example.org/pape').type('r').caretAfter('and b.').type(' More.');
    expect(t.saved).toBe('Text with [a link][r] and [b][s]. More.\n\n[r]: https://example.org/paper\n[s]: https://example.org/s\n');
  });
});

describe('a reference link where its paragraph is rewritten', () => {
  const BODY = 'Text with [a link][r] here. More [b][] and [c].\n\n[r]: https://example.org/paper\n[b]: /b\n[c]: /c\n';
  const DEFS = '\n\n[r]: https://example.org/paper\n[b]: /b\n[c]: /c\n';
  it.each([
    ['an Enter after it', (t: Typist) => t.caretAfter('here. ').key('Enter'), 'Text with [a link][r] here. \n\nMore [b][] and [c].'],
    ['an Enter before it', (t: Typist) => t.caretAfter('Text ').key('Enter'), 'Text \n\nwith [a link][r] here. More [b][] and [c].'],
    ['a paste whose first block joins it', (t: Typist) => t.caretAfter('here.').pasteText(' One _1_.\n\nTwo.'), 'Text with [a link][r] here. One _1_.\n\nTwo. More [b][] and [c].'],
    ['a paste whose last block joins it', (t: Typist) => t.caretAfter('Text').pasteText(' One.\n\nTwo _2_'), 'Text One.\n\nTwo _2_ with [a link][r] here. More [b][] and [c].']
  ])('%s', (_n, edit, text) => {
    const t = new Typist(BODY);
    edit(t);
    expect(t.saved).toBe(text + DEFS);
    readsBack(t);
  });
});

describe('the writer’s own spelling of emphasis', () => {
  it.each([
    ['emphasis typed with "_"', 'It was _about_ time.', 'It was _about_ time.', 'em'],
    ['strong text typed with "__"', 'It was __never__ so.', 'It was __never__ so.', 'strong'],
    ['emphasis typed with "*"', 'It was *about* time.', 'It was *about* time.', 'em'],
    ['strong text typed with "**"', 'It was **never** so.', 'It was **never** so.', 'strong']
  ])('%s', (_n, typed, saved, mark) => {
    const t = new Typist('Intro.\n').caretAfter('Intro.').type(`\n${typed}`);
    expect(t.saved).toBe(`Intro.\n\n${saved}\n`);
    expect(t.state.doc.child(1).child(1).marks.map((m) => m.type.name)).toEqual([mark]);
    readsBack(t);
  });

  it('"_" emphasis a word goes on right after is written with "*", which holds there', () => {
    const t = new Typist('Intro.\n').caretAfter('Intro.').type(' _about_s');
    expect(t.saved).toBe('Intro. *about*s\n');
    expect(mountBody(t.saved).doc.child(0).child(1).marks.map((m) => [m.type.name, m.attrs.markup])).toEqual([['em', '*']]);
  });

  it.each([
    ['into an empty paragraph', 'Intro.\n', (t: Typist) => t.caretAfter('Intro.').key('Enter'), 'Intro.\n\nAlpha _one_ here.\n\nBeta _two_ here.\n\nGamma _three_ here.\n'],
    ['inside a paragraph', 'Intro end.\n', (t: Typist) => t.caretAfter('Intro '), 'Intro Alpha _one_ here.\n\nBeta _two_ here.\n\nGamma _three_ here.end.\n']
  ])('a plain-text paste of several paragraphs %s keeps every block as pasted', (_n, body, place, saved) => {
    const t = new Typist(body);
    place(t);
    t.pasteText('Alpha _one_ here.\n\nBeta _two_ here.\n\nGamma _three_ here.');
    expect(t.saved).toBe(saved);
  });
});

describe('a list pasted from a web page', () => {
  // The few parts of an element the rule reads.
  const el = (tag: string, children: HTMLElement[] = [], attrs: Record<string, string> = {}): HTMLElement =>
    ({ tagName: tag.toUpperCase(), children, getAttribute: (n: string) => attrs[n] ?? null }) as unknown as HTMLElement;
  it.each([
    ['items of one paragraph each', el('ul', [el('li', [el('p')]), el('li', [el('p')])]), true],
    ['items of bare text', el('ol', [el('li'), el('li')]), true],
    ['an item with a paragraph and a list under it', el('ul', [el('li', [el('p'), el('ul', [el('li')])]), el('li', [el('p')])]), true],
    ['an item of two paragraphs', el('ul', [el('li', [el('p'), el('p')]), el('li', [el('p')])]), false],
    ["the editor's own loose list", el('ul', [el('li', [el('p')])], { 'data-tight': 'false' }), false]
  ])('%s', (_n, list, tight) => {
    expect(tightList(list)).toBe(tight);
  });
});

describe('brackets that came in as text stay text', () => {
  it.each([
    ['an escaped label before an address', 'She wrote \\[not a link](/foo) there.'],
    ['both brackets escaped', 'She wrote \\[not a link\\](/foo) there.'],
    ['a note number escaped', 'As said \\[1\\](#n1) before.']
  ])('a paste of %s keeps its escapes, also as the writer goes on typing', (_n, text) => {
    const t = new Typist('Intro.\n\n[foo]: /url\n').caretAfter('Intro.').pasteText(' ' + text);
    expect(t.saved).toBe(`Intro. ${text}\n\n[foo]: /url\n`);
    expect(t.links()).toEqual([]);
    // Typed on, the paragraph is written again: still text, read back as shown.
    t.type(' More.');
    expect(t.saved).toMatch(/^Intro\. .*\\\[.* More\.\n\n\[foo\]: \/url\n$/);
    expect(t.links()).toEqual([]);
    readsBack(t);
  });

  it("typing right after a file's escaped label that is defined leaves it text; a typed one links", () => {
    const t = new Typist('See \\[foo] here.\n\n[foo]: /url\n').caretAfter('[foo]').type(' and more');
    expect(t.saved).toBe('See \\[foo] and more here.\n\n[foo]: /url\n');
    expect(t.links()).toEqual([]);
    t.caretAfter('more').type(' [foo] too');
    expect(t.saved).toBe('See \\[foo] and more [foo] too here.\n\n[foo]: /url\n');
    expect(t.links()).toEqual([['foo', '/url']]);
  });
});

describe('Ctrl+K on a reference link', () => {
  it.each([
    ['a full reference', 'Read [harbour log][log] now, and the [log][] later.\n\n[log]: https://example.org/log-1963\n[map]: /map\n', 'harbour log'],
    ['a collapsed reference with a title', 'Read the [log][] now.\n\n[Log]: https://example.org/log-1963 "The log"\n', 'log'],
    ['a shortcut reference', 'Read the [log] now.\n\n[log]:\n  <https://example.org/log-1963>\n', 'log']
  ])('%s: the definition takes the new address, the link keeps its form', (_n, body, words) => {
    const t = new Typist(body);
    t.select(t.find(words) + 1);
    t.key('Mod-k');
    expect(t.asked!.href).toBe('https://example.org/log-1963');
    t.view.dispatch(setLink(t.state, t.asked!.from, t.asked!.to, 'https://example.org/log-1964')!);
    const expected = body.replace(/<?https:\/\/example\.org\/log-1963>?/, 'https://example.org/log-1964');
    expect(t.saved).toBe(expected);
    expect(t.links().every(([, href]) => href === 'https://example.org/log-1964' || href === '/map')).toBe(true);
    expect(t.links().length).toBe(body.startsWith('Read [harbour') ? 2 : 1);
    readsBack(t);
  });
});
