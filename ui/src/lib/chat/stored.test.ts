import { describe, expect, it } from 'vitest';
import { fromStored, toStored } from './stored';
import type { ChatMessage } from './rules';

const proposal = { action: 'create', name: 'Harbor Gate', path: 'codex/locations/harbor-gate.md', proposedMarkdown: 'The old gate.' };
const ctx = { source: 'document', label: 'Manuscript context', documentPath: 'manuscript/c.md', wordCount: 20, contextWordCount: 20, truncated: false };
const call = { toolName: 'propose_codex_create', arguments: { name: 'Harbor Gate' }, status: 'ok', resultKind: 'proposal' };

describe('messages through the session store', () => {
  it.each<[string, ChatMessage]>([
    ['a plain user turn', { id: 'a', role: 'user', content: 'Hello' }],
    ['a reply with evidence only', { id: 'a', role: 'assistant', content: 'Fine.', provider: 'openai', model: 'm', evidenceTrace: { toolCalls: [call], manuscriptContext: ctx } }],
    [
      'a reply with proposals, one applied',
      { id: 'a', role: 'assistant', content: 'Two.', evidenceTrace: { toolCalls: [call], manuscriptContext: null }, canonProposals: [proposal, { ...proposal, name: 'Quay' }], applied: [1] }
    ],
    ['proposals without any other evidence', { id: 'a', role: 'assistant', content: 'One.', canonProposals: [proposal] }]
  ])('%s comes back as it went', (_, message) => {
    // The store keeps the JSON members as compact text: a round trip through JSON.
    const stored = JSON.parse(JSON.stringify(toStored(message)));
    expect(fromStored(stored, 'a')).toEqual(message);
  });

  it('reads traces written without proposals, and drops what does not fit', () => {
    expect(fromStored({ role: 'assistant', content: 'x', evidenceTrace: { toolCalls: [], manuscriptContext: null } }, 'b')).toEqual({ id: 'b', role: 'assistant', content: 'x' });
    expect(fromStored({ role: 'assistant', content: 'x', evidenceTrace: 'odd' }, 'b')).toEqual({ id: 'b', role: 'assistant', content: 'x' });
    const odd = fromStored({ role: 'assistant', content: 'x', evidenceTrace: { toolCalls: [call], canonProposals: [proposal, 3], appliedProposals: [0, 4, -1, '0'] } }, 'b');
    expect(odd.canonProposals).toEqual([proposal]);
    expect(odd.applied).toEqual([0]);
  });
});
