// The application's steps around the sign-in client: the terms a new account accepts by signing
// in, signing out (here or everywhere) and leaving an account the service has deleted. What they do
// to the application state is the spine's (`resetSignedOut`, `afterSignIn`).
//
// Ports: auth (the sign-in client), api (the service client), spine (resetSignedOut,
// logUnexpected, appState), profileQueue.
export function createSessionSteps({ auth, api, spine, profileQueue, log = (e) => console.error(e) }) {
  // After a verified code: a pending initial version of the terms is accepted by signing in; a
  // changed version is left for the terms banner. Failures never stop the sign-in.
  async function acceptInitialTerms() {
    try {
      const me = await api.me();
      const pending = me.terms?.pending;
      if (pending && pending.kind === 'initial') await api.acceptTerms(pending.version);
    } catch (error) {
      spine.logUnexpected(error);
    }
  }

  async function signOutAccount(scope) {
    try {
      await auth.signOut(scope);
    } catch (error) {
      if (error?.kind === 'sign_out_incomplete') spine.resetSignedOut();
      throw error;
    }
    spine.resetSignedOut();
  }

  async function leaveDeletedAccount(cleanup) {
    const userId = spine.appState.session?.userId ?? null;
    try {
      await cleanup();
    } catch (error) {
      log(error);
    }
    try {
      await auth.signOut('local');
    } catch (error) {
      log(error);
    }
    spine.resetSignedOut();
    if (userId !== null) await profileQueue.deleteProfile(userId).catch(log);
  }

  return { acceptInitialTerms, signOutAccount, leaveDeletedAccount };
}
