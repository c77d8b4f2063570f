// Replies rendered from Markdown: line breaks kept, links detected, typographic quotes, and no raw
// HTML. Pins are placeholders in the text, made elements after rendering.
import MarkdownIt from 'markdown-it';
import { extractPins, PIN_CLOSE, PIN_OPEN, rewriteReply, type Pin } from './reply';

const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true });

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
