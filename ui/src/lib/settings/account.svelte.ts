import {
  CONFIRM_LINK_PREFIX,
  NOT_CONFIGURED,
  NOT_CONFIGURED_AT_START,
  SIGN_OUT_FIRST,
  accountErrorText,
  confirmationBranch,
  confirmationParams,
  handOverAddress
} from './account';
import type { Profile, SignInService } from './signin';

export const FIRST_TRY_MS = 3000;
export const TRY_EVERY_MS = 5000;
export const WAIT_LIMIT_MS = 60_000;
export const HAND_OVER_MS = 100;

const CONFIRMED = 'Account confirmed. You are signed in.';
const OFFLINE = 'Offline access is active on this computer. Your account details refresh when the sign-in service can be reached.';

type FormMode = 'sign-in' | 'sign-up';

/** The writer's account: the sign-in gate, the forms, the confirmation wait and the profile. */
export class Account {
  userId = $state('');
  email = $state('');
  profile = $state<Profile | null>(null);
  displayName = $state('');
  mode = $state<FormMode>('sign-in');
  emailField = $state('');
  passwordField = $state('');
  displayNameField = $state('');
  showPassword = $state(false);
  error = $state('');
  info = $state('');
  working = $state(false);
  savingProfile = $state(false);
  awaitingConfirmation = $state(false);
  confirming = $state(false);
  checked = $state(false);
  /** A sign-in try of the confirmation wait is running. */
  trying = $state(false);
  /** In a browser opened by a confirmation e-mail: the desktop address it hands over to. */
  handOver = $state<string | null>(null);

  readonly configured: boolean;
  private remembered: { email: string; password: string } | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private refreshSeq = 0;

  constructor(private readonly service: SignInService | null) {
    this.configured = !!service;
  }

  /** The gate covers the page until the first check, and while a configured service has nobody signed in. */
  get gateShown() {
    return this.handOver !== null || !this.checked || (this.configured && !this.email);
  }
  get signedIn() {
    return !!this.userId;
  }

  /**
   * In a browser opened by a confirmation e-mail, hands the address over to the desktop app and
   * answers true: the rest of the page's start is then skipped.
   */
  handOverCallback(location: { search: string; hash: string }, go: (address: string) => void): boolean {
    const address = handOverAddress(location.search, location.hash);
    if (!address) return false;
    this.handOver = address;
    this.info = 'Opening Folionest...';
    this.timers.push(setTimeout(() => go(address), HAND_OVER_MS));
    return true;
  }

  /** Loads the account and follows the service's session changes; answers the cleanup. */
  start(): () => void {
    if (!this.service) {
      this.clearAccount();
      this.checked = true;
      this.info = NOT_CONFIGURED_AT_START;
      return () => this.stopTimers();
    }
    void this.refresh();
    const off = this.service.onSessionChange(() => void this.refresh({ quiet: true }));
    const focus = () => this.retryOnFocus();
    window.addEventListener('focus', focus);
    return () => {
      off();
      window.removeEventListener('focus', focus);
      this.stopTimers();
    };
  }

  /**
   * Reads the session, the user and the profile. A quiet refresh, after an action that has
   * said what it did ("Signed in.", "Profile saved."), leaves that line standing.
   */
  async refresh(options: { quiet?: boolean } = {}) {
    if (!this.service) {
      this.clearAccount();
      this.info = NOT_CONFIGURED;
      this.checked = true;
      return;
    }
    const seq = ++this.refreshSeq;
    this.working = true;
    this.error = '';
    const shown = this.displayName;
    try {
      const user = await this.service.currentUser();
      const profile = user ? await this.service.readProfile(user.id) : null;
      if (seq !== this.refreshSeq) return;
      const sameUser = this.userId === (user?.id ?? '');
      this.userId = user?.id ?? '';
      this.email = user?.email ?? '';
      this.profile = user ? (profile ?? { id: user.id, email: user.email, displayName: '' }) : null;
      // A name typed while the account was being read stays in the field.
      if (!sameUser || this.displayName === shown) this.displayName = this.profile?.displayName ?? '';
      if (user && this.awaitingConfirmation) {
        this.endWait();
        this.info = CONFIRMED;
      } else if (!this.awaitingConfirmation && !options.quiet) {
        this.info = user ? 'Account state is current.' : '';
      }
    } catch (e) {
      if (seq !== this.refreshSeq) return;
      const held = this.service.heldUser();
      if (held) {
        this.userId = held.id;
        this.email = held.email;
        this.profile = { id: held.id, email: held.email, displayName: '' };
        this.displayName = '';
        this.info = OFFLINE;
      } else {
        this.error = accountErrorText(e);
      }
    } finally {
      if (seq === this.refreshSeq) {
        this.working = false;
        this.checked = true;
      }
    }
  }

  switchMode() {
    this.mode = this.mode === 'sign-in' ? 'sign-up' : 'sign-in';
    this.endWait();
    this.error = '';
    this.info = '';
    this.passwordField = '';
    this.showPassword = false;
  }

