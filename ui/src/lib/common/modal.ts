// A modal dialog keeps the keyboard until it closes: Tab and Shift+Tab go round its controls,
// Escape closes it (never while its command runs), the focus goes back where it was after it.
// Only the topmost of several open dialogs takes the keys.

export interface ModalOptions {
  /** Escape's close; none for a dialog that only its own buttons can end. */
  onclose?: () => void;
  /** Its command runs: Escape does nothing until it has finished. */
  busy?: boolean;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

const stack: HTMLElement[] = [];

/** Whether a modal dialog is open: the window's menu keys then open nothing over it. */
export function modalOpen(): boolean {
  return stack.length > 0;
}

/** The controls Tab reaches in `root`, in document order; of a radio group only its checked one (or its first). */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const seenGroups = new Set<string>();
  const out: HTMLElement[] = [];
  for (const el of root.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (el.tabIndex < 0 || el.closest('[inert]') || el.getClientRects().length === 0) continue;
    if (el instanceof HTMLInputElement && el.type === 'radio' && el.name) {
      const key = el.name;
      if (seenGroups.has(key)) continue;
      const checked = root.querySelector<HTMLInputElement>(`input[type="radio"][name="${CSS.escape(key)}"]:checked:not([disabled])`);
      seenGroups.add(key);
      out.push(checked ?? el);
      continue;
    }
    out.push(el);
  }
  return out;
}

export function modal(node: HTMLElement, options: ModalOptions = {}) {
  let current = options;
  const before = document.activeElement as HTMLElement | null;
  stack.push(node);
  const top = () => stack[stack.length - 1] === node;

  // A dialog that focuses a field of its own (its effects run first) keeps it; else its first
  // control, or the dialog itself.
  setTimeout(() => {
    if (!node.isConnected || node.contains(document.activeElement)) return;
    const first = tabStops(node)[0];
    if (first) first.focus();
    else {
      if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
      node.focus();
    }
  }, 0);

  function onKeydown(e: KeyboardEvent) {
    if (!top()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (!current.busy) current.onclose?.();
      return;
    }
    if (e.key !== 'Tab') return;
    const stops = tabStops(node);
    if (stops.length === 0) {
      e.preventDefault();
      return;
    }
    const at = stops.indexOf(document.activeElement as HTMLElement);
    if (e.shiftKey && at <= 0) {
      e.preventDefault();
      stops[stops.length - 1].focus();
    } else if (!e.shiftKey && (at < 0 || at === stops.length - 1)) {
      e.preventDefault();
      stops[0].focus();
    }
  }
  // The keys reach the dialog even from where the focus strayed to (a click on the dimmed page).
  function onWindowKeydown(e: KeyboardEvent) {
    if (!top() || node.contains(e.target as Node)) return;
    if (e.key === 'Tab' || e.key === 'Escape') onKeydown(e);
  }
  function onFocusIn(e: FocusEvent) {
    if (!top() || node.contains(e.target as Node)) return;
    const first = tabStops(node)[0];
    (first ?? node).focus();
  }
  node.addEventListener('keydown', onKeydown);
  window.addEventListener('keydown', onWindowKeydown, true);
  document.addEventListener('focusin', onFocusIn);

  return {
    update(next: ModalOptions = {}) {
      current = next;
    },
    destroy() {
      node.removeEventListener('keydown', onKeydown);
      window.removeEventListener('keydown', onWindowKeydown, true);
      document.removeEventListener('focusin', onFocusIn);
      const i = stack.indexOf(node);
      if (i >= 0) stack.splice(i, 1);
      // Back where the keys were, unless the close sent them somewhere on purpose.
      queueMicrotask(() => {
        const now = document.activeElement;
        if (before?.isConnected && (!now || now === document.body)) before.focus();
      });
    }
  };
}
