// Plain text pasted into the surface is Markdown (what a writer copies from a text editor):
// read with the editor's own parser, and each whole pasted block written as it was pasted.
import { Fragment, Slice, type ResolvedPos } from 'prosemirror-model';
import { mountBody, rememberSource, schema } from './roundTrip';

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
    const lead = /^[ \t]*/.exec(clean)![0];
    const trail = /[ \t]*$/.exec(clean)![0];
    let content = first.content;
    if (lead) content = content.addToStart(schema.text(lead));
    if (trail) content = content.addToEnd(schema.text(trail));
    return new Slice(Fragment.from(first.copy(content)), 1, 1);
  }
  // A paragraph at either end joins the one at the caret ("a *few* words" pasted mid-sentence);
  // any other block comes in whole.
  const open = (node: typeof doc.firstChild) => (node?.type === schema.nodes.paragraph ? 1 : 0);
  return new Slice(doc.content, open(doc.firstChild), open(doc.lastChild));
}

/** Tab and line breaks are the only control characters a text may hold. */
export function withoutControls(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}
