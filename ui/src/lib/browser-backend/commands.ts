// The commands a plain browser answers itself, from the books in IndexedDB, in the shapes the
// desktop back end answers them.
import type {
  AIUsageSummary,
  AIUsageTotals,
  CreateBookResult,
  MarkdownDocument,
  ProjectHealthReport,
  ProjectIndexInspection,
  ProjectRepairResult
} from '../common/records';
import { storage } from '../common/storage';
import { quoteValue, splitFrontMatter } from '../editor/frontMatter';
import type { LibraryProject } from '../library/library';
import type { TreeEntry } from '../manuscript/tree';
import { DEMO_ID, DEMO_TITLE, SETTINGS_PATH, SETTINGS_TEXT, bookFileText, demoBookFiles, fileOfLines, oneLine, seedUnitFile } from './books';
import { fileTitle, folderOf, ownTitle, hasParentSegment, isMarkdownFile, nextNumber, normalizePath } from './files';
import { defaultEditorPreferences } from './preferences';
import { addProject, listProjects, loadProject, projectExists, seedWhenEmpty, updateProject, type BrowserProject } from './store';
import { listEntries, searchFiles, sectionFolders, singularOf } from './tree';

export const BROWSER_PREFERENCES_KEY = 'folionest-browser-editor-preferences';

type Args = Record<string, unknown>;

// ---- arguments ---------------------------------------------------------------

function argumentError(command: string, key: string, detail: string) {
  return new Error(`invalid args \`${key}\` for command \`${command}\`: ${detail}`);
}

function textArg(args: Args, key: string, command: string): string {
  if (!(key in args) || args[key] === undefined) throw new Error(`command ${command} missing required key ${key}`);
  const value = args[key];
  if (typeof value !== 'string') throw argumentError(command, key, 'expected a string');
  return value;
}

function recordArg(args: Args, key: string, command: string): Args {
  if (!(key in args) || args[key] === undefined) throw new Error(`command ${command} missing required key ${key}`);
  const value = args[key];
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw argumentError(command, key, 'expected an object');
  return value as Args;
}

/** A field of a request record: missing is refused, null and absent optional fields read as "". */
function field(record: Args, name: string, command: string, required = true): string {
  const value = record[name];
  if (value === undefined || value === null) {
    if (required) throw argumentError(command, 'request', `missing field \`${name}\``);
    return '';
  }
  if (typeof value !== 'string') throw argumentError(command, 'request', `field \`${name}\` expected a string`);
  return value;
}

/** A path from the page as the store keys it; ".." never leaves the book. */
function documentPath(path: string): string {
  const normalized = normalizePath(path);
  if (hasParentSegment(normalized)) throw new Error('Document path must stay inside the project.');
  return normalized;
}

// ---- documents ---------------------------------------------------------------

function documentOf(project: BrowserProject, path: string): MarkdownDocument {
  const markdown = project.files[path];
  if (markdown === undefined || !isMarkdownFile(path)) throw new Error(`Markdown file not found: ${path}`);
  return { projectPath: project.id, relativePath: path, title: fileTitle(path, markdown), markdown };
}

const utf8 = new TextEncoder();

function hasFrontMatter(text: string): boolean {
  const rest = text.replace(/^\uFEFF/, '');
  return /^---\r?\n/.test(rest) && splitFrontMatter(rest).frontMatter !== '';
}

function sampleKind(path: string): string {
  if (path === 'book.md') return 'book';
  return path.startsWith('manuscript/') ? 'manuscript' : 'note';
}

