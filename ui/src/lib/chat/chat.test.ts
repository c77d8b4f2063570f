import { describe, expect, it } from 'vitest';
import { contentHash } from '../common/text';
import { CANNOT_APPLY, mergeProposal, NO_MARKDOWN, proposedRole, unfenced } from './proposals';
import { evidenceSummary, extractPins, externalLink, locateText, rewriteReply, toolCallLine, toolResultLine } from './reply';
import {
  chatModel,
  chatTier,
  documentTitle,
  peekText,
  recentMessages,
  shouldRetryOnFast,
  threadConfigHash,
  threadKey,
  transcriptSummary,
  type ChatMessage,
  type EvidenceTrace
} from './rules';

const msg = (role: 'user' | 'assistant', content: string, status?: 'failed'): ChatMessage => ({ id: content, role, content, ...(status ? { status } : {}) });

describe('threads and requests', () => {
  it('keys a thread by book, persona and document; hashes the configuration with the audience', () => {
    expect(threadKey('/b', 'writing-coach', 'manuscript/c1.md')).toBe('/b::writing-coach::manuscript/c1.md');
    expect(threadKey('/b', 'writing-coach', '')).toBe('/b::writing-coach::project');
    const vars = { genre: 'Fantasy', audienceAgeGroup: 'adult', audienceSexGender: 'any' };
    const audience = contentHash('{"genre":"Fantasy","audienceAgeGroup":"adult","audienceSexGender":"any"}');
    expect(threadConfigHash('', vars)).toBe(`default:${audience}`);
    expect(threadConfigHash('0123abcd', vars)).toBe(`0123abcd:${audience}`);
    expect(threadConfigHash('', { ...vars, genre: 'Horror' })).not.toBe(threadConfigHash('', vars));
  });

  it('resends the last twelve good messages only without a previous response id', () => {
    const messages = [msg('user', 'failed one', 'failed'), ...Array.from({ length: 14 }, (_, i) => msg(i % 2 ? 'assistant' : 'user', `m${i}`))];
    expect(recentMessages(messages, 'resp_1')).toEqual([]);
    const recent = recentMessages(messages, '');
    expect(recent).toHaveLength(12);
    expect(recent[0]).toEqual({ role: 'user', content: 'm2' });
    expect(recentMessages([msg('user', 'a'), msg('user', 'b', 'failed')], '').map((m) => m.content)).toEqual(['a']);
  });

  it.each([
    ['the chosen model when offered', 'gpt-5.4', 'gpt-5.4'],
    ['the feature model when not', 'gpt-2', 'gpt-5.5'],
    ['the feature model when none chosen', '', 'gpt-5.5']
  ])('model: %s', (_n, chosen, want) => {
    expect(chatModel(chosen, [{ model: 'gpt-5.5' }, { model: 'gpt-5.4' }], 'gpt-5.5')).toBe(want);
  });

  it('tier: the chosen, else the default, only fast or flex', () => {
    expect(chatTier('flex', 'fast')).toBe('flex');
    expect(chatTier(null, 'flex')).toBe('flex');
    expect(chatTier('batch', 'flex')).toBe('fast');
  });

  it.each([
    ['flex', false, true, true],
    ['flex', false, false, false],
    ['flex', false, undefined, false],
    ['flex', true, true, false],
    ['fast', false, true, false]
  ])('retry on fast: %s ok=%s refused=%s', (tier, ok, refused, want) => {
    expect(shouldRetryOnFast(tier, ok, refused)).toBe(want);
  });

  it.each([
    ['manuscript/act-01/chapter-03.md', {}, 'chapter', 'Chapter 3'],
    ['manuscript/act_2/index.md', {}, 'act', 'Selected act'],
    ['manuscript/act-2.md', {}, 'act', 'Act 2'],
    ['manuscript/c.md', { title: ' The Quay ' }, 'chapter', 'The Quay'],
    ['codex/locations/old_harbour-gate.md', { name: '' }, 'codex', 'Old Harbour Gate']
  ])('title of %s', (path, fm, kind, want) => {
    expect(documentTitle(path, fm as Record<string, string>, kind)).toBe(want);
  });
});

