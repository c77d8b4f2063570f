// Word Assistant results: the small built-in dictionary used when the AI is not available, and
// the reading of the AI's reply into the same shape.

export type WordAction = 'define' | 'synonyms' | 'weak_word_check';

export interface WordEntry {
  label: string;
  replacementText: string;
  value: string;
  note: string;
  partOfSpeech: string;
  tags: string[];
}

export interface WordResult {
  action: WordAction;
  selectedText: string;
  title: string;
  summary: string;
  source: 'local' | 'ai';
  rawText?: string;
  entries: WordEntry[];
}

export const ACTION_LABELS: Record<WordAction, string> = { define: 'Define', synonyms: 'Synonyms', weak_word_check: 'Weak-word check' };
export const ACTION_FEATURES: Record<WordAction, string> = { define: 'word_define', synonyms: 'word_synonyms', weak_word_check: 'word_weak_check' };

interface Synonym {
  word: string;
  note: string;
  tags: string[];
}
interface DictionaryWord {
  partOfSpeech: string;
  definition: string;
  example?: string;
  /** Shown by the weak-word check when the weak-word list has no note of its own. */
  weakNote?: string;
  synonyms: Synonym[];
}

const s = (word: string, note: string, ...tags: string[]): Synonym => ({ word, note, tags });

const DICTIONARY: Record<string, DictionaryWord> = {
  walked: {
    partOfSpeech: 'verb',
    definition: 'Moved on foot at a normal pace.',
    example: 'Adrian walked through the quarter.',
    synonyms: [
      s('strode', 'Implies confidence and purpose.', 'strong', 'physical'),
      s('trudged', 'Heavy, tired steps; weariness or reluctance.', 'mood', 'physical'),
      s('wandered', 'Moving without a fixed aim.', 'mood'),
      s('drifted', 'Slow, almost passive movement.', 'mood', 'soft'),
      s('paced', 'Walking back and forth, often from nerves.', 'tension', 'physical')
    ]
  },
  looked: {
    partOfSpeech: 'verb',
    definition: 'Directed the eyes or attention toward something.',
    example: 'Lucas looked at the equation.',
    weakNote: 'Often vague when the sentence needs the kind of attention, not just the act of seeing.',
    synonyms: [
      s('studied', 'Careful, sustained attention.', 'precise'),
      s('examined', 'Close inspection, looking for detail.', 'precise'),
      s('stared', 'A long fixed look; shock, focus or rudeness.', 'strong'),
      s('glanced', 'A quick look, over almost before it begins.', 'quick'),
      s('watched', 'Attention kept on something that moves or changes.', 'sustained')
    ]
  },
  said: {
    partOfSpeech: 'verb',
    definition: 'Spoke words aloud.',
    example: 'She said his name quietly.',
    synonyms: [
      s('asked', 'The words are a question.', 'dialogue'),
      s('whispered', 'Quiet, private or secret speech.', 'dialogue', 'soft'),
      s('muttered', 'Low and half to oneself, often annoyed.', 'dialogue', 'mood'),
      s('called', 'Raised to carry across a distance.', 'dialogue', 'loud'),
      s('replied', 'An answer to what was just said.', 'dialogue')
    ]
  },
  good: {
    partOfSpeech: 'adjective',
    definition: 'Positive in quality, effect, or character.',
    weakNote: 'Often too broad; replace it with the exact quality that matters.',
    synonyms: [
      s('useful', 'Good because it serves a purpose.', 'practical'),
      s('strong', 'Good because it holds up.', 'strong'),
      s('kind', 'Good in how it treats others.', 'character'),
      s('sound', 'Good because it is reliable or well reasoned.', 'precise')
    ]
  },
  bad: {
    partOfSpeech: 'adjective',
    definition: 'Negative in quality, effect, or character.',
    weakNote: 'Often vague; name the kind of badness.',
    synonyms: [
      s('harmful', 'Bad because it causes damage.', 'precise'),
      s('rotten', 'Spoiled or corrupt through and through.', 'strong', 'physical'),
      s('weak', 'Bad because it fails under pressure.', 'precise'),
      s('dangerous', 'Bad because it threatens someone.', 'tension')
    ]
  },
  nice: {
    partOfSpeech: 'adjective',
    definition: 'Pleasant or agreeable.',
    example: 'The room felt nice.',
    weakNote: 'Nice is usually vague. Pick the exact quality the character notices.',
    synonyms: [
      s('warm', 'Comfort, welcome or affection.', 'mood', 'sensory'),
      s('quiet', 'Pleasant through calm and stillness.', 'mood', 'sensory'),
      s('orderly', 'Pleasant because everything is in its place.', 'precise'),
      s('welcoming', 'Pleasant because it invites someone in.', 'mood'),
      s('polished', 'Pleasant through care and finish.', 'precise', 'sensory')
    ]
  },
  felt: {
    partOfSpeech: 'verb',
    definition: 'Experienced a physical sensation or emotion.',
    weakNote: 'Felt can distance the reader from the sensation. Consider naming the body response or emotion directly.',
    synonyms: [
      s('sensed', 'Aware of something without full proof.', 'subtle'),
      s('noticed', 'Attention caught by something.', 'precise'),
      s('ached', 'A lasting pain of the body or the heart.', 'physical', 'strong'),
      s('tightened', 'A body response: chest, throat or jaw.', 'physical')
    ]
  },
  thing: {
    partOfSpeech: 'noun',
    definition: 'An object, matter, action, idea, or situation not named more specifically.',
    weakNote: 'Thing is a placeholder. Replace it when the reader should know what kind of thing it is.',
    synonyms: [
      s('object', 'A physical thing that can be held or seen.', 'concrete'),
      s('device', 'A made thing with a purpose.', 'concrete'),
      s('problem', 'A matter that needs solving.', 'abstract'),
      s('shape', 'Something seen but not yet understood.', 'sensory', 'mystery')
    ]
  },
  quiet: {
    partOfSpeech: 'adjective',
    definition: 'Making little noise; still, calm, or restrained.',
    synonyms: [
      s('silent', 'No sound at all.', 'strong'),
      s('hushed', 'Kept quiet on purpose, often with respect or fear.', 'mood'),
      s('still', 'Without movement as well as sound.', 'mood', 'sensory'),
      s('muted', 'Softened, as if through a wall.', 'sensory')
    ]
  },
  strange: {
    partOfSpeech: 'adjective',
    definition: 'Unusual, unfamiliar, or hard to explain.',
    weakNote: 'Strange tells the reader to feel unease; show what is wrong instead.',
    synonyms: [
      s('odd', 'Slightly out of place.', 'subtle'),
      s('uncanny', 'Familiar and wrong at once.', 'mood', 'strong'),
      s('foreign', 'From somewhere else, unfamiliar.', 'precise'),
      s('wrong', 'Something is off and the character knows it.', 'tension')
    ]
  }
};

