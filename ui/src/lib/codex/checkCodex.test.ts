import { describe, expect, it } from 'vitest';
import { cleanSelection, createButtons, guessType, matchTag, orderMatches, type CodexEntrySummary } from './checkCodex';

const entry = (name: string, entryType = 'location', aliases: string[] = []): CodexEntrySummary => ({
  path: `codex/x/${name}.md`, entryType, name, aliases, shortDescription: '', categories: [], tags: []
});

describe('Check Codex', () => {
  it.each([
    ['  “Old Port,”  ', 'Old Port'],
    ['(the brass lantern).', 'the brass lantern'],
    ['`Mara`?!', 'Mara'],
    ["'Gull's Rest';", "Gull's Rest"],
    ['[Harbor]:', 'Harbor'],
    ['...', '']
  ])('cleans %j to %j', (selection, cleaned) => {
    expect(cleanSelection(selection)).toBe(cleaned);
  });

  it('puts exact matches (name or alias, any case) first, then the rest by name; five at most', () => {
    const list = [entry('Zed'), entry('Bay'), entry('Quay', 'location', ['old port']), entry('Ash'), entry('Old Port Inn'), entry('Cove')];
    expect(orderMatches(list, '“Old Port”').map((e) => e.name)).toEqual(['Quay', 'Ash', 'Bay', 'Cove', 'Old Port Inn']);
    expect(matchTag(list[2], 'OLD PORT')).toBe('Exact');
  });

  it.each([
    ['character', 'Character'],
    ['locations', 'Location'],
    ['item', 'Item'],
    ['organization', 'Organization'],
    ['events', 'Event'],
    ['style', 'Style'],
    ['concept', 'Concept'],
    ['lore', 'Concept']
  ])('tags a %s match "%s"', (entryType, tag) => {
    expect(matchTag(entry('Other', entryType), 'query')).toBe(tag);
  });

  it.each([
    ['Mara Vale', 'Later Mara Vale met the captain.', 'characters'],
    ['Old Harbor', 'They waited in Old Harbor all night.', 'locations'],
    ['Old Harbor', 'She met them in Old Harbor.', 'characters'],
    ['the brass lantern', 'Mara carries the brass lantern.', 'items'],
    ['Brass Key', 'She holds the Brass Key.', 'items'],
    ['the brass lantern', 'He told her about the brass lantern he carries.', 'concepts'],
    ['the inheritance', 'They met to discuss the inheritance.', 'concepts'],
    ['Quellmark', 'Quellmark was quiet.', 'characters'],
    ['the old rule', 'Everyone knew the old rule.', 'concepts']
  ] as const)('guesses %j in %j as %s', (selection, sentence, type) => {
    expect(guessType(selection, sentence)).toBe(type);
  });

  it('offers the guessed type first as "Create", the others in order as "+"', () => {
    expect(createButtons('concepts').map((b) => b.label)).toEqual(['Create concept', '+ character', '+ location', '+ item']);
    expect(createButtons('items').map((b) => b.folder)).toEqual(['items', 'characters', 'locations', 'concepts']);
  });
});
