// The image picker's rules: which pictures a codex entry offers, and the Markdown a chosen one
// is inserted as.
import { readEntry } from '../codex/entry';
import { firstBodyPicture } from '../codex/sections';
import { pictureRefs } from '../codex/pictures';
import { CODEX_TYPE_LIST, type CodexFolder } from '../codex/types';
import { splitFrontMatter } from '../editor/frontMatter';
import { normalisePictureRef } from '../document/pictures';
import type { MarkdownDocument } from '../common/records';

export interface PickerItem {
  /** The codex type's section name ("Characters"). */
  category: string;
  entryTitle: string;
  entryPath: string;
  ref: string;
  url: string;
  caption: string;
  prompt: string;
  primary: boolean;
}

/** The seven codex types as the picker's tabs, in the sidebar's order. */
export const PICKER_TABS: { folder: CodexFolder; label: string }[] = CODEX_TYPE_LIST.map((t) => ({ folder: t.folder, label: t.label }));

/** "\\", "[" and "]" would end or break the alt text: each gets a backslash. */
export function escapeAlt(text: string): string {
  return text.replace(/[\\[\]]/g, (c) => `\\${c}`);
}

/** The picture as its own paragraph. */
export function imageMarkdown(caption: string, ref: string): string {
  return `\n\n![${escapeAlt(caption)}](${ref})\n\n`;
}

/** The entry's name for a picture: its name, else its title, else the picture's file name. */
export function pictureCaption(name: string, title: string, ref: string): string {
  return name.trim() || title.trim() || (ref.split(/[\\/]/).pop() ?? ref);
}

/**
 * The references an entry offers, primary first: a codex entry's picture and gallery, else the
 * first picture of its text, else the tree's picture of it.
 */
export function entryPictureRefs(doc: MarkdownDocument | null, folder: CodexFolder, treeImage: string | null | undefined): { refs: string[]; name: string } {
  const fallback = normalisePictureRef(treeImage ?? '');
  if (!doc) return { refs: fallback ? [fallback] : [], name: '' };
  let name = '';
  let refs: string[] = [];
  try {
    const draft = readEntry(doc, folder);
    name = draft.name;
    refs = pictureRefs(draft.image, draft.gallery);
  } catch {
    refs = [];
  }
  if (refs.length === 0) {
    const first = firstBodyPicture(splitFrontMatter(doc.markdown).body);
    if (first) refs = [first];
  }
  if (refs.length === 0 && fallback) refs = [fallback];
  return { refs, name };
}

/** The tab to show after collecting: the current one while it has pictures, else the first that has. */
export function tabAfterCollect(current: string, counts: Record<string, number>): string {
  if ((counts[current] ?? 0) > 0) return current;
  return PICKER_TABS.find((t) => (counts[t.label] ?? 0) > 0)?.label ?? current;
}
