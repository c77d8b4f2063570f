// The colour theme: the stored mode, its label, and the sidebar button's order.
export type ThemeMode = 'light' | 'dark' | 'system';
export const THEME_KEY = 'folionest-theme-mode';

/** Any stored value but "light" or "dark" follows the system. */
export function readThemeMode(stored: string | null | undefined): ThemeMode {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function nextThemeMode(mode: ThemeMode): ThemeMode {
  return mode === 'light' ? 'dark' : mode === 'dark' ? 'system' : 'light';
}

export function themeLabel(mode: ThemeMode): string {
  return mode === 'light' ? 'Light mode' : mode === 'dark' ? 'Dark mode' : 'System mode';
}

export function isDark(mode: ThemeMode, systemDark: boolean): boolean {
  return mode === 'dark' || (mode === 'system' && systemDark);
}
