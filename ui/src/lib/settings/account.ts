// Rules of the account screens that need no sign-in service: the error sentence, the
// confirmation link's parameters and branch, and the browser hand-over address.

export const CONFIRM_LINK_PREFIX = 'folionest://auth/confirm';
export const NOT_CONFIGURED_AT_START = 'Account services are not configured. Local writing tools are available.';
export const NOT_CONFIGURED = 'Sign-in is not set up in this build: the sign-in service address and its publishable key are missing.';
export const ACCOUNT_REQUEST_FAILED = 'The account request failed. The sign-in service’s logs tell why.';
export const SIGN_OUT_FIRST = 'Sign out before confirming another account.';

/** The sentence shown for anything the sign-in service or its client failed with. */
export function accountErrorText(error: unknown): string {
  if (error instanceof Error && error.message.trim()) return error.message;
  if (error && typeof error === 'object') {
    const record = error as Record<string, unknown>;
    for (const key of ['message', 'msg', 'error_description', 'error', 'code']) {
      const value = record[key];
      if ((typeof value === 'string' && value.trim()) || (typeof value === 'number' && Number.isFinite(value))) return String(value);
    }
  }
  if (error === null || error === undefined) return ACCOUNT_REQUEST_FAILED;
  try {
    const json = JSON.stringify(error);
    if (json && json !== '{}' && typeof error === 'object') return json;
  } catch {
    /* a cycle: fall through to the text form */
  }
  const textForm = String(error);
  return textForm.trim() && textForm !== '[object Object]' ? textForm : ACCOUNT_REQUEST_FAILED;
}

function paramsOf(part: string): URLSearchParams {
  return new URLSearchParams(part.replace(/^[?#]/, ''));
}

/** The link's query and fragment parameters together; the query wins a name both carry. */
export function confirmationParams(url: string): Map<string, string> {
  const hashAt = url.indexOf('#');
  const beforeHash = hashAt < 0 ? url : url.slice(0, hashAt);
  const fragment = hashAt < 0 ? '' : url.slice(hashAt + 1);
  const queryAt = beforeHash.indexOf('?');
  const query = queryAt < 0 ? '' : beforeHash.slice(queryAt + 1);
  const params = new Map<string, string>();
  for (const [k, v] of paramsOf(fragment)) if (!params.has(k)) params.set(k, v);
  const fromQuery = new Map<string, string>();
  for (const [k, v] of paramsOf(query)) if (!fromQuery.has(k)) fromQuery.set(k, v);
  for (const [k, v] of fromQuery) params.set(k, v);
  return params;
}

export type ConfirmationBranch =
  | { kind: 'error'; message: string }
  | { kind: 'tokens'; accessToken: string; refreshToken: string }
  | { kind: 'code'; code: string }
  | { kind: 'token-hash'; tokenHash: string; type: string }
  | { kind: 'refused' }
  | { kind: 'none' };

/**
 * What a confirmation link asks for. Anyone can send such a link, so while an account is signed
 * in a link that would put in another account's session is refused; the code branch only works
 * with this client's own sign-up verifier and stays open.
 */
export function confirmationBranch(params: Map<string, string>, signedIn: boolean): ConfirmationBranch {
  const value = (name: string) => params.get(name) ?? '';
  const failure = value('error_description') || value('error');
  if (params.has('error_description') || params.has('error'))
    return { kind: 'error', message: failure || ACCOUNT_REQUEST_FAILED };
  if (value('access_token') && value('refresh_token'))
    return signedIn ? { kind: 'refused' } : { kind: 'tokens', accessToken: value('access_token'), refreshToken: value('refresh_token') };
  if (value('code')) return { kind: 'code', code: value('code') };
  if (value('token_hash') && value('type'))
    return signedIn ? { kind: 'refused' } : { kind: 'token-hash', tokenHash: value('token_hash'), type: value('type') };
  return { kind: 'none' };
}

const CALLBACK_PARAMS = ['code', 'token_hash', 'access_token', 'error', 'error_description'];

/** In a browser opened by a confirmation e-mail: the desktop address to hand over to, else nothing. */
export function handOverAddress(search: string, hash: string): string | null {
  const names = new Set([...paramsOf(search).keys(), ...paramsOf(hash).keys()]);
  if (!CALLBACK_PARAMS.some((n) => names.has(n))) return null;
  return CONFIRM_LINK_PREFIX + search + hash;
}
