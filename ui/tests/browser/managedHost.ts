// A test host signed in to the sign-in fake, with the managed AI gateway fake accepting its tokens.
import { startDevhost, type Devhost } from './harness';
import { startSignInFake, type SignInFake } from '../support/signin-fake';
import { startGatewayFake, type GatewayFake } from '../support/gateway-fake';

export interface ManagedAIHost {
  signIn: SignInFake;
  gateway: GatewayFake;
  host: Devhost;
}

/** Starts both fakes with one account and a devhost whose public settings point at them. */
export async function startManagedAIHost(email: string, password: string): Promise<ManagedAIHost> {
  const signIn = await startSignInFake();
  signIn.addUser({ email, password, displayName: 'Ada' });
  const gateway = await startGatewayFake({ tokenOk: (token) => !!signIn.userOfToken(token) });
  const host = await startDevhost([...signIn.publicEnv(), ...gateway.publicEnv()]);
  return { signIn, gateway, host };
}
