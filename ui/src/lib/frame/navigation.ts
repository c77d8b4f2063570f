export type Panel =
  | 'editor'
  | 'shelf'
  | 'wastebasket'
  | 'create-series'
  | 'editorial-board'
  | 'manuscript-intelligence'
  | 'research-desk'
  | 'ai-settings'
  | 'account-settings'
  | 'appearance-settings'
  | 'annotation-settings'
  | 'browser-storage-settings';

export interface NavigationState {
  activePanel: Panel;
  leftPanelVisible: boolean;
  rightPanelOpen: boolean;
  focusMode: boolean;
  activeBookPath: string;
  projectFolder: string;
}

/** The start page stands where the library has no book yet and none is open. */
export function isStartPage(nav: NavigationState, libraryHasBook: boolean): boolean {
  return (
    (nav.activePanel === 'editor' || nav.activePanel === 'create-series') &&
    !libraryHasBook &&
    !nav.activeBookPath &&
    !nav.projectFolder
  );
}

export function leftSidebarShown(nav: NavigationState, startPage: boolean): boolean {
  return !nav.focusMode && nav.leftPanelVisible && !startPage;
}

export interface PaneLayout {
  sidebar: { default: number; min: number; max: number } | null;
  main: { default: number; min: number };
  centre: { default: number; min: number };
  right: { default: number; min: number; max: number } | null;
}

/** Pane sizes in percent of the window; the sidebar never goes under 220 px. */
export function paneLayout(nav: NavigationState, startPage: boolean, windowWidth: number): PaneLayout {
  const sidebarShown = leftSidebarShown(nav, startPage);
  const rightShown = nav.rightPanelOpen && !nav.focusMode;
  const floor = windowWidth > 0 ? Math.min(38, (220 / windowWidth) * 100) : 16;
  return {
    sidebar: sidebarShown ? { default: Math.max(26, floor), min: Math.max(16, floor), max: 38 } : null,
    main: { default: sidebarShown ? 76 : 100, min: nav.focusMode || startPage ? 100 : 24 },
    centre: { default: rightShown ? 72 : 100, min: nav.focusMode ? 100 : 18 },
    right: rightShown ? { default: 28, min: 18, max: 60 } : null
  };
}

export const SETTINGS_ITEMS: { panel: Panel; label: string; browserOnly?: boolean }[] = [
  { panel: 'ai-settings', label: 'AI' },
  { panel: 'account-settings', label: 'Account' },
  { panel: 'appearance-settings', label: 'Appearance' },
  { panel: 'annotation-settings', label: 'Annotations' },
  { panel: 'browser-storage-settings', label: 'Browser Storage', browserOnly: true },
  { panel: 'shelf', label: 'Shelf' },
  { panel: 'wastebasket', label: 'Wastebasket' }
];

export function settingsItems(native: boolean) {
  return SETTINGS_ITEMS.filter((i) => !i.browserOnly || !native);
}
