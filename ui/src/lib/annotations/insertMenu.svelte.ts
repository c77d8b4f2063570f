// The editor's insert menu, opened by a right click in the text.

/** The menu's corner near the pointer, kept inside the window. */
export function insertMenuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.min(x + 10, width - 220), y: Math.min(y + 10, height - 92) };
}

export class InsertMenu {
  at = $state<{ x: number; y: number; bodyOffset: number } | null>(null);

  show(x: number, y: number, bodyOffset: number) {
    const size = typeof window === 'undefined' ? { w: 1280, h: 820 } : { w: window.innerWidth, h: window.innerHeight };
    this.at = { ...insertMenuPlace(x, y, size.w, size.h), bodyOffset };
  }

  close(): boolean {
    if (!this.at) return false;
    this.at = null;
    return true;
  }
}
