// The page's own calls to the managed AI service: access (the gateway address and the signed-in
// account's token, read anew for every call), one request with its debug record, and the text
// the debug windows show. Nothing here reads the page's settings itself: the caller hands over
// where the address and the token come from (routing.ts does, for the running page).

/** What a writer is told where AI cannot work because this copy was built without the service's address. */
export function withoutManagedAI(what = 'this AI feature'): string {
  return `This copy of Folionest was built without Folionest Managed AI, so ${what} is not available.`;
}
export const NO_GATEWAY = withoutManagedAI();
export const NO_SIGN_IN_SERVICE = 'The sign-in service is not configured. Sign in is required to use Folionest Managed AI.';
export const SIGN_IN_REQUIRED = 'Sign in is required to use Folionest Managed AI.';
export const REQUEST_FAILED = 'Folionest Managed AI request failed.';
export const UNREADABLE_ANSWER = 'Folionest Managed AI sent an answer that could not be read. Check your connection and try again.';
export const EMPTY_ANSWER = 'Folionest Managed AI sent an empty answer. Nothing was changed. Try again.';
export const REQUEST_CANCELED = 'Request canceled.';
export const ANSWER_TOO_SLOW = 'Folionest Managed AI took too long to send its answer, so Folionest stopped waiting. Check your connection and try again.';

/** No answer of the page's own calls comes near these: past them the call fails and nothing is read. */
export const MAX_ANSWER_BYTES = 8 * 1024 * 1024;
export const MAX_CALL_MS = 20 * 60 * 1000;
export const ANSWER_TOO_LARGE = `Folionest Managed AI sent an answer larger than ${MAX_ANSWER_BYTES / (1024 * 1024)} MB, so Folionest did not read it. Nothing was changed.`;

/** Tokens shorter than this are no secret worth hiding, and hiding them would eat ordinary letters. */
export const MIN_REDACTED_SECRET = 8;

/** `text` with each secret long enough to be one replaced, for what is shown; never for what is parsed. */
export function redactSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of secrets) if (secret.length >= MIN_REDACTED_SECRET) out = out.split(secret).join('[redacted]');
  return out;
}

export const MAX_READABLE_BODY = 12_000;

export interface ManagedAIAccess {
  baseUrl: string;
  accessToken: string;
}

/** Where access comes from: the public gateway setting and the sign-in client (none when not configured). */
export interface AccessSource {
  gatewayUrl(): string;
  signIn(): { accessToken(): Promise<string | null> } | null;
}

export interface ManagedAIDebugRecord {
  label: string;
  method: string;
  url: string;
  requestHeaders: string[];
  requestBody: string;
  responseStatus: number | null;
  responseBody: string;
  durationMs: number;
  error: string | null;
}

/** A failed page-side call: the sentence to show, and the records for the caller's debug text. */
export class ManagedAIError extends Error {
  constructor(
    message: string,
    readonly debug: ManagedAIDebugRecord[] = []
  ) {
    super(message);
    this.name = 'ManagedAIError';
  }
}

export interface GatewayResult<T = unknown> {
  data: T | null;
  debug: ManagedAIDebugRecord[];
}

export interface GatewayRequest {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  /** Aborts the call: it then fails with REQUEST_CANCELED. */
  signal?: AbortSignal;
  /** The call fails with ANSWER_TOO_LARGE past this many bytes of answer, ANSWER_TOO_SLOW past this time. */
  maxBytes?: number;
  timeoutMs?: number;
}

class TooLarge extends Error {}

/** The body as text, read no further than `maxBytes`. */
async function boundedText(reply: Response, maxBytes: number): Promise<string> {
  const reader = reply.body?.getReader();
  if (!reader) {
    const text = await reply.text();
    if (new TextEncoder().encode(text).length > maxBytes) throw new TooLarge('The answer is larger than the limit.');
    return text;
  }
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > maxBytes) {
      void reader.cancel().catch(() => {});
      throw new TooLarge(`The answer went past ${maxBytes} bytes.`);
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

/** The address and token for one call; fails with the sentence to show, sending nothing. */
export async function managedAIAccess(source: AccessSource): Promise<ManagedAIAccess> {
  const baseUrl = source.gatewayUrl().trim();
  if (!baseUrl) throw new ManagedAIError(NO_GATEWAY);
  const client = source.signIn();
  if (!client) throw new ManagedAIError(NO_SIGN_IN_SERVICE);
  let accessToken: string | null = null;
  try {
    accessToken = await client.accessToken();
  } catch {
    accessToken = null;
  }
  if (!accessToken) throw new ManagedAIError(SIGN_IN_REQUIRED);
  return { baseUrl, accessToken };
}

export function gatewayAddress(baseUrl: string, path: string): string {
  return baseUrl.replace(/\/$/, '') + path;
}

// ---- readable bodies ------------------------------------------------------------

const REDACTED_NAMES = new Set(['access_token', 'authorization', 'input', 'messages', 'prompt']);
// Secrets by any name: the personal key goes up as `apiKey`, tokens as `refreshToken`, ...
const SECRET_PARTS = ['key', 'secret', 'password', 'token'];

function redactedName(name: string): boolean {
  const lower = name.toLowerCase();
  return REDACTED_NAMES.has(lower) || SECRET_PARTS.some((part) => lower.includes(part));
}

function redact(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [name, member] of Object.entries(value)) out[name] = redactedName(name) ? '[redacted]' : redact(member);
    return out;
  }
  return value;
}

