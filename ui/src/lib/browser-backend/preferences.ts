// The editor preferences a browser starts with: the desktop's defaults, without an OpenAI key.
import { defaultAnnotationTypes } from '../settings/preferences';

export function defaultEditorPreferences(): Record<string, unknown> {
  return {
    spellcheckEnabled: true,
    documentFontFamily: 'Georgia',
    documentFontSizePx: 17,
    documentFontWeight: 400,
    hasOpenAiApiKey: false,
    selectedAiProvider: 'openai',
    openAiModel: 'gpt-5.4',
    openAiReasoningEffort: 'medium',
    openAiVerbosity: 'medium',
    openAiImageModel: 'gpt-image-1',
    openAiImageSize: 'auto',
    openAiImageQuality: 'auto',
    ollamaBaseUrl: 'http://localhost:11434/api',
    ollamaModel: 'llama3.2',
    aiModelPricing: [],
    aiMonthlyBudgetUsd: null,
    aiUsageBudgetMode: 'cost',
    aiMonthlyTokenBudget: null,
    aiUsageMeterVisible: true,
    showAdvisorToolCallDetail: true,
    showAdvisorRoutingDetail: true,
    showAdvisorPeekPromptButton: true,
    proseAnnotationTypes: defaultAnnotationTypes()
  };
}
