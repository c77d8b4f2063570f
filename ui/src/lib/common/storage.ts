/** The page's local storage; none where the browser refuses it (private windows, sandboxed frames). */
export function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
