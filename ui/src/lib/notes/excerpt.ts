// The preview text of a note: its prose without markup, cut at 220 characters.
import { splitFrontMatter } from '../editor/frontMatter';

export const EXCERPT_LENGTH = 220;

export function noteExcerpt(markdown: string): string {
  let text = splitFrontMatter(markdown).body;
  text = text
    .replace(/^[ \t]*(`{3,}|~{3,})[^\n]*\n[\s\S]*?(?:^[ \t]*\1[^\n]*$|(?![\s\S]))/gm, ' ')
    .replace(/!\[\[[^\]\n]*\]\]/g, ' ')
    .replace(/!\[[^\]\n]*\]\([^)\n]*\)/g, ' ')
    .replace(/\[\[locate(?:-inferred)?:[\s\S]*?\]\]/g, ' ')
    .replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/^[ \t]*#{1,6}(?=\s|$)/gm, ' ')
    .replace(/[*_`>#-]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (text.length <= EXCERPT_LENGTH) return text;
  return `${text.slice(0, EXCERPT_LENGTH).trim()}...`;
}
