import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Secondary text (tree counts, eyebrows, the footer count, hints) on every surface it sits on,
// in both themes, read from the page's own style sheet.
const css = readFileSync(new URL('../../app.css', import.meta.url), 'utf8');

function theme(selector: string): Record<string, string> {
  const block = new RegExp(`${selector.replace('.', '\\.')}\\s*\\{([^}]*)\\}`).exec(css)?.[1] ?? '';
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})/gi)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [dark, light] = [luminance(a), luminance(b)].sort((x, y) => x - y);
  return (light + 0.05) / (dark + 0.05);
}

describe('contrast of secondary text', () => {
  const cases = ['light', 'dark'].flatMap((name) => {
    const colours = name === 'light' ? theme(':root') : { ...theme(':root'), ...theme(':root.dark') };
    return ['ink-faint', 'ink-soft'].flatMap((text) =>
      ['paper', 'sheet', 'sidebar', 'sidebar-hover', 'accent-soft'].map((surface) => [name, text, surface, colours[text], colours[surface]] as const)
    );
  });

  it('knows both themes', () => {
    expect(cases.every(([, , , fg, bg]) => /^#/.test(fg) && /^#/.test(bg))).toBe(true);
  });

  it.each(cases)('%s theme: --%s on --%s reaches 4.5:1', (_theme, _text, _surface, fg, bg) => {
    expect(contrast(fg, bg)).toBeGreaterThanOrEqual(4.5);
  });

  it('computes the known extremes', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });
});
