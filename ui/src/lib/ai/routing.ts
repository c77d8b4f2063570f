// Managed AI for the running page: every AI screen takes its access, its model and tier rules,
// and the page's own calls to the service from here.
//
//   const { baseUrl, accessToken } = await requireManagedAIAccess();   right before an AI command
//   request: { ...fields, provider: 'openai', ...(await managedAICommandFields()) }
//   managedGatewayRequest(label, path, { method, body, headers })      one call of the page's own
//   formatDebugRecords(error.debug)                                    the debug window's text
import { env } from '$env/dynamic/public';
import { signInService } from '../settings/signin';
import { EMPTY_ANSWER, gatewayRequest, ManagedAIError, managedAIAccess, type AccessSource, type GatewayRequest, type GatewayResult, type ManagedAIAccess } from './gateway';
import { readManagedAISettings, readPersonalKeyStatus, type ManagedAISettings, type PersonalKeyStatus } from './models';

export { formatDebugRecords, ManagedAIError, EMPTY_ANSWER, REQUEST_CANCELED, UNREADABLE_ANSWER, type ManagedAIDebugRecord, type ManagedAIAccess } from './gateway';
export * from './models';
export { ollamaAddress } from './preferences';

export const GATEWAY_SETTING = 'PUBLIC_FOLIONEST_AI_GATEWAY_URL';

/** The public gateway setting, trimmed; empty as the app ships. */
export function gatewaySetting(): string {
  const value: unknown = env[GATEWAY_SETTING];
  return typeof value === 'string' ? value.trim() : '';
}

const source: AccessSource = { gatewayUrl: gatewaySetting, signIn: signInService };

/** The gateway address and the account's current token; fails with the sentence to show. */
export function requireManagedAIAccess(): Promise<ManagedAIAccess> {
  return managedAIAccess(source);
}

/** The two members every AI command carries, taken immediately before it is sent. */
export async function managedAICommandFields(): Promise<{ aiGatewayUrl: string; aiAccessToken: string }> {
  const { baseUrl, accessToken } = await requireManagedAIAccess();
  return { aiGatewayUrl: baseUrl, aiAccessToken: accessToken };
}

export function managedGatewayRequest<T = unknown>(label: string, path: string, request: GatewayRequest = {}): Promise<GatewayResult<T>> {
  return gatewayRequest<T>(requireManagedAIAccess, (url, init) => fetch(url, init), label, path, request);
}

// ---- the page's own calls -----------------------------------------------------------

const SETTINGS_PATH = '/v1/ai/model-settings/me';
const KEY_PATH = '/v1/ai/personal-openai-key/me';

export interface TextResponseRequest {
  feature: string;
  projectId: string;
  documentId?: string;
  input: unknown;
}

export interface TextResponse {
  markdown: string;
  inputTokens: number | null;
  outputTokens: number | null;
}

const member = (value: unknown, name: string): unknown =>
  value && typeof value === 'object' ? (value as Record<string, unknown>)[name] : undefined;
const tokens = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** One text answer; an answer without text (`{}`, an empty body) fails, so nothing empty is ever put in. */
export async function requestTextResponse(body: TextResponseRequest, signal?: AbortSignal): Promise<TextResponse & { debug: GatewayResult['debug'] }> {
  const { data, debug } = await managedGatewayRequest('Folionest Managed AI response', '/v1/ai/responses', { method: 'POST', body, signal });
  const markdown = member(member(data, 'output'), 'markdown');
  if (typeof markdown !== 'string' || !markdown.trim()) {
    for (const record of debug) record.error = 'The reply has no output.markdown text.';
    throw new ManagedAIError(EMPTY_ANSWER, debug);
  }
  const usage = member(data, 'usage');
  return {
    markdown,
    inputTokens: tokens(member(usage, 'inputTokens')),
    outputTokens: tokens(member(usage, 'outputTokens')),
    debug
  };
}

export async function readModelSettings(): Promise<ManagedAISettings> {
  const { data } = await managedGatewayRequest('Folionest Managed AI model settings', SETTINGS_PATH);
  return readManagedAISettings(data);
}

export async function saveModelChoices(preferences: { categoryId: string; model: string }[]): Promise<ManagedAISettings> {
  const { data } = await managedGatewayRequest('Save Folionest Managed AI model settings', SETTINGS_PATH, { method: 'PATCH', body: { preferences } });
  return readManagedAISettings(data);
}

export async function readPersonalKey(): Promise<PersonalKeyStatus> {
  const { data } = await managedGatewayRequest('Folionest personal OpenAI key', KEY_PATH);
  return readPersonalKeyStatus(data);
}

export async function savePersonalKey(apiKey: string): Promise<PersonalKeyStatus> {
  const { data } = await managedGatewayRequest('Save Folionest personal OpenAI key', KEY_PATH, { method: 'PUT', body: { apiKey } });
  return readPersonalKeyStatus(data);
}

export async function removePersonalKey(): Promise<PersonalKeyStatus> {
  const { data } = await managedGatewayRequest('Delete Folionest personal OpenAI key', KEY_PATH, { method: 'DELETE' });
  return readPersonalKeyStatus(data);
}
