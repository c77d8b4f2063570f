import { describe, expect, it, vi } from 'vitest';
import {
  ANSWER_TOO_LARGE,
  ANSWER_TOO_SLOW,
  REQUEST_CANCELED,
  UNREADABLE_ANSWER,
  NO_GATEWAY,
  NO_SIGN_IN_SERVICE,
  REQUEST_FAILED,
  SIGN_IN_REQUIRED,
  ManagedAIError,
  formatDebugRecords,
  gatewayRequest,
  managedAIAccess,
  readableBody,
  type AccessSource,
  type ManagedAIDebugRecord
} from './gateway';

const source = (gatewayUrl: string, token: (() => Promise<string | null>) | null): AccessSource => ({
  gatewayUrl: () => gatewayUrl,
  signIn: () => (token ? { accessToken: token } : null)
});

describe('access', () => {
  it.each<[string, AccessSource, string]>([
    ['no gateway comes first', source('  ', null), NO_GATEWAY],
    ['then no sign-in service', source('https://ai.test', null), NO_SIGN_IN_SERVICE],
    ['then nobody signed in', source('https://ai.test', async () => null), SIGN_IN_REQUIRED],
    ['a client that fails counts as nobody', source('https://ai.test', () => Promise.reject(new Error('offline'))), SIGN_IN_REQUIRED]
  ])('%s', async (_name, src, sentence) => {
    await expect(managedAIAccess(src)).rejects.toThrow(sentence);
  });

  it('hands over the trimmed address and the current token, read anew each time', async () => {
    let n = 0;
    const src = source(' https://ai.test/ ', async () => `tok-${++n}`);
    expect(await managedAIAccess(src)).toEqual({ baseUrl: 'https://ai.test/', accessToken: 'tok-1' });
    expect((await managedAIAccess(src)).accessToken).toBe('tok-2');
  });
});

