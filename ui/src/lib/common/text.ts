/** "3 books", "1 book": the page's one plural rule. */
export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

/** The message of anything a promise rejected with. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error && typeof (error as { message: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}

export function lastPathSegment(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p.length > 0);
  return parts.length ? parts[parts.length - 1] : '';
}

/** True when `path` is `folder` or lies inside it. */
export function isAtOrInside(path: string, folder: string): boolean {
  if (!path || !folder) return false;
  const f = folder.replace(/\/+$/, '');
  return path === f || path.startsWith(f + '/');
}

const FNV_OFFSET = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const MASK_64 = 0xffffffffffffffffn;

/** FNV-1a 64 over the text's code points, as 16 hex digits: the AI screens' selection and thread hashes. */
export function contentHash(text: string): string {
  let h = FNV_OFFSET;
  for (const ch of text) {
    h ^= BigInt(ch.codePointAt(0)!);
    h = (h * FNV_PRIME) & MASK_64;
  }
  return h.toString(16).padStart(16, '0');
}

/**
 * A time stamp of the back end ("unix:1797435728" or an ISO time) as the writer's locale writes
 * a date and time; "" when it names no time.
 */
export function stampTime(stamp: string | null | undefined, locale?: string): string {
  const text = (stamp ?? '').trim();
  const unix = /^unix:(\d{1,15})$/.exec(text);
  const date = unix ? new Date(Number(unix[1]) * 1000) : text ? new Date(text) : null;
  if (!date || Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}
