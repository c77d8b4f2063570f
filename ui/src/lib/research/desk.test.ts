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
