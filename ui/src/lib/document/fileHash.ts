/**
 * FNV-1a 64 over a text's UTF-8 bytes, as 16 hex digits: the hash the back end takes of a file's
 * bytes, so a save can say which file text it was typed over. Two 32-bit halves instead of BigInt:
 * a long chapter hashes in milliseconds.
 */
export class TextHash {
  private hi = 0xcbf29ce4;
  private lo = 0x84222325;
  /** How much of the text is hashed so far. */
  done = 0;

  constructor(readonly text: string) {}

  private step(byte: number) {
    this.lo = (this.lo ^ byte) >>> 0;
    // h * 0x100000001b3 = h * 0x1b3 + (h << 40), modulo 2^64.
    const low = this.lo * 0x1b3;
    const carry = Math.floor(low / 0x100000000);
    this.hi = (this.hi * 0x1b3 + carry + ((this.lo << 8) >>> 0)) >>> 0;
    this.lo = low >>> 0;
  }

  /** Hashes some `count` more characters of the text (a surrogate pair is never split). */
  more(count: number): boolean {
    const text = this.text;
    const end = Math.min(text.length, this.done + count);
    let i = this.done;
    for (; i < end; i++) {
      let c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
          i++;
        }
      }
      // A lone surrogate is written as U+FFFD, as TextEncoder writes it.
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
      if (c < 0x80) this.step(c);
      else if (c < 0x800) {
        this.step(0xc0 | (c >> 6));
        this.step(0x80 | (c & 0x3f));
      } else if (c < 0x10000) {
        this.step(0xe0 | (c >> 12));
        this.step(0x80 | ((c >> 6) & 0x3f));
        this.step(0x80 | (c & 0x3f));
      } else {
        this.step(0xf0 | (c >> 18));
        this.step(0x80 | ((c >> 12) & 0x3f));
        this.step(0x80 | ((c >> 6) & 0x3f));
        this.step(0x80 | (c & 0x3f));
      }
    }
    this.done = i;
    return this.done >= text.length;
  }

  /** The hash of the whole text (what is left is hashed now). */
  digest(): string {
    this.more(this.text.length);
    return this.hi.toString(16).padStart(8, '0') + this.lo.toString(16).padStart(8, '0');
  }
}

export function fileTextHash(text: string): string {
  return new TextHash(text).digest();
}
