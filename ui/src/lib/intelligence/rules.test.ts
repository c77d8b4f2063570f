import { describe, expect, it } from 'vitest';
import type { CodexEntrySummary } from '../codex/checkCodex';
import { emptyDossierDraft, readDossier, writeDossier } from '../codex/dossier';
import { emptyEntryDraft, readEntry, writeEntry } from '../codex/entry';
import {
  CHAT_SYSTEM,
  candidateRows,
  manuscriptChatMessages,
  confidenceLabel,
  contentHash,
  evidenceHash,
  evidenceNote,
  flagLabel,
  hashAllows,
  knownCodexNames,
  loadedMessage,
  mergeIntoDossier,
  mergeIntoEntry,
  normaliseName,
  type AnalysisResult,
  type Candidate
} from './rules';

const candidate = (c: Partial<Candidate> & { name: string }): Candidate => ({
  id: c.name,
  kind: 'character',
  confidence: 0.8,
  firstSeen: '',
  chapters: [],
  description: '',
  coverage: [],
  evidence: [],
  proposedCodexDescription: '',
  warnings: [],
  ...c
});
const entry = (name: string, path: string, aliases: string[] = [], shortDescription = ''): CodexEntrySummary => ({
  path,
  entryType: 'characters',
  name,
  aliases,
  shortDescription,
  categories: [],
  tags: []
});

describe('hashes', () => {
  it('hashes the evidence as the back end does, over UTF-8 bytes', () => {
    // FNV-1a 64 of the bytes of "Mara’s" (the curly quote is three bytes), as the back end computes it.
    expect(evidenceHash('Mara’s')).toBe('66884dd42ec701a4');
    expect(evidenceHash('abc')).toBe('e71fa2190541574b');
    expect(evidenceHash('')).toBe('');
  });
  it('hashes page content over code points', () => {
    expect(contentHash('abc')).toBe('e71fa2190541574b');
    expect(contentHash('Mara’s')).not.toBe(evidenceHash('Mara’s'));
    expect(contentHash('')).toBe('cbf29ce484222325');
  });
});

describe('the candidate list', () => {
  const mara = entry('Mara', 'characters/mara.md', ['Captain Mara']);
  const ivo = entry('Ivo', 'characters/ivo.md', [], 'The ferryman.');

  it.each([
    ['captain  mara!', 'captain mara'],
    ['  Éla-Rose  ', 'éla rose'],
    ["O'Brien", 'o brien']
  ])('normalises %j', (name, normal) => {
    expect(normaliseName(name)).toBe(normal);
  });

  it('puts new candidates first, then matched ones, then codex entries nobody found', () => {
    const rows = candidateRows('characters', [candidate({ name: 'captain  mara!' }), candidate({ name: 'Tomas' })], [mara, ivo]);
    expect(rows.map((r) => [r.candidate.name, r.match?.path ?? null])).toEqual([
      ['Tomas', null],
      ['captain  mara!', 'characters/mara.md'],
      ['Ivo', 'characters/ivo.md']
    ]);
    expect(rows[2].candidate).toMatchObject({
      id: `codex-characters-${contentHash('characters/ivo.md').slice(0, 12)}`,
      kind: 'character',
      confidence: 1,
      firstSeen: 'Codex',
      description: 'The ferryman.',
      coverage: ['in-codex']
    });
    expect(confidenceLabel(rows[2].candidate.confidence)).toBe('100%');
  });

  it('matches by the stored path first, provisionally when the list lacks it', () => {
    const rows = candidateRows('characters', [candidate({ name: 'Someone', existingCodexPath: 'characters/gone.md' })], [mara]);
    expect(rows.map((r) => r.match?.path)).toEqual(['characters/gone.md', 'characters/mara.md']);
  });

  it('tells the analysis the known names once each, sorted', () => {
    expect(knownCodexNames([mara, entry(' Ivo ', 'x', ['Mara', ''])])).toEqual(['Captain Mara', 'Ivo', 'Mara']);
  });

  it.each([
    ['well-grounded', 'Well grounded'],
    ['needs_more:work', 'Needs More Work'],
    ['ambiguous', 'Ambiguous']
  ])('labels the flag %s', (word, label) => {
    expect(flagLabel(word)).toBe(label);
  });
  it.each([
    [1.7, '100%'],
    [-1, '0%'],
    [0.456, '46%']
  ])('clamps confidence %d', (value, label) => {
    expect(confidenceLabel(value)).toBe(label);
  });
});

