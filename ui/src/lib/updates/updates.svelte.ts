import { listenBackendEvent, platform } from '../common/bridge';
import { errorText } from '../common/text';
import { BUILT_VERSION, applyDownloadEvent, appVersionLabel as versionLabel, type DownloadProgress } from './version';

/** The running version and the updater: a check, and a download that restarts the app. */
export class Updates {
  appVersion = $state(BUILT_VERSION);
  update = $state<{ version: string } | null>(null);
  checking = $state(false);
  installing = $state(false);
  updateStatus = $state('');
  updateError = $state('');
  progress: DownloadProgress = { downloaded: 0, total: null };

  constructor(private readonly native: boolean) {}

  async readVersion() {
    if (!this.native) {
      this.appVersion = BUILT_VERSION;
      return;
    }
    try {
      this.appVersion = (await platform.appVersion()) || BUILT_VERSION;
    } catch {
      this.appVersion = BUILT_VERSION;
    }
  }

  async checkForUpdate(quiet: boolean) {
    if (!this.native || this.checking || this.installing) return;
    this.checking = true;
    this.updateError = '';
    if (!quiet) this.updateStatus = 'Checking for updates...';
    try {
      const found = await platform.checkUpdate();
      if (found) {
        this.update = found;
        this.updateStatus = `Version ${versionLabel(found.version)} is ready to install.`;
      } else {
        this.update = null;
        this.updateStatus = '';
      }
    } catch (e) {
      this.update = null;
      this.updateStatus = '';
      this.updateError = errorText(e);
    } finally {
      this.checking = false;
    }
  }

  async installUpdate() {
    if (!this.update || this.installing) return;
    this.installing = true;
    this.updateError = '';
    this.updateStatus = 'Updating...';
    this.progress = { downloaded: 0, total: null };
    let off: (() => void) | undefined;
    try {
      off = await listenBackendEvent('updater://download-progress', (payload) => {
        this.updateStatus = applyDownloadEvent(this.progress, payload as { event: string });
      });
      await platform.downloadAndInstall();
      this.updateStatus = 'Relaunching...';
      await platform.restart();
    } catch (e) {
      this.updateError = errorText(e);
      this.updateStatus = '';
      this.installing = false;
    } finally {
      off?.();
    }
  }
}
