import { describe, expect, it } from 'vitest';
import { appVersionLabel, applyDownloadEvent } from './version';

describe('appVersionLabel', () => {
  it.each([
    ['26.5.11-2', '2026.5.11-2'],
    ['26.12.1', '2026.12.1'],
    ['0.1.0', '0.1.0'],
    ['2026.5.11', '2026.5.11'],
    ['26.123.1', '26.123.1'],
    ['', '']
  ])('%j shows as %j', (version, label) => {
    expect(appVersionLabel(version)).toBe(label);
  });
});

describe('download progress texts', () => {
  it('counts towards a known total and caps at 100', () => {
    const p = { downloaded: 5, total: null };
    expect(applyDownloadEvent(p, { event: 'Started', data: { contentLength: 200 } })).toBe('Downloading update...');
    expect(p).toEqual({ downloaded: 0, total: 200 });
    expect(applyDownloadEvent(p, { event: 'Progress', data: { chunkLength: 101 } })).toBe('Downloading update 51%...');
    expect(applyDownloadEvent(p, { event: 'Progress', data: { chunkLength: 500 } })).toBe('Downloading update 100%...');
    expect(applyDownloadEvent(p, { event: 'Finished' })).toBe('Installing update...');
  });

  it('shows no percentage without a content length', () => {
    const p = { downloaded: 0, total: null };
    applyDownloadEvent(p, { event: 'Started', data: { contentLength: null } });
    expect(applyDownloadEvent(p, { event: 'Progress', data: { chunkLength: 10 } })).toBe('Downloading update...');
  });
});
