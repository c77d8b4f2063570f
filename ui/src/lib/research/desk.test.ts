import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { name: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock('../common/bridge', () => ({
  invokeCommand: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return answers[name]?.(args);
  },
  openPathDialog: async () => '/home/w/signals.bib',
  revealInFileManager: async () => {}
}));

const { ResearchDesk } = await import('./desk.svelte');
const { ResearchSidebar } = await import('./sidebar.svelte');

const BOOK = '/home/w/Books/tide';
const item = (id: string) => ({ id, title: id, kind: 'idea', collectionId: null, scopeType: 'book', summary: null, bodyExcerpt: null, tags: [], citationKey: null, linkCount: 0, attachmentCount: 0 });
const settle = () => new Promise((ok) => setTimeout(ok, 0));

beforeEach(() => {
  calls.length = 0;
  answers = {
    list_research_items: () => [item('a'), item('b')],
    get_research_item: (args) => ({ item: { ...item(String((args.request as { id: string }).id)), status: 'active' }, sourceMetadata: null, attachments: [], links: [], notes: [] })
  };
});

describe('research desk state', () => {
  it('sends nothing in browser mode', async () => {
    const desk = new ResearchDesk();
    desk.open({ projectPath: BOOK, projectId: BOOK, selectedDocument: null, browserMode: true }, { itemId: 'a' });
    const sidebar = new ResearchSidebar({ native: false, setStatus: () => {}, openDesk: () => {} });
    expect(await sidebar.load(BOOK)).toBeNull();
    await settle();
    expect(calls).toEqual([]);
  });

  it('selects the first item when nothing is chosen, but never over a new draft', async () => {
    const desk = new ResearchDesk();
    desk.open({ projectPath: BOOK, projectId: BOOK, selectedDocument: null, browserMode: false });
    await settle();
    expect(desk.selectedId).toBe('a');
    desk.startNew();
    desk.edit('title', 'Half-typed idea');
    desk.setQuery('i');
    await settle();
    expect(desk.selectedId).toBe('');
    expect(desk.draft.title).toBe('Half-typed idea');
  });
});

describe('a second press while the command runs', () => {
  const loaded = async () => {
    const desk = new ResearchDesk();
    desk.open({ projectPath: BOOK, projectId: BOOK, selectedDocument: { relativePath: 'manuscript/ch-1.md', title: 'One' }, browserMode: false });
    await settle();
    desk.edit('title', 'Signal');
    desk.editLink('targetId', 'Mara');
    desk.editNote('Check the logs.');
    calls.length = 0;
    return desk;
  };
  it.each([
    ['save_research_item', (d: InstanceType<typeof ResearchDesk>) => d.save()],
    ['archive_research_item', (d: InstanceType<typeof ResearchDesk>) => d.archive()],
    ['import_research_sources', (d: InstanceType<typeof ResearchDesk>) => d.importSources()],
    ['import_research_attachment', (d: InstanceType<typeof ResearchDesk>) => d.addAttachment()],
    ['add_research_link', (d: InstanceType<typeof ResearchDesk>) => d.addLink()],
    ['add_research_link', (d: InstanceType<typeof ResearchDesk>) => d.linkCurrentDocument()],
    ['add_research_note', (d: InstanceType<typeof ResearchDesk>) => d.addNote()]
  ])('sends %s once', async (name, press) => {
    const desk = await loaded();
    await Promise.all([press(desk), press(desk)]);
    await settle();
    expect(calls.filter((c) => c.name === name)).toHaveLength(1);
  });
});

describe('a research store that cannot be read', () => {
  const damaged = { id: 'health-research', code: 'RESEARCH_STORE_CORRUPT', message: "This book's research store is damaged." };
  const openDamaged = async () => {
    let broken = true;
    answers.list_research_items = () => {
      if (broken) throw "This book's research store is damaged.";
      return [];
    };
    answers.run_project_health_check = () => ({ projectPath: BOOK, checkedAt: 'now', issues: [{ id: 'other', code: 'INDEX_MISSING' }, damaged] });
    answers.repair_project_issues = (args) => {
      broken = false;
      const ids = (args.request as { issueIds: string[] }).issueIds;
      return { repaired: ids, skipped: [], report: { projectPath: BOOK, checkedAt: 'now', issues: [] } };
    };
    const desk = new ResearchDesk();
    desk.open({ projectPath: BOOK, projectId: BOOK, selectedDocument: null, browserMode: false });
    await settle();
    await settle();
    return desk;
  };

  it('says so, and starts a new store only when the writer chooses', async () => {
    const desk = await openDamaged();
    expect(desk.damagedStore).toEqual({ issueId: 'health-research', message: damaged.message });
    expect(calls.map((c) => c.name)).toEqual(['list_research_items', 'run_project_health_check']);
    // More failed lists while it shows ask the health check no more.
    desk.setQuery('x');
    await settle();
    expect(calls.filter((c) => c.name === 'run_project_health_check')).toHaveLength(1);

    await Promise.all([desk.startNewStore(), desk.startNewStore()]);
    await settle();
    const repairs = calls.filter((c) => c.name === 'repair_project_issues');
    expect(repairs).toHaveLength(1);
    expect(repairs[0].args).toEqual({ request: { projectPath: BOOK, issueIds: ['health-research'], confirmedIssueIds: ['health-research'] } });
    expect(desk.damagedStore).toBeNull();
    expect(desk.error).toBe('');
    expect(calls.at(-1)?.name).toBe('list_research_items');
  });

  it('keeps the list error when the store itself is sound', async () => {
    answers.list_research_items = () => {
      throw 'database is locked';
    };
    answers.run_project_health_check = () => ({ projectPath: BOOK, checkedAt: 'now', issues: [] });
    const desk = new ResearchDesk();
    desk.open({ projectPath: BOOK, projectId: BOOK, selectedDocument: null, browserMode: false });
    await settle();
    await settle();
    expect(desk.damagedStore).toBeNull();
    expect(desk.error).toBe('database is locked');
  });
});
