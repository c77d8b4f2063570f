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
  // Blocks without a heading stay the nodes they are (a pasted block's own text is tied to its node).
  let heavy = false;
  slice.content.descendants((n) => {
    if (n.type === schema.nodes.heading && n.content.size > 0) heavy ||= n.textBetween(0, n.content.size) !== '' && hasStrong(n);
    return !heavy && !n.isTextblock;
  });
  if (!heavy) return slice;
  const lighten = (fragment: Fragment): Fragment => {
    const children: PMNode[] = [];
    fragment.forEach((child) => {
      if (child.isTextblock && child.type !== schema.nodes.heading) children.push(child);
      else if (child.type === schema.nodes.heading) {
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

function hasStrong(node: PMNode): boolean {
  let found = false;
  node.forEach((c) => (found ||= schema.marks.strong.isInSet(c.marks) !== undefined));
  return found;
}

/**
 * The surface's paste rules: plain text is read as Markdown (with the body's definitions, and
 * its own from then on), and a web page's headings lose their weight. Plain text keeps what it
 * says: its headings' strong text is the writer's.
 */
export function pasteHandlers(references: () => Record<string, unknown>) {
  let fromText = false;
  return {
    clipboardTextParser: (text: string, $context: ResolvedPos) => {
      fromText = true;
      return pastedSlice(text, $context, references());
    },
    transformPasted: (slice: Slice, _view: unknown, plain: boolean) => {
      const text = fromText;
      fromText = false;
      return plain || text ? slice : withoutHeadingWeight(slice);
    }
  };
}

/** Tab and line breaks are the only control characters a text may hold. */
export function withoutControls(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}
