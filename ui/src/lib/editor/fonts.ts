// The editor's font stack. Linux has no Georgia: the bundled Source Serif 4 comes right after
// it, so the prose is not left to whatever serif the system happens to have.
const BUNDLED = '"Source Serif 4"';

/** The stack the surface uses for a font preference: Source Serif 4 follows "Georgia". */
export function editorFontStack(preference: string): string {
  const parts = preference.split(',').map((p) => p.trim()).filter(Boolean);
  if (parts.some((p) => p.replace(/["']/g, '').toLowerCase() === 'source serif 4')) return parts.join(', ');
  const georgia = parts.findIndex((p) => p.replace(/["']/g, '').toLowerCase() === 'georgia');
  if (georgia < 0) return parts.join(', ');
  parts.splice(georgia + 1, 0, BUNDLED);
  return parts.join(', ');
}
