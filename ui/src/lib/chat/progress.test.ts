import { describe, expect, it, vi } from 'vitest';

vi.mock('$env/dynamic/public', () => ({ env: {} }));
import { Board } from '../board/board.svelte';
import { ManagedAI } from '../ai/managedAI.svelte';
import { Chat, type ChatPorts } from './chat.svelte';

function chat(detail = true) {
  const prefs = { showAdvisorToolCallDetail: detail, showAdvisorRoutingDetail: detail, showAdvisorPeekPromptButton: true, ollamaBaseUrl: '', openAiReasoningEffort: '', openAiVerbosity: '' };
  const ports = { rightPanelOpen: () => false, openDocument: () => null, selectedBook: () => null, preferences: () => prefs } as unknown as ChatPorts;
  const c = new Chat(ports, new Board({ configSaved: () => {}, variablesRead: () => {} }), new ManagedAI(() => true));
  c.currentOperation = 'advisor-1';
  return c;
}
const event = (stage: string, message: string, toolCall?: object, operationId = 'advisor-1') => ({ operationId, stage, message, executionTier: 'flex', toolCall });

describe('progress events', () => {
  it('follows the request in flight: provider steps, tool steps replaced at their end, five at most', () => {
    const c = chat();
    c.onProgress(event('provider_started', 'Reading with Flex...'));
    c.onProgress(event('provider_started', 'Someone else', undefined, 'advisor-2'));
    c.onProgress(event('tool_started', 'Reading manuscript...'));
    c.onProgress(event('tool_finished', 'Read manuscript: Chapter 1', { toolName: 'get_manuscript_context', arguments: { ref: 'current' }, status: 'ok' }));
    c.onProgress(event('tool_started', 'Reading character...'));
    c.onProgress(event('tool_finished', 'Could not read character: none', { toolName: 'get_character_context', arguments: { name: 'X' }, status: 'error' }));
    expect(c.progressLabel).toBe('Could not read character: none');
    expect(c.steps).toEqual([
      { id: 'provider-flex', label: 'Reading with Flex...', status: 'active' },
      { id: 'tool-get_manuscript_context-{"ref":"current"}', label: 'Read manuscript: Chapter 1', status: 'done' },
      { id: 'tool-get_character_context-{"name":"X"}', label: 'Could not read character: none', status: 'error' }
    ]);
    for (let i = 0; i < 4; i++) c.onProgress(event('tool_started', `Reading ${i}...`));
    expect(c.steps.map((s) => s.label)).toEqual(['Could not read character: none', 'Reading 0...', 'Reading 1...', 'Reading 2...', 'Reading 3...']);
    c.onProgress(event('provider_finished', 'Flex request went through.'));
    expect(c.steps.at(-1)).toEqual({ id: 'provider-flex', label: 'Flex request went through.', status: 'done' });
    expect(c.steps).toHaveLength(5);
    c.stop();
  });

  it('keeps "Reading..." with the detail turned off', () => {
    const c = chat(false);
    c.onProgress(event('provider_started', 'Reading with Flex...'));
    c.onProgress(event('tool_started', 'Reading manuscript...'));
    expect(c.progressLabel).toBe('Reading...');
    expect(c.steps).toEqual([]);
    c.stop();
  });
});
