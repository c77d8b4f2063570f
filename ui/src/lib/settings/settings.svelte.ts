import { Account } from './account.svelte';
import { Preferences } from './preferences.svelte';
import { signInService } from './signin';
import { Theme } from './theme.svelte';

/** The settings feature: editor preferences, the theme and the writer's account. */
export class Settings {
  readonly preferences: Preferences;
  readonly theme = new Theme();
  readonly account = new Account(signInService());
  private cleanups: (() => void)[] = [];

  /** `report` puts a failure's sentence on the status line. */
  constructor(report: (message: string) => void) {
    this.preferences = new Preferences(report);
  }

  /**
   * The feature's part of the page's start. In a browser opened by a confirmation e-mail the
   * page hands over to the desktop app instead, and this answers true: start no further.
   */
  start(native: boolean): boolean {
    this.cleanups.push(this.theme.start());
    if (!native && typeof window !== 'undefined' && this.account.handOverCallback(window.location, (a) => window.location.assign(a)))
      return true;
    void this.preferences.load();
    this.cleanups.push(this.account.start());
    return false;
  }

  stop() {
    for (const off of this.cleanups.splice(0)) off();
  }
}
