import { readThemeMode, nextThemeMode, isDark, THEME_KEY, type ThemeMode } from './theme';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The page's theme: applied to the root element, and following the system while "system". */
export class Theme {
  mode = $state<ThemeMode>('system');
  private query: MediaQueryList | undefined;
  private readonly onSystemChange = () => this.apply();

  /** Reads the stored mode, applies it and listens to the system's scheme; answers the cleanup. */
  start(): () => void {
    this.mode = readThemeMode(storage()?.getItem(THEME_KEY));
    this.query = typeof window === 'undefined' ? undefined : window.matchMedia?.(DARK_QUERY);
    this.query?.addEventListener('change', this.onSystemChange);
    this.apply();
    return () => this.query?.removeEventListener('change', this.onSystemChange);
  }

  choose(mode: ThemeMode) {
    this.mode = mode;
    try {
      storage()?.setItem(THEME_KEY, mode);
    } catch {
      /* a full or refused storage still changes the theme for this session */
    }
    this.apply();
  }

  cycle() {
    this.choose(nextThemeMode(this.mode));
  }

  private apply() {
    if (typeof document === 'undefined') return;
    const root = document.documentElement;
    root.classList.toggle('dark', isDark(this.mode, !!this.query?.matches));
    root.dataset.theme = this.mode;
  }
}
