// Hosts of the product's web site and account service. The sign-in page opens in the
// system browser, never inside the window.

export const SIGN_IN_HOST = 'dravelin.kestrowen.com';
export const ACCOUNT_HOST = 'account.kestrowen.com';

export const SIGN_IN_URL = `https://${SIGN_IN_HOST}/auth/desktop`;
export const ACCOUNT_URL = `https://${ACCOUNT_HOST}/user`;

export const TOKEN_STORAGE_KEY = 'dravelin_desktop_token';
