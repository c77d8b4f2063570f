// The Word Assistant pop-over: where it floats and the selection it was opened on.
import { popoverPlace, type WordAssistantContext } from './context';

/** What the pop-over's sections are told. */
export interface WordAssistantPorts {
  /** Opened on a new selection: the sections start again from it. */
  opened(context: WordAssistantContext): void;
}

export class WordAssistant {
  context = $state<WordAssistantContext | null>(null);
  x = $state(0);
  y = $state(0);

  constructor(private readonly ports: WordAssistantPorts) {}

  get open() {
    return this.context !== null;
  }

  show(context: WordAssistantContext, pointer: { x: number; y: number }, windowSize: { width: number; height: number }) {
    const at = popoverPlace(pointer.x, pointer.y, windowSize.width, windowSize.height);
    this.context = context;
    this.x = at.x;
    this.y = at.y;
    this.ports.opened(context);
  }

  moveTo(x: number, y: number) {
    this.x = x;
    this.y = y;
  }

  close() {
    this.context = null;
  }
}
