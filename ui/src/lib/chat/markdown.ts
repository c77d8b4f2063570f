// Replies rendered from Markdown: line breaks kept, links detected, typographic quotes, and no raw
// HTML. Pins are placeholders in the text, made elements after rendering. A picture shows only
// from the app's own file scheme or inline data; any other address (a tracking pixel) becomes a
// link the writer may follow, and is never loaded.
import MarkdownIt from 'markdown-it';
import { extractPins, PIN_CLOSE, PIN_OPEN, rewriteReply, type Pin } from './reply';

const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true });

const SHOWN_PICTURE = /^(asset:|data:image\/(png|jpeg|gif|webp);)/i;

const drawPicture = md.renderer.rules.image!;
md.renderer.rules.image = (tokens, idx, options, env, self) => {
  const token = tokens[idx];
  const src = token.attrGet('src') ?? '';
  if (SHOWN_PICTURE.test(src)) return drawPicture(tokens, idx, options, env, self);
  const label = self.renderInlineAsText(token.children ?? [], options, env).trim() || src;
  return `<a href="${md.utils.escapeHtml(src)}">${md.utils.escapeHtml(label)}</a>`;
};

export function renderReply(content: string, documentText: string): { html: string; pins: Pin[] } {
  const { text, pins } = extractPins(rewriteReply(content, documentText));
  return { html: md.render(text), pins };
}

const PLACEHOLDER = new RegExp(`${PIN_OPEN}(\\d+)${PIN_CLOSE}`, 'g');

/** Replaces each pin placeholder in the rendered tree by the element `make` builds. */
export function placePins(root: HTMLElement, pins: readonly Pin[], make: (pin: Pin) => HTMLElement) {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const found: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n as Text).data.includes(PIN_OPEN)) found.push(n as Text);
  for (const node of found) {
    const parts = node.data.split(PLACEHOLDER);
    const frag = root.ownerDocument.createDocumentFragment();
    parts.forEach((part, i) => {
      if (i % 2 === 0) {
        if (part) frag.append(part);
      } else {
        const pin = pins[Number(part)];
        if (pin) frag.append(make(pin));
      }
    });
    node.replaceWith(frag);
  }
}
