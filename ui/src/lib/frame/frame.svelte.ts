import { isNative, setWindowFullscreen } from '../common/bridge';
import type { Panel } from './navigation';

/** What the frame asks of the features inside it. */
export interface FramePorts {
  /** Closes what Escape closes first (the search, the previous books); true when one was open. */
  closeOverlay(): boolean;
  /** A dialog above the frame takes Escape. */
  dialogOpen(): boolean;
  /** A settings page came to the centre. */
  settingsShown(panel: Panel): void;
}

/** A step the status line offers beside its sentence (Undo after a trash). */
export interface StatusAction {
  label: string;
  run: () => void;
}

/** The window around the features: which pane shows what, focus mode and the status line. */
export class Frame {
  activePanel = $state<Panel>('editor');
  sidebarMode = $state<'library' | 'settings'>('library');
  leftPanelVisible = $state(true);
  rightPanelOpen = $state(false);
  focusMode = $state(false);
  statusMessage = $state('');
  statusAction = $state.raw<StatusAction | null>(null);
  transientMessage = $state('');
  online = $state(true);

  readonly native = isNative();
  /** Counts every change of the centre screen, so late work can tell the writer moved on. */
  screenChanges = 0;
  private transientTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly ports: FramePorts) {}

  // ---- status -----------------------------------------------------------

  setStatus(message: string, action: StatusAction | null = null) {
    this.statusMessage = message;
    this.statusAction = action;
  }
  clearStatus() {
    this.statusMessage = '';
    this.statusAction = null;
  }
  flash(message: string) {
    this.transientMessage = message;
    clearTimeout(this.transientTimer);
    this.transientTimer = setTimeout(() => (this.transientMessage = ''), 1600);
  }
  setOnline(online: boolean) {
    this.online = online;
  }

  // ---- panes and focus --------------------------------------------------

  /** Since `mark` (a reading of `screenChanges`), the writer went to a screen other than the editor. */
  leftEditorSince(mark: number) {
    return this.screenChanges !== mark && this.activePanel !== 'editor';
  }
  showPanel(panel: Panel) {
    this.screenChanges += 1;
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
    this.screenChanges += 1;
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
