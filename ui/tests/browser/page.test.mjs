// The built page under its security policy: no inline script, styles applied through the
// style object only, and the main view working with nothing blocked.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, serveDist } from './fixture.mjs';

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the page carries one nonced style element and no inline script', () => {
  const html = readFileSync(new URL('../../../dist/index.html', import.meta.url), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
  assert.equal(scripts[0][2].trim(), '');
  const styles = [...html.matchAll(/<style\b([^>]*)>/g)];
  assert.deepEqual(
    styles.map((m) => m[1].trim()),
    ['nonce="__DRAVELIN_STYLE_NONCE__"'],
  );
  assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
});

test('the main view runs under the policy with nothing blocked', async () => {
  const status = {
    context_type: 'Writing',
    app_name: 'libreoffice',
    window_title: 'Draft',
    url: null,
    beat_type: 'Alpha',
    beat_frequency: 10,
    volume: 0.05,
    carrier_frequency: 300,
    is_playing: true,
    is_paused: false,
    auto_detect_enabled: true,
    manual_override: null,
    audio_error: null,
    transport_state: 'playing',
  };
  const { page, context, errors } = await openPage(browser, server.url, {
    get_safety_status: { acknowledged: true, requires_reack: false },
    get_prefs: { onboarding_completed: true, detection_interval_secs: 3 },
    get_status: status,
    ping_audio: 'default sink',
  });
  try {
    await page.getByText('295 Hz').waitFor();
    assert.equal(await page.getByText('305 Hz').count(), 1);
    const fill = await page
      .locator('[data-middle] .bg-trance-600')
      .first()
      .evaluate((el) => el.style.width);
    assert.equal(fill, '20%');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(15, 17, 23)');
    await page.getByText('Settings', { exact: true }).click();
    await page.getByText('Loading...').or(page.getByText('Default Volume')).first().waitFor();
    assert.equal(new URL(page.url()).hash, '#/settings');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
