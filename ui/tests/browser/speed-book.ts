// Long books for the speed suites: War and Peace's chapters written into a book folder, repeated
// under new names (16 copies make 5,840 chapters), and the page-side measures the suites share.
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const novel = () => readFileSync(join(repoRoot, 'tests/data/war-and-peace.md'), 'utf8');
export const warAndPeaceChapters = () => novel().split(/^## /m).slice(1).map((part) => `## ${part}`);

/** The first words of chapter `n`'s first paragraph, to see it in the editor. */
export const openingWords = (n: number) => warAndPeaceChapters()[(n - 1) % 365].split('\n\n')[1].slice(0, 24);

const chapterFile = (n: number, body: string) =>
  `---\ntype: manuscript\nunit_type: chapter\ntitle: "Chapter ${n}"\norder: ${n * 1000}\nstatus: draft\ninclude_in_manuscript: true\n---\n\n${body}`;

/** Replaces the manuscript of a book folder by `copies` times War and Peace's 365 chapters; their number back. */
export function writeLongBook(book: string, copies: number): number {
  const folder = join(book, 'manuscript');
  for (const name of readdirSync(folder)) rmSync(join(folder, name), { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const parts = warAndPeaceChapters();
  let n = 0;
  for (let copy = 0; copy < copies; copy++) for (const part of parts) writeFileSync(join(folder, `chapter-${++n}.md`), chapterFile(n, part));
  return n;
}

/** Writes the whole novel as one chapter file (imported books often come so); its path back. */
export function writeWholeNovelChapter(book: string, n: number): string {
  const path = `manuscript/chapter-${n}.md`;
  writeFileSync(join(book, path), chapterFile(n, novel()));
  return path;
}

/** Words of the novel's last paragraph: the whole chapter is in the editor once they are. */
export const LAST_WORDS = 'a dependence of which we are not conscious';

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
/** A time in whole ms; "n/a" where the page had none (a listing held from before). */
export const ms = (x: number | null) => (x == null || Number.isNaN(x) ? 'n/a' : x.toFixed(0));
export const figures = (xs: number[]) => `median ${median(xs).toFixed(1)} ms, p95 ${pct(xs, 0.95).toFixed(1)} ms (${xs.length} keys)`;

/**
 * Page code that records, for each keydown, the time from its event's own time stamp to the next
 * frame (a frame callback, then a zero timeout: after the frame's work), read from
 * `window.__keyFrames`, with the clock it was timed on in `window.__keyClock`; and counts the tree
 * rows whose markup changed in `window.__rowsChanged`.
 */
export const KEY_PROBE = `
  window.__keyRaw = [];
  window.__rowsChanged = new Set();
  if (!window.__keyProbe) {
    window.__keyProbe = true;
    document.addEventListener('keydown', (e) => {
      const key = { stamp: e.timeStamp, handler: performance.now(), frame: NaN };
      window.__keyRaw.push(key);
      requestAnimationFrame(() => setTimeout(() => { key.frame = performance.now(); }, 0));
    }, true);
    // Chromium stamps key events on performance.now()'s clock. WebKitGTK stamps them on a clock a
    // constant apart (some ms ahead): there the key of the run that reached its handler soonest is
    // taken to have reached it at once, and every other key's wait before its handler is counted.
    const offset = (keys) =>
      keys.every((k) => k.stamp > 0 && k.stamp <= k.handler && k.handler - k.stamp < 60000) ? 0 : Math.max(...keys.map((k) => k.stamp - k.handler));
    const taken = () => window.__keyRaw.filter((k) => !Number.isNaN(k.frame));
    Object.defineProperty(window, '__keyFrames', {
      configurable: true,
      get: () => {
        const keys = taken();
        const apart = offset(keys);
        return keys.map((k) => k.frame - (k.stamp - apart));
      }
    });
    Object.defineProperty(window, '__keyClock', {
      configurable: true,
      get: () => {
        const apart = offset(taken());
        return apart === 0 ? 'event time stamp' : 'event time stamp (its clock ' + apart.toFixed(1) + ' ms apart, set by the soonest key)';
      }
    });
  }
  window.__rowWatch?.disconnect();
  window.__rowWatch = new MutationObserver((list) => {
    for (const m of list) {
      const row = (m.target.nodeType === 1 ? m.target : m.target.parentElement)?.closest('[data-tree-path]');
      if (row) window.__rowsChanged.add(row.dataset.treePath);
    }
  });
  for (const tree of document.querySelectorAll('[role=tree]'))
    window.__rowWatch.observe(tree, { subtree: true, childList: true, characterData: true, attributes: true });
`;

/**
 * Page code: scrolls the element holding the manuscript tree from its first row `step` px a frame
 * (scrollTop steps, as a fast wheel would) over `rows` rows or to the end of the list. Each frame's
 * time (the gap between two frame callbacks) back, the rows passed and the rows drawn at the end.
 */
export const SCROLL_PROBE = `
  const rows = arguments[0];
  const step = arguments[1];
  const done = arguments[arguments.length - 1];
  const tree = document.querySelector('[role=tree][aria-label="Manuscript tree"]');
  let box = tree.parentElement;
  while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
  const start = Math.max(0, tree.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop - 40);
  const end = Math.min(box.scrollHeight - box.clientHeight, start + rows * 28);
  box.scrollTop = start;
  const gaps = [];
  let last = 0;
  const frame = (now) => {
    if (last) gaps.push(now - last);
    last = now;
    if (box.scrollTop >= end - 1) {
      return done({ gaps, passed: Math.round((box.scrollTop - start) / 28), rows: tree.querySelectorAll('[role=treeitem]').length });
    }
    box.scrollTop = Math.min(end, box.scrollTop + step);
    requestAnimationFrame(frame);
  };
  // Two frames first: the jump to the start is drawn before the timing begins.
  requestAnimationFrame(() => requestAnimationFrame(frame));
`;

/** A scroll's frame times as the suites print them. */
export const frameFigures = (gaps: number[]) =>
  `median ${median(gaps).toFixed(1)} ms, p95 ${pct(gaps, 0.95).toFixed(1)} ms, ${gaps.filter((g) => g > 33.4).length} of ${gaps.length} frames over 33 ms`;