describe('one request', () => {
  const access = (baseUrl = 'https://ai.test/') => async () => ({ baseUrl, accessToken: 'secret-token' });
  const reply = (status: number, body: string) => vi.fn(async () => new Response(body, { status }));

  it('joins the address with one slash and sends the two headers, then the extra ones', async () => {
    const fetchStub = reply(200, '{"configured":true}');
    const result = await gatewayRequest(access(), fetchStub, 'Save key', '/v1/ai/personal-openai-key/me', {
      method: 'put',
      body: { apiKey: 'sk-live-9876', feature: 'x' },
      headers: { 'X-Client': 'page' }
    });
    const [url, init] = fetchStub.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://ai.test/v1/ai/personal-openai-key/me');
    expect(init.method).toBe('PUT');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer secret-token', 'X-Client': 'page' });
    expect(JSON.parse(String(init.body))).toEqual({ apiKey: 'sk-live-9876', feature: 'x' });
    expect(result.data).toEqual({ configured: true });
    const [record] = result.debug;
    expect(record).toMatchObject({ label: 'Save key', method: 'PUT', url, responseStatus: 200, error: null });
    expect(record.requestHeaders).toEqual(['Content-Type: application/json', 'Authorization: Bearer [redacted]', 'X-Client: page']);
    expect(record.requestBody).toBe('{\n  "apiKey": "[redacted]",\n  "feature": "x"\n}');
    expect(formatDebugRecords(result.debug)).not.toContain('secret-token');
    expect(formatDebugRecords(result.debug)).not.toContain('sk-live');
  });

  it('defaults to GET without a body; an address without a trailing slash is joined as it is', async () => {
    const fetchStub = reply(200, '');
    const result = await gatewayRequest(access('https://ai.test'), fetchStub, 'Read', '/v1/ai/model-settings/me');
    expect(fetchStub.mock.calls[0]).toMatchObject(['https://ai.test/v1/ai/model-settings/me', { method: 'GET', body: undefined }]);
    expect(result.data).toBeNull();
    expect(result.debug[0]).toMatchObject({ requestBody: '(empty)', responseBody: '(empty)' });
  });

  it.each<[string, number, string, string]>([
    ['429 with the service’s message', 429, '{"error":{"message":"Busy"}}', 'Busy'],
    ['429 with an empty body', 429, '', REQUEST_FAILED],
    ['an error member without a message', 500, '{"error":"down"}', REQUEST_FAILED],
    ['a blank message', 400, '{"error":{"message":"  "}}', REQUEST_FAILED],
    ['a body that is not JSON', 502, '<html>Bad gateway</html>', REQUEST_FAILED]
  ])('fails on %s', async (_name, status, body, sentence) => {
    const error = await gatewayRequest(access(), reply(status, body), 'Read', '/v1/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ManagedAIError);
    expect((error as ManagedAIError).message).toBe(sentence);
    expect((error as ManagedAIError).debug).toEqual([expect.objectContaining({ responseStatus: status, responseBody: readableBody(body, false) })]);
  });

  it('fails a success that is not JSON (a captive portal) in words a writer can act on, the detail in the debug text', async () => {
    const error = (await gatewayRequest(access(), reply(200, '<html>Hotel Wi-Fi</html>'), 'Read', '/v1/x').catch((e: unknown) => e)) as ManagedAIError;
    expect(error.message).toBe(UNREADABLE_ANSWER);
    expect(error.debug[0]).toMatchObject({ responseStatus: 200, responseBody: '<html>Hotel Wi-Fi</html>', error: 'The reply is not JSON.' });
  });

  it('shows a quoted token only redacted, parses the reply as it came, and leaves a token too short to be a secret alone', async () => {
    const quoted = await gatewayRequest(access(), reply(200, '{"echo":"secret-token"}'), 'Read', '/v1/x');
    expect(quoted.data).toEqual({ echo: 'secret-token' });
    expect(formatDebugRecords(quoted.debug)).not.toContain('secret-token');
    const short = async () => ({ baseUrl: 'https://ai.test/', accessToken: 't' });
    const plain = await gatewayRequest(short, reply(200, '{"output":{"markdown":"tides"},"usage":{"inputTokens":3}}'), 'Read', '/v1/x');
    expect(plain.data).toEqual({ output: { markdown: 'tides' }, usage: { inputTokens: 3 } });
    expect(plain.debug[0].responseBody).not.toContain('[redacted]');
  });

  it('a body cut after the head is unreadable; an aborted call says it was canceled', async () => {
    const cut = vi.fn(async () => ({ status: 200, ok: true, text: async () => Promise.reject(new TypeError('network error')) }) as unknown as Response);
    const error = (await gatewayRequest(access(), cut, 'Read', '/v1/x').catch((e: unknown) => e)) as ManagedAIError;
    expect([error.message, error.debug[0].error]).toEqual([UNREADABLE_ANSWER, 'network error']);
    const controller = new AbortController();
    controller.abort();
    const aborted = vi.fn(async () => Promise.reject(new DOMException('The operation was aborted.', 'AbortError')));
    const canceled = (await gatewayRequest(access(), aborted, 'Read', '/v1/x', { signal: controller.signal }).catch((e: unknown) => e)) as ManagedAIError;
    expect(canceled.message).toBe(REQUEST_CANCELED);
  });

  it('stops reading an answer past its size or time ceiling, in words a writer can act on', async () => {
    const big = vi.fn(async () => new Response('x'.repeat(5000), { status: 200 }));
    const large = (await gatewayRequest(access(), big, 'Read', '/v1/x', { maxBytes: 4096 }).catch((e: unknown) => e)) as ManagedAIError;
    expect(large.message).toBe(ANSWER_TOO_LARGE);
    // A reply that trickles in one byte at a time is never silent, so only the whole call's ceiling ends it.
    const drip = vi.fn(async (_url: string | URL | Request, init?: RequestInit) => {
      const signal = init?.signal;
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          signal?.addEventListener('abort', () => c.error(new DOMException('The operation was aborted.', 'AbortError')));
        },
        pull: (c) =>
          new Promise<void>((ok) =>
            setTimeout(() => {
              if (!signal?.aborted) c.enqueue(new Uint8Array([32]));
              ok();
            }, 5)
          )
      });
      return new Response(body, { status: 200 });
    });
    const started = Date.now();
    const slow = (await gatewayRequest(access(), drip, 'Read', '/v1/x', { timeoutMs: 80 }).catch((e: unknown) => e)) as ManagedAIError;
    expect(slow.message).toBe(ANSWER_TOO_SLOW);
    expect(Date.now() - started).toBeLessThan(2000);
    // The writer's Cancel ends the same transfer and says so.
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 30);
    const canceled = (await gatewayRequest(access(), drip, 'Read', '/v1/x', { signal: controller.signal }).catch((e: unknown) => e)) as ManagedAIError;
    expect(canceled.message).toBe(REQUEST_CANCELED);
  });

  it('records a transport failure without a status', async () => {
    const fetchStub = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    const error = (await gatewayRequest(access(), fetchStub, 'Read', '/v1/x').catch((e: unknown) => e)) as ManagedAIError;
    expect(error.message).toBe(REQUEST_FAILED);
    expect(error.debug[0]).toMatchObject({ responseStatus: null, responseBody: '(empty)', error: 'Failed to fetch' });
    expect(Number.isInteger(error.debug[0].durationMs)).toBe(true);
  });

  it('sends nothing without access', async () => {
    const fetchStub = reply(200, '{}');
    await expect(gatewayRequest(() => managedAIAccess(source('', null)), fetchStub, 'Read', '/v1/x')).rejects.toThrow(NO_GATEWAY);
    expect(fetchStub).not.toHaveBeenCalled();
  });
});

