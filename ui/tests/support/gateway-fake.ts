// A loopback stand-in for the managed AI service: the page's own six routes (text responses,
// the account's model settings, the personal OpenAI key), the back end's two (raw responses
// and images, in the shapes the C++ gateway fake answers), CORS for the page's origin, and the
// bearer token checked on every call.
//
//   const gateway = await startGatewayFake({ tokenOk: (t) => !!signIn.userOfToken(t) });
//   startDevhost([...signIn.publicEnv(), ...gateway.publicEnv()])
//   gateway.settings                      the account's managed AI settings (change it freely;
//                                         manyModels(30_000) offers a long list)
//   gateway.keyStatus                     the personal key status the key routes answer
//   gateway.script('GET /v1/ai/model-settings/me', { status: 429, body: { error: { message: 'Busy' } } })
//                                         the next replies of one route, in order (status, body,
//                                         raw text, delay, a held, stalled or dripping answer, a
//                                         dropped connection)
//   gateway.requests                      every request but preflights, in order
//   gateway.requestsTo('PATCH /v1/ai/model-settings/me')
//   await gateway.stop()
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

export const SETTINGS_ROUTE = '/v1/ai/model-settings/me';
export const KEY_ROUTE = '/v1/ai/personal-openai-key/me';

export type Route =
  | 'POST /v1/ai/responses'
  | 'GET /v1/ai/model-settings/me'
  | 'PATCH /v1/ai/model-settings/me'
  | 'GET /v1/ai/personal-openai-key/me'
  | 'PUT /v1/ai/personal-openai-key/me'
  | 'DELETE /v1/ai/personal-openai-key/me'
  | 'POST /v1/ai/responses/raw'
  | 'POST /v1/ai/images';

/** A scripted reply; one with no body, text or drop is the route's own answer, delayed. */
export interface GatewayReply {
  status?: number;
  /** Sent as JSON. */
  body?: unknown;
  /** Sent as it is, in place of `body`. */
  text?: string;
  /** Milliseconds to wait before answering. */
  delayMs?: number;
  /** Cut the connection without an answer. */
  drop?: boolean;
  /** Answer only once this settles (a service that takes its time, without a timer in the test). */
  until?: Promise<unknown>;
  /** Send the head and half the body, then nothing until the fake stops. */
  stall?: boolean;
  /** Send the head, then the body one byte every this many milliseconds (never silent, never done soon). */
  dripMs?: number;
}

export interface GatewayRequestLog {
  route: string;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  /** The body parsed as JSON, or its text when it is not JSON, or null when empty. */
  body: any;
  text: string;
}

export interface PersonalKey {
  configured: boolean;
  status: string;
  last4: string | null;
  validatedAt: string | null;
}

export interface GatewayFake {
  url: string;
  port: number;
  settings: any;
  keyStatus: PersonalKey;
  requests: GatewayRequestLog[];
  /** The devhost arguments that point the page at this fake. */
  publicEnv(): string[];
  script(route: Route, ...replies: GatewayReply[]): void;
  requestsTo(route: Route): GatewayRequestLog[];
  /** The token of each request to a route, in order. */
  tokensTo(route: Route): string[];
  stop(): Promise<void>;
}

export interface GatewayFakeOptions {
  /** Whether a bearer token belongs to a signed-in account; any non-empty token otherwise. */
  tokenOk?: (token: string) => boolean;
}

// Every answer closes its connection: a browser resends a request that met a dropped connection
// it had reused, which would hide a scripted drop.
const CORS = {
  Connection: 'close',
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Max-Age': '600'
};

// A 1 by 1 PNG, so image commands have a picture to write.
export const TINY_PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';

const tier = (id: string, label: string, icon: string, priceMultiplier: number, description: string) => ({ id, label, icon, priceMultiplier, description });
const model = (name: string, displayName: string, input: number | null, cached: number | null, output: number | null) => ({
  model: name,
  displayName,
  inputPerMillionUsd: input,
  cachedInputPerMillionUsd: cached,
  outputPerMillionUsd: output
});

const MODELS = {
  'gpt-5.5': model('gpt-5.5', 'GPT-5.5', 12.5, 1.25, 100),
  'gpt-5.4': model('gpt-5.4', 'GPT-5.4', 2.5, 0.25, 15),
  'gpt-5.4-mini': model('gpt-5.4-mini', 'GPT-5.4 mini', 0.75, 0.075, 4.5),
  'gpt-5.4-nano': model('gpt-5.4-nano', 'GPT-5.4 nano', 0.1, 0.01, 0.8),
  'gpt-image-2': model('gpt-image-2', 'GPT Image 2', 12, null, 48)
};

