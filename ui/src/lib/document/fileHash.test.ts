import { describe, expect, it } from 'vitest';
import { evidenceHash } from '../intelligence/rules';
import { TextHash, fileTextHash } from './fileHash';

describe('file text hash', () => {
  it.each([
    ['', 'cbf29ce484222325'],
    ['a', 'af63dc4c8601ec8c'],
    ['foobar', '85944171f73967e8']
  ])('%j hashes as FNV-1a 64', (text, hash) => expect(fileTextHash(text)).toBe(hash));

  // The bytes hashed are the file's UTF-8 bytes: the same as the encoder's, whatever the text holds.
  it.each(['caf\u00e9\r\n', '\u65e5\u672c\u8a9e', 'emoji \u{1f600} end', 'lone \ud800 high', 'lone \udc00 low', 'x'.repeat(5000) + '\u00ff'])(
    'agrees with the encoder on %j',
    (text) => expect(fileTextHash(text)).toBe(evidenceHash(text))
  );

  it('hashed a piece at a time, whatever the pieces, is the same hash', () => {
    const text = 'a\u00e9\u{1f600}\u65e5 \ud800x'.repeat(40);
    const whole = fileTextHash(text);
    for (const size of [1, 2, 3, 7, 64]) {
      const hash = new TextHash(text);
      while (!hash.more(size));
      expect(hash.digest()).toBe(whole);
    }
  });
});
