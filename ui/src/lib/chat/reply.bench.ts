// A long reply on a long chapter: twenty block quotes, each looked for in 20,000 words to earn a pin.
// Run with `make bench`, or: cd ui && npm run bench
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bench, describe } from 'vitest';
import { renderReply } from './markdown';

const corpus = readFileSync(join(__dirname, '../../../../tests/data/war-and-peace.md'), 'utf8');
const words = corpus.split(/(?<=\s)/);
let chapter = '';
for (let i = 0, n = 0; i < words.length && n < 20000; i++) {
  chapter += words[i];
  if (/\S/.test(words[i])) n++;
}
const sentences = chapter.match(/[A-Z][^.!?\n]{40,160}[.!?]/g) ?? [];
// Half the quotes are in the chapter (spread through it), half are not and are searched in vain.
const quotes = Array.from({ length: 20 }, (_, i) => (i % 2 ? `Words the chapter never held, number ${i}, across a line.` : sentences[Math.floor((i * sentences.length) / 20)]));
const reply = quotes.map((q, i) => `${i + 1}. **Note ${i + 1}**\nThis passage matters.\n\n> ${q}\n`).join('\n');
// The figure means something only when the quotes from the chapter do earn their pins.
const pinned = renderReply(reply, chapter).pins.length;
if (pinned !== 10) throw new Error(`expected 10 pins, got ${pinned}`);

describe('reply rendering', () => {
  bench('20 block quotes on a 20,000-word chapter', () => {
    renderReply(reply, chapter);
  });
});