const FEATURES: [string, string, string, keyof typeof MODELS, string][] = [
  ['word_define', 'Define word', 'quick_word_tools', 'gpt-5.4-nano', 'fast'],
  ['word_synonyms', 'Synonyms', 'quick_word_tools', 'gpt-5.4-nano', 'fast'],
  ['word_weak_check', 'Weak word check', 'quick_word_tools', 'gpt-5.4-nano', 'fast'],
  ['ai_note_title', 'Captured note title', 'quick_word_tools', 'gpt-5.4-nano', 'fast'],
  ['ai_chat', 'Editorial Board chat', 'deep_manuscript', 'gpt-5.5', 'flex'],
  ['ai_review', 'Manuscript review', 'deep_manuscript', 'gpt-5.5', 'flex'],
  ['manuscript_chat', 'Manuscript chat', 'deep_manuscript', 'gpt-5.5', 'flex'],
  ['manuscript_discovery', 'Manuscript discovery', 'deep_manuscript', 'gpt-5.5', 'flex'],
  ['act_summary', 'Act summary', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['chapter_summary', 'Chapter summary', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['codex_item_description', 'Codex item description', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['book_snapshot_message', 'Snapshot message', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['book_cover_concepts', 'Cover concepts', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['book_cover_image_prompt', 'Cover image prompt', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['book_cover_style_defaults', 'Cover style defaults', 'drafting_planning', 'gpt-5.4', 'flex'],
  ['image_generation', 'Image generation', 'images_covers', 'gpt-image-2', 'fast'],
  ['book_cover_generation', 'Cover generation', 'images_covers', 'gpt-image-2', 'fast'],
  ['book_cover_desk_mockup_generation', 'Desk mockup', 'images_covers', 'gpt-image-2', 'fast']
];

const CATEGORY_LABELS: Record<string, string> = {
  quick_word_tools: 'Quick word tools',
  deep_manuscript: 'Deep manuscript work',
  drafting_planning: 'Drafting and planning',
  images_covers: 'Images and covers'
};

/** A full settings reply for an account with some use this month; tests change what they need. */
export function sampleSettings() {
  return {
    categories: [
      {
        id: 'quick_word_tools',
        label: CATEGORY_LABELS.quick_word_tools,
        description: 'Short answers about a word or a phrase, on Folionest’s key.',
        usedFor: 'Define, synonyms, weak-word check and captured note titles',
        selectedModel: 'gpt-5.4-nano',
        defaultModel: 'gpt-5.4-nano',
        locked: false,
        models: [MODELS['gpt-5.4-nano']]
      },
      {
        id: 'deep_manuscript',
        label: CATEGORY_LABELS.deep_manuscript,
        description: 'Reading across the whole manuscript and its codex.',
        usedFor: 'Editorial Board chat, reviews and manuscript discovery',
        selectedModel: 'gpt-5.5',
        defaultModel: 'gpt-5.5',
        locked: false,
        models: [MODELS['gpt-5.5'], MODELS['gpt-5.4'], MODELS['gpt-5.4-mini']]
      },
      {
        id: 'drafting_planning',
        label: CATEGORY_LABELS.drafting_planning,
        description: 'Summaries, descriptions and cover planning.',
        usedFor: 'Act and chapter summaries, codex descriptions, snapshot messages, cover concepts',
        selectedModel: 'gpt-5.4',
        defaultModel: 'gpt-5.4',
        locked: false,
        models: [MODELS['gpt-5.4'], MODELS['gpt-5.4-mini'], MODELS['gpt-5.5']]
      },
      {
        id: 'images_covers',
        label: CATEGORY_LABELS.images_covers,
        description: 'Pictures for characters and codex entries, and book covers.',
        usedFor: 'Image generation, covers and desk mockups',
        selectedModel: 'gpt-image-2',
        defaultModel: 'gpt-image-2',
        locked: true,
        models: [MODELS['gpt-image-2']]
      }
    ],
    featureDefaults: FEATURES.map(([featureId, label, category, m, executionTier]) => ({
      featureId,
      label,
      categoryLabel: CATEGORY_LABELS[category],
      displayName: MODELS[m].displayName,
      model: m,
      executionTier
    })),
    executionTiers: [
      tier('fast', 'Fast', 'gauge', 1, 'Normal priority for immediate AI actions.'),
      tier('flex', 'Flex', 'timer', 0.5, 'Lower-cost processing for slower single-request work.'),
      tier('batch', 'Batch', 'list-checks', 0.5, 'Background batch processing for explicit bulk jobs.')
    ],
    usage: {
      periodStart: '2026-05-01T00:00:00Z',
      periodEnd: '2026-05-31T23:59:59Z',
      managedRequests: 1284,
      personalRequests: 37,
      inputTokens: 1_820_400,
      outputTokens: 402_115,
      imageCount: 6
    },
    usageByKeySource: [
      { keySource: 'folionest_managed', inputTokens: 402_300, outputTokens: 88_020, requestCount: 1284 },
      { keySource: 'user_personal', inputTokens: 1_418_100, outputTokens: 314_095, requestCount: 37 }
    ],
    usageByExecutionTier: [
      { executionTier: 'fast', keySource: 'folionest_managed', inputTokens: 402_300, outputTokens: 88_020 },
      { executionTier: 'flex', keySource: 'user_personal', inputTokens: 1_418_100, outputTokens: 314_095 }
    ],
    usageByModel: [
      { displayName: 'GPT-5.4 nano', model: 'gpt-5.4-nano', keySource: 'folionest_managed', executionTier: 'fast', requestCount: 1284, inputTokens: 402_300, cachedInputTokens: 120_000, outputTokens: 88_020 },
      { displayName: 'GPT-5.5', model: 'gpt-5.5', keySource: 'user_personal', executionTier: 'flex', requestCount: 31, inputTokens: 1_300_000, cachedInputTokens: 640_000, outputTokens: 290_000 },
      { displayName: 'GPT Image 2', model: 'gpt-image-2', keySource: 'user_personal', executionTier: 'fast', requestCount: 6, inputTokens: 118_100, cachedInputTokens: 0, outputTokens: 24_095 }
    ],
    pricing: Object.values(MODELS).map((m) => ({
      ...m,
      pricingSourceUrl: m.model === 'gpt-image-2' ? '' : 'https://openai.com/api/pricing/',
      pricingSourceCheckedAt: m.model === 'gpt-image-2' ? '' : '2026-05-02'
    }))
  };
}

/** An account offered `count` approved models ("model-0" .. ), as a category's `models`. */
export function manyModels(count: number) {
  return Array.from({ length: count }, (_, i) => model(`model-${i}`, `Model ${i}`, 1 + (i % 10), 0.1, 4 + (i % 10)));
}

export const NO_KEY: PersonalKey = { configured: false, status: 'missing', last4: null, validatedAt: null };

// The back end's replies: one Responses reply (or an image list) inside the gateway's envelope.
const managedReply = (id: string, response: unknown) => ({ id, response, usage: { inputTokens: 10, outputTokens: 5, cachedInputTokens: 0 } });
const textResponse = (id: string, text: string) => ({ id, output: [{ type: 'message', content: [{ type: 'output_text', text }] }] });

export async function startGatewayFake(options: GatewayFakeOptions = {}): Promise<GatewayFake> {
  const tokenOk = options.tokenOk ?? ((t: string) => t.length > 0);
  const scripts = new Map<string, GatewayReply[]>();
  const requests: GatewayRequestLog[] = [];

  function answer(req: GatewayRequestLog): GatewayReply {
    const body = req.body && typeof req.body === 'object' ? req.body : {};
    switch (req.route) {
      case 'POST /v1/ai/responses':
        return { body: { id: `resp_${requests.length}`, output: { markdown: `Answer for ${String(body.feature ?? 'a feature')}.` }, usage: { inputTokens: 120, outputTokens: 40 } } };
      case 'GET /v1/ai/model-settings/me':
        return { body: fake.settings };
      case 'PATCH /v1/ai/model-settings/me': {
        const preferences: unknown[] = Array.isArray(body.preferences) ? body.preferences : [];
        for (const p of preferences as { categoryId?: unknown; model?: unknown }[]) {
          const category = fake.settings.categories?.find((c: { id: string }) => c.id === p.categoryId);
          if (!category) return { status: 400, body: { error: { message: `Unknown category ${String(p.categoryId)}.` } } };
          if (!category.models.some((m: { model: string }) => m.model === p.model))
            return { status: 400, body: { error: { message: `${String(p.model)} is not approved for ${category.label}.` } } };
          category.selectedModel = p.model;
        }
        return { body: fake.settings };
      }
      case 'GET /v1/ai/personal-openai-key/me':
        return { body: fake.keyStatus };
      case 'PUT /v1/ai/personal-openai-key/me': {
        const key = typeof body.apiKey === 'string' ? body.apiKey : '';
        if (!key.startsWith('sk-')) return { status: 422, body: { error: { message: 'OpenAI did not accept this key.' } } };
        fake.keyStatus = { configured: true, status: 'active', last4: key.slice(-4), validatedAt: new Date().toISOString() };
        return { body: fake.keyStatus };
      }
      case 'DELETE /v1/ai/personal-openai-key/me':
        fake.keyStatus = { ...NO_KEY };
        return { body: fake.keyStatus };
      case 'POST /v1/ai/responses/raw':
        return { body: managedReply(`gw_${requests.length}`, textResponse(`resp_${requests.length}`, 'Default answer.')) };
      case 'POST /v1/ai/images':
        return { body: managedReply(`img_${requests.length}`, { data: [{ b64_json: TINY_PNG_BASE64 }] }) };
      default:
        return { status: 404, body: { error: { message: `No route for ${req.route}.` } } };
    }
  }

  async function handle(req: IncomingMessage, res: ServerResponse) {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString('utf8');
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    let body: any = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = text;
    }
    const logged: GatewayRequestLog = { route: `${req.method} ${path}`, method: req.method ?? 'GET', path, headers: req.headers, body, text };
    requests.push(logged);
    const header = String(req.headers.authorization ?? '');
    const token = header.startsWith('Bearer ') ? header.slice(7) : '';
    const scripted = tokenOk(token) ? scripts.get(logged.route)?.shift() : undefined;
    const own = scripted && scripted.body === undefined && scripted.text === undefined && !scripted.drop && !scripted.stall && !scripted.dripMs;
    const reply: GatewayReply = !tokenOk(token)
      ? { status: 401, body: { error: { message: 'The access token was refused.' } } }
      : !scripted
        ? answer(logged)
        : own
          ? { ...answer(logged), delayMs: scripted.delayMs, until: scripted.until }
          : scripted;
    if (reply.delayMs) await new Promise((ok) => setTimeout(ok, reply.delayMs));
    if (reply.until) await reply.until.catch(() => {});
    if (reply.drop) {
      req.socket.destroy();
      return;
    }
    const payload = reply.text ?? (reply.body === undefined ? '' : JSON.stringify(reply.body));
    res.writeHead(reply.status ?? 200, { ...CORS, ...(payload ? { 'Content-Type': 'application/json' } : {}) });
    if (reply.stall) {
      res.write(payload.slice(0, Math.ceil(payload.length / 2)) || ' ');
      return;
    }
    if (reply.dripMs) {
      const bytes = Buffer.from(payload || ' ');
      let at = 0;
      const next = () => {
        if (res.destroyed || res.writableEnded) return;
        if (at >= bytes.length) return void res.end();
        res.write(bytes.subarray(at, at + 1));
        at += 1;
        setTimeout(next, reply.dripMs);
      };
      next();
      return;
    }
    res.end(payload);
  }

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((e) => {
      res.writeHead(500, { ...CORS, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: String(e) } }));
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;
  const url = `http://127.0.0.1:${port}`;

  const fake: GatewayFake = {
    url,
    port,
    settings: sampleSettings(),
    keyStatus: { ...NO_KEY },
    requests,
    publicEnv: () => ['--public-env', `PUBLIC_FOLIONEST_AI_GATEWAY_URL=${url}`],
    script(route, ...replies) {
      scripts.set(route, [...(scripts.get(route) ?? []), ...replies]);
    },
    requestsTo: (route) => requests.filter((r) => r.route === route),
    tokensTo: (route) => requests.filter((r) => r.route === route).map((r) => String(r.headers.authorization ?? '').replace(/^Bearer /, '')),
    stop() {
      return new Promise<void>((ok) => {
        server.close(() => ok());
        server.closeAllConnections();
      });
    }
  };
  return fake;
}