export function inspectionOf(project: BrowserProject, nowMs: number): ProjectIndexInspection {
  const markdown = Object.keys(project.files)
    .filter(isMarkdownFile)
    .sort((a, b) => (a === 'book.md' ? -1 : b === 'book.md' ? 1 : a < b ? -1 : a > b ? 1 : 0));
  return {
    projectPath: project.id,
    databasePath: `${project.id}/.folionest/index.sqlite`,
    projectKind: 'book',
    markdownFiles: markdown.length,
    indexedFiles: markdown.length,
    frontmatterBlocks: markdown.filter((p) => hasFrontMatter(project.files[p])).length,
    sampleFiles: markdown.slice(0, 8).map((path) => ({
      path,
      kind: sampleKind(path),
      title: fileTitle(path, project.files[path]),
      bytes: utf8.encode(project.files[path]).length,
      modifiedMs: nowMs
    })),
    invalidUtf8Files: [],
    unreadablePaths: []
  };
}

/** The new file's row in the section's tree (in the Notes tree when the section has no folders of its own). */
function entryAt(files: Record<string, string>, section: string, path: string): TreeEntry {
  const tree = sectionFolders(section).length > 0 ? section : 'Notes';
  const entry = listEntries(files, tree).find((e) => e.relativePath === path);
  if (!entry) throw new Error(`Markdown file not found: ${path}`);
  return entry;
}

// ---- preferences -------------------------------------------------------------

function storedPreferences(): Args {
  const text = storage()?.getItem(BROWSER_PREFERENCES_KEY);
  if (text == null) return {};
  const value: unknown = JSON.parse(text);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Args) : {};
}

function getEditorPreferences(): Args {
  return { ...defaultEditorPreferences(), ...storedPreferences(), hasOpenAiApiKey: false };
}

function saveEditorPreferences(args: Args): Args {
  const given = recordArg(args, 'preferences', 'save_editor_preferences');
  const saved = { ...defaultEditorPreferences(), ...storedPreferences(), ...given, hasOpenAiApiKey: false };
  const store = storage();
  if (!store) throw new Error('This browser does not keep local storage for the editor preferences.');
  store.setItem(BROWSER_PREFERENCES_KEY, JSON.stringify(saved));
  return saved;
}

function zeroTotals(): AIUsageTotals {
  return {
    requestCount: 0,
    durationMs: 0,
    inputTokens: 0,
    outputTokens: 0,
    totalTokens: 0,
    cachedTokens: 0,
    reasoningTokens: 0,
    estimatedCostUsd: 0
  };
}

// ---- creating ----------------------------------------------------------------

const FLAVORS = ['fiction', 'nonfiction', 'short_story', 'worldbuilding'];
const STRUCTURES = ['novel', 'three_act', 'short_story', 'nonfiction'];

function defaultTitle(flavor: string, bookType: string): string {
  if (bookType === 'nonfiction' || flavor === 'nonfiction') return 'Untitled Nonfiction Book';
  if (flavor === 'short_story') return 'Untitled Story';
  if (flavor === 'worldbuilding') return 'Untitled Worldbuilding Project';
  return 'Untitled Novel';
}

function structureFiles(structure: string): Record<string, string> {
  const files: Record<string, string> = {};
  const acts = structure === 'novel' ? [1] : structure === 'three_act' ? [1, 2, 3] : [];
  for (const n of acts) {
    files[`manuscript/act-${n}.md`] = seedUnitFile('act', n * 1000, `Act ${n}`, true);
    files[`manuscript/act-${n}/chapter-1.md`] = seedUnitFile('chapter', n * 1000 + 100, '', false);
  }
  if (structure === 'short_story') files['manuscript/story-draft.md'] = seedUnitFile('chapter', 1000, 'Story Draft', false);
  return files;
}

export function foldersOf(paths: string[]): string[] {
  const out: string[] = [];
  for (const path of paths) {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join('/');
      if (!out.includes(folder)) out.push(folder);
    }
  }
  return out;
}

