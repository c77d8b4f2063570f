// A loopback stand-in for the sign-in service, as its client library reaches it: the auth
// endpoints (sign-up, the password, PKCE and refresh-token grants, the user, logout, verify) and
// the "profiles" table, with CORS for the page's origin and JWT-shaped tokens.
//
//   const fake = await startSignInFake();
//   startDevhost(fake.publicEnv())            the page's three public settings
//   fake.addUser({ email, password })         an account, confirmed unless told otherwise
//   fake.confirm(email)                       what clicking the confirmation e-mail does
//   fake.codeFor(email)                       a confirmation code for the e-mail's last sign-up
//   fake.tokenHashFor(email)                  a one-time token hash for the same
//   fake.requests                             every request, in order (method, path, query, headers, body)
//   fake.hook = (req) => reply | undefined    answer a request yourself (a failure, a delay)
//   fake.userOfToken(token)                   who an access token belongs to (for other fakes)
//   await fake.stop()
import { createHash, createHmac, randomBytes, randomUUID } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

export const FAKE_PUBLISHABLE_KEY = 'sb_publishable_' + 'fakefakefakefakefakefakefakefak';

export interface LoggedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

export interface FakeReply {
  status: number;
  body?: unknown;
  /** Milliseconds to wait before answering. */
  delayMs?: number;
}

export interface FakeUser {
  id: string;
  email: string;
  password: string;
  confirmed: boolean;
  metadata: Record<string, unknown>;
  codeChallenge: { challenge: string; method: string } | null;
  createdAt: string;
}

export interface FakeProfile {
  id: string;
  email: string;
  display_name: string | null;
  updated_at: string | null;
}

export interface SignInFake {
  url: string;
  port: number;
  publishableKey: string;
  requests: LoggedRequest[];
  users: Map<string, FakeUser>;
  profiles: Map<string, FakeProfile>;
  hook: ((req: LoggedRequest) => FakeReply | undefined) | undefined;
  /** The devhost arguments that point the page at this fake. */
  publicEnv(confirmUrl?: string): string[];
  addUser(user: { email: string; password: string; confirmed?: boolean; displayName?: string | null }): FakeUser;
  confirm(email: string): void;
  codeFor(email: string): string;
  tokenHashFor(email: string): string;
  userOfToken(token: string): FakeUser | null;
  requestsTo(path: string, grantType?: string): LoggedRequest[];
  stop(): Promise<void>;
}

const SECRET = randomBytes(32);
const b64url = (data: Buffer | string) => Buffer.from(data).toString('base64url');

function jwt(payload: Record<string, unknown>): string {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(payload));
  const sig = createHmac('sha256', SECRET).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

function verifyJwt(token: string): Record<string, unknown> | null {
  const [head, body, sig] = token.split('.');
  if (!head || !body || !sig) return null;
  const expected = createHmac('sha256', SECRET).update(`${head}.${body}`).digest('base64url');
  if (expected !== sig) return null;
  const payload = JSON.parse(Buffer.from(body, 'base64url').toString('utf8')) as Record<string, unknown>;
  return typeof payload.exp === 'number' && payload.exp > Date.now() / 1000 ? payload : null;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
  'Access-Control-Expose-Headers': 'Content-Range, X-Supabase-Api-Version',
  'Access-Control-Max-Age': '600'
};

