import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { name: string; args: Record<string, any> }[] = [];
let answers: Record<string, (args: Record<string, any>) => unknown> = {};
vi.mock('$env/dynamic/public', () => ({ env: {} }));
vi.mock('../common/bridge', () => ({
  invokeCommand: async (name: string, args: Record<string, any>) => {
    calls.push({ name, args });
    const answer = answers[name];
    if (!answer) throw new Error(`unexpected ${name}`);
    return answer(args);
  },
  listenBackendEvent: async () => () => {}
}));

const { CharacterChat } = await import('./characterChat.svelte');
const { Chat } = await import('./chat.svelte');
const { Board } = await import('../board/board.svelte');
const { ManagedAI } = await import('../ai/managedAI.svelte');
const { chatUnits, storyMomentLabel } = await import('./characterChat');

const BOOK = '/books/salt';
const MARA = { projectPath: BOOK, dossierPath: 'codex/characters/mara.md', name: 'Mara', age: '', birth: 'Spring 1890', timelineAnchor: 'after the storm', markdown: '# Mara\n' };
const TREE = [
  { title: 'Act One', relativePath: 'manuscript/act-1.md', kind: 'act', isDocument: true },
  { title: 'The Gate', relativePath: 'manuscript/act-1/chapter-1.md', kind: 'chapter', isDocument: true },
  { title: '', relativePath: 'manuscript/act-1/chapter-2.md', kind: 'chapter', isDocument: true },
  { title: 'Drafts', relativePath: 'manuscript/prose', kind: 'folder', isDocument: false },
  { title: 'Loose page', relativePath: 'manuscript/prose/loose.md', kind: 'page', isDocument: true },
  { title: 'Epigraph', relativePath: 'manuscript/epigraph.md', kind: 'epigraph', isDocument: true }
];
const settle = () => new Promise((ok) => setTimeout(ok, 0));

function setup() {
  const entered: unknown[] = [];
  const character = new CharacterChat({ manuscriptEntries: async () => TREE, entered: (c) => entered.push(c) });
  return { character, entered };
}

beforeEach(() => {
  calls.length = 0;
  answers = {
    get_character_chat_manuscript_context: () => ({ storyMomentLabel: 'end of The Gate', manuscriptContextMarkdown: 'path: manuscript/act-1/chapter-1.md\n...' })
  };
});

describe('the story moment', () => {
  it('lists chapters, scenes and prose documents, and labels the moment', () => {
    expect(chatUnits(TREE)).toEqual([
      { path: 'manuscript/act-1/chapter-1.md', label: 'The Gate' },
      { path: 'manuscript/act-1/chapter-2.md', label: 'manuscript/act-1/chapter-2.md' },
      { path: 'manuscript/prose/loose.md', label: 'Loose page' }
    ]);
    const unit = { path: 'manuscript/a.md', label: 'The Gate' };
    expect(
      [
        storyMomentLabel('current', undefined, '  after the storm ', undefined),
        storyMomentLabel('current', '', ' ', undefined),
        storyMomentLabel('end-of-unit', ' end of The Gate ', '', unit),
        storyMomentLabel('end-of-unit', '', '', unit),
        storyMomentLabel('end-of-unit', '', '', { path: 'manuscript/a.md', label: '' }),
        storyMomentLabel('end-of-unit', '', '', undefined)
      ]
    ).toEqual(['after the storm', 'current dossier state', 'end of The Gate', 'through The Gate', 'through manuscript/a.md', 'through selected chapter']);
  });
});

