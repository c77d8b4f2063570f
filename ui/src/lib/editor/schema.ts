// The editor's document model: CommonMark with the marks and blocks a file's own spelling needs
// kept (list markers, emphasis markup, reference links), pipe tables, embeds and long chapters' sections.
import { Schema } from 'prosemirror-model';
import { schema as baseSchema } from 'prosemirror-markdown';

/** CommonMark plus pipe tables (drawn as tables) and "![[...]]" embeds (drawn as pictures). */
const baseNodes = baseSchema.spec.nodes;
const baseMarks = baseSchema.spec.marks;
export const schema = new Schema({
  // A list keeps the marker its file uses; a new one is tight and written with "-".
  // A paragraph holds the file's own line breaks (wrapped prose): the DOM read after a key
  // keeps them instead of turning them into blanks.
  nodes: baseNodes
    .update('doc', { ...baseNodes.get('doc')!, content: '(block | section)+' })
    .update('paragraph', { ...baseNodes.get('paragraph')!, whitespace: 'pre' })
    .update('heading', { ...baseNodes.get('heading')!, whitespace: 'pre' })
    // A scene break is written with the marker the file (or the writer) used.
    .update('horizontal_rule', { ...baseNodes.get('horizontal_rule')!, attrs: { markup: { default: '---' } } })
    // The editor's own copy says whether a list is tight; a web page's list is tight when each
    // of its items is one paragraph.
    .update('bullet_list', {
      ...baseNodes.get('bullet_list')!,
      attrs: { tight: { default: true }, bullet: { default: '-' } },
      parseDOM: [{ tag: 'ul', getAttrs: (d) => ({ tight: tightList(d as HTMLElement) }) }],
      toDOM: (n) => ['ul', { 'data-tight': n.attrs.tight ? 'true' : 'false' }, 0]
    })
    .update('ordered_list', {
      ...baseNodes.get('ordered_list')!,
      attrs: { order: { default: 1 }, tight: { default: true }, delimiter: { default: '.' } },
      parseDOM: [
        {
          tag: 'ol',
          getAttrs: (d) => {
            const el = d as HTMLElement;
            return { order: el.hasAttribute('start') ? +el.getAttribute('start')! || 1 : 1, tight: tightList(el) };
          }
        }
      ],
      toDOM: (n) => ['ol', { start: n.attrs.order == 1 ? null : n.attrs.order, 'data-tight': n.attrs.tight ? 'true' : 'false' }, 0]
    })
    .append({
    table: {
      content: 'table_row+',
      group: 'block',
      isolating: true,
      parseDOM: [{ tag: 'table' }],
      toDOM: () => ['table', { class: 'surface-table' }, ['tbody', 0]]
    },
    table_row: { content: 'table_cell+', parseDOM: [{ tag: 'tr' }], toDOM: () => ['tr', 0] },
    table_cell: {
      content: 'inline*',
      isolating: true,
      attrs: { header: { default: false }, align: { default: '' } },
      parseDOM: [
        { tag: 'th', getAttrs: (d) => ({ header: true, align: (d as HTMLElement).style.textAlign || '' }) },
        { tag: 'td', getAttrs: (d) => ({ header: false, align: (d as HTMLElement).style.textAlign || '' }) }
      ],
      toDOM: (n) => [n.attrs.header ? 'th' : 'td', n.attrs.align ? { style: `text-align: ${n.attrs.align}` } : {}, 0]
    },
    // A link reference definition "[foo]: /url" is not drawn: it is kept as the source text it
    // is, one block of its own that no escape or mark ever touches.
    link_definition: {
      content: 'text*',
      group: 'block',
      marks: '',
      whitespace: 'pre',
      parseDOM: [{ tag: 'p[data-definition]', priority: 60, preserveWhitespace: 'full' }],
      toDOM: () => ['p', { 'data-definition': '' }, 0]
    },
    // A long chapter's blocks in runs of a few screens: the editor draws a run or an empty box in
    // its place (see drawn.ts). No file holds one: the text is written from the blocks inside.
    // Never inside another block, nor made from a page's HTML.
    section: {
      content: 'block+',
      toDOM: () => ['div', { class: 'surface-section' }, 0]
    },
    embed: {
      inline: true,
      group: 'inline',
      atom: true,
      draggable: true,
      attrs: { target: { default: '' } },
      parseDOM: [{ tag: 'span[data-embed]', getAttrs: (d) => ({ target: (d as HTMLElement).dataset.embed ?? '' }) }],
      toDOM: (n) => ['span', { 'data-embed': n.attrs.target }, `![[${n.attrs.target}]]`]
    }
  }),
  marks: baseSchema.spec.marks
    // Emphasis and strong text keep the marker they were written or typed with.
    .update('em', {
      ...baseMarks.get('em')!,
      attrs: { markup: { default: '*' } },
      parseDOM: [
        { tag: 'i', getAttrs: markupOf('*') },
        { tag: 'em', getAttrs: markupOf('*') },
        { style: 'font-style=italic' },
        { style: 'font-style=normal', clearMark: (m) => m.type.name == 'em' }
      ],
      toDOM: (m) => ['em', m.attrs.markup === '*' ? {} : { 'data-markup': m.attrs.markup }]
    })
    .update('strong', {
      ...baseMarks.get('strong')!,
      attrs: { markup: { default: '**' } },
      parseDOM: [
        { tag: 'strong', getAttrs: markupOf('**') },
        { tag: 'b', getAttrs: (d) => (d as HTMLElement).style.fontWeight != 'normal' && markupOf('**')(d) },
        { style: 'font-weight=400', clearMark: (m) => m.type.name == 'strong' },
        { style: 'font-weight', getAttrs: (value) => /^(bold(er)?|[5-9]\d{2,})$/.test(value as string) && null }
      ],
      toDOM: (m) => ['strong', m.attrs.markup === '**' ? {} : { 'data-markup': m.attrs.markup }]
    })
    // A reference link ("[text][ref]", "[text][]", "[ref]") keeps its form: `reference` is what
    // follows the text's brackets ("[ref]", "[]" or "" ), `label` the label it is looked up by.
    .update('link', {
      ...baseMarks.get('link')!,
      attrs: { href: {}, title: { default: null }, reference: { default: null }, label: { default: null } },
      parseDOM: [
        {
          tag: 'a[href]',
          getAttrs: (d) => {
            const a = d as HTMLElement;
            return { href: a.getAttribute('href'), title: a.getAttribute('title'), reference: a.dataset.reference ?? null, label: a.dataset.label ?? null };
          }
        }
      ],
      toDOM: (m) => [
        'a',
        {
          href: m.attrs.href,
          title: m.attrs.title,
          ...(m.attrs.reference === null ? {} : { 'data-reference': m.attrs.reference, 'data-label': m.attrs.label })
        }
      ]
    })
});

/** Whether a list element is tight: as the editor wrote it, or else no item holds two paragraphs. */
export function tightList(list: HTMLElement): boolean {
  const said = list.getAttribute('data-tight');
  if (said !== null) return said !== 'false';
  for (const item of Array.from(list.children)) {
    if (item.tagName !== 'LI') continue;
    const blocks = Array.from(item.children).filter((c) => !/^(UL|OL)$/.test(c.tagName) && /^(P|DIV|BLOCKQUOTE|PRE|H[1-6]|TABLE)$/.test(c.tagName));
    if (blocks.length > 1) return false;
  }
  return true;
}

function markupOf(fallback: string) {
  return (d: HTMLElement | string) => ({ markup: (typeof d === 'string' ? '' : d.dataset.markup) || fallback });
}
