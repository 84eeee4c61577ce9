// Toasts and motion in a real browser: a toast never lies over the focused control and is
// opaque, and a reader who asks for less motion gets no pulsing hint and no gliding control.
import assert from 'node:assert/strict';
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

const PLAYING = {
  context_type: 'Writing',
  app_name: 'libreoffice',
  window_title: 'Draft',
  url: null,
  beat_type: 'Alpha',
  beat_frequency: 10,
  volume: 0.025,
  carrier_frequency: 200,
  is_playing: true,
  is_paused: false,
  auto_detect_enabled: true,
  manual_override: null,
  audio_error: null,
  transport_state: 'playing',
};

// The main view with its engine check failing, which shows a toast at the foot of the window.
const REPLIES = {
  get_safety_status: { acknowledged: true, requires_reack: false },
  get_prefs: { onboarding_completed: true, detection_interval_secs: 3 },
  get_status: PLAYING,
  ping_audio: { reject: 'no output device' },
};

test('the toast column moves off a focused control at the foot of the window, and back', async () => {
  const { page, context, errors } = await openPage(browser, server.url, REPLIES);
  try {
    const toast = page.getByRole('alert').filter({ hasText: 'Audio engine offline' });
    await toast.waitFor();
    const coveredAt = (name) =>
      page.getByRole('link', { name }).evaluate((link) => {
        const r = link.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit === link || link.contains(hit) ? null : hit?.outerHTML.slice(0, 80);
      });
    // [what takes focus, where the column stands]
    for (const [focus, side] of [
      ['Mappings', 'top'],
      ['Volume', 'bottom'],
      ['Account', 'top'],
    ]) {
      await page.getByRole(focus === 'Volume' ? 'slider' : 'link', { name: focus }).focus();
      await page.locator(`[data-toasts=${side}]`).waitFor();
      if (focus !== 'Volume') assert.equal(await coveredAt(focus), null, `${focus} is covered`);
    }
    const background = await toast.evaluate((el) => getComputedStyle(el).backgroundColor);
    // An alpha below one would show as "/ alpha" (or rgba).
    assert.doesNotMatch(background, /\/|rgba/, `the toast is drawn opaque (${background})`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('asked for less motion, hints stand still and controls do not glide', async () => {
  const { page, context } = await openPage(browser, server.url, {
    ...REPLIES,
    ping_audio: 'default sink',
  });
  try {
    await page.getByText('Read and scroll to bottom for beat details').waitFor();
    const motion = () =>
      page.evaluate(() => ({
        pulse: getComputedStyle(document.querySelector('.animate-pulse')).animationName,
        button: getComputedStyle(document.querySelector('header button')).transitionDuration,
      }));
    assert.notDeepEqual(await motion(), { pulse: 'none', button: '0s' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), { pulse: 'none', button: '0s' });
  } finally {
    await context.close();
  }
});
