// Keys typed in bursts with pauses long enough for each burst to be saved, in chapter 100 of War
// and Peace 16 times over in the desktop window: every save lists the trees again, and the frames
// and keys around it must stay as quick as those of a short book. Benchmarks: FOLIONEST_UI_SPEED=1.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, startWindow, type DrivenWindow, type Session } from './webdriver';
import { KEY_PROBE, figures, frameFigures, openingWords, writeLongBook } from '../browser/speed-book';

const enabled = process.env.FOLIONEST_UI_SPEED === '1';
let win: DrivenWindow;
let s: Session;
let book = '';
let chapters = 0;
const TITLE = 'War and Peace x16';

/** Frame gaps while it runs, in `window.__gaps`. */
const FRAME_WATCH = `
  window.__gaps = [];
  window.__watching = true;
  let last = 0;
  const frame = (now) => {
    if (last) window.__gaps.push(now - last);
    last = now;
    if (window.__watching) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

describe.runIf(enabled)('keys in bursts with autosaves between them', () => {
  beforeAll(async () => {
    const home = mkdtempSync(join(tmpdir(), 'folionest-window-'));
    const request = {
      title: TITLE, projectPath: '~/Documents/Folionest/war-and-peace-x16', bookType: 'fiction', projectFlavor: 'fiction', genre: '', authorName: '',
      seriesName: '', bookNumber: '', description: '', audienceAgeGroup: '', audienceSexGender: 'any', pointOfView: 'third_person', structure: 'blank'
    };
    execFileSync(join(buildDir, 'folionest-invoke'), ['create_book_project', JSON.stringify({ request })], { env: { ...process.env, HOME: home } });
    book = join(home, 'Documents/Folionest/war-and-peace-x16');
    chapters = writeLongBook(book, Number(process.env.FOLIONEST_BURST_COPIES ?? 16));
    win = await startWindow({ home });
    s = win.session;
    await s.call('POST', '/timeouts', { script: 600_000 });
    await s.click(await s.element(`//button[normalize-space()='${TITLE}']`, 60_000));
    await s.element(`//*[@data-tree-path='manuscript/chapter-1.md']`, 120_000);
  }, 600_000);

  afterAll(async () => {
    await win?.stop();
  });

  it('chapter 100: four bursts of 20 keys, each saved in the pause after it', async () => {
    const path = 'manuscript/chapter-100.md';
    await s.execute(`document.querySelector('[data-tree-path="${path}"]')?.scrollIntoView({ block: 'center' })`);
    const row = `//*[@data-tree-path='${path}']//button[contains(@class, 'row-open')]`;
    await s.until(async () => (await s.execute<boolean>(`return !!document.querySelector('[data-tree-path="${path}"]')`)), 60_000, 'chapter 100 drawn').catch(async () => {
      for (let i = 0; i < 400 && !(await s.execute<boolean>(`return !!document.querySelector('[data-tree-path="${path}"]')`)); i++)
        await s.execute("let b = document.querySelector('[role=tree]').parentElement; while (!/(auto|scroll)/.test(getComputedStyle(b).overflowY)) b = b.parentElement; b.scrollTop += 600;");
    });
    await s.click(await s.element(row));
    const words = openingWords(100).replace(/\s+/g, ' ');
    await s.until(async () => (await s.execute<string>("return (document.querySelector('.surface-text')?.textContent ?? '').slice(0, 4000).replace(/\\s+/g, ' ')")).includes(words), 120_000, 'chapter 100 shown');
    await s.execute("document.querySelector('.surface-text').focus();");
    await win.pressOnWindow('ctrl+End');
    await new Promise((r) => setTimeout(r, 1500));
    await s.execute(KEY_PROBE);
    await s.execute(FRAME_WATCH);
    const file = join(book, path);
    for (let burst = 0; burst < 4; burst++) {
      const before = readFileSync(file, 'utf8');
      await win.typeOnWindow('xxxxx xxxx xxxxx xxx', { delayMs: 30 });
      // The pause: the autosave writes the burst and the trees are listed again.
      await s.until(async () => readFileSync(file, 'utf8') !== before, 30_000, 'the burst saved');
      await new Promise((r) => setTimeout(r, 900));
    }
    const taken = await s.execute<{ keys: number[]; gaps: number[]; clock: string }>('window.__watching = false; return { keys: window.__keyFrames, gaps: window.__gaps, clock: window.__keyClock }');
    console.log(`[window speed] ${TITLE} (${chapters} chapters), four bursts with autosaves: keystroke to next frame ${figures(taken.keys)} from the ${taken.clock}; frames ${frameFigures(taken.gaps)}`);
    expect(taken.keys.length).toBeGreaterThan(60);
  }, 600_000);
});
