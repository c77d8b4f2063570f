// The AI members of the editor preferences record, as the page keeps them between loading and
// saving: every value is one the AI commands accept.

export interface AIModelPricingRow {
  provider: 'openai';
  model: string;
  [member: string]: unknown;
}

export interface AIPreferenceMembers {
  openAiModel: string;
  openAiReasoningEffort: string;
  openAiVerbosity: string;
  openAiImageModel: string;
  openAiImageSize: string;
  openAiImageQuality: string;
  ollamaBaseUrl: string;
  ollamaModel: string;
  aiModelPricing: AIModelPricingRow[];
}

export const IMAGE_SIZE_PRESETS: readonly string[] = ['1024x1024', '1024x1536', '1536x1024', '2048x2048', '2048x1152', '3840x2160', '2160x3840'];
export const DEFAULT_OLLAMA_BASE_URL = 'http://localhost:11434/api';

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const oneOf = (value: unknown, allowed: readonly string[], otherwise: string) => {
  const v = trimmed(value);
  return allowed.includes(v) ? v : otherwise;
};

/** "auto", a preset, or width x height in multiples of 16, the longer side at most 3840 and 40 times the shorter. */
export function readImageSize(value: unknown): string {
  const v = trimmed(value);
  if (v === 'auto' || IMAGE_SIZE_PRESETS.includes(v)) return v;
  const m = /^(\d{1,5})x(\d{1,5})$/.exec(v);
  if (!m) return 'auto';
  const [w, h] = [Number(m[1]), Number(m[2])];
  const longer = Math.max(w, h);
  const shorter = Math.min(w, h);
  const fits = shorter > 0 && w % 16 === 0 && h % 16 === 0 && longer <= 3840 && longer <= 40 * shorter;
  return fits ? `${w}x${h}` : 'auto';
}

/** The Ollama address the requests that have the field still carry (the page never asks for Ollama). */
export function ollamaAddress(base: unknown): string {
  return trimmed(base).replace(/\/+$/, '') || DEFAULT_OLLAMA_BASE_URL;
}

export function readOpenAiModel(value: unknown): string {
  const v = trimmed(value);
  // "gpt-5.1" was the default of earlier versions; it is no longer offered.
  return !v || v === 'gpt-5.1' ? 'gpt-5.5' : v;
}

function readPricing(value: unknown): AIModelPricingRow[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((row): row is Record<string, unknown> => !!row && typeof row === 'object' && !Array.isArray(row))
    .map((row) => ({ ...row, model: typeof row.model === 'string' ? row.model : '', provider: 'openai' as const }));
}

export function readAIPreferenceMembers(raw: Record<string, unknown>): AIPreferenceMembers {
  return {
    openAiModel: readOpenAiModel(raw.openAiModel),
    openAiReasoningEffort: oneOf(raw.openAiReasoningEffort, ['none', 'low', 'medium', 'high', 'xhigh'], 'medium'),
    openAiVerbosity: oneOf(raw.openAiVerbosity, ['low', 'medium', 'high'], 'medium'),
    openAiImageModel: trimmed(raw.openAiImageModel) || 'gpt-image-2',
    openAiImageSize: readImageSize(raw.openAiImageSize),
    openAiImageQuality: oneOf(raw.openAiImageQuality, ['auto', 'low', 'medium', 'high'], 'auto'),
    ollamaBaseUrl: ollamaAddress(raw.ollamaBaseUrl),
    ollamaModel: trimmed(raw.ollamaModel) || 'llama3.2',
    aiModelPricing: readPricing(raw.aiModelPricing)
  };
}
