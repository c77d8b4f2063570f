// Opening the chat's model menu on an account offered 30,000 models: the rows are built in one pass
// (the page then draws only those in view; tests/browser/model-menu-speed.test.ts times the click).
// Run with `make bench`, or: cd ui && npm run bench
import { bench, describe } from 'vitest';
import { modelOptionsForFeature, readManagedAISettings } from '../ai/models';
import { chatModel, modelMenuRows } from './rules';

const COUNT = 30_000;
const models = Array.from({ length: COUNT }, (_, i) => ({ model: `model-${i}`, displayName: `Model ${i}`, inputPerMillionUsd: 1, cachedInputPerMillionUsd: 0.1, outputPerMillionUsd: 4 }));
const settings = readManagedAISettings({
  categories: [{ id: 'deep_manuscript', label: 'Deep manuscript work', selectedModel: 'model-0', defaultModel: 'model-0', models }]
});
const state = { settings, chosenModels: {} };

function openMenu() {
  const options = modelOptionsForFeature('ai_chat', state);
  return modelMenuRows(options, chatModel(`model-${COUNT - 1}`, options, 'model-0'));
}

// The figure holds only when the menu is whole and marks the chosen model, and fast enough to feel instant.
const started = performance.now();
const rows = openMenu();
const took = performance.now() - started;
if (rows.length !== COUNT || rows.filter((r) => r.checked).map((r) => r.model).join() !== `model-${COUNT - 1}`) throw new Error('the menu rows are wrong');
if (took > 100) throw new Error(`opening the menu took ${Math.round(took)} ms (limit 100 ms)`);

describe('chat model menu', () => {
  bench(`${COUNT} models`, () => {
    openMenu();
  });
});