export async function startSignInFake(): Promise<SignInFake> {
  const users = new Map<string, FakeUser>();
  const profiles = new Map<string, FakeProfile>();
  const refreshTokens = new Map<string, string>(); // token -> user id
  const codes = new Map<string, { userId: string; challenge: { challenge: string; method: string } }>();
  const tokenHashes = new Map<string, string>(); // hash -> user id
  const requests: LoggedRequest[] = [];

  const byEmail = (email: string) => [...users.values()].find((u) => u.email === email.trim().toLowerCase());
  const userJson = (u: FakeUser) => ({
    id: u.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: u.email,
    email_confirmed_at: u.confirmed ? u.createdAt : null,
    confirmed_at: u.confirmed ? u.createdAt : null,
    confirmation_sent_at: u.createdAt,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: u.metadata,
    identities: [],
    created_at: u.createdAt,
    updated_at: u.createdAt
  });
  const session = (u: FakeUser) => {
    const now = Math.floor(Date.now() / 1000);
    const refresh = b64url(randomBytes(18));
    refreshTokens.set(refresh, u.id);
    return {
      access_token: jwt({ sub: u.id, email: u.email, aud: 'authenticated', role: 'authenticated', iat: now, exp: now + 3600, session_id: randomUUID() }),
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: now + 3600,
      refresh_token: refresh,
      user: userJson(u)
    };
  };
  const fail = (status: number, code: string, msg: string): FakeReply => ({ status, body: { code: status, error_code: code, msg } });
  const bearerUser = (req: LoggedRequest): FakeUser | null => {
    const header = String(req.headers.authorization ?? '');
    const payload = header.startsWith('Bearer ') ? verifyJwt(header.slice(7)) : null;
    return payload ? (users.get(String(payload.sub)) ?? null) : null;
  };
  const pkceMatches = (challenge: { challenge: string; method: string }, verifier: string) =>
    challenge.method.toLowerCase() === 'plain' ? verifier === challenge.challenge : createHash('sha256').update(verifier).digest('base64url') === challenge.challenge;

  function answer(req: LoggedRequest): FakeReply {
    const { method, path, body } = req;
    if (path === '/auth/v1/signup' && method === 'POST') {
      const email = String(body?.email ?? '').trim().toLowerCase();
      if (!email || !body?.password) return fail(400, 'validation_failed', 'Signup requires a valid password');
      if (byEmail(email)) return fail(422, 'user_already_exists', 'User already registered');
      const user = fake.addUser({ email, password: String(body.password), confirmed: false, displayName: (body.data?.display_name as string | null) ?? null });
      user.metadata = { ...(body.data ?? {}) };
      user.codeChallenge = body.code_challenge ? { challenge: String(body.code_challenge), method: String(body.code_challenge_method ?? 's256') } : null;
      return { status: 200, body: userJson(user) };
    }
    if (path === '/auth/v1/token' && method === 'POST') {
      const grant = req.query.get('grant_type');
      if (grant === 'password') {
        const user = byEmail(String(body?.email ?? ''));
        if (!user || user.password !== body?.password) return fail(400, 'invalid_credentials', 'Invalid login credentials');
        if (!user.confirmed) return fail(400, 'email_not_confirmed', 'Email not confirmed');
        return { status: 200, body: session(user) };
      }
      if (grant === 'pkce') {
        const entry = codes.get(String(body?.auth_code ?? ''));
        if (!entry || !pkceMatches(entry.challenge, String(body?.code_verifier ?? '')))
          return fail(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
        codes.delete(String(body.auth_code));
        const user = users.get(entry.userId)!;
        user.confirmed = true;
        return { status: 200, body: session(user) };
      }
      if (grant === 'refresh_token') {
        const userId = refreshTokens.get(String(body?.refresh_token ?? ''));
        if (!userId) return fail(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        refreshTokens.delete(String(body.refresh_token));
        return { status: 200, body: session(users.get(userId)!) };
      }
      return fail(400, 'unsupported_grant_type', 'Unsupported grant type');
    }
    if (path === '/auth/v1/user' && method === 'GET') {
      const user = bearerUser(req);
      return user ? { status: 200, body: userJson(user) } : fail(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
    }
    if (path === '/auth/v1/logout' && method === 'POST') {
      const user = bearerUser(req);
      if (user) for (const [token, id] of refreshTokens) if (id === user.id) refreshTokens.delete(token);
      return { status: 204 };
    }
    if (path === '/auth/v1/verify' && method === 'POST') {
      const userId = tokenHashes.get(String(body?.token_hash ?? ''));
      if (!userId) return fail(403, 'otp_expired', 'Email link is invalid or has expired');
      tokenHashes.delete(String(body.token_hash));
      const user = users.get(userId)!;
      user.confirmed = true;
      return { status: 200, body: session(user) };
    }
    if (path === '/rest/v1/profiles') {
      // Row-level security as the service's table has it: a user sees and changes their own row.
      const user = bearerUser(req);
      const id = (req.query.get('id') ?? '').replace(/^eq\./, '');
      const row = user && user.id === id ? profiles.get(id) : undefined;
      if (method === 'GET') {
        const wantsObject = String(req.headers.accept ?? '').includes('vnd.pgrst.object');
        const columns = (req.query.get('select') ?? '*').split(',');
        const pick = (r: FakeProfile) => (columns.includes('*') ? r : Object.fromEntries(columns.map((c) => [c, r[c as keyof FakeProfile]])));
        if (wantsObject) return row ? { status: 200, body: pick(row) } : { status: 406, body: { code: 'PGRST116', message: 'JSON object requested, multiple (or no) rows returned', details: 'The result contains 0 rows', hint: null } };
        return { status: 200, body: row ? [pick(row)] : [] };
      }
      if (method === 'PATCH') {
        if (row) {
          if ('display_name' in (body ?? {})) row.display_name = body.display_name;
          if ('updated_at' in (body ?? {})) row.updated_at = body.updated_at;
        }
        return { status: 204 };
      }
    }
    return { status: 404, body: { code: 404, error_code: 'not_found', msg: `No route for ${method} ${path}` } };
  }

  async function handle(req: IncomingMessage, res: ServerResponse) {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...CORS, 'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*' });
      res.end();
      return;
    }
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString('utf8');
    const address = new URL(req.url ?? '/', 'http://127.0.0.1');
    let body: any = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = text;
    }
    const logged: LoggedRequest = { method: req.method ?? 'GET', path: address.pathname, query: address.searchParams, headers: req.headers, body };
    requests.push(logged);
    const reply = fake.hook?.(logged) ?? answer(logged);
    if (reply.delayMs) await new Promise((ok) => setTimeout(ok, reply.delayMs));
    const headers: Record<string, string> = { ...CORS };
    if (reply.body !== undefined) headers['Content-Type'] = 'application/json';
    res.writeHead(reply.status, headers);
    res.end(reply.body === undefined ? undefined : JSON.stringify(reply.body));
  }

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((e) => {
      res.writeHead(500, { ...CORS, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ msg: String(e) }));
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;
  const url = `http://127.0.0.1:${port}`;

  const mustFind = (email: string) => {
    const user = byEmail(email);
    if (!user) throw new Error(`The sign-in fake has no account ${email}.`);
    return user;
  };

  const fake: SignInFake = {
    url,
    port,
    publishableKey: FAKE_PUBLISHABLE_KEY,
    requests,
    users,
    profiles,
    hook: undefined,
    publicEnv(confirmUrl = 'https://folionest.test/auth/confirm') {
      return [
        '--public-env', `PUBLIC_SUPABASE_URL=${url}`,
        '--public-env', `PUBLIC_SUPABASE_PUBLISHABLE_KEY=${FAKE_PUBLISHABLE_KEY}`,
        '--public-env', `PUBLIC_FOLIONEST_AUTH_CONFIRM_URL=${confirmUrl}`
      ];
    },
    addUser({ email, password, confirmed = true, displayName = null }) {
      const user: FakeUser = {
        id: randomUUID(),
        email: email.trim().toLowerCase(),
        password,
        confirmed,
        metadata: displayName === null ? {} : { display_name: displayName },
        codeChallenge: null,
        createdAt: new Date().toISOString()
      };
      users.set(user.id, user);
      // The service's table trigger: every new account gets its profile row.
      profiles.set(user.id, { id: user.id, email: user.email, display_name: displayName, updated_at: null });
      return user;
    },
    confirm(email) {
      mustFind(email).confirmed = true;
    },
    codeFor(email) {
      const user = mustFind(email);
      if (!user.codeChallenge) throw new Error(`${email} signed up without a code challenge.`);
      const code = randomUUID();
      codes.set(code, { userId: user.id, challenge: user.codeChallenge });
      return code;
    },
    tokenHashFor(email) {
      const hash = createHash('sha256').update(randomBytes(16)).digest('hex');
      tokenHashes.set(hash, mustFind(email).id);
      return hash;
    },
    userOfToken(token) {
      const payload = verifyJwt(token);
      return payload ? (users.get(String(payload.sub)) ?? null) : null;
    },
    requestsTo(path, grantType) {
      return requests.filter((r) => r.path === path && (grantType === undefined || r.query.get('grant_type') === grantType));
    },
    stop() {
      return new Promise<void>((ok) => {
        server.close(() => ok());
        server.closeAllConnections();
      });
    }
  };
  return fake;
}