describe('the Peek text', () => {
  it('lists persona, context, route, continuation, profile, tools and numbered messages', () => {
    const messages = [msg('user', 'Hello'), msg('assistant', 'Hi'), msg('user', 'x', 'failed')];
    const text = peekText({
      personaName: 'Writing Coach',
      personaId: 'writing-coach',
      contextLine: 'Context: Selection in Chapter 1',
      model: 'gpt-5.5',
      tierLabel: 'Flex',
      previousResponseId: 'resp_9',
      summary: transcriptSummary(messages),
      characterChat: false,
      tools: [
        { name: 'get_manuscript_context', description: 'Reads the manuscript.' },
        { name: 'search_codex', description: '' }
      ],
      messages: [
        { role: 'system', content: 'You are.\n\nRules.' },
        { role: 'user', content: 'Go' }
      ]
    });
    expect(text).toBe(
      [
        'Persona: Writing Coach',
        'Context: Selection in Chapter 1',
        'Managed AI: Folionest Managed AI / gpt-5.5 / Flex',
        'Conversation state:',
        '- OpenAI continues this thread from previous_response_id: resp_9',
        '- Prior user and assistant turns are not resent verbatim in this request.',
        '- Folionest relies on that response id for provider-side conversation continuity.',
        'Local transcript summary:',
        '- 2 local display messages (1 user, 1 assistant). Last visible local message: assistant message.',
        'Tool profile: Writing Coach',
        '- Prioritizes manuscript context, style guidance, prose clarity, rhythm, voice, and craft advice.',
        'Tools available:',
        '- get_manuscript_context: Reads the manuscript.',
        '- search_codex',
        'Actual next request messages:',
        '# 1 SYSTEM\n\nYou are.\n\nRules.\n\n---\n\n# 2 USER\n\nGo'
      ].join('\n')
    );
    expect(transcriptSummary([msg('user', 'one')])).toBe('1 local display message (1 user, 0 assistant). Last visible local message: user message.');
  });
});

describe('replies', () => {
  const chapter = 'The gate stood open.\n\nMara said, "Salt keeps the dead\nfrom walking." Then she left.';

  it.each([
    ['exact', 'gate stood', { start: 4, end: 14 }],
    ['ignoring case', 'THE GATE', { start: 0, end: 8 }],
    ['across white space', 'the  dead from\twalking', { start: 45, end: 66 }],
    ['absent', 'the sea', null],
    ['empty', '  ', null]
  ])('locates %s', (_n, quote, want) => {
    expect(locateText(chapter, quote)).toEqual(want);
  });

  it.each([
    ['keeps an inferred marker that is found, drops one that is not', 'A [[locate-inferred:gate stood]] B [[locate-inferred:no such]] C', 'A [[locate-inferred:gate stood]] B  C'],
    ['pins a found block quote at its last line', '> *Salt keeps* the dead\n> from walking.\n\nWhy?', '> *Salt keeps* the dead\n> from walking. [[locate-inferred:Salt keeps the dead from walking.]]\n\nWhy?'],
    ['strips surrounding quotes from the candidate', '> "The gate stood open."', '> "The gate stood open." [[locate-inferred:The gate stood open.]]'],
    ['leaves a quote that already has a marker', '> gate stood [[locate:gate stood]]', '> gate stood [[locate:gate stood]]'],
    ['leaves a quote absent from the document', '> The sea was wide.', '> The sea was wide.'],
    ['leaves a quote that is too short', '> The', '> The'],
    ['indents notes under numbered bold headings', '1. **First**\nNote one.\n\n2. **Second**\n  Already.\nNote two.', '1. **First**\n   Note one.\n\n2. **Second**\n  Already.\n   Note two.'],
    ['no indent with one numbered heading', '1. **Only**\nNote.', '1. **Only**\nNote.']
  ])('%s', (_n, reply, want) => {
    expect(rewriteReply(reply, chapter)).toBe(want);
  });

  it('turns markers into pin placeholders; an empty marker gives nothing', () => {
    const { text, pins } = extractPins('"gate" [[locate:gate]] and [[locate-inferred: the dead ]] [[locate:  ]].');
    expect(pins).toEqual([
      { text: 'gate', inferred: false },
      { text: 'the dead', inferred: true }
    ]);
    expect(text).toBe('"gate" \uE0000\uE001 and \uE0001\uE001 .');
  });

  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['mailto:ed@example.com', 'mailto:ed@example.com'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['/relative', null]
  ])('external link %s', (href, want) => {
    expect(externalLink(href)).toBe(want);
  });
});

