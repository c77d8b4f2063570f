// A long chapter's top-level blocks held in sections, and the file's own blocks found through them.
import { Fragment, type Node as PMNode, type ResolvedPos } from 'prosemirror-model';
import { schema } from './schema';

/** Blocks in one section of a long chapter. */
export const SECTION_BLOCKS = 32;

/** The document with its top-level blocks in sections of `sizes` blocks, the last taking the rest; else `SECTION_BLOCKS`. */
export function sectioned(doc: PMNode, sizes: number[] = []): PMNode {
  const sections: PMNode[] = [];
  for (let i = 0, k = 0; i < doc.childCount; k++) {
    const n = sizes.length === 0 ? SECTION_BLOCKS : k < sizes.length - 1 ? Math.max(1, sizes[k]) : doc.childCount - i;
    const run: PMNode[] = [];
    for (let j = 0; j < n && i < doc.childCount; j++) run.push(doc.child(i++));
    sections.push(schema.nodes.section.create(null, run));
  }
  return doc.copy(Fragment.from(sections));
}

/** The document in sections as large as those of `like` (the same text read again keeps its sections). */
export function sectionedLike(doc: PMNode, like: PMNode): PMNode {
  const sizes: number[] = [];
  like.forEach((block) => sizes.push(block.type === schema.nodes.section ? block.childCount : 0));
  return sectioned(doc, sizes.some((n) => n > 0) ? sizes : []);
}

/** The index among the file's top-level blocks of the one that holds a place. */
export function blockIndex($pos: ResolvedPos): number {
  if (blockDepth($pos) === 1) return $pos.index(0);
  let i = $pos.index(1);
  for (let k = 0; k < $pos.index(0); k++) i += $pos.doc.child(k).type === schema.nodes.section ? $pos.doc.child(k).childCount : 1;
  return i;
}

/** The document as its file has it: the blocks of its sections at the top level. */
export function unsectioned(doc: PMNode): PMNode {
  let has = false;
  doc.forEach((block) => (has ||= block.type === schema.nodes.section));
  if (!has) return doc;
  const blocks: PMNode[] = [];
  forEachBlock(doc, (block) => blocks.push(block));
  return doc.copy(Fragment.from(blocks));
}

/** Each of the file's top-level blocks (those inside sections too), with its position. */
export function forEachBlock(doc: PMNode, f: (block: PMNode, pos: number) => void) {
  doc.forEach((block, pos) => {
    if (block.type === schema.nodes.section) block.forEach((inner, at) => f(inner, pos + 1 + at));
    else f(block, pos);
  });
}

/** The depth of the file's top-level block that holds a place: 2 inside a section. */
export function blockDepth($pos: ResolvedPos): number {
  return $pos.depth >= 2 && $pos.node(1).type === schema.nodes.section ? 2 : 1;
}