describe('readable bodies', () => {
  it('redacts prompts and secrets of request bodies at any depth and in lists', () => {
    const body = JSON.stringify({
      feature: 'ai_chat',
      Input: { text: 'my chapter' },
      messages: [{ role: 'user' }],
      nested: [{ prompt: 'draw a fox', size: '1024x1024' }, { deeper: { Authorization: 'Bearer x', access_token: 't' } }],
      apiKey: 'sk-1',
      client_secret: 's',
      newPassword: 'p',
      refreshToken: 'r',
      tokens: 12,
      keyboard: 'qwerty',
      model: 'gpt-5.5'
    });
    expect(JSON.parse(readableBody(body, true))).toEqual({
      feature: 'ai_chat',
      Input: '[redacted]',
      messages: '[redacted]',
      nested: [{ prompt: '[redacted]', size: '1024x1024' }, { deeper: { Authorization: '[redacted]', access_token: '[redacted]' } }],
      apiKey: '[redacted]',
      client_secret: '[redacted]',
      newPassword: '[redacted]',
      refreshToken: '[redacted]',
      tokens: '[redacted]',
      keyboard: '[redacted]',
      model: 'gpt-5.5'
    });
  });

  it('never redacts replies', () => {
    expect(readableBody('{"input":"kept","apiKey":"kept"}', false)).toBe('{\n  "input": "kept",\n  "apiKey": "kept"\n}');
  });

  it.each<[string, unknown, string]>([
    ['nothing', undefined, '(empty)'],
    ['blank text', ' \n ', '(empty)'],
    ['not text', new Uint8Array([1, 2]), '[non-text body]'],
    ['text that is not JSON', 'input=secret', 'input=secret']
  ])('shows %s', (_name, body, shown) => {
    expect(readableBody(body, true)).toBe(shown);
  });

  it('cuts at 12,000 characters and says how many went', () => {
    const long = 'a'.repeat(13_000);
    expect(readableBody(long, false)).toBe(`${'a'.repeat(12_000)}\n...[truncated 1000 characters]`);
    expect(readableBody('b'.repeat(12_000), false)).toBe('b'.repeat(12_000));
  });
});

describe('the debug text', () => {
  const ok: ManagedAIDebugRecord = {
    label: 'Folionest Managed AI model settings',
    method: 'GET',
    url: 'https://ai.test/v1/ai/model-settings/me',
    requestHeaders: ['Content-Type: application/json', 'Authorization: Bearer [redacted]'],
    requestBody: '(empty)',
    responseStatus: 200,
    responseBody: '{\n  "categories": []\n}',
    durationMs: 41,
    error: null
  };
  const dropped: ManagedAIDebugRecord = {
    ...ok,
    label: 'Folionest personal OpenAI key',
    requestHeaders: [],
    requestBody: '',
    responseStatus: null,
    responseBody: '',
    durationMs: 3,
    error: 'Failed to fetch'
  };

  it('writes each record and joins them with a rule', () => {
    expect(formatDebugRecords([ok, dropped])).toBe(
      [
        '#1 Folionest Managed AI model settings',
        'GET https://ai.test/v1/ai/model-settings/me',
        'Duration: 41ms',
        'Status: 200',
        '',
        'Request headers:',
        'Content-Type: application/json',
        'Authorization: Bearer [redacted]',
        '',
        'Request body:',
        '(empty)',
        '',
        'Response body:',
        '{',
        '  "categories": []',
        '}',
        '',
        '---',
        '',
        '#2 Folionest personal OpenAI key',
        'GET https://ai.test/v1/ai/model-settings/me',
        'Duration: 3ms',
        'Status: no response',
        '',
        'Request headers:',
        '(none)',
        '',
        'Request body:',
        '(empty)',
        '',
        'Response body:',
        '(empty)',
        '',
        'Transport error:',
        'Failed to fetch'
      ].join('\n')
    );
    expect(formatDebugRecords([])).toBe('');
  });
});
