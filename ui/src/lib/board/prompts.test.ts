import { describe, expect, it } from 'vitest';
import { contentHash } from '../common/text';
import {
  buildBoardChatMessages,
  buildChatContext,
  buildPersonaInstructions,
  countWords,
  defaultPersonaConfig,
  missingAudienceWarning,
  rolePrompt,
  type PromptVariables
} from './prompts';

const vars = (genre: string, audienceAgeGroup: string, audienceSexGender = ''): PromptVariables => ({ genre, audienceAgeGroup, audienceSexGender });
const firstLine = (text: string) => text.split('\n')[0];

describe('persona instructions', () => {
  it.each([
    [
      'developmental-editor',
      vars(' Science Fiction ', 'young-adult', 'female'),
      'You are the Developmental Editor persona that specializes in science fiction books for a young adult target audience with a female sex/gender lens.'
    ],
    [
      'first-time-reader',
      vars('Science Fiction', 'young-adult', 'female'),
      'You are the First-Time Reader persona. Take on the perspective of a female reader who is 15 years old, fits the young adult target audience, and actively enjoys science fiction books.'
    ],
    ['writing-coach', vars('Fantasy', 'adult', 'any'), 'You are the Writing Coach persona that specializes in fantasy books for an adult target audience with any sex/gender lens.'],
    [
      'continuity-editor',
      vars('', '', ''),
      'You are the Continuity Editor persona that specializes in [genre not set] books for a [audience age not set] target audience with any sex/gender lens.'
    ],
    [
      'first-time-reader',
      vars('', 'elder', 'other'),
      'You are the First-Time Reader persona. Take on the perspective of a broadly representative reader who is [audience age not set] years old, fits the elder target audience, and actively enjoys [genre not set] books.'
    ],
    // Any other id is the Developmental Editor.
    ['nobody', vars('Romance', 'teen', 'male'), 'You are the Developmental Editor persona that specializes in romance books for a teen target audience with a male sex/gender lens.']
  ])('%s role with %j', (id, v, want) => {
    expect(firstLine(buildPersonaInstructions(id, null, v))).toBe(want);
  });

  it('puts the parts in order, with the audience block and the default check', () => {
    const text = buildPersonaInstructions('continuity-editor', null, vars('Fantasy', 'adult', 'male'));
    const order = [
      'You are the Continuity Editor',
      "Guard the book's factual integrity",
      '# Shared Rules for All Personas',
      'Names, ages, dates',
      '1. Continuity summary',
      '# Book Audience Context\n\n- Book genre: fantasy\n- Target audience age group: adult\n- Target audience sex/gender lens: male',
      '# Tool Use Guidance',
      '# Final Compliance Check'
    ].map((s) => text.indexOf(s));
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    expect(text).not.toMatch(/\{\{|\n\n\n|Book-level persona configuration/);
  });

  it("the Writing Coach keeps its own check, style and tone after the output format", () => {
    const text = buildPersonaInstructions('writing-coach', null, vars('Fantasy', 'adult'));
    expect(text).not.toContain('# Final Compliance Check');
    expect(text.indexOf('1. Main craft issue')).toBeLessThan(text.indexOf('- No em dashes.\n- Plain language.'));
    expect(text.trimEnd().endsWith('- No markers on paraphrases or your own examples.')).toBe(true);
  });

  it('takes the book replacements, but never for the role; an empty one drops its section', () => {
    const config = { ...defaultPersonaConfig('developmental-editor'), promptSections: { role: 'You are a pirate.', boundaries: '  ', 'scene-questions': 'Ask about {{genre}} tropes.' } };
    const text = buildPersonaInstructions('developmental-editor', config, vars('Horror', 'adult'));
    expect(text).toContain('You are the Developmental Editor persona');
    expect(text).not.toContain('pirate');
    expect(text).not.toContain('Do not line edit or correct grammar.');
    expect(text).toContain('Ask about horror tropes.');
    // Another persona's configuration is not this persona's.
    expect(buildPersonaInstructions('writing-coach', config, vars('Horror', 'adult'))).not.toContain('horror tropes');
  });

  it('adds the book-level block, and the reader variant for the First-Time Reader', () => {
    const reader = defaultPersonaConfig('first-time-reader');
    const partial = { ...reader, reader: { ...reader.reader, knowledgeMode: 'partial-manuscript' } };
    expect(buildPersonaInstructions('first-time-reader', partial, vars('', ''))).toContain(
      'Book-level persona configuration:\nReader variant:\n- Knowledge mode: partial-manuscript\nTreat these reader details as the reading lens for this response, not as story canon or hidden project knowledge.'
    );
    const editor = { ...defaultPersonaConfig('developmental-editor'), priorities: ' Pacing ', extraInstructions: 'Be brief.', reader: { ...reader.reader, knowledgeMode: 'context-aware' } };
    const text = buildPersonaInstructions('developmental-editor', editor, vars('', ''));
    expect(text).toContain('Book-level persona configuration:\n- Priorities for this book: Pacing\n- Additional instructions: Be brief.\n\n# Tool Use Guidance');
    expect(text).not.toContain('Reader variant');
    expect(buildPersonaInstructions('first-time-reader', reader, vars('', ''))).not.toContain('Book-level');
  });

  it('the role prompt stops before the shared rules; the warning names what is missing', () => {
    const role = rolePrompt(buildPersonaInstructions('first-time-reader', null, vars('Fantasy', 'teen')));
    expect(role.startsWith('You are the First-Time Reader persona.')).toBe(true);
    expect(role.endsWith('do not tell the author how to fix the text.')).toBe(true);
    expect(missingAudienceWarning(vars('', ''))).toBe("Set this book's genre and audience age group in the Book Summary before relying on audience-specific board prompts.");
    expect(missingAudienceWarning(vars('Fantasy', ' '))).toBe("Set this book's audience age group in the Book Summary before relying on audience-specific board prompts.");
    expect(missingAudienceWarning(vars('Fantasy', 'adult'))).toBe('');
  });
});

describe('chat context and board messages', () => {
  it.each([
    ['plain words', 'The sea was calm.', 4],
    ['apostrophes join, straight or curly', "Mara's boat isn\u2019t here", 4],
    ['a lone apostrophe does not', "the sailors' oars ' x", 4],
    ['digits count, marks do not', '42 -- 7 ... «»', 2]
  ])('%s', (_n, text, want) => {
    expect(countWords(text)).toBe(want);
  });

  it('a selection wins over the document; nothing gives no context', () => {
    expect(buildChatContext('openai', 'manuscript/c1.md', ' Chapter 1 ', '  The tide came in.  ', '  tide came ')).toEqual({
      source: 'selection',
      label: 'Selected text',
      documentPath: 'manuscript/c1.md',
      documentTitle: 'Chapter 1',
      content: 'The tide came in.',
      selectedContent: 'tide came',
      wordCount: 2,
      contextWordCount: 4,
      characterCount: 17,
      truncated: false
    });
    expect(buildChatContext('openai', 'a.md', '', "Don't go.", '')).toMatchObject({ source: 'document', label: 'Open document', wordCount: 2, contextWordCount: 2 });
    expect(buildChatContext('openai', 'a.md', 'A', '  ', ' ')).toBeNull();
  });

  it('sends the instructions, the context metadata, the recent turns and the instruction, never the prose', () => {
    const ctx = buildChatContext('openai', 'manuscript/c1.md', 'Chapter 1', 'The tide came in.', 'tide came');
    const { messages } = buildBoardChatMessages(
      '  What works?  ',
      [
        { role: 'user', content: ' Hello ' },
        { role: 'assistant', content: '   ' }
      ],
      ctx,
      'writing-coach',
      null,
      vars('Fantasy', 'adult')
    );
    expect(messages.map((m) => m.role)).toEqual(['system', 'user', 'user', 'user']);
    expect(messages[1].content).toBe(
      [
        'Current manuscript context metadata for this chat turn.',
        'Do not assume you have the manuscript prose yet. Use get_manuscript_context when you need chapter, document, or selected text.',
        'Source: Selected text',
        'Path: manuscript/c1.md',
        'Title: Chapter 1',
        'Focused selection: available through get_manuscript_context with ref "selection".',
        'Focused selection words: 2',
        'Full context words: 4'
      ].join('\n')
    );
    expect(messages.slice(2).map((m) => m.content)).toEqual(['Hello', 'What works?']);
    expect(JSON.stringify(messages)).not.toContain('The tide came in');
    const bare = buildBoardChatMessages('Hi', [], buildChatContext('openai', '', '', '', ''), 'writing-coach', null, vars('', ''));
    expect(bare.messages.map((m) => m.role)).toEqual(['system', 'user']);
    const doc = buildBoardChatMessages('Hi', [], buildChatContext('openai', '', '', "Mara's tide.", ''), 'writing-coach', null, vars('', ''));
    expect(doc.messages[1].content.split('\n').slice(2)).toEqual(['Source: Open document', 'Words: 2']);
  });
});

describe('content hash', () => {
  it.each([
    ['', 'cbf29ce484222325'],
    ['a', 'af63dc4c8601ec8c'],
    ['foobar', '85944171f73967e8']
  ])('%j', (text, want) => {
    expect(contentHash(text)).toBe(want);
  });

  it('takes a code point whole, not its UTF-16 halves', () => {
    expect(contentHash('\u{1F600}')).toBe('b115bd4c88e32ddf');
  });
});
