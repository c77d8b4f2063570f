// The CommonMark spec's examples and the GitHub extension examples, each opened in the editor,
// typed at and saved: the saved file reads back as the document the editor shows, and deleting
// the typed text gives the file's bytes back. The counts that hold may only grow.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import type { Node as PMNode } from 'prosemirror-model';
import { mountBody, sameDocument, schema, sectioned, serialiseBody, unsectioned } from './roundTrip';
import { editingPlugins } from './editing';

interface Example {
  number: number;
  markdown: string;
}

// The CommonMark examples write a tab as "→".
const commonmark: Example[] = (createRequire(import.meta.url)('commonmark-spec').tests as Example[]).map((t) => ({
  number: t.number,
  markdown: t.markdown.replace(/→/g, '\t')
}));
const github: Example[] = [
  ...readFileSync(new URL('../../../tests/data/github-extension-examples.txt', import.meta.url), 'utf8').matchAll(
    /^`{32} example\n([\s\S]*?)^`{32}$/gm
  )
].map((m, i) => ({ number: i + 1, markdown: m[1] }));

/** Where each edit types: the end of the last text block, and the end of the first paragraph. */
const firstParagraphEnd = (doc: PMNode) => {
  let at = -1;
  doc.descendants((node, pos) => {
    if (at < 0 && node.type === schema.nodes.paragraph) at = pos + node.nodeSize - 1;
    return at < 0;
  });
  return at;
};

const EDITS: { name: string; text: string; at: (doc: PMNode) => number; definition?: string }[] = [
  {
    name: 'an "X" typed at the end',
    text: 'X',
    at: (doc) => {
      let at = -1;
      doc.descendants((node, pos) => {
        if (node.isTextblock) at = pos + node.nodeSize - 1;
      });
      return at;
    }
  },
  {
    name: 'a word typed after the first paragraph\'s text',
    text: ' word',
    at: firstParagraphEnd
  },
  {
    // The definition goes into a new paragraph at the end, and the caret then leaves it.
    name: 'an inline link and a reference link typed after the first paragraph\'s text, with the definition',
    text: ' [an inline link](https://example.org/inline) and [a reference][typed-ref]',
    definition: '[typed-ref]: https://example.org/ref "Typed"',
    at: firstParagraphEnd
  }
];

/** null when the example holds; else what went wrong. */
function typeInto(markdown: string, edit: (typeof EDITS)[number], sections = false): string | null | 'no place' {
  const mounted = mountBody(markdown);
  // The editor's own plugins, which read a block the writer did not touch from its text.
  const opened = new Map((mounted.blocks ?? []).map((b) => [b.node, b.source]));
  const doc = sections ? sectioned(mounted.doc) : mounted.doc;
  const state = EditorState.create({ doc, schema, plugins: editingPlugins({ sourceOf: (b) => opened.get(b) ?? null }) });
  const at = edit.at(state.doc);
  if (at < 0) return 'no place';
  let typed = state.apply(state.tr.setSelection(TextSelection.create(state.doc, at)).insertText(edit.text));
  let end = typed.selection.head;
  if (edit.definition) {
    const size = typed.doc.content.size;
    typed = typed.apply(typed.tr.insert(size, schema.nodes.paragraph.create()));
    typed = typed.apply(typed.tr.setSelection(TextSelection.create(typed.doc, size + 1)).insertText(edit.definition));
    typed = typed.apply(typed.tr.setSelection(TextSelection.create(typed.doc, at)));
    // The typed text (shorter now that its links are links) still ends its paragraph.
    end = edit.at(typed.doc);
    const links = typed.doc.rangeHasMark(at, end, schema.marks.link);
    if (!links || typed.doc.lastChild!.type.name !== 'link_definition') return 'the typed links or the definition are not drawn as such';
  }
  const saved = serialiseBody(mounted, typed.doc);
  if (!sameDocument(mountBody(saved).doc, unsectioned(typed.doc))) return `saved ${JSON.stringify(saved)}, which reads back otherwise`;
  // The typed text, and the block break the editor made for it, if any.
  let back = typed.apply(typed.tr.delete(at, end));
  if (edit.definition) back = back.apply(back.tr.delete(back.doc.content.size - back.doc.lastChild!.nodeSize, back.doc.content.size));
  const undone = serialiseBody(mounted, back.doc);
  if (undone !== markdown) return `deleting the typed text saved ${JSON.stringify(undone)}`;
  return null;
}

// What holds today: a fall in any count fails.
const FLOORS: Record<string, number[]> = { 'CommonMark spec': [643, 565, 538], 'GitHub extensions and footnotes': [38, 33, 33] };

describe.each([
  ['CommonMark spec', commonmark],
  ['GitHub extensions and footnotes', github]
] as const)('%s examples opened in the editor', (corpus, examples) => {
  EDITS.forEach((edit, e) => {
    const failures: string[] = [];
    let typed = 0;
    for (const example of examples) {
      let result: ReturnType<typeof typeInto>;
      try {
        result = typeInto(example.markdown, edit);
      } catch (e) {
        result = `threw ${e}`;
      }
      if (result === 'no place') continue;
      typed += 1;
      if (result !== null) failures.push(`example ${example.number} ${JSON.stringify(example.markdown)}: ${result}`);
    }
    const held = typed - failures.length;
    it(`${edit.name}: ${held} of ${typed} read back as shown and undo to their bytes`, () => {
      expect(examples.length).toBeGreaterThan(corpus === 'CommonMark spec' ? 600 : 30);
      expect(held, failures.join('\n')).toBeGreaterThanOrEqual(FLOORS[corpus][e]);
    });
  });
});

// A long chapter's blocks sit in sections: every example typed into in a section saves as it does without.
describe.each([
  ['CommonMark spec', commonmark],
  ['GitHub extensions and footnotes', github]
] as const)('%s examples in a section', (_corpus, examples) => {
  it.each(EDITS.map((edit) => [edit.name, edit] as const))('%s: the same file as without sections', (_name, edit) => {
    const differ = examples.filter((example) => {
      const run = (sections: boolean) => {
        try {
          return typeInto(example.markdown, edit, sections);
        } catch (e) {
          return `threw ${e}`;
        }
      };
      return run(false) !== run(true);
    });
    expect(differ.map((x) => x.number)).toEqual([]);
    // Some 1,300 editors a case: a few seconds alone, more on a machine the other suites load.
  }, 60_000);
});
