// Draws the Editorial Board's portraits into static/personas/ (256 by 256 PNGs) with Debian's
// chromium: `node scripts/persona-portraits.mjs` from ui/. The pictures are committed; run this
// again only to change them, and raise the portrait version in src/lib/board/personas.ts.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'static', 'personas');

const SKIN = ['#E9C2A0', '#C99772', '#8D5B3E', '#F1D3B8'];

/** One bust: background, hair behind, shoulders, neck, head, hair in front, face, emblem. */
function bust({ bg, bg2, clothes, collar, skin, hair, hairStyle, glasses = false, scale = 1, emblem = '' }) {
  const headRx = 40 * (scale < 1 ? 1.04 : 1);
  const headRy = 46 * (scale < 1 ? 0.98 : 1);
  const longBack =
    hairStyle === 'long'
      ? `<path d="M80 108 C78 64 104 56 128 56 C152 56 178 64 176 108 L184 176 C170 186 150 188 128 188 C106 188 86 186 72 176 Z" fill="${hair}"/>`
      : hairStyle === 'bun'
        ? `<circle cx="128" cy="54" r="20" fill="${hair}"/>`
        : '';
  const front =
    hairStyle === 'long'
      ? `<path d="M88 104 C88 70 106 60 128 60 C150 60 170 70 168 104 C156 86 142 80 126 82 C112 84 98 92 88 104 Z" fill="${hair}"/>`
      : hairStyle === 'curly'
        ? `<g fill="${hair}"><circle cx="100" cy="80" r="16"/><circle cx="120" cy="68" r="17"/><circle cx="142" cy="70" r="16"/><circle cx="160" cy="84" r="14"/><circle cx="90" cy="98" r="10"/><circle cx="166" cy="100" r="10"/></g>`
        : hairStyle === 'bun'
          ? `<path d="M88 104 C88 70 106 62 128 62 C150 62 170 70 168 104 C158 88 140 82 128 82 C114 82 98 90 88 104 Z" fill="${hair}"/>`
          : hairStyle === 'bald'
            ? `<path d="M88 112 C86 96 90 92 94 90 L96 112 Z M168 112 C170 96 166 92 162 90 L160 112 Z" fill="${hair}"/>`
            : `<path d="M86 106 C84 70 104 60 128 60 C154 60 174 72 170 106 C166 92 160 86 150 84 C134 90 110 90 96 86 C90 92 88 98 86 106 Z" fill="${hair}"/>`;
  const eyes = `<g fill="#2B2622"><ellipse cx="113" cy="114" rx="3.6" ry="4.2"/><ellipse cx="143" cy="114" rx="3.6" ry="4.2"/></g>
    <path d="M117 134 Q128 141 139 134" stroke="#7A4A3A" stroke-width="3" fill="none" stroke-linecap="round"/>`;
  const specs = glasses
    ? `<g stroke="#2E2A27" stroke-width="3.4" fill="rgba(255,255,255,0.18)"><circle cx="112" cy="114" r="13"/><circle cx="144" cy="114" r="13"/></g><path d="M125 113 Q128 110 131 113" stroke="#2E2A27" stroke-width="3" fill="none"/>`
    : '';
  const t = `translate(128 256) scale(${scale}) translate(-128 -256)`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs><radialGradient id="g" cx="50%" cy="36%" r="75%"><stop offset="0" stop-color="${bg2}"/><stop offset="1" stop-color="${bg}"/></radialGradient></defs>
  <rect width="256" height="256" fill="url(#g)"/>
  <g transform="translate(-10 14)">${emblem}</g>
  <g transform="${t}">
    ${longBack}
    <path d="M34 256 C36 196 84 172 128 172 C172 172 220 196 222 256 Z" fill="${clothes}"/>
    <path d="M104 174 L128 206 L152 174 Z" fill="${collar}"/>
    <rect x="113" y="140" width="30" height="40" rx="10" fill="${skin}" style="filter:brightness(0.9)"/>
    <ellipse cx="128" cy="110" rx="${headRx}" ry="${headRy}" fill="${skin}"/>
    <ellipse cx="88" cy="114" rx="6" ry="9" fill="${skin}"/><ellipse cx="168" cy="114" rx="6" ry="9" fill="${skin}"/>
    ${front}
    ${eyes}
    ${specs}
  </g>
</svg>`;
}

// Emblems sit in the picture's upper corners, behind the bust.
const EMBLEMS = {
  grid: `<g stroke="rgba(255,255,255,0.22)" stroke-width="2">${Array.from({ length: 9 }, (_, i) => `<line x1="${i * 32}" y1="0" x2="${i * 32}" y2="256"/><line x1="0" y1="${i * 32}" x2="256" y2="${i * 32}"/>`).join('')}</g>`,
  heart: `<path d="M204 40 C196 26 174 30 176 48 C178 62 204 76 204 76 C204 76 230 62 232 48 C234 30 212 26 204 40 Z" fill="rgba(255,255,255,0.5)"/>`,
  clock: `<g stroke="rgba(255,255,255,0.55)" stroke-width="5" fill="none" stroke-linecap="round"><circle cx="204" cy="54" r="28"/><path d="M204 36 V54 L218 62"/></g>`,
  globe: `<g stroke="rgba(255,255,255,0.5)" stroke-width="4" fill="none"><circle cx="204" cy="54" r="30"/><ellipse cx="204" cy="54" rx="13" ry="30"/><path d="M174 54 H234 M178 38 H230 M178 70 H230"/></g>`,
  book: `<g fill="rgba(255,255,255,0.55)"><path d="M172 42 Q188 34 204 42 V78 Q188 70 172 78 Z"/><path d="M206 42 Q222 34 238 42 V78 Q222 70 206 78 Z"/></g>`,
  pen: `<g fill="rgba(255,255,255,0.55)"><path d="M204 24 L222 52 L210 84 H198 L186 52 Z"/></g><circle cx="204" cy="56" r="4" fill="rgba(0,0,0,0.25)"/>`
};

const PERSONAS = {
  'developmental-editor': { bg: '#2F5E6E', bg2: '#5E97A6', clothes: '#24414D', collar: '#E7E1D3', skin: SKIN[0], hair: '#5A3B27', hairStyle: 'short', glasses: true, emblem: EMBLEMS.grid },
  'character-psychologist': { bg: '#8C4B57', bg2: '#C98592', clothes: '#5E2F3A', collar: '#F2D9C9', skin: SKIN[1], hair: '#2C1D17', hairStyle: 'bun', emblem: EMBLEMS.heart },
  'continuity-editor': { bg: '#33405E', bg2: '#6877A0', clothes: '#232C44', collar: '#D9DDE8', skin: SKIN[3], hair: '#B8B2A8', hairStyle: 'short', glasses: true, emblem: EMBLEMS.clock },
  'worldbuilding-auditor': { bg: '#4E6B45', bg2: '#88A678', clothes: '#34482F', collar: '#E4DDC6', skin: SKIN[2], hair: '#1E1713', hairStyle: 'curly', emblem: EMBLEMS.globe },
  'writing-coach': { bg: '#5E4A86', bg2: '#9482BC', clothes: '#3E305C', collar: '#EFE6D2', skin: SKIN[0], hair: '#8A4B2A', hairStyle: 'long', emblem: EMBLEMS.pen }
};

const READER = { bg: '#9A7434', bg2: '#D6B46C', emblem: EMBLEMS.book };
const READER_VARIANTS = {
  'female-child': { clothes: '#C0563E', collar: '#F6E7C8', skin: SKIN[3], hair: '#6B4226', hairStyle: 'long', scale: 0.84 },
  'female-teen': { clothes: '#3F6C8A', collar: '#F2E6CF', skin: SKIN[1], hair: '#2A1C15', hairStyle: 'long', scale: 0.92 },
  'female-young-adult': { clothes: '#5B7F4E', collar: '#F0E4CC', skin: SKIN[0], hair: '#A4592E', hairStyle: 'long', scale: 0.97 },
  'female-adult': { clothes: '#6D3F5E', collar: '#EDE2CF', skin: SKIN[2], hair: '#1D1511', hairStyle: 'bun' },
  'male-child': { clothes: '#3C7A6C', collar: '#F6E7C8', skin: SKIN[0], hair: '#C18A4A', hairStyle: 'short', scale: 0.84 },
  'male-teen': { clothes: '#8A4B3A', collar: '#EFE3CB', skin: SKIN[2], hair: '#1E1612', hairStyle: 'curly', scale: 0.92 },
  'male-young-adult': { clothes: '#40557F', collar: '#EEE4D0', skin: SKIN[3], hair: '#4A3020', hairStyle: 'short', scale: 0.97 },
  'male-adult': { clothes: '#5A4A30', collar: '#EFE6D3', skin: SKIN[1], hair: '#3A2A1E', hairStyle: 'short', glasses: true }
};

const pictures = {};
for (const [id, p] of Object.entries(PERSONAS)) pictures[id] = bust(p);
for (const [variant, v] of Object.entries(READER_VARIANTS)) pictures[`first-time-reader-${variant}`] = bust({ ...READER, ...v });
// The general reader is the adult man; a lens alone shows its adult.
pictures['first-time-reader'] = pictures['first-time-reader-male-adult'];
pictures['first-time-reader-male'] = pictures['first-time-reader-male-adult'];
pictures['first-time-reader-female'] = pictures['first-time-reader-female-adult'];

mkdirSync(out, { recursive: true });
const profile = mkdtempSync(join(tmpdir(), 'portraits-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 256, height: 256 }
});
const page = context.pages()[0] ?? (await context.newPage());
for (const [name, svg] of Object.entries(pictures)) {
  await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
  await page.screenshot({ path: join(out, `${name}.png`), clip: { x: 0, y: 0, width: 256, height: 256 } });
}
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(`${Object.keys(pictures).length} portraits in ${out}`);
