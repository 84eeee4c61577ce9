// The real program at large text and at the desktop's text scaling, with the keyboard alone:
// every overlay shows its focused control in sight the moment it appears and after the window
// changes size, the token form keeps its Submit and its error in sight after a refused token,
// and at 200 % text in a page 280 px wide (the default window at a scaling of 1.5) nothing in
// any view or overlay reaches past the box that clips or scrolls it. Pictures go to
// screenshots/scaling/.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import webdriver from 'selenium-webdriver';

import { Desktop, kScreenshotDir, programPath, waitFor } from '../harness.mjs';
import { invoke, pageHas, waitForText } from '../page.mjs';
import {
  acceptAgreementByKeys,
  focusInSight,
  pastTheirBox,
  press,
  resizeWindow,
  setTextSize,
  waitForFocus,
  windowShot,
} from '../access.mjs';

const { Key } = webdriver;
const binary = process.env.DRAVELIN_BIN ?? programPath(path.join(import.meta.dirname, '../../build'));
const kShotDir = path.join(kScreenshotDir, 'scaling');

let desktop;
let app;
let scale = 1;

before(async () => {
  desktop = await Desktop.start({ recordSound: false, screen: '1700x1000x24' });
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

// Starts the program afresh with the desktop's text scaling at `dpi` (96 is none) and gives
// its window, at its default size, the keyboard.
async function launchAt(dpi) {
  await app?.stop();
  await desktop.setXftDpi(dpi === 96 ? null : dpi);
  try {
    app = await desktop.launch(binary);
  } finally {
    await desktop.setXftDpi(null);
  }
  scale = dpi / 96;
  await resize(420, 640);
}

// The main window resized to device pixels, the page that size over the desktop's scaling.
const resize = (width, height) => resizeWindow(desktop, app, width, height, scale);
const shot = (name) => windowShot(desktop, app, kShotDir, name);

// Waits until `name` has focus and then, within 3 seconds (a control the page left out of
// sight stays there, so the wait only spares a loaded machine), until it lies wholly in sight.
async function focusedInSight(name, what) {
  await waitForFocus(app.driver, name);
  let last = null;
  const seen = () =>
    waitFor(
      async () => {
        last = await focusInSight(app.driver);
        return last?.name === name && last.cut.length === 0;
      },
      { timeoutMs: 3000, intervalMs: 50 },
    );
  await seen().catch(() => assert.fail(`${what}: "${name}" out of sight: ${JSON.stringify(last)}`));
}

// The focused control stays in sight after the window takes each of `sizes` in turn.
async function inSightAfterResizes(name, what, sizes) {
  for (const [width, height] of sizes) {
    await resize(width, height);
    await focusedInSight(name, `${what}, resized to ${width}x${height}`);
  }
}

// Notes, under `what`, everything now shown that reaches past its box into `found`.
async function notePastItsBox(found, what) {
  for (const past of await pastTheirBox(app.driver)) found.push(`${what}: ${past}`);
}

// Reads the agreement to its end, ticks both boxes and accepts, with keys.
async function agreeByKeys() {
  await acceptAgreementByKeys(app.driver);
  await waitFor(async () => !(await pageHas(app.driver, 'Safety Update')), { message: 'the agreement stayed open' });
}

// Skips the tour, which follows the agreement until it is finished once, with Escape.
async function skipTour() {
  const driver = app.driver;
  if ((await invoke(driver, 'get_prefs')).onboarding_completed !== true) {
    await waitForFocus(driver, 'Next');
    await press(driver, Key.ESCAPE);
    await waitForFocus(driver, /^(Play|Pause)$/);
  }
}

// Opens a view as its footer link does.
async function openView(name, title) {
  await app.driver.executeScript('window.location.hash = arguments[0];', `#/${name}`);
  await waitForText(app.driver, title);
}

// Plays Coding and counts 90 minutes of play, so that the break reminder appears.
async function playUntilBreak() {
  const driver = app.driver;
  await invoke(driver, 'set_manual_override', { contextType: 'coding' });
  await waitFor(async () => {
    const status = await invoke(driver, 'get_status');
    return status.is_playing && !status.is_paused;
  }, { timeoutMs: 20000, message: 'Coding did not start playing' });
  // Each session tick counts 30 seconds of play; 180 of them make the 90 minutes.
  for (let i = 0; i < 180; i++) await invoke(driver, 'tick_session');
}

// Window sizes in the window's own pixels: the default window, a mid-sized one and the
// smallest the program allows.
const kSizes = [
  [420, 640],
  [800, 600],
  [360, 500],
];

test('at 200 % text in a page 280 px wide nothing of any view or overlay reaches past its box, and the tour\'s forward button is in sight on each slide and after resizes', { timeout: 240000 }, async () => {
  // The default window at the desktop's scaling of 1.5 is a page 280 px wide.
  await launchAt(144);
  const driver = app.driver;
  const found = [];
  await waitForText(driver, 'Safety Update', 20000);
  await setTextSize(driver, 200);
  await notePastItsBox(found, 'the safety agreement');
  await driver.executeScript('const panel = document.querySelector("[aria-label=\'Safety agreement\']"); panel.scrollTop = panel.scrollHeight;');
  await shot('agreement-end-280');
  await agreeByKeys();

  await focusedInSight('Next', 'the tour at 280 px');
  await inSightAfterResizes('Next', 'the tour at 200 % text and Xft.dpi 144', [...kSizes.slice(1), kSizes[0]]);
  for (const [title, forward] of [
    ['Your Brain, Your Context', 'Next'],
    ['Always in Control', 'Next'],
    ['Safety by Design', 'Get Started'],
  ]) {
    await waitForText(driver, title);
    await focusedInSight(forward, `the tour at "${title}"`);
    await notePastItsBox(found, `the tour at "${title}"`);
    if (title === 'Safety by Design') await shot('tour-end-280');
    await press(driver, Key.ENTER);
  }
  await waitForFocus(driver, /^(Play|Pause)$/);
  await invoke(driver, 'set_manual_override', { contextType: 'coding' });
  await waitForText(driver, 'Auto');
  await notePastItsBox(found, 'the main view');
  await driver.executeScript('document.querySelector("[data-context-title]").scrollIntoView({ block: "start" });');
  await shot('main-280');

  await openView('settings', 'Carrier Frequency');
  await notePastItsBox(found, 'the settings view');
  await driver.executeScript(`
    const gamma = [...document.querySelectorAll('[role=switch]')].at(-1);
    gamma.scrollIntoView({ block: 'center' });`);
  await shot('settings-gamma-280');
  await driver.executeScript('[...document.querySelectorAll("[role=switch]")].at(-1).focus();');
  await press(driver, Key.SPACE);
  await focusedInSight('Cancel', 'the Gamma confirmation at 280 px');
  await notePastItsBox(found, 'the Gamma confirmation');
  await press(driver, Key.ESCAPE);

  await openView('mappings', 'Context Mappings');
  await driver.executeScript('document.querySelector("[data-add]").focus();');
  await press(driver, Key.ENTER);
  await waitForFocus(driver, 'Pattern type');
  await notePastItsBox(found, 'the mappings form');
  await shot('mappings-form-280');

  await openView('account', 'Sign in with Browser');
  await driver.executeScript('document.querySelector("summary").focus();');
  await press(driver, Key.ENTER);
  await waitForText(driver, 'Quick guide:');
  await notePastItsBox(found, 'the account view with the token form');

  await openView('tray', 'Max 25% for safety');
  await playUntilBreak();
  await focusedInSight('I understand', 'the break reminder at 280 px');
  await notePastItsBox(found, 'the break reminder');
  await press(driver, Key.ENTER);
  await invoke(driver, 'discomfort_stop');
  assert.deepEqual(found, []);
});

test('after a refused token the token form keeps its Submit and its error in sight, at 200 % text in each window size', { timeout: 180000 }, async () => {
  await launchAt(96);
  const driver = app.driver;
  await agreeByKeys();
  await skipTour();
  await setTextSize(driver, 200);
  // A token of three parts whose middle is no payload is refused once checked; two parts are
  // refused as no token at all.
  const tokens = [
    ['e30.not-a-payload.sig', 'Invalid token received'],
    ['only.two', 'Not a valid token. Make sure you copied the full JWT.'],
  ];
  for (const [width, height] of kSizes) {
    for (const [row, [token, error]] of tokens.entries()) {
      await openView('account', 'Sign in with Browser');
      await resize(width, height);
      await driver.executeScript('document.querySelector("summary").focus();');
      await press(driver, Key.ENTER);
      await press(driver, Key.TAB);
      await waitForFocus(driver, 'Token');
      await press(driver, token);
      await press(driver, Key.TAB);
      await waitForFocus(driver, 'Submit');
      await press(driver, Key.ENTER);
      await waitForText(driver, error);
      await focusedInSight('Submit', `Submit after "${token}" at ${width}x${height}`);
      const shown = await driver.executeScript(
        `const alert = [...document.querySelectorAll('[role=alert]')].find((a) => a.textContent === arguments[0]);
         const box = alert.closest('main').getBoundingClientRect();
         const r = alert.getBoundingClientRect();
         return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;`,
        error,
      );
      assert.equal(shown, true, `the error "${error}" in sight at ${width}x${height}`);
      if (width === 360) await shot(`token-error-360x500-${row}`);
      await openView('tray', 'Max 25% for safety');
    }
  }
  await resize(420, 640);
  await setTextSize(driver, 100);
});

// At 200 % text and at each desktop text scaling, in the smallest window: the break reminder
// appears with its button in sight at once, Tab brings the button back after a scroll away,
// and it stays in sight as the window takes each size; so does the Gamma confirmation's
// Cancel, and the agreement's text at start and after the window first changes size.
const kScalings = [
  { dpi: 96, text: 200 },
  { dpi: 120, text: 100 },
  { dpi: 144, text: 100 },
  { dpi: 192, text: 100 },
];

for (const { dpi, text } of kScalings) {
  const label = text === 100 ? `Xft.dpi ${dpi}` : `${text} % text`;
  test(`at ${label} the overlays' focused controls are in sight when they appear and after each resize`, { timeout: 180000 }, async () => {
    await launchAt(dpi);
    const driver = app.driver;
    await waitForText(driver, 'Safety Update', 20000);
    if (text !== 100) await setTextSize(driver, text);
    await focusedInSight('Safety information', `the agreement at ${label}`);
    await inSightAfterResizes('Safety information', `the agreement at ${label}`, [[360, 500]]);
    await agreeByKeys();
    await skipTour();

    await openView('settings', 'Carrier Frequency');
    await driver.executeScript('[...document.querySelectorAll("[role=switch]")].at(-1).focus();');
    await press(driver, Key.SPACE);
    await focusedInSight('Cancel', `the Gamma confirmation at ${label}, 360x500`);
    await inSightAfterResizes('Cancel', `the Gamma confirmation at ${label}`, [...kSizes, [360, 500]]);
    await press(driver, Key.ESCAPE);

    await openView('tray', 'Max 25% for safety');
    await resize(360, 500);
    await playUntilBreak();
    await focusedInSight('I understand', `the break reminder at ${label}, 360x500`);
    if (dpi === 120) await shot('break-120-360x500');
    // Scrolled away from the button (as a wheel does), Tab, which has no other stop to go to,
    // brings it back.
    await driver.executeScript('document.querySelector("[aria-labelledby=break-title]").parentElement.scrollTop = 0;');
    await press(driver, Key.TAB);
    await focusedInSight('I understand', `the break reminder after Tab at ${label}`);
    await inSightAfterResizes('I understand', `the break reminder at ${label}`, [...kSizes, [360, 500]]);
    await press(driver, Key.ENTER);
    await invoke(driver, 'discomfort_stop');
  });
}
