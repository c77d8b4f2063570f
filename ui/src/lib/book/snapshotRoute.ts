// The snapshot message's model and speed choices, from the managed AI routing.
import type { ManagedAI } from '../ai/managedAI.svelte';
import { snapshotModelChoices, snapshotTierChoices } from '../ai/routing';
import type { SnapshotChoices } from './history.svelte';

export function snapshotChoices(ai: ManagedAI): SnapshotChoices {
  const { tiers, defaultTier } = snapshotTierChoices(ai.settings);
  return {
    models: snapshotModelChoices(ai.routing),
    tiers: tiers.map((t) => ({ id: t.id, label: t.label, icon: t.icon })),
    defaultTier
  };
}
