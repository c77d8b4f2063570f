// The one door to the sign-in service. Everything the page does with accounts goes through
// `signInService()`; nothing else imports the service's client library.
//
// Settings come from the build's public settings, read at start from "/_app/env.js":
//   PUBLIC_SUPABASE_URL              the service's origin
//   PUBLIC_SUPABASE_PUBLISHABLE_KEY  its publishable client key
//   PUBLIC_FOLIONEST_AUTH_CONFIRM_URL where confirmation e-mails lead
// The service is configured when the first two are non-empty; otherwise `signInService()`
// answers null and the page works without an account.
//
// Surface (every method throws the service's error object on failure; `accountErrorText`
// turns any of them into the sentence to show):
//   signUp(email, password, displayName)  new account, the confirmation e-mail leads to the confirm URL
//   signIn(email, password)               password sign-in; the session is kept in local storage
//   signOut()                             ends the session here and at the service
//   currentUser()                         the session's user, checked with the service when it answers
//   heldUser()                            the stored session's user, without asking the service
//   exchangeCode(code)                    a confirmation link's code, against this client's sign-up verifier
//   setSession(accessToken, refreshToken) a confirmation link's token pair
//   verifyTokenHash(tokenHash, type)      a confirmation link's one-time token hash
//   onSessionChange(handler)              every sign-in, sign-out and token refresh; answers the unsubscribe
//   readProfile(userId) / updateProfile(userId, displayName)   the "profiles" row
//   accessToken()                         the signed-in account's current access token, or null
import { env } from '$env/dynamic/public';
import type { SupabaseClient } from '@supabase/supabase-js';

export const AUTH_STORAGE_KEY = 'folionest-auth-session';

export interface SignInSettings {
  url: string;
  publishableKey: string;
  confirmUrl: string;
  configured: boolean;
}

export interface AccountUser {
  id: string;
  email: string;
}

export interface Profile {
  id: string;
  email: string;
  displayName: string;
}

export type SessionChange = 'SIGNED_IN' | 'SIGNED_OUT' | 'TOKEN_REFRESHED' | 'USER_UPDATED' | 'PASSWORD_RECOVERY';

export interface SignInService {
  readonly settings: SignInSettings;
  signUp(email: string, password: string, displayName: string | null): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  currentUser(): Promise<AccountUser | null>;
  heldUser(): AccountUser | null;
  exchangeCode(code: string): Promise<void>;
  setSession(accessToken: string, refreshToken: string): Promise<void>;
  verifyTokenHash(tokenHash: string, type: string): Promise<void>;
  onSessionChange(handler: (change: SessionChange) => void): () => void;
  readProfile(userId: string): Promise<Profile | null>;
  updateProfile(userId: string, displayName: string | null): Promise<void>;
  accessToken(): Promise<string | null>;
}

export function signInSettings(): SignInSettings {
  const read = (name: `PUBLIC_${string}`) => {
    const value: unknown = env[name];
    return typeof value === 'string' ? value.trim() : '';
  };
  const url = read('PUBLIC_SUPABASE_URL');
  const publishableKey = read('PUBLIC_SUPABASE_PUBLISHABLE_KEY');
  return { url, publishableKey, confirmUrl: read('PUBLIC_FOLIONEST_AUTH_CONFIRM_URL'), configured: !!url && !!publishableKey };
}

function fail(error: unknown): never {
  throw error;
}

function userOf(user: { id: string; email?: string | null } | null | undefined): AccountUser | null {
  return user?.id ? { id: user.id, email: user.email ?? '' } : null;
}

function createService(settings: SignInSettings): SignInService {
  let loading: Promise<SupabaseClient> | undefined;
  // The library is loaded only when the service is configured and first used.
  const client = () =>
    (loading ??= import('@supabase/supabase-js').then(({ createClient }) =>
      createClient(settings.url, settings.publishableKey, {
        auth: { storageKey: AUTH_STORAGE_KEY, flowType: 'pkce', autoRefreshToken: true, persistSession: true, detectSessionInUrl: true }
      })
    ));
  const auth = async () => (await client()).auth;

  return {
    settings,
    async signUp(email, password, displayName) {
      const { error } = await (await auth()).signUp({
        email,
        password,
        options: { emailRedirectTo: settings.confirmUrl || undefined, data: { display_name: displayName } }
      });
      if (error) fail(error);
    },
    async signIn(email, password) {
      const { error } = await (await auth()).signInWithPassword({ email, password });
      if (error) fail(error);
    },
    async signOut() {
      const { error } = await (await auth()).signOut();
      if (error) fail(error);
    },
    async currentUser() {
      const a = await auth();
      const { data, error } = await a.getSession();
      if (error) fail(error);
      if (!data.session) return null;
      const checked = await a.getUser().catch(() => null);
      return userOf(checked && !checked.error ? checked.data.user : data.session.user);
    },
    heldUser() {
      try {
        const stored = JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY) ?? 'null') as { user?: { id: string; email?: string } } | null;
        return userOf(stored?.user);
      } catch {
        return null;
      }
    },
    async exchangeCode(code) {
      const { error } = await (await auth()).exchangeCodeForSession(code);
      if (error) fail(error);
    },
    async setSession(accessToken, refreshToken) {
      const { error } = await (await auth()).setSession({ access_token: accessToken, refresh_token: refreshToken });
      if (error) fail(error);
    },
    async verifyTokenHash(tokenHash, type) {
      const { error } = await (await auth()).verifyOtp({ token_hash: tokenHash, type: type as 'signup' });
      if (error) fail(error);
    },
    onSessionChange(handler) {
      let off: (() => void) | undefined;
      let ended = false;
      void auth().then((a) => {
        if (ended) return;
        const { data } = a.onAuthStateChange((event) => {
          // The first report is the session found at start, not a change. The handler runs
          // outside the client's lock: calling the client from inside it would wait forever.
          if (event !== 'INITIAL_SESSION') setTimeout(() => handler(event as SessionChange), 0);
        });
        off = () => data.subscription.unsubscribe();
      });
      return () => {
        ended = true;
        off?.();
      };
    },
    async readProfile(userId) {
      const { data, error } = await (await client())
        .from('profiles')
        .select('id,email,display_name')
        .eq('id', userId)
        .maybeSingle();
      if (error) fail(error);
      if (!data) return null;
      const row = data as { id: string; email?: string | null; display_name?: string | null };
      return { id: row.id, email: row.email ?? '', displayName: row.display_name ?? '' };
    },
    async updateProfile(userId, displayName) {
      const { error } = await (await client())
        .from('profiles')
        .update({ display_name: displayName, updated_at: new Date().toISOString() })
        .eq('id', userId);
      if (error) fail(error);
    },
    async accessToken() {
      const { data } = await (await auth()).getSession();
      return data.session?.access_token ?? null;
    }
  };
}

let service: SignInService | null | undefined;

/** The page's one sign-in service, or null when the build does not configure one. */
export function signInService(): SignInService | null {
  if (service === undefined) {
    const settings = signInSettings();
    service = settings.configured ? createService(settings) : null;
  }
  return service;
}