const WEAK_WORDS: Record<string, string> = {
  very: 'Very usually intensifies without adding an image. Consider a stronger noun, verb, or adjective.',
  really: 'Really often adds emphasis without meaning. Cut it or choose a stronger word.',
  just: 'Just can weaken a sentence unless it means fairness, timing, or precision.',
  thing: 'Thing is a placeholder. Replace it when the reader should know what kind of thing it is.',
  stuff: 'Stuff is usually a placeholder. Name the material, objects, or problem.',
  nice: 'Nice is usually vague. Pick the exact quality the character notices.',
  good: 'Often too broad; replace it with the exact quality that matters.',
  bad: 'Often vague; name the kind of badness.',
  felt: 'Felt can distance the reader from the sensation. Consider naming the body response or emotion directly.',
  looked: 'Often vague when the sentence needs the kind of attention, not just the act of seeing.',
  suddenly: 'Suddenly often announces surprise instead of creating it in the action.',
  somehow: 'Somehow can hide the actual cause or mechanism from the reader.'
};

const entry = (e: Partial<WordEntry> & { label: string }): WordEntry => ({ replacementText: '', value: '', note: '', partOfSpeech: '', tags: [], ...e });
const synonymEntry = (syn: Synonym, partOfSpeech: string) => entry({ label: syn.word, replacementText: syn.word, note: syn.note, partOfSpeech, tags: syn.tags });

/** The word a selection is looked up by: trimmed, lower case, without edge punctuation. */
export function lookupWord(selection: string): string {
  return selection.trim().toLowerCase().replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');
}