  async submit() {
    if (!this.service || this.working) return;
    this.error = '';
    this.info = '';
    const email = this.emailField.trim();
    const password = this.passwordField;
    if (!email || !password) {
      this.error = 'Enter an email and password.';
      return;
    }
    this.working = true;
    try {
      if (this.mode === 'sign-up') {
        await this.service.signUp(email, password, this.displayNameField.trim() || null);
        this.passwordField = '';
        this.mode = 'sign-in';
        this.info = '';
        this.startWait({ email, password });
      } else {
        await this.service.signIn(email, password);
        this.endWait();
        this.passwordField = '';
        this.info = 'Signed in.';
        this.working = false;
        await this.refresh({ quiet: true });
      }
    } catch (e) {
      this.error = accountErrorText(e);
    } finally {
      this.working = false;
    }
  }

  /** "Back to Sign In", and what the 60-second limit does. */
  backToSignIn() {
    this.endWait();
    this.error = '';
    this.info = '';
    this.passwordField = '';
    this.mode = 'sign-in';
  }

  /** One extra try each time the window regains focus while a confirmation is awaited. */
  retryOnFocus() {
    if (this.awaitingConfirmation) void this.tryConfirmedSignIn();
  }

  /** A "folionest://auth/confirm" address from a deep link; every other address is ignored. */
  async handleConfirmationLink(url: string) {
    if (!url.startsWith(CONFIRM_LINK_PREFIX)) return;
    if (!this.service) {
      this.error = NOT_CONFIGURED;
      return;
    }
    this.error = '';
    this.info = 'Confirming your account...';
    this.confirming = true;
    try {
      const branch = confirmationBranch(confirmationParams(url), this.signedIn);
      if (branch.kind === 'error') throw new Error(branch.message);
      if (branch.kind === 'refused') {
        this.error = SIGN_OUT_FIRST;
        this.info = '';
        return;
      }
      if (branch.kind === 'none') {
        this.info = '';
        return;
      }
      if (branch.kind === 'tokens') await this.service.setSession(branch.accessToken, branch.refreshToken);
      else if (branch.kind === 'code') await this.service.exchangeCode(branch.code);
      else await this.service.verifyTokenHash(branch.tokenHash, branch.type);
      this.endWait();
      this.passwordField = '';
      this.showPassword = false;
      this.info = CONFIRMED;
      await this.refresh({ quiet: true });
    } catch (e) {
      this.error = accountErrorText(e);
      this.info = '';
    } finally {
      this.confirming = false;
    }
  }

  async saveProfile() {
    if (!this.service || !this.userId || this.savingProfile) return;
    this.savingProfile = true;
    this.error = '';
    try {
      await this.service.updateProfile(this.userId, this.displayName.trim() || null);
      this.info = 'Profile saved.';
      await this.refresh({ quiet: true });
    } catch (e) {
      this.error = accountErrorText(e);
    } finally {
      this.savingProfile = false;
    }
  }

  async signOut() {
    if (!this.service) return;
    this.error = '';
    try {
      await this.service.signOut();
      this.clearAccount();
      this.passwordField = '';
      this.info = 'Signed out.';
    } catch (e) {
      this.error = accountErrorText(e);
    }
  }

  // ---- the confirmation wait ---------------------------------------------

  private startWait(credentials: { email: string; password: string }) {
    this.stopTimers();
    this.remembered = credentials;
    this.awaitingConfirmation = true;
    this.timers.push(
      setTimeout(() => {
        void this.tryConfirmedSignIn();
        this.timers.push(setInterval(() => void this.tryConfirmedSignIn(), TRY_EVERY_MS));
      }, FIRST_TRY_MS),
      setTimeout(() => this.backToSignIn(), WAIT_LIMIT_MS)
    );
  }

  private endWait() {
    this.stopTimers();
    this.remembered = null;
    this.awaitingConfirmation = false;
  }

  private stopTimers() {
    for (const t of this.timers.splice(0)) {
      clearTimeout(t);
      clearInterval(t);
    }
  }

  /** One sign-in with the remembered credentials; none while another runs or a link is confirmed. */
  private async tryConfirmedSignIn() {
    if (!this.service || this.trying || this.confirming || !this.awaitingConfirmation) return;
    this.trying = true;
    try {
      const credentials = this.remembered;
      if (!credentials) {
        await this.refresh();
        return;
      }
      try {
        await this.service.signIn(credentials.email, credentials.password);
      } catch {
        return; // not confirmed yet: the next try asks again
      }
      // A link confirmed meanwhile, or the writer went back: that outcome stands.
      if (this.remembered !== credentials) return;
      this.endWait();
      this.passwordField = '';
      this.info = CONFIRMED;
      await this.refresh({ quiet: true });
    } finally {
      this.trying = false;
    }
  }

  private clearAccount() {
    this.userId = '';
    this.email = '';
    this.profile = null;
    this.displayName = '';
  }
}
