// Plain text pasted into the surface is Markdown (what a writer copies from a text editor):
// read with the editor's own parser, and each whole pasted block written as it was pasted.
import { Fragment, Slice, type Node as PMNode, type ResolvedPos } from 'prosemirror-model';
import { mountBody, rememberJoinedSource, rememberSource, schema } from './roundTrip';

/** The slice a plain-text paste puts at `$context`; `references` are the body's link definitions. */
export function pastedSlice(text: string, $context: ResolvedPos, references: Record<string, unknown> = {}): Slice {
  const clean = withoutControls(text).replace(/\r\n?/g, '\n');
  // In code the text is the text.
  if ($context.parent.type.spec.code) return clean ? new Slice(Fragment.from(schema.text(clean)), 0, 0) : Slice.empty;
  const pasted = mountBody(clean, references);
  const doc = pasted.doc;
  if (!clean.trim() || doc.childCount === 0) return Slice.empty;
  pasted.blocks?.forEach((b) => rememberSource(b.node, b.source));
  // A few words pasted into a sentence keep the blanks around them.
  const first = doc.firstChild!;
  if (!clean.includes('\n') && doc.childCount === 1 && first.type === schema.nodes.paragraph) {
    const words = padded(first, /^[ \t]*/.exec(clean)![0], /[ \t]*$/.exec(clean)![0]);
    rememberJoinedSource(words, clean);
    return new Slice(Fragment.from(words), 1, 1);
  }
  // A paragraph at either end joins the one at the caret, with the blanks on its joining side,
  // its text still written as pasted; any other block comes in whole.
  const open = (node: PMNode) => node.type === schema.nodes.paragraph;
  const nodes: PMNode[] = [];
  doc.forEach((node) => nodes.push(node));
  const blocks = pasted.blocks;
  if (blocks) {
    const last = nodes.length - 1;
    if (open(nodes[0])) nodes[0] = padded(nodes[0], /^[ \t]*/.exec(blocks[0].source)![0], '');
    if (open(nodes[last])) nodes[last] = padded(nodes[last], '', /[ \t]*$/.exec(blocks[last].source)![0]);
    for (const i of new Set([0, last])) if (open(nodes[i])) rememberJoinedSource(nodes[i], blocks[i].source);
  }
  return new Slice(Fragment.from(nodes), open(nodes[0]) ? 1 : 0, open(nodes[nodes.length - 1]) ? 1 : 0);
}

/** A paragraph with blanks added at its start and end, joined to the plain text there. */
function padded(node: PMNode, lead: string, trail: string): PMNode {
  const inline: PMNode[] = [];
  node.content.forEach((child) => inline.push(child));
  const plain = (n: PMNode | undefined) => !!n?.isText && n.marks.length === 0;
  if (lead) {
    if (plain(inline[0])) inline[0] = schema.text(lead + inline[0].text);
    else inline.unshift(schema.text(lead));
  }
  if (trail) {
    const i = inline.length - 1;
    if (plain(inline[i])) inline[i] = schema.text(inline[i].text + trail);
    else inline.push(schema.text(trail));
  }
  return node.copy(Fragment.from(inline));
}

/**
 * A pasted web page's headings without strong text: a heading's own weight (a bold style, or
 * a "<b>" around its words) is no emphasis of the text, which is written as it reads.
 */
export function withoutHeadingWeight(slice: Slice): Slice {
  const strong = schema.marks.strong;
  const lighten = (fragment: Fragment): Fragment => {
    const children: PMNode[] = [];
    fragment.forEach((child) => {
      if (child.type === schema.nodes.heading) {
        const inline: PMNode[] = [];
        child.content.forEach((node) => {
          const light = node.mark(strong.removeFromSet(node.marks));
          const last = inline[inline.length - 1];
          // Pieces that differed only in weight are one text again.
          if (last?.isText && light.isText && last.sameMarkup(light)) inline[inline.length - 1] = schema.text(last.text! + light.text!, light.marks);
          else inline.push(light);
        });
        children.push(child.copy(Fragment.from(inline)));
      } else children.push(child.isLeaf ? child : child.copy(lighten(child.content)));
    });
    return Fragment.from(children);
  };
  return new Slice(lighten(slice.content), slice.openStart, slice.openEnd);
}

/** Tab and line breaks are the only control characters a text may hold. */
export function withoutControls(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}
