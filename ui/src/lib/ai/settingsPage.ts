// The AI settings page's pure rules: which sections are open, the key's badge, and how prices,
// counts, dates and sources are written.
import type { ManagedAIUsage, PersonalKeyStatus } from './models';

export const PANEL_STATE_KEY = 'folionest-ai-settings-panel-state';

export type SectionId = 'personal-key' | 'managed-ai' | 'function-defaults' | 'request-categories' | 'model-pricing';

export type ExpansionMap = Partial<Record<string, boolean>>;

/** The stored map: only its boolean members count; anything unreadable is an empty map. */
export function readExpansion(stored: string | null): ExpansionMap {
  if (!stored) return {};
  try {
    const parsed: unknown = JSON.parse(stored);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, v]) => typeof v === 'boolean'));
  } catch {
    return {};
  }
}

/** Without an entry only the key section opens, and only while no active key is saved. */
export function sectionExpanded(map: ExpansionMap, id: SectionId, key: PersonalKeyStatus | null): boolean {
  const entry = map[id];
  if (typeof entry === 'boolean') return entry;
  return id === 'personal-key' && (!key?.configured || key.status !== 'active');
}

export type BadgeTone = 'ok' | 'warn';

export function keyBadge(key: PersonalKeyStatus | null): { text: string; tone: BadgeTone } {
  const active = !!key?.configured && key.status === 'active';
  const tone: BadgeTone = active ? 'ok' : 'warn';
  if (!key?.configured) return { text: 'Not saved', tone };
  if (key.status === 'invalid') return { text: 'Needs attention', tone };
  return { text: `Saved ending ${key.last4 || '....'}`, tone };
}

export function keySourceLabel(source: string): string {
  return source === 'user_personal' ? 'Personal key' : 'Folionest key';
}

/** "$12.5 / 1M", "$0.10 / 1M"; "-" without a price. */
export function formatPrice(usd: number | null | undefined, locale?: string): string {
  if (usd === null || usd === undefined || !Number.isFinite(usd)) return '-';
  const below10 = Math.abs(usd) < 10;
  const amount = new Intl.NumberFormat(locale, {
    style: 'currency',
    currency: 'USD',
    minimumFractionDigits: below10 ? 2 : 0,
    maximumFractionDigits: 2
  }).format(usd);
  return `${amount} / 1M`;
}

/** A price at a tier's multiplier; none stays none. */
export function tierPrice(usd: number | null, multiplier: number): number | null {
  return usd === null ? null : usd * multiplier;
}

export function formatCount(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(n);
}

/** A medium date, or the text itself when it is not a date. */
export function mediumDate(text: string, locale?: string): string {
  const time = Date.parse(text);
  if (!text.trim() || Number.isNaN(time)) return text;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(new Date(time));
}

export function usagePeriod(usage: ManagedAIUsage, locale?: string): string {
  return [usage.periodStart, usage.periodEnd].map((t) => mediumDate(t, locale)).join(' - ');
}

export function sourceLabel(url: string): string {
  const text = url.trim();
  if (!text) return 'Source not set';
  try {
    const host = new URL(text).hostname;
    return host || text;
  } catch {
    return text;
  }
}