async function createBookProject(args: Args, nowMs: number): Promise<CreateBookResult> {
  const command = 'create_book_project';
  const request = recordArg(args, 'request', command);
  const text = (name: string) => field(request, name, command, false).trim();
  const bookType = text('bookType') === 'nonfiction' ? 'nonfiction' : 'fiction';
  const flavor = FLAVORS.includes(text('projectFlavor')) ? text('projectFlavor') : bookType;
  const title = text('title') || defaultTitle(flavor, bookType);
  const structure = STRUCTURES.includes(text('structure')) ? text('structure') : 'blank';
  const files: Record<string, string> = {
    'book.md': bookFileText({
      title,
      projectFlavor: flavor,
      description: text('description'),
      authorName: text('authorName'),
      bookNumber: text('bookNumber'),
      seriesName: text('seriesName'),
      bookType,
      genre: text('genre'),
      audienceAgeGroup: text('audienceAgeGroup'),
      audienceSexGender: text('audienceSexGender'),
      pointOfView: text('pointOfView'),
      createdAtSeconds: Math.floor(nowMs / 1000)
    }),
    [SETTINGS_PATH]: SETTINGS_TEXT,
    ...structureFiles(structure)
  };
  const project = await addProject(title, files, nowMs);
  const createdFiles = Object.keys(files);
  return {
    projectPath: project.id,
    createdFiles,
    createdFolders: foldersOf(createdFiles),
    databasePath: `${project.id}/.folionest/index.sqlite`,
    inspection: inspectionOf(project, nowMs)
  };
}

