// Browser test fixture: serves the built dist/ on 127.0.0.1 and opens it in Debian's
// Chromium with a scripted native bridge injected before the page's own script runs.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = fileURLToPath(new URL('../../../dist/', import.meta.url));
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

const NONCE_PLACEHOLDER = '__DRAVELIN_STYLE_NONCE__';

function policy(nonce) {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "connect-src 'self'",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "img-src 'self' data:",
    "frame-src 'self'",
    "worker-src 'self' blob:",
  ].join('; ');
}

/** Serves dist/ with the page's security policy; any path naming no file gets the page. Resolves with the base address. */
export async function serveDist() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let file = join(DIST, path);
    if (!file.startsWith(DIST) || path === '/') file = join(DIST, 'index.html');
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(DIST, 'index.html');
      body = await readFile(file);
    }
    const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) {
      // As the program serves the page: a fresh style nonce and the compiled policy.
      const nonce = String(Math.floor(Math.random() * 2 ** 52));
      body = Buffer.from(body.toString('utf8').replaceAll(NONCE_PLACEHOLDER, nonce));
      headers['content-security-policy'] = policy(nonce);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its script: a native side that answers from `replies`
// (command -> value, or {reject: text}) and records every call in window.__calls. A test
// changes a reply from then on through window.__replies.
function installBridge(replies) {
  window.__replies = replies;
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  window.__calls = [];
  window.__listeners = {};
  window.__DRAVELIN__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      const r = replies[cmd];
      if (r && typeof r === 'object' && 'reject' in r) return Promise.reject(r.reject);
      return Promise.resolve(r === undefined ? null : r);
    },
    listen(event, handler) {
      (window.__listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        window.__listeners[event] = window.__listeners[event].filter((h) => h !== handler);
      });
    },
  };
}

/** Opens the page with the given command replies, at the window's default size unless told. */
export async function openPage(browser, baseUrl, replies, viewport = { width: 420, height: 640 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(installBridge, replies);
  await page.goto(baseUrl);
  return { page, context, errors };
}
