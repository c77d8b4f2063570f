import { describe, expect, it } from 'vitest';
import { isDark, nextThemeMode, readThemeMode, themeLabel } from './theme';

describe('theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['sepia', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
    [null, 'system']
  ])('a stored %j reads as %j', (stored, mode) => {
    expect(readThemeMode(stored)).toBe(mode);
  });

  it('cycles light, dark, system and back, with its labels', () => {
    const seen = [];
    let mode = readThemeMode('light');
    for (let i = 0; i < 4; i++) {
      seen.push(themeLabel(mode));
      mode = nextThemeMode(mode);
    }
    expect(seen).toEqual(['Light mode', 'Dark mode', 'System mode', 'Light mode']);
  });

  it('is dark for dark, and for system only when the system is', () => {
    expect([isDark('dark', false), isDark('light', true), isDark('system', true), isDark('system', false)]).toEqual([true, false, true, false]);
  });
});