describe('starting a character chat', () => {
  it('starts on the current dossier state without asking the back end', async () => {
    const { character, entered } = setup();
    await character.openDialog(MARA);
    expect([character.momentType, character.unitPath, character.units.length]).toEqual(['current', 'manuscript/act-1/chapter-1.md', 3]);
    await character.start();
    expect(calls).toEqual([]);
    expect(character.dialogOpen).toBe(false);
    // No age in the dossier: its birth entry stands in.
    expect(entered).toEqual([
      { projectPath: BOOK, dossierPath: MARA.dossierPath, characterName: 'Mara', characterAge: 'Spring 1890', storyMomentLabel: 'after the storm', dossierMarkdown: '# Mara\n' }
    ]);
    character.exit();
    expect(character.active).toBe(false);
  });

  it('asks for the manuscript through the chosen unit; a failure stays in the dialog and keeps the mode', async () => {
    const { character, entered } = setup();
    await character.openDialog({ ...MARA, name: '' });
    character.chooseMoment('end-of-unit');
    await character.start();
    expect(calls.map((c) => c.args)).toEqual([
      { request: { projectPath: BOOK, characterPath: MARA.dossierPath, characterName: 'Untitled Character', momentType: 'end-of-unit', sourcePath: 'manuscript/act-1/chapter-1.md' } }
    ]);
    expect(character.context).toMatchObject({ storyMomentLabel: 'end of The Gate', manuscriptContextMarkdown: 'path: manuscript/act-1/chapter-1.md\n...' });
    const before = character.context;

    answers.get_character_chat_manuscript_context = () => {
      throw new Error('Manuscript unit not found: manuscript/act-1/chapter-2.md');
    };
    await character.openDialog(MARA);
    character.chooseMoment('end-of-unit');
    character.chooseUnit('manuscript/act-1/chapter-2.md');
    await character.start();
    expect([character.dialogOpen, character.message, character.starting]).toEqual([true, 'Manuscript unit not found: manuscript/act-1/chapter-2.md', false]);
    expect(character.context).toBe(before);
    expect(entered).toHaveLength(1);
  });

  it('drops an answer that comes after Cancel, and refuses an end of unit without a unit', async () => {
    const { character, entered } = setup();
    let release: (v: unknown) => void = () => {};
    answers.get_character_chat_manuscript_context = () => new Promise((ok) => (release = ok));
    await character.openDialog(MARA);
    character.chooseMoment('end-of-unit');
    const started = character.start();
    await settle();
    expect(character.starting).toBe(true);
    character.cancel();
    release({ storyMomentLabel: 'late', manuscriptContextMarkdown: 'late' });
    await started;
    expect([character.dialogOpen, character.active, entered.length]).toEqual([false, false, 0]);

    const empty = new CharacterChat({ manuscriptEntries: async () => [], entered: () => {} });
    await empty.openDialog(MARA);
    empty.chooseMoment('end-of-unit');
    expect(empty.canStart).toBe(false);
    await empty.start();
    expect([empty.message, empty.dialogOpen]).toEqual(['Choose a chapter or scene for the chat boundary.', true]);
  });
});

describe('the chat panel in character chat', () => {
  function panel() {
    const { character } = setup();
    const prefs = { showAdvisorToolCallDetail: true, showAdvisorRoutingDetail: true, showAdvisorPeekPromptButton: true, ollamaBaseUrl: '', openAiReasoningEffort: '', openAiVerbosity: '' };
    const doc = { projectPath: BOOK, relativePath: 'manuscript/act-1/chapter-1.md', markdown: 'The gate stood open.' };
    const ports = { rightPanelOpen: () => false, openDocument: () => doc, selectedBook: () => ({ path: BOOK, title: 'Salt' }), preferences: () => prefs };
    const chat = new Chat(ports as never, new Board({ configSaved: () => {}, variablesRead: () => {} }), new ManagedAI(() => true), character);
    return { chat, character };
  }

  it('peeks at the character prompt: the story moment, no tools, the earlier turns resent', async () => {
    const { chat, character } = panel();
    await character.openDialog(MARA);
    await character.start();
    chat.enterCharacterChat(character.context!);
    expect([chat.status, chat.sourceDocumentId, chat.captureContext]).toEqual(['Chatting as Mara at after the storm', MARA.dossierPath, undefined]);
    chat.messages = [
      { id: 'a', role: 'user', content: 'Who are you?' },
      { id: 'b', role: 'assistant', content: 'Mara.' }
    ];
    chat.previousResponseId = 'resp_old';
    chat.setComposer('Where is the key?');
    await chat.peekPrompt();
    expect(calls).toEqual([]);
    const lines = chat.peek.split('\n');
    expect(lines.slice(0, 3)).toEqual(['Persona: Developmental Editor', 'Story moment: after the storm', expect.stringMatching(/^Managed AI: /)]);
    expect(chat.peek).not.toMatch(/Tool profile|Conversation state|Tools available/);
    expect(chat.peek).toContain('# 1 SYSTEM\n\nYou are simulating Mara for the author of a book project.');
    expect(chat.peek).toContain('# 3 USER\n\nWho are you?\n\n---\n\n# 4 ASSISTANT\n\nMara.\n\n---\n\n# 5 USER\n\nWhere is the key?');

    chat.switchPersona('writing-coach');
    expect([character.active, chat.sourceDocumentId]).toEqual([false, 'manuscript/act-1/chapter-1.md']);
  });
});
