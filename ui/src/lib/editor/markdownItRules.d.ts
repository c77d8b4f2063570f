// Types of the markdown-it rule modules that parser.ts wraps (the package ships none).
declare module 'markdown-it/lib/rules_block/paragraph.mjs' {
  import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
  export default function paragraph(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean;
}
declare module 'markdown-it/lib/rules_block/reference.mjs' {
  import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
  export default function reference(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean;
}
declare module 'markdown-it/lib/rules_inline/link.mjs' {
  import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
  export default function link(state: StateInline, silent: boolean): boolean;
}