function cut(text: string): string {
  if (text.length <= MAX_READABLE_BODY) return text;
  return `${text.slice(0, MAX_READABLE_BODY)}\n...[truncated ${text.length - MAX_READABLE_BODY} characters]`;
}

/** A body as the debug text shows it; request bodies lose their secrets and prompts, replies nothing. */
export function readableBody(body: unknown, isRequest: boolean): string {
  if (body === undefined || body === null) return '(empty)';
  if (typeof body !== 'string') return '[non-text body]';
  if (!body.trim()) return '(empty)';
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return cut(body);
  }
  return cut(JSON.stringify(isRequest ? redact(parsed) : parsed, null, 2));
}

// ---- one request -----------------------------------------------------------------

function parseJson(text: string): unknown {
  if (!text.trim()) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function serviceMessage(data: unknown): string {
  const error = data && typeof data === 'object' ? (data as { error?: unknown }).error : undefined;
  const message = error && typeof error === 'object' ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message.trim() ? message : REQUEST_FAILED;
}

/** One call to the gateway. `access` fails first when there is no gateway or no sign-in. */
export async function gatewayRequest<T = unknown>(
  access: () => Promise<ManagedAIAccess>,
  fetchImpl: typeof fetch,
  label: string,
  path: string,
  request: GatewayRequest = {}
): Promise<GatewayResult<T>> {
  const { baseUrl, accessToken } = await access();
  const method = (request.method ?? 'GET').toUpperCase();
  const url = gatewayAddress(baseUrl, path);
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}`, ...request.headers };
  const body = request.body === undefined ? undefined : typeof request.body === 'string' ? request.body : JSON.stringify(request.body);
  const record: ManagedAIDebugRecord = {
    label,
    method,
    url,
    requestHeaders: Object.entries(headers).map(([name, value]) =>
      name.toLowerCase() === 'authorization' ? `${name}: Bearer [redacted]` : `${name}: ${value}`
    ),
    requestBody: readableBody(body, true),
    responseStatus: null,
    responseBody: '(empty)',
    durationMs: 0,
    error: null
  };
  const started = performance.now();
  const secrets = [accessToken];
  // The caller's Cancel, and the call's own time ceiling, both end the transfer.
  const controller = new AbortController();
  const cancel = () => controller.abort();
  if (request.signal?.aborted) controller.abort();
  request.signal?.addEventListener('abort', cancel, { once: true });
  let overdue = false;
  const timer = setTimeout(() => {
    overdue = true;
    controller.abort();
  }, request.timeoutMs ?? MAX_CALL_MS);
  const failed = (sentence: string, e: unknown) => {
    record.durationMs = Math.round(performance.now() - started);
    record.error = redactSecrets(e instanceof Error ? e.message : String(e), secrets);
    const said = request.signal?.aborted ? REQUEST_CANCELED : overdue ? ANSWER_TOO_SLOW : e instanceof TooLarge ? ANSWER_TOO_LARGE : sentence;
    return new ManagedAIError(said, [record]);
  };
  let reply: Response;
  let text: string;
  try {
    try {
      reply = await fetchImpl(url, { method, headers, body, signal: controller.signal });
    } catch (e) {
      throw failed(REQUEST_FAILED, e);
    }
    record.responseStatus = reply.status;
    try {
      text = await boundedText(reply, request.maxBytes ?? MAX_ANSWER_BYTES);
    } catch (e) {
      // The head came, the body did not: a cut, stalled, slow or oversized answer.
      throw failed(UNREADABLE_ANSWER, e);
    }
  } finally {
    clearTimeout(timer);
    request.signal?.removeEventListener('abort', cancel);
  }
  record.durationMs = Math.round(performance.now() - started);
  record.responseBody = redactSecrets(readableBody(text, false), secrets);
  const data = parseJson(text);
  if (!reply.ok) throw new ManagedAIError(serviceMessage(data), [record]);
  if (text.trim() && data === null) {
    // A captive portal's page, or anything else that is not the service's JSON.
    record.error = 'The reply is not JSON.';
    throw new ManagedAIError(UNREADABLE_ANSWER, [record]);
  }
  return { data: data as T | null, debug: [record] };
}

// ---- the debug text -------------------------------------------------------------------

function formatRecord(record: ManagedAIDebugRecord, index: number): string {
  const lines = [
    `#${index + 1} ${record.label}`,
    `${record.method} ${record.url}`,
    `Duration: ${record.durationMs}ms`,
    `Status: ${record.responseStatus ?? 'no response'}`,
    '',
    'Request headers:',
    ...(record.requestHeaders.length > 0 ? record.requestHeaders : ['(none)']),
    '',
    'Request body:',
    record.requestBody || '(empty)',
    '',
    'Response body:',
    record.responseBody || '(empty)'
  ];
  if (record.error) lines.push('', 'Transport error:', record.error);
  return lines.join('\n');
}

export function formatDebugRecords(records: readonly ManagedAIDebugRecord[]): string {
  return records.map(formatRecord).join('\n\n---\n\n');
}
