import { describe, expect, it } from 'vitest';
import { hasAnyBook, type LibraryProject } from '../library/library';
import { isStartPage, leftSidebarShown, paneLayout, settingsItems, type NavigationState } from './navigation';

const nav = (over: Partial<NavigationState> = {}): NavigationState => ({
  activePanel: 'editor',
  leftPanelVisible: true,
  rightPanelOpen: false,
  focusMode: false,
  activeBookPath: '',
  projectFolder: '',
  ...over
});
const entry = (kind: 'book' | 'series', path: string, books: LibraryProject[] = []): LibraryProject => ({
  title: path,
  path,
  kind,
  coverImagePath: null,
  shelved: false,
  books
});

describe('isStartPage', () => {
  it.each([
    ['empty library, editor', nav(), [], true],
    ['empty library, series form', nav({ activePanel: 'create-series' }), [], true],
    ['a series without books still counts as empty', nav(), [entry('series', '/s')], true],
    ['a book in a series', nav(), [entry('series', '/s', [entry('book', '/s/books/b')])], false],
    ['a single book', nav(), [entry('book', '/b')], false],
    ['an active book', nav({ activeBookPath: '/b' }), [], false],
    ['a project folder', nav({ projectFolder: '/b' }), [], false],
    ['a settings page', nav({ activePanel: 'shelf' }), [], false]
  ] as const)('%s', (_name, state, library, expected) => {
    expect(isStartPage(state, hasAnyBook([...library]))).toBe(expected);
  });
});

describe('left sidebar and panes', () => {
  it('hides the sidebar in focus mode, when hidden by the writer and on the start page', () => {
    expect(leftSidebarShown(nav(), false)).toBe(true);
    expect(leftSidebarShown(nav({ focusMode: true }), false)).toBe(false);
    expect(leftSidebarShown(nav({ leftPanelVisible: false }), false)).toBe(false);
    expect(leftSidebarShown(nav(), true)).toBe(false);
  });

  it('gives the defaults and limits of each pane', () => {
    const open = paneLayout(nav({ rightPanelOpen: true }), false, 1280);
    expect(open.sidebar).toEqual({ default: 26, min: 17.1875, max: 38 });
    expect(open.main).toEqual({ default: 76, min: 24 });
    expect(open.centre).toEqual({ default: 72, min: 18 });
    expect(open.right).toEqual({ default: 28, min: 18, max: 60 });

    const focus = paneLayout(nav({ rightPanelOpen: true, focusMode: true }), false, 1280);
    expect(focus.sidebar).toBeNull();
    expect(focus.right).toBeNull();
    expect(focus.main).toEqual({ default: 100, min: 100 });
    expect(focus.centre).toEqual({ default: 100, min: 100 });

    // A narrow window: 220 px is more than 16 percent.
    expect(paneLayout(nav(), false, 1000).sidebar?.min).toBeCloseTo(22);
  });

  it('lists Browser Storage only in browser mode', () => {
    expect(settingsItems(true).map((i) => i.label)).toEqual(['AI', 'Account', 'Appearance', 'Annotations', 'Shelf', 'Wastebasket']);
    expect(settingsItems(false).map((i) => i.label)).toContain('Browser Storage');
  });
});
