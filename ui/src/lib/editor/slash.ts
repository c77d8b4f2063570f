// The slash menu's items and its query rules; the plugin only finds "/query" before the caret.
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';

export interface SlashItem {
  id: string;
  title: string;
  description: string;
  words: string[];
  needs?: string;
}

export const SLASH_ITEMS: SlashItem[] = [
  { id: 'paragraph', title: 'Paragraph', description: 'Plain body text', words: ['text', 'body'] },
  { id: 'heading1', title: 'Heading 1', description: 'Large section heading', words: ['h1', 'title'] },
  { id: 'heading2', title: 'Heading 2', description: 'Medium section heading', words: ['h2', 'subtitle'] },
  { id: 'heading3', title: 'Heading 3', description: 'Small section heading', words: ['h3'] },
  { id: 'bulletList', title: 'Bullet List', description: 'Start an unordered list', words: ['ul', 'list'], needs: 'bullet_list' },
  { id: 'orderedList', title: 'Numbered List', description: 'Start an ordered list', words: ['ol', 'list'], needs: 'ordered_list' },
  { id: 'blockquote', title: 'Quote', description: 'Block quote', words: ['blockquote', 'quote'], needs: 'blockquote' }
];

export function filterSlashItems(query: string, hasNode: (name: string) => boolean = () => true): SlashItem[] {
  const q = query.toLowerCase();
  return SLASH_ITEMS.filter((i) => !i.needs || hasNode(i.needs)).filter(
    (i) => i.title.toLowerCase().includes(q) || i.description.toLowerCase().includes(q) || i.words.some((w) => w.includes(q))
  );
}

export interface SlashMatch {
  from: number; // position of the "/"
  to: number; // the caret
  query: string;
}

/** "/" at a block's start or after white space, followed by letters, digits, "_" or "-", up to the caret. */
export function findSlash(state: EditorState): SlashMatch | null {
  const sel = state.selection;
  if (!sel.empty) return null;
  const $pos = sel.$from;
  if (!$pos.parent.isTextblock) return null;
  const before = $pos.parent.textBetween(0, $pos.parentOffset, undefined, '\ufffc');
  const m = /(^|\s)\/([A-Za-z0-9_-]*)$/.exec(before);
  if (!m) return null;
  const from = $pos.pos - m[2].length - 1;
  return { from, to: $pos.pos, query: m[2] };
}

export const slashKey = new PluginKey('slash-menu');

/** Reports the match (or null) to the surface, which opens its menu after 30 ms. */
export function slashPlugin(report: (match: SlashMatch | null, view: EditorView) => void): Plugin {
  return new Plugin({
    key: slashKey,
    view: () => ({
      update(view, prev) {
        if (prev && prev.doc === view.state.doc && prev.selection.eq(view.state.selection)) return;
        report(findSlash(view.state), view);
      }
    })
  });
}
