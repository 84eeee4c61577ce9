// Focus and toasts in the real program, driven by real keys: a toast that goes by Enter on its
// Close or by its time hands focus back to the control that had it before, never to the page;
// at 200 % text in the smallest window a toast never lies over the focused control; and a
// draft on the closed Mode select followed by a pick from its opened list sends one override.
// Enabling Gamma is the settings view's one toast and holds for the program's run, so each toast
// scenario starts the program anew.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import webdriver from 'selenium-webdriver';

import { Desktop, programPath, sleep, waitFor } from '../harness.mjs';
import { invoke, waitForText } from '../page.mjs';
import {
  acceptAgreementByKeys,
  FocusWalk,
  focusProbe,
  liveSaidSince,
  press,
  recordLive,
  resizeWindow,
  setTextSize,
  waitForFocus,
  waitForLiveSaid,
} from '../access.mjs';

const { Key } = webdriver;
const binary = process.env.DRAVELIN_BIN ?? programPath(path.join(import.meta.dirname, '../../build'));

let desktop;
let app;

before(async () => {
  desktop = await Desktop.start({ recordSound: false });
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

// Starts the program anew in a window of the given size and walks the safety agreement and the
// tour with keys, up to the main view.
async function start(width = 420, height = 640) {
  await app?.stop();
  app = await desktop.launch(binary);
  const driver = app.driver;
  await resizeWindow(desktop, app, width, height);
  await acceptAgreementByKeys(driver);
  // The tour shows until it has been completed once: Enter walks its three slides.
  if ((await waitForFocus(driver, /^(Next|Play|Pause)$/)).name === 'Next') {
    await press(driver, Key.ENTER);
    await waitForText(driver, 'Always in Control');
    await press(driver, Key.ENTER);
    await waitForFocus(driver, 'Get Started');
    await press(driver, Key.ENTER);
    await waitForFocus(driver, /^(Play|Pause)$/);
  }
  return driver;
}

// The toasts shown now, and whether any of them lies over the focused control's box.
const kToasts = `
  const toasts = [...document.querySelectorAll('[role=alert]')];
  const el = document.activeElement;
  const r = el && el !== document.body ? el.getBoundingClientRect() : null;
  const column = toasts[0]?.parentElement.getBoundingClientRect();
  return {
    shown: toasts.map((t) => t.textContent),
    overlaps: !!r && !!column && column.top < r.bottom && column.bottom > r.top &&
      column.left < r.right && column.right > r.left,
    column: column ? Math.round(column.top) + '..' + Math.round(column.bottom) : null,
    control: r ? Math.round(r.top) + '..' + Math.round(r.bottom) : null,
  };`;
const toasts = (driver) => driver.executeScript(kToasts);
const kGammaToast = '[dravelin:audio]Gamma band enabled — use with caution';

// From the main view to the settings' Gamma switch and through its confirmation by keys; the
// Gamma toast then shows, with focus back on the switch.
async function enableGamma(driver) {
  const walk = new FocusWalk(driver);
  await walk.to('Settings');
  await walk.press(Key.ENTER, { until: 'Back' });
  await walk.to('Enable Gamma Band');
  await press(driver, Key.SPACE);
  await waitForFocus(driver, 'Cancel');
  await press(driver, Key.TAB);
  await waitForFocus(driver, 'I Understand — Enable Gamma');
  await press(driver, Key.ENTER);
  await waitForFocus(driver, 'Enable Gamma Band');
  await waitFor(async () => (await toasts(driver)).shown.includes(kGammaToast), { message: 'no Gamma toast' });
}

test('a draft on the closed Mode select, its list opened and a pick from it: one override', { timeout: 120000 }, async () => {
  const driver = await start();
  await invoke(driver, 'resume_auto_detect');
  const walk = new FocusWalk(driver);
  await walk.to('Mode', { shift: true });
  const selected = () => driver.executeScript('return document.activeElement.value;');
  const override = async () => {
    const status = await invoke(driver, 'get_status');
    return status.auto_detect_enabled ? null : status.manual_override;
  };
  await recordLive(driver);
  await liveSaidSince(driver);

  // Down drafts Coding; Space opens the list, which takes the keyboard from the window. The
  // list is the toolkit's own menu, so Space and the keys in it go through the X server: keys
  // that the driver makes up inside the web view open no list.
  await press(driver, Key.ARROW_DOWN);
  await waitFor(async () => (await selected()) === 'coding', { message: 'Down drafted nothing' });
  const visible = async () =>
    (await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).split('\n').filter(Boolean);
  const shown = await visible();
  await desktop.xdotool('key', 'space');
  await waitFor(async () => (await visible()).some((id) => !shown.includes(id)), {
    timeoutMs: 5000,
    message: 'Space opened no list',
  });
  assert.equal(await override(), null, 'opening the list sent the draft');

  // The list opened on the draft: one step down is Writing, and Return picks it.
  await sleep(200);
  await desktop.xdotool('key', '--delay', '80', 'Down', 'Return');
  await waitFor(async () => (await override()) === 'Writing', { message: 'the pick applied no Writing override' });
  assert.equal(await selected(), 'writing');

  // Each override is said once; the status refreshes after it and leaving the select add none.
  await desktop.xdotool('windowfocus', '--sync', (await app.mainWindow()).id);
  await press(driver, Key.TAB);
  await waitForFocus(driver, 'Volume');
  const said = await waitForLiveSaid(driver);
  // Two of the view's 3-second status refreshes.
  await sleep(6500);
  said.push(...(await liveSaidSince(driver)));
  assert.equal(said.length, 1, `said: ${JSON.stringify(said)}`);
  assert.match(said[0], /^Writing, /);
  assert.equal(await override(), 'Writing');
});

// Enter on the toast's focused Close, or the toast's end while its Close has focus.
const kToastEnds = [
  ['Enter on its Close', (driver) => press(driver, Key.ENTER)],
  ['its time running out', async () => {}],
];

for (const [how, end] of kToastEnds) {
  test(`a toast gone by ${how} hands focus back to the control that had it; Tab goes on from there`, { timeout: 120000 }, async () => {
    const driver = await start();
    await enableGamma(driver);
    // Up from the switch, past the view's back arrow, onto the toast's Close: keys as fast as
    // the driver takes them, for the toast lasts 6 s.
    const stops = [];
    for (let i = 0; i < 12 && stops.at(-1) !== 'Close'; i++) {
      await press(driver, Key.TAB, { shift: true });
      stops.push((await focusProbe(driver))?.name ?? 'the page body');
    }
    assert.deepEqual(stops.slice(-2), ['Back', 'Close'], stops.join(', '));
    assert.ok((await toasts(driver)).shown.includes(kGammaToast), 'the toast went before its Close was reached');

    await end(driver);
    await waitFor(async () => (await toasts(driver)).shown.length === 0, { message: 'the toast stayed' });
    const after = await focusProbe(driver);
    assert.equal(after?.name ?? 'the page body', 'Back', 'focus after the toast went');
    await press(driver, Key.TAB);
    await waitForFocus(driver, 'Default Volume');
  });
}

test('at 200 % text in 360x500, a toast never lies over the focused control in the settings', { timeout: 120000 }, async () => {
  const driver = await start(360, 500);
  await setTextSize(driver, 200);
  const began = Date.now();
  await enableGamma(driver);

  // On the Gamma switch, then up by Shift+Tab to Default Volume, the toast showing throughout.
  const looks = [];
  for (;;) {
    const stop = await waitFor(
      async () => {
        const probe = await focusProbe(driver);
        const now = await toasts(driver);
        return probe?.onTop && !now.overlaps ? { probe, now } : null;
      },
      { timeoutMs: 2000, message: `"${(await focusProbe(driver))?.name}" lies under the toast: ${JSON.stringify(await toasts(driver))}` },
    );
    assert.ok(stop.now.shown.includes(kGammaToast), `the toast went before "${stop.probe.name}" was looked at`);
    looks.push(`${stop.probe.name} ${stop.now.control} (toast ${stop.now.column})`);
    if (stop.probe.name === 'Default Volume') break;
    await press(driver, Key.TAB, { shift: true });
  }
  console.log(`e2e report: ${looks.length} stops looked at in ${Date.now() - began} ms: ${looks.join('; ')}`);
  assert.equal(looks.length, 7, looks.join('; '));
});