describe('evidence', () => {
  const ctx = { source: 'selection', label: 'Focused selection', documentPath: 'manuscript/c1.md', documentTitle: 'The Quay', wordCount: 12, contextWordCount: 900, truncated: false };
  it.each([
    [
      'counts calls and names manuscript references',
      {
        toolCalls: [
          { toolName: 'get_manuscript_context', arguments: { refs: ['current', 'selection', 'manuscript/act-1/chapter-07.md'] } },
          { toolName: 'search_codex', arguments: { query: 'Mara' } }
        ],
        manuscriptContext: ctx
      },
      '2 tool calls · The Quay, Selection, Chapter 7'
    ],
    ['falls back to the context description', { toolCalls: [{ toolName: 'search_codex' }], manuscriptContext: ctx }, '1 tool call · Focused selection in The Quay'],
    ['context alone', { toolCalls: [], manuscriptContext: { ...ctx, source: 'document' } }, 'The Quay'],
    ['a file name in capitalised words', { toolCalls: [{ resultKind: 'manuscript', arguments: { ref: 'notes/old_harbour.md' } }], manuscriptContext: null }, '1 tool call · Old Harbour']
  ])('%s', (_n, trace, want) => {
    expect(evidenceSummary(trace as EvidenceTrace)).toBe(want);
  });

  it('writes a call with its non-empty arguments and a result line', () => {
    expect(toolCallLine({ toolName: 'search_codex', arguments: { query: 'Mara', limit: 5, type: '', tags: [] } })).toBe('search_codex({ query: "Mara", limit: 5 })');
    expect(toolCallLine({ toolName: 'list' })).toBe('list({})');
    expect(toolResultLine({ missing: true, entryType: 'character' }, null)).toBe('No dedicated character dossier found');
    expect(toolResultLine({ resultKind: 'proposal' }, null)).toBe('Reviewable canon proposal');
    expect(toolResultLine({ toolName: 'get_manuscript_context', arguments: { ref: 'current' } }, ctx)).toBe('Returned: The Quay');
    expect(toolResultLine({ name: 'Mara', path: 'codex/characters/mara.md' }, null)).toBe('Mara · codex/characters/mara.md');
    expect(toolResultLine({ status: 'ok' }, null)).toBe('ok');
  });
});

describe('proposal merges', () => {
  const dossier = '---\nname: "Mara"\nrole: "ally"\n---\n\n## Identity & Admin\n\n- Name: Mara\n- Role: Ally\n\n## Voice\n\nDry.\n';

  it.each([
    ['role line, known role', '**Narrative Role:** *Antagonist*', 'antagonist'],
    ['list item, unknown role lower-cased', '- role: Wise Fool', 'wise fool'],
    ['none', 'She is older.', '']
  ])('%s', (_n, md, want) => {
    expect(proposedRole(md.replace(/\*\*/g, ''))).toBe(want);
  });

  it('sets the role in front matter and under Identity & Admin', () => {
    const got = mergeProposal(dossier, { entryType: 'character', proposedMarkdown: 'Role: love interest' });
    expect(got).toEqual({ markdown: dossier.replace('role: "ally"', 'role: "love interest"').replace('- Role: Ally', '- Role: Love Interest') });
    const bare = mergeProposal('## Identity & Admin\n\n- Birth: 1802\n- Name: Mara\n\nText.', { entryType: 'character', proposedMarkdown: 'role: mentor' });
    expect(bare).toEqual({ markdown: '---\nrole: "mentor"\n---\n## Identity & Admin\n\n- Birth: 1802\n- Role: Mentor\n- Name: Mara\n\nText.' });
    const none = mergeProposal('---\nname: X\n---\nText.', { entryType: 'character', proposedMarkdown: 'Role: Foil' });
    expect(none).toEqual({ markdown: '---\nname: X\nrole: "foil"\n---\n## Identity & Admin\n\n- Role: Foil\n\nText.' });
  });

  it('replaces the original excerpt, else the named section, else refuses', () => {
    expect(mergeProposal(dossier, { originalExcerpt: 'Dry.', proposedMarkdown: '```markdown\nDry, and quick.\n```' })).toEqual({ markdown: dossier.replace('Dry.', 'Dry, and quick.') });
    expect(mergeProposal(dossier, { targetSection: 'voice', proposedMarkdown: '## Voice\n\nWarm.' })).toEqual({ markdown: dossier.replace('## Voice\n\nDry.\n', '## Voice\n\nWarm.\n') });
    expect(mergeProposal(dossier, { targetSection: 'identity & admin', proposedMarkdown: '## Identity & Admin\n\n- Name: M' })).toEqual({
      markdown: dossier.replace('## Identity & Admin\n\n- Name: Mara\n- Role: Ally\n', '## Identity & Admin\n\n- Name: M\n')
    });
    expect(mergeProposal(dossier, { originalExcerpt: 'gone', targetSection: 'Missing', proposedMarkdown: '## Missing\n\nX' })).toEqual({ error: CANNOT_APPLY });
    expect(mergeProposal(dossier, { targetSection: 'Voice', proposedMarkdown: 'Warm.' })).toEqual({ error: CANNOT_APPLY });
    expect(mergeProposal(dossier, { proposedMarkdown: '   ' })).toEqual({ error: NO_MARKDOWN });
    expect(unfenced('~~~\nA\n~~~')).toBe('A');
  });
});
