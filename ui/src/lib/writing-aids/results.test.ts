import { describe, expect, it } from 'vitest';
import { aiResult, copyText, localResult, lookupWord } from './results';
import { draftedMessage, MAX_SUMMARY_WORDS, summaryMarkdown, summaryRefusal, withSeparators } from './actSummary';

describe('local results', () => {
  it('finds Walked with a comma by its plain word, with its five synonyms', () => {
    expect(lookupWord('  Walked, ')).toBe('walked');
    const r = localResult('synonyms', 'Walked,');
    expect(r).toMatchObject({ title: 'Synonyms for "Walked,"', source: 'local', summary: "Choose the word that matches the character's intent and the sentence's mood." });
    expect(r.entries.map((e) => [e.label, e.replacementText])).toEqual(['strode', 'trudged', 'wandered', 'drifted', 'paced'].map((w) => [w, w]));
    expect(r.entries[0]).toMatchObject({ note: 'Implies confidence and purpose.', tags: ['strong', 'physical'] });
  });

  it.each([
    ['very: flagged by the weak-word list, no synonyms', 'very', 'Very usually intensifies without adding an image. Consider a stronger noun, verb, or adjective.', []],
    ['strange: its own note and its first four synonyms', 'strange', 'Strange tells the reader to feel unease; show what is wrong instead.', ['odd', 'uncanny', 'foreign', 'wrong']],
    ['looked: the list note before the dictionary', 'Looked', 'Often vague when the sentence needs the kind of attention, not just the act of seeing.', ['studied', 'examined', 'stared', 'glanced']]
  ])('weak-word check, %s', (_n, word, note, synonyms) => {
    const r = localResult('weak_word_check', word);
    expect(r.summary).toBe('This selection may be vague or overused.');
    expect(r.entries[0]).toMatchObject({ label: word, note, tags: ['weak', 'review'], replacementText: '' });
    expect(r.entries.slice(1).map((e) => e.label)).toEqual(synonyms);
  });

  it.each([
    ['define, known', 'define', 'said', { title: 'Define "said"', entries: [{ label: 'said', value: 'Spoke words aloud.', note: 'Example: She said his name quietly.', partOfSpeech: 'verb' }] }],
    ['define, known without an example', 'define', 'good', { entries: [{ label: 'good', note: '' }] }],
    ['define, unknown', 'define', 'zephyr', { summary: 'No local dictionary entry yet.', entries: [{ label: 'zephyr', tags: ['missing'] }] }],
    ['synonyms, unknown', 'synonyms', 'zephyr', { summary: 'No local thesaurus entry yet.', entries: [{ note: 'No local synonym set is available yet for this selection.', tags: ['missing'] }] }],
    ['weak-word check, clear', 'weak_word_check', 'lantern', { title: 'Weak-word check: "lantern"', summary: 'No common weak-word issue found in the local list.', entries: [{ tags: ['clear'] }] }]
  ] as const)('%s', (_n, action, word, expected) => {
    expect(localResult(action, word)).toMatchObject(expected);
  });
});

