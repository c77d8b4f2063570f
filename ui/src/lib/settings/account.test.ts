import { describe, expect, it } from 'vitest';
import {
  ACCOUNT_REQUEST_FAILED,
  accountErrorText,
  confirmationBranch,
  confirmationParams,
  handOverAddress
} from './account';
import { Account } from './account.svelte';
import type { Profile, SignInService } from './signin';

describe('the account error sentence', () => {
  const cyclic: Record<string, unknown> = { status: 500 };
  cyclic.self = cyclic;
  it.each<[string, unknown, string]>([
    ['an error', new Error('Invalid login credentials'), 'Invalid login credentials'],
    ['an error without a message, with a code', Object.assign(new Error(''), { code: 'over_email_send_rate_limit' }), 'over_email_send_rate_limit'],
    ['message first', { message: 'Token expired', msg: 'other', error: 'x' }, 'Token expired'],
    ['msg next', { message: '  ', msg: 'Email not confirmed', error: 'x' }, 'Email not confirmed'],
    ['error_description', { error_description: 'Email link is invalid or has expired', error: 'access_denied' }, 'Email link is invalid or has expired'],
    ['error', { error: 'invalid_grant' }, 'invalid_grant'],
    ['code, also a number', { code: 429 }, '429'],
    ['otherwise the JSON', { status: 502, hint: 'gateway' }, '{"status":502,"hint":"gateway"}'],
    ['an empty object', {}, ACCOUNT_REQUEST_FAILED],
    ['a cycle', cyclic, ACCOUNT_REQUEST_FAILED],
    ['a text', 'Network down', 'Network down'],
    ['a number', 42, '42'],
    ['nothing', undefined, ACCOUNT_REQUEST_FAILED],
    ['null', null, ACCOUNT_REQUEST_FAILED],
    ['an empty text', '', ACCOUNT_REQUEST_FAILED]
  ])('%s', (_name, error, expected) => {
    expect(accountErrorText(error)).toBe(expected);
  });
});

describe('the confirmation link', () => {
  it('reads the query and the fragment, the query winning', () => {
    const params = confirmationParams('folionest://auth/confirm?code=fromquery&type=signup#code=fromhash&access_token=a%20b&type=x');
    expect(Object.fromEntries(params)).toEqual({ code: 'fromquery', type: 'signup', access_token: 'a b' });
    expect(Object.fromEntries(confirmationParams('folionest://auth/confirm'))).toEqual({});
    expect(Object.fromEntries(confirmationParams('folionest://auth/confirm#error_description=Link+expired'))).toEqual({ error_description: 'Link expired' });
  });

  const link = (rest: string) => confirmationParams(`folionest://auth/confirm${rest}`);
  it.each<[string, string, boolean, unknown]>([
    ['an error description wins over everything', '?code=c&error=access_denied&error_description=Email+link+expired', false, { kind: 'error', message: 'Email link expired' }],
    ['an error alone', '#error=server_error', false, { kind: 'error', message: 'server_error' }],
    ['an empty error', '?error=', false, { kind: 'error', message: ACCOUNT_REQUEST_FAILED }],
    ['a token pair', '#access_token=at&refresh_token=rt', false, { kind: 'tokens', accessToken: 'at', refreshToken: 'rt' }],
    ['a token pair while signed in', '#access_token=at&refresh_token=rt', true, { kind: 'refused' }],
    ['an access token alone falls to the code', '#access_token=at&code=c', false, { kind: 'code', code: 'c' }],
    ['a code', '?code=c1', false, { kind: 'code', code: 'c1' }],
    ['a code while signed in', '?code=c1', true, { kind: 'code', code: 'c1' }],
    ['a token hash', '?token_hash=h&type=signup', false, { kind: 'token-hash', tokenHash: 'h', type: 'signup' }],
    ['a token hash while signed in', '?token_hash=h&type=signup', true, { kind: 'refused' }],
    ['a token hash without its type', '?token_hash=h', false, { kind: 'none' }],
    ['nothing it knows', '?next=/', false, { kind: 'none' }]
  ])('%s', (_name, rest, signedIn, expected) => {
    expect(confirmationBranch(link(rest), signedIn)).toEqual(expected);
  });

  it.each([
    ['?code=abc', '', 'folionest://auth/confirm?code=abc'],
    ['', '#access_token=a&refresh_token=b', 'folionest://auth/confirm#access_token=a&refresh_token=b'],
    ['?x=1', '#error_description=Nope', 'folionest://auth/confirm?x=1#error_description=Nope'],
    ['?token_hash=h&type=signup', '', 'folionest://auth/confirm?token_hash=h&type=signup'],
    ['?token=devhost', '', null],
    ['', '', null]
  ])('a page opened with %j %j hands over to %j', (search, hash, expected) => {
    expect(handOverAddress(search, hash)).toBe(expected);
  });
});

describe('the profile form', () => {
  /** A service whose profile reads wait until `answer` lets the next one go. */
  function slowService(names: string[]) {
    const waiting: (() => void)[] = [];
    const service = {
      currentUser: async () => ({ id: 'u1', email: 'ada@example.com' }),
      readProfile: (id: string) =>
        new Promise<Profile>((ok) => waiting.push(() => ok({ id, email: 'ada@example.com', displayName: names.shift() ?? '' }))),
      updateProfile: async () => {},
      heldUser: () => null
    } as unknown as SignInService;
    const answer = async () => {
      await expect.poll(() => waiting.length).toBeGreaterThan(0);
      waiting.shift()!();
    };
    return { service, answer };
  }

  it('keeps a name typed while the account is read, and takes the stored one otherwise', async () => {
    const { service, answer } = slowService(['Ada', 'Ada', 'Ada Lovelace']);
    const account = new Account(service);
    let done = account.refresh();
    await answer();
    await done;
    expect(account.displayName).toBe('Ada');

    done = account.refresh();
    account.displayName = '  Ada Lovelace  ';
    await answer();
    await done;
    expect(account.displayName).toBe('  Ada Lovelace  ');

    const saved = account.saveProfile();
    await answer();
    await saved;
    expect(account.displayName).toBe('Ada Lovelace');
    expect(account.info).toBe('Profile saved.');
  });
});
