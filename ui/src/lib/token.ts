// Sign-in tokens: reading the payload of a JSON Web Token and deciding whether the page
// may accept it, plus the random state value of a sign-in attempt.

export interface TokenPayload {
  sub: string;
  exp: number;
  name?: string;
  email?: string;
}

export type TokenCheck = { payload: TokenPayload } | { error: string };

export const INVALID_TOKEN = 'Invalid token received';
export const EXPIRED_TOKEN = 'Token expired';
export const NOT_A_TOKEN = 'Not a valid token. Make sure you copied the full JWT.';

/** Decodes the payload (middle part) of a token; null when it is unreadable or lacks sub/exp. */
export function decodeTokenPayload(token: string): TokenPayload | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const json: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    if (typeof json !== 'object' || json === null) return null;
    const p = json as Record<string, unknown>;
    if (typeof p.sub !== 'string' || p.sub === '') return null;
    if (typeof p.exp !== 'number' || !Number.isFinite(p.exp) || p.exp === 0) return null;
    return {
      sub: p.sub,
      exp: p.exp,
      name: typeof p.name === 'string' ? p.name : undefined,
      email: typeof p.email === 'string' ? p.email : undefined,
    };
  } catch {
    return null;
  }
}

/** True when the token's expiry (seconds) lies after the given time in milliseconds. */
export function isUnexpired(payload: TokenPayload, nowMs: number): boolean {
  return payload.exp * 1000 > nowMs;
}

/** Decides whether a received token can be accepted now, with the failure text if not. */
export function checkToken(token: string, nowMs: number): TokenCheck {
  const payload = decodeTokenPayload(token);
  if (!payload) return { error: INVALID_TOKEN };
  if (!isUnexpired(payload, nowMs)) return { error: EXPIRED_TOKEN };
  return { payload };
}

/** A fresh state value: 16 random bytes as 32 lower-case hexadecimal digits. */
export function newStateValue(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