describe('reading the AI reply', () => {
  const json = (v: unknown) => JSON.stringify(v);
  it.each([
    ['a fenced JSON reply', 'synonyms', '```json\n' + json({ title: 'Better verbs', entries: [{ label: 'strode', replacementText: ' strode ', note: 'Sure.', tags: ['a', '', 'b', 'c', 'd'] }] }) + '\n```',
      { title: 'Better verbs', summary: 'Context-aware alternatives from AI.', entries: [{ label: 'strode', replacementText: 'strode', note: 'Sure.', tags: ['a', 'b', 'c'] }] }],
    ['text that is not JSON', 'weak_word_check', 'Cut it.', { title: 'Weak-word check', summary: 'The AI returned text instead of structured suggestions.', entries: [{ label: 'AI response', value: 'Cut it.' }] }],
    ['an empty reply', 'define', '  ', { entries: [{ label: 'AI response', value: 'No suggestions returned.' }] }],
    ['define keeps its first entry, without a replacement', 'define', json({ entries: [{ value: 'Moved on foot.', replacementText: 'x' }, { value: 'two' }, { value: 'three' }] }),
      { title: 'Define: "walked"', summary: 'Contextual meaning from AI.', entries: [{ label: 'Moved on foot.', value: 'Moved on foot.', replacementText: '' }] }],
    ['a weak-word replacement equal to the selection stays without one', 'weak_word_check', json({ entries: [{ replacementText: 'WALKED', note: 'Fine here.' }, { replacementText: 'strode' }] }),
      { entries: [{ label: 'WALKED', replacementText: '', note: 'Fine here.' }, { label: 'strode', replacementText: 'strode' }] }],
    ['define with no usable entry', 'define', json({ entries: [{ note: 'only a note' }, 'x'] }), { entries: [{ label: 'walked', note: 'The AI response did not include a usable contextual definition.' }] }],
    ['synonyms with no usable entry', 'synonyms', json({ entries: 'none' }), { entries: [{ label: 'No suggestions', note: 'The AI response did not include usable entries.' }] }]
  ] as const)('%s', (_n, action, reply, expected) => {
    const r = aiResult(action, 'walked', reply);
    expect(r).toMatchObject({ source: 'ai', rawText: reply, ...expected });
    expect(r.entries).toHaveLength(expected.entries.length);
  });

  it('copies the replacement, else the value, else the label', () => {
    const base = { replacementText: '', value: '', note: '', partOfSpeech: '', tags: [] };
    expect([{ ...base, label: 'l', replacementText: 'r', value: 'v' }, { ...base, label: 'l', value: 'v' }, { ...base, label: 'l' }].map(copyText)).toEqual(['r', 'v', 'l']);
  });
});

describe('the act summary text', () => {
  it.each([
    ['adds the heading', 'The act turns.', '## Act Summary\n\nThe act turns.'],
    ['keeps a heading already there', '## Act Summary\n\nThe act turns.', '## Act Summary\n\nThe act turns.'],
    ['takes it out of a markdown fence', '```markdown\n## Act Summary\nText\n```', '## Act Summary\nText'],
    ['leaves another fence alone', '```python\nx\n```', '## Act Summary\n\n```python\nx\n```']
  ])('%s', (_n, reply, text) => {
    expect(summaryMarkdown(reply)).toBe(text);
  });

  const body = 'One two.\n\nThree four five.\nSix.';
  it.each([
    ['at the start', 0, 'S\n\n'],
    ['after a blank line', body.indexOf('Three'), 'S\n\n'],
    ['in the middle of a paragraph', body.indexOf(' four'), '\n\nS\n\n'],
    ['after one new line', body.indexOf('Six'), '\nS\n\n'],
    ['before one new line', body.indexOf('\nSix'), '\n\nS\n'],
    ['at the end', body.length, '\n\nS']
  ])('separators %s', (_n, offset, text) => {
    expect(withSeparators(body, offset, 'S')).toBe(text);
  });

  it('refuses a reply longer than any summary, counting words across every kind of space', () => {
    expect(summaryRefusal('word '.repeat(MAX_SUMMARY_WORDS), 'en-US')).toBeNull();
    expect(summaryRefusal('a\tb\nc\u00a0d ', 'en-US')).toBeNull();
    expect(summaryRefusal('word\n'.repeat(MAX_SUMMARY_WORDS + 1), 'en-US')).toBe(
      'The act summary that came back runs to 5,001 words, far more than a summary (at most 5,000), so nothing was inserted.'
    );
  });

  it('counts chapters and tokens', () => {
    expect(draftedMessage(3, 1200, 345, 'en-US')).toBe('Drafted act summary from 3 chapters through Managed AI (1,545 tokens).');
    expect(draftedMessage(1, null, 40, 'en-US')).toBe('Drafted act summary from 1 chapter through Managed AI (40 tokens).');
  });
});
