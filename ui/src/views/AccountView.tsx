// The account view: sign-in through the system browser and the loopback listener (or a
// pasted token), the signed-in card and sign-out.
import { ExternalLink, LogIn, Shield } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, openUrl } from '../bridge';
import { Button } from '../components/Button';
import { VIEW_SCROLL, ViewHeader } from '../components/ViewHeader';
import { announce } from '../lib/announce';
import { ACCOUNT_URL, SIGN_IN_HOST, SIGN_IN_URL, TOKEN_STORAGE_KEY } from '../lib/config';
import { pushToast } from '../lib/toast';
import {
  checkToken,
  decodeTokenPayload,
  INVALID_TOKEN,
  isUnexpired,
  newStateValue,
  NOT_A_TOKEN,
  type TokenPayload,
} from '../lib/token';

export const POLL_PERIOD_MS = 1000;
export const POLL_LIMIT_MS = 60000;
export const TIMEOUT_TEXT =
  "Sign-in took longer than expected. If you completed sign-in in the browser, the token may have been delivered via the Dravelin app directly. Check if you're now signed in, or try again.";

/** The sign-in page's address for one attempt. */
export function signInUrl(state: string, port: number): string {
  return `${SIGN_IN_URL}?state=${encodeURIComponent(state)}&port=${port}`;
}

function readStoredToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function AccountView({ onBack }: { onBack: () => void }) {
  const [user, setUser] = useState<TokenPayload | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [manual, setManual] = useState('');
  // A pasted token's refusal is shown under the form that sent it, not at the top of the view:
  // there, at large text, it pushed the form's Submit out of sight.
  const [tokenError, setTokenError] = useState('');
  const tokenErrorShown = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (tokenError) tokenErrorShown.current?.scrollIntoView({ block: 'nearest' });
  }, [tokenError]);
  const pollTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  // Each attempt gets a number; replies that belong to an ended attempt are dropped.
  const attempt = useRef(0);
  const closed = useRef(false);
  const view = useRef<HTMLElement>(null);
  // Signing in or out swaps the whole card, focused control and all; focus then goes to the
  // signed-in card or to the sign-in button instead of the page's body.
  const refocus = useRef(false);
  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    view.current?.querySelector<HTMLElement>('[data-account-focus]')?.focus();
  }, [user]);

  const stop = useCallback(() => {
    attempt.current += 1;
    if (pollTimer.current !== null) clearInterval(pollTimer.current);
    pollTimer.current = null;
    invoke('stop_auth_server').catch(() => {});
  }, []);

  useEffect(() => {
    const token = readStoredToken();
    if (token) {
      const payload = decodeTokenPayload(token);
      if (payload && isUnexpired(payload, Date.now())) {
        setUser(payload);
        invoke('set_desktop_auth', { token }).catch((e) =>
          console.error('[dravelin:auth] set_desktop_auth failed:', errorText(e)),
        );
      } else {
        localStorage.removeItem(TOKEN_STORAGE_KEY);
      }
    }
    return () => {
      closed.current = true;
      stop();
    };
  }, [stop]);

  const accept = useCallback(
    (token: string, refuse: (text: string) => void = setError) => {
      if (!token) return;
      console.log(`[dravelin:auth] [stage.6] token received len=${[...token].length}`);
      const checked = checkToken(token, Date.now());
      if ('error' in checked) {
        console.log(
          checked.error === INVALID_TOKEN
            ? '[dravelin:auth] [stage.6] invalid token payload'
            : '[dravelin:auth] [stage.6] token expired',
        );
        refuse(checked.error);
        setBusy(false);
        stop();
        return;
      }
      const p = checked.payload;
      console.log(`[dravelin:auth] [stage.7] user=${p.sub.slice(0, 8)} email=${p.email}`);
      localStorage.setItem(TOKEN_STORAGE_KEY, token);
      refocus.current = true;
      setUser(p);
      setBusy(false);
      stop();
      invoke('set_desktop_auth', { token }).catch((e) =>
        console.error('[dravelin:auth] set_desktop_auth failed:', errorText(e)),
      );
      pushToast('auth', 'Signed in successfully', 'warning');
      console.log('[dravelin:auth] [stage.8] done — user state set');
    },
    [stop],
  );

  const signIn = async () => {
    // While busy the button keeps focus but does nothing.
    if (busy) return;
    setBusy(true);
    setError('');
    announce('Waiting for browser…');
    console.log('[dravelin:auth] [stage.1] starting sign-in flow');
    await invoke('stop_auth_server').catch(() => {});
    // Left while the old listener was being stopped: start none and open no browser.
    if (closed.current) return;
    const mine = ++attempt.current;
    try {
      const state = newStateValue();
      const port = await invoke('start_auth_server', { state });
      console.log(`[dravelin:auth] [stage.2] loopback server started port=${port}`);
      const url = signInUrl(state, port);
      console.log('[dravelin:auth] [stage.3] opening browser:', url.slice(0, 80));
      await openUrl(url);
      console.log('[dravelin:auth] [stage.4] browser opened — waiting for callback');
    } catch (e) {
      const text = errorText(e);
      console.error('[dravelin:auth] [stage.2] start failed:', text);
      if (closed.current) return;
      setError(`Failed to start sign-in: ${text}`);
      setBusy(false);
      stop();
      return;
    }
    // The view closed (or another attempt began) while the listener was starting.
    if (closed.current || mine !== attempt.current) {
      if (closed.current) invoke('stop_auth_server').catch(() => {});
      return;
    }
    let elapsed = 0;
    const afterEmptyPoll = (at: number) => {
      if (mine !== attempt.current || at < POLL_LIMIT_MS) return;
      console.log(`[dravelin:auth] [stage.5] loopback poll timeout after ${at}ms`);
      setBusy(false);
      stop();
      if (!readStoredToken()) setError(TIMEOUT_TEXT);
    };
    pollTimer.current = setInterval(() => {
      elapsed += POLL_PERIOD_MS;
      const at = elapsed;
      invoke('poll_auth_server').then(
        (token) => {
          if (mine !== attempt.current) return;
          if (typeof token === 'string' && token !== '') {
            console.log(`[dravelin:auth] [stage.5] token received from loopback after ${at}ms`);
            console.log(`[dravelin:auth] [telemetry] handoff_tier=loopback elapsed_ms=${at}`);
            accept(token);
            return;
          }
          afterEmptyPoll(at);
        },
        (e) => {
          if (mine !== attempt.current) return;
          console.error(`[dravelin:auth] [stage.5] poll error at ${at}ms:`, errorText(e));
          afterEmptyPoll(at);
        },
      );
    }, POLL_PERIOD_MS);
  };

  const submitManual = () => {
    const text = manual.trim();
    if (!text) return;
    setTokenError('');
    if (text.split('.').length === 3) {
      console.log('[dravelin:auth] [telemetry] handoff_tier=manual_paste');
      accept(text, setTokenError);
    } else {
      setTokenError(NOT_A_TOKEN);
    }
  };

  const signOut = () => {
    localStorage.removeItem(TOKEN_STORAGE_KEY);
    refocus.current = true;
    setUser(null);
    invoke('clear_desktop_auth').catch((e) =>
      console.error('[dravelin:auth] clear_desktop_auth failed:', errorText(e)),
    );
    pushToast('auth', 'Signed out', 'warning');
  };

  return (
    <main ref={view} class={VIEW_SCROLL}>
      <ViewHeader title="Account" onBack={onBack} />
      <div class="px-5 py-5">
        {user ? (
          <div class="space-y-3">
            <div
              data-account-focus
              tabIndex={-1}
              class="flex items-center gap-3 rounded-xl border border-surface-lighter bg-surface-light p-3"
            >
              <div class="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-trance-600 font-semibold text-white">
                {user.name ? [...user.name][0].toUpperCase() : '?'}
              </div>
              <div class="min-w-0">
                <p class="truncate text-sm font-medium">{user.name}</p>
                <p class="truncate text-xs text-text-secondary">{user.email}</p>
              </div>
            </div>
            <a
              href={ACCOUNT_URL}
              target="_blank"
              rel="noopener noreferrer"
              class="flex items-center justify-between rounded-lg border border-surface-lighter bg-surface-light px-3 py-2 text-sm hover:bg-surface-lighter"
            >
              Manage Account
              <ExternalLink size={14} class="text-text-secondary" />
            </a>
            <button
              type="button"
              class="h-10 w-full rounded-lg bg-surface-light text-sm hover:bg-red-500/20 hover:text-red-300"
              onClick={signOut}
            >
              Sign Out
            </button>
            <p class="flex items-center justify-center gap-1 text-[0.625rem] text-text-secondary">
              <Shield size={10} />
              Account managed by Kestrowen
            </p>
          </div>
        ) : (
          <div class="space-y-4 text-center">
            <p class="text-sm text-text-secondary">
              Sign in to connect Dravelin to your Kestrowen account.
            </p>
            {error && (
              <p
                role="alert"
                class="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-xs text-red-300"
              >
                {error}
              </p>
            )}
            {/* Busy, the button is marked unavailable rather than disabled, so that it keeps the
                keyboard focus that pressed it. */}
            <Button
              data-account-focus
              class={busy ? 'w-full cursor-not-allowed opacity-50' : 'w-full'}
              aria-disabled={busy}
              onClick={signIn}
            >
              {busy ? (
                <>
                  <span class="h-3.5 w-3.5 animate-spin rounded-full border-2 border-white/40 border-t-white" />
                  Waiting for browser…
                </>
              ) : (
                <>
                  <LogIn size={16} />
                  Sign in with Browser
                </>
              )}
            </Button>
            <p class="text-[0.625rem] text-text-secondary">
              Opens your browser to sign in securely via {SIGN_IN_HOST}.
              <br />
              You'll be redirected back automatically.
            </p>
            <details class="text-left">
              <summary class="cursor-pointer text-xs text-text-secondary">
                🔧 Enter token manually (if auto-redirect fails)
              </summary>
              <div class="mt-3 space-y-2">
                <div class="rounded-lg border border-surface-lighter bg-surface-light p-3 text-[0.6875rem] text-text-secondary">
                  <p class="mb-1 font-medium text-text-primary">Quick guide:</p>
                  <p>
                    1. On the sign-in page, look for the{' '}
                    <span class="text-trance-400">token box</span> after signing in
                  </p>
                  <p>
                    2. Click <span class="text-trance-400">📋 Copy Token</span> on that page
                  </p>
                  <p>
                    3. Paste (
                    <kbd class="rounded border border-surface-lighter px-1 font-mono">Ctrl+V</kbd>)
                    into the box below → click Submit
                  </p>
                </div>
                <div class="flex gap-2">
                  <textarea
                    aria-label="Token"
                    class="h-14 flex-1 resize-none rounded-md border border-surface-lighter bg-surface p-2 font-mono text-[0.6875rem] text-text-primary"
                    placeholder="Paste the JWT token here…"
                    value={manual}
                    onInput={(e) => setManual(e.currentTarget.value)}
                  />
                  <Button size="sm" variant="secondary" onClick={submitManual}>
                    Submit
                  </Button>
                </div>
                {tokenError && (
                  <p
                    ref={tokenErrorShown}
                    role="alert"
                    class="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-xs text-red-300"
                  >
                    {tokenError}
                  </p>
                )}
                <p class="text-[0.5625rem] text-text-secondary">
                  Token expires in ~24 hours. If the browser can't reach the desktop app, the
                  sign-in page shows a token you can copy-paste here.
                </p>
              </div>
            </details>
          </div>
        )}
      </div>
    </main>
  );
}
