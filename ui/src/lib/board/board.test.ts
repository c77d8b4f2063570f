import { beforeEach, describe, expect, it, vi } from 'vitest';

// Each command waits until the test answers it (or fails it) in the order it was sent.
type Call = { name: string; args: any; answer: (value: unknown) => void; fail: (message: string) => void };
let calls: Call[] = [];
vi.mock('../common/bridge', () => ({
  invokeCommand: (name: string, args: any) =>
    new Promise((answer, reject) => calls.push({ name, args, answer, fail: (m) => reject(new Error(m)) }))
}));

const { Board } = await import('./board.svelte');
const { missingAudienceWarning } = await import('./prompts');

const BOOK = '/books/tide';
const settle = () => new Promise((r) => setTimeout(r, 0));
const configAnswer = (sections: Record<string, string>, exists = true, hash = 'h1') => ({
  config: { personaId: 'writing-coach', promptSections: sections },
  configHash: hash,
  exists,
  relativePath: exists ? 'editorial-board/writing-coach.md' : ''
});

let saved: string[];
let board: InstanceType<typeof Board>;
beforeEach(() => {
  calls = [];
  saved = [];
  board = new Board({ configSaved: (book, id) => saved.push(`${book}:${id}`), variablesRead: () => {} });
});

async function opened(answer: (c: Call) => void) {
  const opening = board.openPersona(BOOK, 'writing-coach');
  await settle();
  expect(board.status).toBe('Loading');
  answer(calls.find((c) => c.name === 'load_persona_config')!);
  await opening;
}

describe('the board page', () => {
  it.each([
    ['a persona file', (c: Call) => c.answer(configAnswer({ boundaries: 'Only craft.' })), 'Saved in editorial-board/writing-coach.md', 'Only craft.'],
    ['no file', (c: Call) => c.answer(configAnswer({}, false, 'default')), 'Using built-in defaults', undefined],
    ['a failed load', (c: Call) => c.fail('The persona file could not be read.'), 'The persona file could not be read.', undefined]
  ])('loading %s says so and keeps the working copy clean', async (_, answer, status, boundaries) => {
    await opened(answer);
    expect(board.status).toBe(status);
    expect(board.working?.promptSections.boundaries).toBe(boundaries);
    expect(board.dirty).toBe(false);
    expect(board.canSave).toBe(false);
  });

  it('drops the answer for a persona the writer has left', async () => {
    const first = board.openPersona(BOOK, 'writing-coach');
    const second = board.openPersona(BOOK, 'continuity-editor');
    await settle();
    const [coach, continuity] = calls.filter((c) => c.name === 'load_persona_config');
    continuity.answer({ ...configAnswer({}, false), config: { personaId: 'continuity-editor' } });
    await second;
    coach.answer(configAnswer({ boundaries: 'Only craft.' }));
    await first;
    expect(board.personaId).toBe('continuity-editor');
    expect(board.working?.personaId).toBe('continuity-editor');
    expect(board.status).toBe('Using built-in defaults');
  });

  it('edits, resets and saves: the chat then uses the saved configuration and its hash', async () => {
    await opened((c) => c.answer(configAnswer({ boundaries: 'Only craft.' })));
    board.startEditing('boundaries', 'Only craft.');
    board.finishEditing();
    // Done stores the text as the replacement even unchanged: nothing differs yet.
    expect(board.status).toBe('Current draft');
    board.startEditing('boundaries', 'Only craft.');
    board.setEditText('No line edits.');
    board.cancelEditing();
    expect(board.status).toBe('Current draft');
    board.reset();
    expect(board.status).toBe('Ready to restore built-in defaults');
    expect(board.working?.promptSections).toEqual({});
    board.startEditing('tools', '');
    board.setEditText('Use the style guide.');
    board.finishEditing();
    expect(board.status).toBe('Unsaved changes');
    expect(calls.filter((c) => c.name === 'save_persona_config')).toHaveLength(0);

    const saving = board.save();
    expect(board.canSave).toBe(false);
    const save = calls.find((c) => c.name === 'save_persona_config')!;
    expect(save.args.request).toEqual({ projectPath: BOOK, config: expect.objectContaining({ promptSections: { tools: 'Use the style guide.' } }) });
    save.answer(configAnswer({ tools: 'Use the style guide.' }, true, 'h2'));
    await saving;
    expect(board.status).toBe('Saved');
    expect(board.dirty).toBe(false);
    expect(saved).toEqual([`${BOOK}:writing-coach`]);
    expect(board.hashFor(BOOK, 'writing-coach')).toBe('h2');
    expect(board.configFor(BOOK, 'writing-coach').promptSections).toEqual({ tools: 'Use the style guide.' });
  });

  it('a failed save shows the sentence and leaves the previous configuration in use', async () => {
    await opened((c) => c.answer(configAnswer({ boundaries: 'Only craft.' })));
    board.startEditing('boundaries', '');
    board.finishEditing();
    const saving = board.save();
    calls.find((c) => c.name === 'save_persona_config')!.fail('The book folder is read-only.');
    await saving;
    expect(board.status).toBe('The book folder is read-only.');
    expect(board.dirty).toBe(true);
    expect(board.hashFor(BOOK, 'writing-coach')).toBe('h1');
    expect(saved).toEqual([]);
  });

  it('reads the book file once for its genre and audience; a missing genre is warned about', async () => {
    const both = Promise.all([board.readVariables(BOOK), board.readVariables(BOOK)]);
    const reads = calls.filter((c) => c.name === 'read_tree_entry');
    expect(reads).toHaveLength(1);
    reads[0].answer({ projectPath: BOOK, relativePath: 'book.md', title: 'Tide', markdown: '---\ntype: book\ntitle: "Tide"\naudience_age_group: teen\n---\n' });
    await both;
    await board.readVariables(BOOK);
    expect(calls).toHaveLength(1);
    expect(board.variablesFor(BOOK)).toMatchObject({ genre: '', audienceAgeGroup: 'teen' });
    expect(missingAudienceWarning(board.variablesFor(BOOK))).toBe("Set this book's genre in the Book Summary before relying on audience-specific board prompts.");
    expect(missingAudienceWarning(board.variablesFor('/books/other'))).toContain('genre and audience age group');
  });
});