function capitalised(words: string): string {
  const spaced = words.replace(/[-_]+/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const UNIT_PREFIXES: Record<string, string> = { act: 'act-', chapter: 'chapter-', section: 'section-' };

function createManuscriptUnit(args: Args, nowMs: number): Promise<{ entry: TreeEntry }> {
  const command = 'create_manuscript_unit';
  const request = recordArg(args, 'request', command);
  const id = field(request, 'projectPath', command);
  const unitType = oneLine(field(request, 'unitType', command));
  let parent = documentPath(field(request, 'parentPath', command, false)) || 'manuscript';
  if (parent.toLowerCase().endsWith('.md')) parent = folderOf(parent) || 'manuscript';
  const prefix = UNIT_PREFIXES[unitType] ?? 'note-';
  const folder = unitType === 'chapter' && !/(^|\/)act-/i.test(parent) ? 'manuscript' : parent;
  return updateProject(
    id,
    (project) => {
      const paths = Object.keys(project.files);
      const within = unitType === 'section' ? `${folder}/sections` : folder;
      const number = nextNumber(paths, within, prefix);
      const title = `${capitalised(unitType)} ${number}`;
      const path = unitType === 'section' ? `${within}/section-${number}/index.md` : `${folder}/${prefix}${number}.md`;
      project.files[path] = fileOfLines([
        '---',
        'type: manuscript_unit',
        `unit_type: ${unitType}`,
        `title: ${quoteValue(title)}`,
        `order: ${number}`,
        '---',
        '',
        `# ${title}`,
        ''
      ]);
      return { entry: entryAt(project.files, 'Manuscript', path) };
    },
    nowMs
  );
}

/** The folder a new note or item goes to: the parent's own folder, else the section's first. */
function targetFolder(parentPath: string, section: string): string {
  const parent = documentPath(parentPath);
  const fallback = sectionFolders(section)[0] ?? 'notes';
  if (!parent) return fallback;
  if (isMarkdownFile(parent)) return folderOf(parent) || fallback;
  return parent;
}

function createProjectNote(args: Args, nowMs: number): Promise<{ entry: TreeEntry }> {
  const command = 'create_project_note';
  const request = recordArg(args, 'request', command);
  const id = field(request, 'projectPath', command);
  const section = field(request, 'section', command);
  const folder = targetFolder(field(request, 'parentPath', command, false), section);
  return updateProject(
    id,
    (project) => {
      const number = nextNumber(Object.keys(project.files), folder, 'note-');
      const title = `Note ${number}`;
      const path = `${folder}/note-${number}.md`;
      project.files[path] = fileOfLines(['---', 'type: note', `title: ${quoteValue(title)}`, `order: ${number}`, '---', '', `# ${title}`, '']);
      return { entry: entryAt(project.files, section, path) };
    },
    nowMs
  );
}

function createSectionItem(args: Args, nowMs: number): Promise<{ entry: TreeEntry }> {
  const command = 'create_section_item';
  const request = recordArg(args, 'request', command);
  const id = field(request, 'projectPath', command);
  const section = field(request, 'section', command);
  const folder = targetFolder(field(request, 'parentPath', command, false), section);
  const kind = oneLine(singularOf(section));
  const label = capitalised(kind);
  return updateProject(
    id,
    (project) => {
      const number = nextNumber(Object.keys(project.files), folder, `${kind}-`);
      const name = `${label} ${number}`;
      const path = `${folder}/${kind}-${number}.md`;
      project.files[path] = fileOfLines([
        '---',
        `type: ${kind}`,
        `name: ${quoteValue(name)}`,
        `title: ${quoteValue(name)}`,
        `order: ${number}`,
        '---',
        '',
        `# ${name}`,
        ''
      ]);
      return { entry: entryAt(project.files, section, path) };
    },
    nowMs
  );
}

export function beatSheetPath(source: string): string {
  const folder = folderOf(source);
  const name = source.slice(folder ? folder.length + 1 : 0);
  let sheet: string;
  if (name === 'prose.md' || name === 'index.md') sheet = 'beat-sheet.md';
  else if (name.endsWith('.md')) sheet = `${name.slice(0, -3)}.beat-sheet.md`;
  else sheet = `${name}.beat-sheet.md`;
  return folder ? `${folder}/${sheet}` : sheet;
}

function openOrCreateBeatSheet(args: Args, nowMs: number): Promise<MarkdownDocument> {
  const command = 'open_or_create_beat_sheet_for_manuscript_unit';
  const request = recordArg(args, 'request', command);
  const id = field(request, 'projectPath', command);
  const source = documentPath(field(request, 'relativePath', command));
  return updateProject(
    id,
    (project) => {
      if (project.files[source] === undefined) throw new Error(`Markdown file not found: ${source}`);
      const sheet = beatSheetPath(source);
      if (project.files[sheet] === undefined)
        project.files[sheet] = fileOfLines(['---', 'type: beat_sheet', `for: ${oneLine(source)}`, '---', '']);
      return documentOf(project, sheet);
    },
    nowMs
  );
}

function saveMarkdownDocument(args: Args, nowMs: number): Promise<{ document: MarkdownDocument }> {
  const command = 'save_markdown_document';
  const request = recordArg(args, 'request', command);
  const id = field(request, 'projectPath', command);
  const path = documentPath(field(request, 'relativePath', command));
  const markdown = field(request, 'markdown', command);
  if (!isMarkdownFile(path)) return Promise.reject(new Error(`Not a Markdown file: ${path}`));
  return updateProject(
    id,
    (project) => {
      project.files[path] = markdown;
      if (path === 'book.md') project.title = ownTitle(path, markdown) || project.title;
      return { document: documentOf(project, path) };
    },
    nowMs
  );
}

// ---- the table ---------------------------------------------------------------

const EMPTY_HEALTH = (projectPath: string, nowMs: number): ProjectHealthReport => ({
  projectPath,
  checkedAt: new Date(nowMs).toISOString(),
  issues: []
});

type Body = (args: Args, nowMs: number) => unknown;

const BODIES: Record<string, Body> = {
  get_editor_preferences: () => getEditorPreferences(),
  save_editor_preferences: (args) => saveEditorPreferences(args),
  get_openai_api_key_status: () => ({ hasOpenAiApiKey: false }),
  get_ai_usage_summary: (): AIUsageSummary => ({
    usagePath: '',
    totals: zeroTotals(),
    byDate: [],
    byFeature: [],
    byProvider: [],
    byModel: []
  }),
  list_library_projects: async (): Promise<LibraryProject[]> => {
    const projects = await listProjects();
    return projects
      .map((p) => ({ title: p.title, path: p.id, kind: 'book' as const, coverImagePath: null, shelved: false, books: [] }))
      .sort((a, b) => a.title.localeCompare(b.title));
  },
  list_shelf_projects: () => [],
  inspect_project: async (args, nowMs) => inspectionOf(await loadProject(textArg(args, 'projectPath', 'inspect_project')), nowMs),
  run_project_health_check: async (args, nowMs) => {
    const id = textArg(args, 'projectPath', 'run_project_health_check');
    if (!(await projectExists(id))) throw new Error(`Browser project not found: ${id}`);
    return EMPTY_HEALTH(id, nowMs);
  },
  repair_project_issues: (args, nowMs): ProjectRepairResult => {
    const request = recordArg(args, 'request', 'repair_project_issues');
    const projectPath = typeof request.projectPath === 'string' ? request.projectPath : '';
    return { repaired: [], skipped: [], report: EMPTY_HEALTH(projectPath, nowMs) };
  },
  find_section_document: async (args) => {
    const id = textArg(args, 'projectPath', 'find_section_document');
    const section = textArg(args, 'section', 'find_section_document');
    const candidates = section === 'Overview' ? ['book.md'] : section === 'Notes' ? ['notes/overview.md'] : [];
    const project = await loadProject(id);
    const found = candidates.find((path) => project.files[path] !== undefined);
    return found ? documentOf(project, found) : null;
  },
  read_tree_entry: async (args) => {
    const id = textArg(args, 'projectPath', 'read_tree_entry');
    const path = documentPath(textArg(args, 'relativePath', 'read_tree_entry'));
    return documentOf(await loadProject(id), path);
  },
  list_tree_entries: async (args) => {
    const id = textArg(args, 'projectPath', 'list_tree_entries');
    const section = textArg(args, 'section', 'list_tree_entries');
    return listEntries((await loadProject(id)).files, section);
  },
  save_markdown_document: saveMarkdownDocument,
  search_project_documents: async (args) => {
    const command = 'search_project_documents';
    const request = recordArg(args, 'request', command);
    const id = field(request, 'projectPath', command);
    const query = field(request, 'query', command);
    return { results: searchFiles(id, (await loadProject(id)).files, query, request.limit) };
  },
  create_book_project: createBookProject,
  create_manuscript_unit: createManuscriptUnit,
  create_project_note: createProjectNote,
  create_section_item: createSectionItem,
  open_or_create_beat_sheet_for_manuscript_unit: openOrCreateBeatSheet
};

export const BROWSER_COMMANDS: readonly string[] = Object.keys(BODIES);

export function answersInBrowser(name: string): boolean {
  return Object.hasOwn(BODIES, name);
}

export function demoProject(nowMs: number): BrowserProject {
  return {
    id: DEMO_ID,
    title: DEMO_TITLE,
    kind: 'book',
    files: demoBookFiles(Math.floor(nowMs / 1000)),
    createdAt: nowMs,
    updatedAt: nowMs
  };
}

/** Runs one command after the demo book is seeded into an empty store. */
export async function runBrowserCommand(name: string, args: Args = {}): Promise<unknown> {
  const body = answersInBrowser(name) ? BODIES[name] : undefined;
  if (!body) throw new Error(`${name} is only available in the native desktop app for now.`);
  const nowMs = Date.now();
  const started = typeof performance === 'undefined' ? 0 : performance.now();
  await seedWhenEmpty(() => demoProject(nowMs));
  const answer = await body(args ?? {}, nowMs);
  // Timings of the browser's store, read by the speed checks.
  if (started) performance.measure(`folionest:browser:${name}`, { start: started });
  return answer;
}
