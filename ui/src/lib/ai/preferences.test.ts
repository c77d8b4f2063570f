import { describe, expect, it } from 'vitest';
import { ollamaAddress, readAIPreferenceMembers, readImageSize } from './preferences';

describe('the AI members of the preferences', () => {
  it.each<[unknown, string]>([
    ['auto', 'auto'],
    [' 1536x1024 ', '1536x1024'],
    ['3840x2160', '3840x2160'],
    ['1280x720', '1280x720'],
    ['3840x96', '3840x96'],
    ['3840x80', 'auto'],
    ['4096x4096', 'auto'],
    ['1000x1000', 'auto'],
    ['0x1024', 'auto'],
    ['1024X1024', 'auto'],
    ['1024x1024px', 'auto'],
    [1024, 'auto'],
    [undefined, 'auto']
  ])('image size %j reads %j', (size, kept) => {
    expect(readImageSize(size)).toBe(kept);
  });

  it('turns what the AI commands would refuse into their defaults', () => {
    expect(readAIPreferenceMembers({})).toEqual({
      openAiModel: 'gpt-5.5',
      openAiReasoningEffort: 'medium',
      openAiVerbosity: 'medium',
      openAiImageModel: 'gpt-image-2',
      openAiImageSize: 'auto',
      openAiImageQuality: 'auto',
      ollamaBaseUrl: 'http://localhost:11434/api',
      ollamaModel: 'llama3.2',
      aiModelPricing: []
    });
    const read = readAIPreferenceMembers({
      openAiModel: ' gpt-5.1 ',
      openAiReasoningEffort: 'xhigh',
      openAiVerbosity: 'loud',
      openAiImageModel: '  ',
      openAiImageQuality: 'high',
      ollamaBaseUrl: 'http://studio:11434/api///',
      ollamaModel: ' qwen3 ',
      aiModelPricing: [{ provider: 'ollama', model: 'gpt-5.5', inputPerMillion: 2 }, 'row', null]
    });
    expect(read).toMatchObject({
      openAiModel: 'gpt-5.5',
      openAiReasoningEffort: 'xhigh',
      openAiVerbosity: 'medium',
      openAiImageModel: 'gpt-image-2',
      openAiImageQuality: 'high',
      ollamaBaseUrl: 'http://studio:11434/api',
      ollamaModel: 'qwen3',
      aiModelPricing: [{ provider: 'openai', model: 'gpt-5.5', inputPerMillion: 2 }]
    });
    expect(readAIPreferenceMembers({ openAiModel: 'gpt-5.4' }).openAiModel).toBe('gpt-5.4');
    expect(ollamaAddress('')).toBe('http://localhost:11434/api');
  });
});
