import { isNative, setWindowFullscreen } from '../common/bridge';
import { storage } from '../common/storage';
import type { Panel } from './navigation';

export type ThemeMode = 'light' | 'dark' | 'system';
export const THEME_KEY = 'folionest-theme-mode';

/** What the frame asks of the features inside it. */
export interface FramePorts {
  /** Closes what Escape closes first (the search, the previous books); true when one was open. */
  closeOverlay(): boolean;
  /** A dialog above the frame takes Escape. */
  dialogOpen(): boolean;
  /** A settings page came to the centre. */
  settingsShown(panel: Panel): void;
}

/** The window around the features: which pane shows what, focus mode, theme and the status line. */
export class Frame {
  activePanel = $state<Panel>('editor');
  sidebarMode = $state<'library' | 'settings'>('library');
  leftPanelVisible = $state(true);
  rightPanelOpen = $state(false);
  focusMode = $state(false);
  statusMessage = $state('');
  transientMessage = $state('');
  online = $state(true);
  theme = $state<ThemeMode>('system');
  lastDeepLink = $state('');

  readonly native = isNative();
  private transientTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly ports: FramePorts) {}

  // ---- status -----------------------------------------------------------

  setStatus(message: string) {
    this.statusMessage = message;
  }
  clearStatus() {
    this.statusMessage = '';
  }
  flash(message: string) {
    this.transientMessage = message;
    clearTimeout(this.transientTimer);
    this.transientTimer = setTimeout(() => (this.transientMessage = ''), 1600);
  }
  setOnline(online: boolean) {
    this.online = online;
  }

  handleDeepLink(url: string) {
    if (!url.startsWith('folionest://auth/confirm')) return;
    // The sign-in service is not configured in this version; keep the link for the account page.
    this.lastDeepLink = url;
  }

  // ---- theme --------------------------------------------------------------

  readTheme(): ThemeMode {
    const v = storage()?.getItem(THEME_KEY);
    return v === 'light' || v === 'dark' ? v : 'system';
  }
  applyTheme(mode: ThemeMode) {
    this.theme = mode;
    if (typeof document === 'undefined') return;
    const dark = mode === 'dark' || (mode === 'system' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches);
    document.documentElement.classList.toggle('dark', dark);
    document.documentElement.dataset.theme = mode;
  }
  cycleTheme() {
    const next: ThemeMode = this.theme === 'light' ? 'dark' : this.theme === 'dark' ? 'system' : 'light';
    storage()?.setItem(THEME_KEY, next);
    this.applyTheme(next);
  }

  // ---- panes and focus --------------------------------------------------

  showPanel(panel: Panel) {
    this.activePanel = panel;
  }
  setFocusMode(on: boolean) {
    this.focusMode = on;
    setWindowFullscreen(on).catch(() => {});
  }
  leaveFocusMode() {
    if (this.focusMode) this.setFocusMode(false);
  }
  toggleRightPanel() {
    this.rightPanelOpen = !this.rightPanelOpen;
    if (this.rightPanelOpen) this.leftPanelVisible = false;
  }
  hideRightPanel() {
    this.rightPanelOpen = false;
  }
  toggleLeftPanel() {
    this.leftPanelVisible = !this.leftPanelVisible;
  }
  showLeftPanel() {
    this.leftPanelVisible = true;
    this.leaveFocusMode();
  }
  /** The window's keys: Escape closes the topmost thing open, then leaves focus mode. */
  onKeydown(e: KeyboardEvent) {
    if (e.key !== 'Escape') return;
    if (this.ports.closeOverlay() || this.handleEscape()) e.preventDefault();
  }
  handleEscape(): boolean {
    if (this.ports.dialogOpen()) return false;
    if (this.focusMode) {
      this.setFocusMode(false);
      return true;
    }
    return false;
  }

  goSettings(panel: Panel) {
    this.statusMessage = '';
    this.sidebarMode = 'settings';
    this.leaveFocusMode();
    this.activePanel = panel;
    this.ports.settingsShown(panel);
  }
  openSettingsList() {
    this.sidebarMode = 'settings';
    this.leaveFocusMode();
  }
  showLibraryList() {
    this.sidebarMode = 'library';
  }
}