export function localResult(action: WordAction, selectedText: string): WordResult {
  const word = lookupWord(selectedText);
  const known = Object.hasOwn(DICTIONARY, word) ? DICTIONARY[word] : undefined;
  const quoted = `"${selectedText}"`;
  const base = { action, selectedText, source: 'local' as const };
  if (action === 'define') {
    const title = `Define ${quoted}`;
    if (known)
      return {
        ...base,
        title,
        summary: '',
        entries: [entry({ label: selectedText, value: known.definition, note: known.example ? `Example: ${known.example}` : '', partOfSpeech: known.partOfSpeech })]
      };
    const note = 'No local definition is available yet. AI and richer dictionary data can use this same result shape later.';
    return { ...base, title, summary: 'No local dictionary entry yet.', entries: [entry({ label: selectedText || 'Selection', note, tags: ['missing'] })] };
  }
  if (action === 'synonyms') {
    const title = `Synonyms for ${quoted}`;
    if (known && known.synonyms.length > 0)
      return {
        ...base,
        title,
        summary: "Choose the word that matches the character's intent and the sentence's mood.",
        entries: known.synonyms.map((syn) => synonymEntry(syn, known.partOfSpeech))
      };
    const note = 'No local synonym set is available yet for this selection.';
    return { ...base, title, summary: 'No local thesaurus entry yet.', entries: [entry({ label: selectedText || 'Selection', note, tags: ['missing'] })] };
  }
  const title = `Weak-word check: ${quoted}`;
  const note = (Object.hasOwn(WEAK_WORDS, word) ? WEAK_WORDS[word] : '') || known?.weakNote || '';
  if (note)
    return {
      ...base,
      title,
      summary: 'This selection may be vague or overused.',
      entries: [
        entry({ label: selectedText, note, partOfSpeech: known?.partOfSpeech ?? '', tags: ['weak', 'review'] }),
        ...(known?.synonyms ?? []).slice(0, 4).map((syn) => synonymEntry(syn, known!.partOfSpeech))
      ]
    };
  return {
    ...base,
    title,
    summary: 'No common weak-word issue found in the local list.',
    entries: [entry({ label: selectedText || 'Selection', note: 'Nothing obvious was flagged. Context may still call for a sharper word.', tags: ['clear'] })]
  };
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The reply's text without a surrounding code fence (optionally marked with one of `languages`). */
export function stripFence(reply: string, languages: string[]): string {
  const trimmed = reply.trim();
  const m = /^```([A-Za-z]*)[ \t]*\n([\s\S]*?)\n?```$/.exec(trimmed);
  if (!m || (m[1] && !languages.includes(m[1].toLowerCase()))) return trimmed;
  return m[2].trim();
}

/** The AI's reply (its `output.markdown`) read into a result. */
export function aiResult(action: WordAction, selectedText: string, reply: string): WordResult {
  const body = stripFence(reply, ['json']);
  const base = { action, selectedText, source: 'ai' as const, rawText: reply };
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = undefined;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    return {
      ...base,
      title: ACTION_LABELS[action],
      summary: 'The AI returned text instead of structured suggestions.',
      entries: [entry({ label: 'AI response', value: body || 'No suggestions returned.' })]
    };
  }
  const data = parsed as Record<string, unknown>;
  const selectionKey = selectedText.trim().toLowerCase();
  let entries: WordEntry[] = [];
  for (const raw of Array.isArray(data.entries) ? data.entries : []) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const proposed = action === 'define' ? '' : text(r.replacementText);
    // Proposing the selected word itself is no replacement: the entry stays, without Apply.
    const replacement = action === 'weak_word_check' && proposed.toLowerCase() === selectionKey ? '' : proposed;
    const value = text(r.value);
    const label = text(r.label) || proposed || value;
    const tags = (Array.isArray(r.tags) ? r.tags : []).map(text).filter((t) => t).slice(0, 3);
    if (!label) continue;
    entries.push(entry({ label, replacementText: replacement, value, note: text(r.note), partOfSpeech: text(r.partOfSpeech), tags }));
  }
  if (action === 'define') entries = entries.slice(0, 1);
  if (entries.length === 0) {
    entries =
      action === 'define'
        ? [entry({ label: selectedText, note: 'The AI response did not include a usable contextual definition.' })]
        : [entry({ label: 'No suggestions', note: 'The AI response did not include usable entries.' })];
  }
  return {
    ...base,
    title: text(data.title) || `${ACTION_LABELS[action]}: "${selectedText}"`,
    summary: text(data.summary) || (action === 'define' ? 'Contextual meaning from AI.' : 'Context-aware alternatives from AI.'),
    entries
  };
}

/** What the copy button copies: the replacement, else the value, else the label. */
export const copyText = (e: WordEntry) => e.replacementText || e.value || e.label;