describe('cached results', () => {
  const result = (r: Partial<AnalysisResult>): AnalysisResult => ({ summary: '', contextSummary: '', candidates: [], generatedAt: '', ...r });
  it.each([
    ['a date', result({ generatedAt: '2026-03-04T10:30:00Z' }), 'aaaa', /^Loaded saved character analysis from Mar 4, 2026, \d+:30 [AP]M\.$/],
    ['raw text', result({ generatedAt: 'yesterday' }), '', /^Loaded saved character analysis from yesterday\.$/],
    ['no date', result({ summary: 's' }), '', /^Loaded saved character analysis\.$/],
    ['changed pages', result({ generatedAt: 'then', sourceSelectionHash: 'bbbb' }), 'aaaa', /^Loaded saved character analysis from then\. The manuscript pages have changed since then; refresh when you're ready\.$/],
    ['the same pages', result({ generatedAt: 'then', sourceSelectionHash: 'aaaa' }), 'aaaa', /^Loaded saved character analysis from then\.$/]
  ])('reports %s', (_n, r, hash, message) => {
    expect(loadedMessage('characters', r, hash, 'en-US')).toMatch(message);
  });
  it('lends the response id only to the same evidence', () => {
    expect([hashAllows('a', 'a'), hashAllows('a', 'b'), hashAllows(null, 'b'), hashAllows('a', '')]).toEqual([true, false, true, true]);
  });
});

describe('writing a candidate into the codex', () => {
  const found = candidate({
    name: 'Mara',
    firstSeen: 'Chapter 1',
    chapters: ['Chapter 1', 'Chapter 3'],
    description: 'A ship captain.',
    warnings: ['Age unclear.'],
    evidence: [
      { chapter: 'Chapter 1', quote: 'Mara took the helm.' },
      { chapter: '', quote: 'She laughed.' },
      { chapter: 'Chapter 2', quote: '' }
    ]
  });

  it('writes the evidence note', () => {
    expect(evidenceNote(found)).toBe('Age unclear.\n\nEvidence anchors:\n- Chapter 1: Mara took the helm.\n- She laughed.');
    expect(evidenceNote(candidate({ name: 'x' }))).toBe('');
  });

  it('fills only empty dossier fields, keeps other keys and comma tags, and appends the note once', () => {
    const file = '---\ntype: character\nname: Mara\nrole: mentor\nmood: stormy\ntags:\n  - "Smith, John"\n---\n\n# Character Dossier - Mara\n';
    const once = writeDossier(mergeIntoDossier(readDossier({ relativePath: 'characters/mara.md', markdown: file }), found, 'characters', 'Edited text.'), file);
    const twice = writeDossier(mergeIntoDossier(readDossier({ relativePath: 'characters/mara.md', markdown: once }), found, 'characters', 'Other.'), once);
    expect(twice).toBe(once);
    expect(once).toMatch(/role: "?mentor"?\n/);
    expect(once).toContain('mood: stormy');
    expect(once).toMatch(/first_appearance: "?Chapter 1"?\n/);
    expect(once).toMatch(/tags:\n {2}- "Smith, John"\n {2}- "?manuscript-discovery"?\n/);
    expect(once).toContain('## Description\nEdited text.');
    expect(once).toContain('- Logline: A ship captain.');
    expect(once).toContain('Seen in: Chapter 1, Chapter 3');
    expect(once.match(/Manuscript Intelligence Update/g)).toHaveLength(1);
    const fresh = mergeIntoDossier(emptyDossierDraft(), found, 'characters', '');
    expect(fresh).toMatchObject({ name: 'Mara', role: 'Character', description: 'A ship captain.' });
  });

  it('fills an item form and adds its evidence section once', () => {
    const first = mergeIntoEntry(emptyEntryDraft('items', '/b', 'Lantern'), found, 'A brass lantern.');
    const text = writeEntry({ ...first, relativePath: 'items/lantern.md' });
    const again = mergeIntoEntry(readEntry({ projectPath: '/b', relativePath: 'items/lantern.md', title: null, markdown: text }, 'items'), found, '');
    expect(first).toMatchObject({ shortDescription: 'A brass lantern.', significance: 'A ship captain.', tags: ['manuscript-discovery'] });
    expect(first.sections[0].content).toBe('A brass lantern.');
    expect(again.shortDescription).toBe('A brass lantern.');
    expect([...again.sections, ...again.extraSections].filter((s) => s.heading === 'Manuscript Intelligence')).toHaveLength(1);
  });
});

describe('the manuscript chat messages', () => {
  const history = Array.from({ length: 10 }, (_, i) => ({ id: String(i), role: (i % 2 ? 'assistant' : 'user') as 'user' | 'assistant', content: `m${i}`, failed: i === 9 }));
  it.each([
    ['a new thread: evidence and the last 8 good messages', { threadResponseId: '', evidence: '  E  ', chatResponseStored: false }, ['Manuscript-page evidence:\nE', 'm1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'Q']],
    ['a thread once stored: the evidence alone', { threadResponseId: '', evidence: '', chatResponseStored: true }, ['Manuscript-page evidence:\nNo manuscript-page evidence is available.', 'Q']],
    ['a thread to continue: the question alone', { threadResponseId: 'resp_1', evidence: 'E', chatResponseStored: true }, ['Q']]
  ])('%s', (_n, opts, contents) => {
    const messages = manuscriptChatMessages('Q', { ...opts, history });
    expect(messages[0]).toEqual({ role: 'system', content: CHAT_SYSTEM });
    expect(messages.slice(1).map((m) => m.content)).toEqual(contents);
  });
});
