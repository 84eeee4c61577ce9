// The real program with the keyboard alone and an accessibility checker: from a fresh start the
// safety agreement is read, ticked and accepted with keys, the tour is walked with Enter, and
// every view and overlay passes axe-core. On the way, every control that takes focus must be
// the topmost thing where it sits and must show that it has focus; at 200 % text every
// overlay's buttons can still be scrolled to; focus lands on a neighbour when an action takes
// the focused control away; and the polite live region says what changed. At 200 % text and
// at the desktop's text scaling of 1.25, 1.5 and 2, in three window sizes, every view is walked
// by Tab with each stop in sight (the main view's also after a status refresh) and nothing
// scrolling sideways down to a page 280 px wide. Pictures of the mapping form, of a scrolled
// settings view at three window sizes and of the four overlays at 200 % text go to
// screenshots/layout/.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import webdriver from 'selenium-webdriver';

import { Desktop, kScreenshotDir, programPath, waitFor } from '../harness.mjs';
import { byText, invoke, pageHas, waitForText } from '../page.mjs';
import {
  axeViolations,
  buttonsInView,
  FocusWalk,
  focusProbe,
  press,
  liveSaidSince,
  recordLive,
  resizeWindow,
  scrollSettled,
  seriousViolations,
  setTextSize,
  sidewaysOverflow,
  waitForFocus,
  waitForLive,
  waitForLiveSaid,
  windowShot,
} from '../access.mjs';

const { Key } = webdriver;
const binary = process.env.DRAVELIN_BIN ?? programPath(path.join(import.meta.dirname, '../../build'));
const kLayoutDir = path.join(kScreenshotDir, 'layout');

let desktop;
let app;

before(async () => {
  // Room for the largest window pictured beside the tray panel in the top right corner.
  desktop = await Desktop.start({ recordSound: false, screen: '1700x1000x24' });
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

// Colour contrast that axe reports where the look is the one the product prescribes: the
// primary button's white label on its accent background (trance 600, #4c6ef5). Every case let
// through is kept for the last test. Any other contrast finding fails.
const kPrescribedFg = '#ffffff';
const kPrescribedBg = '#4c6ef5';
const contrastSeen = [];

function prescribedContrast(node) {
  const data = node.contrast;
  if (!data || data.fgColor !== kPrescribedFg || data.bgColor !== kPrescribedBg) return false;
  contrastSeen.push({ text: node.text, fg: data.fgColor, bg: data.bgColor, ratio: data.contrastRatio, onAccentButton: node.onAccentButton });
  return node.onAccentButton;
}

async function checkAxe(what) {
  const violations = await axeViolations(app.driver);
  const left = seriousViolations(violations, { allowedContrast: prescribedContrast });
  assert.deepEqual(left, [], `axe on ${what}`);
}

// The main window resized to device pixels, over the desktop's text scaling `scale`; a picture
// of it in the layout folder.
const resize = (width, height, scale = 1) => resizeWindow(desktop, app, width, height, scale);
const layoutShot = (name) => windowShot(desktop, app, kLayoutDir, name);

const kSizes = [
  [360, 500],
  [800, 600],
  [1280, 800],
];

// At 200 % text in a mid-sized and in the smallest window, each of the overlay's buttons can be
// scrolled into view and is then the topmost thing at its centre; a picture of each goes to
// screenshots/layout/. The window and the text size are put back afterwards.
async function checkLargeText(overlay, selector, buttons) {
  const driver = app.driver;
  for (const [width, height] of [
    [800, 600],
    [360, 500],
  ]) {
    await resize(width, height);
    await setTextSize(driver, 200);
    const found = await buttonsInView(driver, selector);
    assert.deepEqual(found?.map((b) => b.name), buttons, `the ${overlay}'s buttons at ${width}x${height}`);
    assert.deepEqual(found.filter((b) => !b.onTop), [], `the ${overlay}'s buttons in view at 200 % text, ${width}x${height}`);
    await layoutShot(`${overlay}-text200-${width}x${height}`);
  }
  await setTextSize(driver, 100);
  await resize(420, 640);
}

test('keys alone read, tick and accept the agreement, then Enter walks the tour to its end', { timeout: 120000 }, async () => {
  app = await desktop.launch(binary);
  const driver = app.driver;
  await waitForText(driver, 'Safety Update', 20000);
  await recordLive(driver);

  // Focus starts on the text that has to be read.
  await waitForFocus(driver, 'Safety information');
  const walk = new FocusWalk(driver);
  await walk.here();
  await checkAxe('the safety agreement');

  // Tab and Shift+Tab stay inside the agreement: its text, the two boxes and "Disagree & Quit"
  // ("I Agree — Continue" is still off); the tour's buttons under it are never reached.
  const forward = await walk.round();
  assert.equal(forward.length, 4, forward.join(', '));
  assert.deepEqual(forward.slice(2), ['Disagree & Quit', 'Safety information']);
  const backward = await walk.round({ shift: true });
  assert.deepEqual(backward, [...forward.slice(0, 3)].reverse().concat('Safety information'));

  // Space, Page Down and End scroll the focused text, as they do for a reader.
  const scrolled = () => driver.executeScript('return document.querySelector("[data-agreement-body]").scrollTop;');
  for (const key of [Key.SPACE, Key.PAGE_DOWN]) {
    const from = await scrolled();
    await press(driver, key);
    await waitFor(async () => (await scrolled()) > from, { message: 'the key did not scroll the agreement' });
  }
  assert.equal(await pageHas(driver, '↑ Scroll to bottom first'), true);
  await press(driver, Key.END);
  await waitFor(async () => !(await pageHas(driver, '↑ Scroll to bottom first')), {
    message: 'End did not read the agreement to its end',
  });

  // Tick both boxes with Space and accept with Enter.
  for (const box of [0, 1]) {
    const stop = await walk.press(Key.TAB);
    assert.match(stop.name, box === 0 ? /^I have read and understood/ : /^I confirm I do not have/);
    await press(driver, Key.SPACE);
    await waitFor(() => driver.executeScript('return document.activeElement.checked;'), { message: `box ${box + 1} not ticked` });
  }
  assert.equal((await walk.press(Key.TAB)).name, 'Disagree & Quit');
  assert.equal((await walk.press(Key.TAB)).name, 'I Agree — Continue');
  await waitForLive(driver, 'I Agree — Continue is now enabled.');
  await checkLargeText('agreement', '[aria-label="Safety agreement"]', ['Disagree & Quit', 'I Agree — Continue']);
  await waitForFocus(driver, 'I Agree — Continue');

  // Enter accepts; focus goes on to the tour's forward control, never to the page body.
  await walk.press(Key.ENTER, { until: 'Next' });
  await waitForText(driver, 'Your Brain, Your Context');
  await checkAxe('the tour');
  assert.deepEqual(await walk.round(), ['Skip tour', 'Next']);
  await checkLargeText('tour', '[aria-labelledby="tour-title"]', ['Next', 'Skip tour']);
  await waitForFocus(driver, 'Next');

  // Focus stays on "Next", so the new slide is said.
  await walk.press(Key.ENTER, { until: 'Next' });
  await waitForText(driver, 'Always in Control');
  await waitForLive(driver, /^Slide 2 of 3: Always in Control\. Your current context shows in the menu bar\./);
  await walk.press(Key.ENTER, { until: 'Get Started' });
  await waitForText(driver, 'Safety by Design');
  await walk.press(Key.ENTER, { until: /^(Play|Pause)$/ });
  await waitFor(async () => (await invoke(driver, 'get_prefs')).onboarding_completed === true, {
    message: 'the finished tour was not stored',
  });
  assert.equal(await pageHas(driver, 'Safety by Design'), false);

  await checkAxe('the main view');
  const main = await walk.round();
  for (const name of ['Mode', 'Volume', 'Settings', 'Mappings', 'Account']) assert.ok(main.includes(name), `${name} in ${main}`);
  assert.match(main.at(-1), /^(Play|Pause)$/);
});

test('settings: every stop shows its ring on both walks; the Gamma confirmation holds the keyboard', { timeout: 120000 }, async () => {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  await walk.to('Settings');
  await walk.press(Key.ENTER, { until: 'Back' });
  await waitForText(driver, 'Carrier Frequency');
  await checkAxe('the settings view');

  // Down to the Gamma switch and back up to the back arrow: nothing scrolled under the sticky
  // header may hide the focused control.
  const down = await walk.to('Enable Gamma Band');
  assert.deepEqual(down.slice(0, 6), ['Default Volume', 'Carrier Frequency', 'Detection Interval', 'Auto-start on login', 'Minimize to system tray', 'Usage Telemetry']);
  await walk.to('Back', { shift: true });
  await walk.to('Enable Gamma Band');

  // Space opens the confirmation with focus on its safe answer; Tab cycles its two buttons;
  // Escape cancels and hands focus back to the switch.
  await walk.press(Key.SPACE, { until: 'Cancel' });
  await checkAxe('the Gamma confirmation');
  assert.deepEqual(await walk.round(), ['I Understand — Enable Gamma', 'Cancel']);
  await checkLargeText('gamma-confirmation', '[data-gamma-confirm]', ['I Understand — Enable Gamma', 'Cancel']);
  await waitForFocus(driver, 'Cancel');
  await walk.press(Key.ESCAPE, { until: 'Enable Gamma Band' });
  assert.equal(await pageHas(driver, 'Confirm you understand the risks'), false);
  assert.equal((await invoke(driver, 'get_safety_status')).gamma_enabled, false);

  // A scrolled settings view at each size: the sticky header must hide what passes under it.
  for (const [width, height] of kSizes) {
    await resize(width, height);
    await driver.executeScript(`
      const view = document.querySelector('header').parentElement;
      view.scrollTop = Math.min(120, view.scrollHeight - view.clientHeight);`);
    await layoutShot(`settings-scrolled-${width}x${height}`);
  }
  await resize(420, 640);
});

test('mappings: the form fits at every size and says in plain words what is missing', { timeout: 120000 }, async () => {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  // Back from a view lands on the link that opened it, not on Play/Pause.
  await walk.to('Back', { shift: true });
  await walk.press(Key.ENTER, { until: 'Settings' });
  await walk.to('Mappings');
  await walk.press(Key.ENTER, { until: 'Back' });
  await waitForText(driver, 'Context Mappings');
  await walk.press(Key.TAB);
  assert.equal((await focusProbe(driver)).name, 'Add');
  // The form opens with focus on its first field.
  await walk.press(Key.ENTER, { until: 'Pattern type' });
  await waitForText(driver, 'New Mapping');
  await checkAxe('the mappings view with its form');

  for (const [width, height] of kSizes) {
    await resize(width, height);
    const fits = await driver.executeScript(`
      const card = document.querySelector('h2').parentElement.getBoundingClientRect();
      return [...document.querySelectorAll('select, input')].map((el) => {
        const r = el.getBoundingClientRect();
        return { name: el.getAttribute('aria-label'), inside: r.left >= card.left && r.right <= card.right };
      });`);
    assert.deepEqual(fits.filter((f) => !f.inside), [], `the form's fields stay inside the card at ${width}x${height}`);
    await layoutShot(`mappings-form-${width}x${height}`);
  }
  await resize(420, 640);
  await waitForFocus(driver, 'Pattern type');

  // Through the form to "Save Mapping" with nothing typed: a plain message, nothing sent.
  const fields = await walk.to('Save Mapping');
  assert.deepEqual(fields.slice(0, 4), ['Pattern', 'Context', 'Beat', 'Frequency']);
  await walk.press(Key.ENTER, { until: 'Pattern' });
  await waitForText(driver, 'Enter the app name this mapping should match.');
  assert.deepEqual(await invoke(driver, 'get_mappings'), []);
  assert.equal(await pageHas(driver, 'invalid args'), false);

  // Saving and cancelling close the form: focus goes back to "Add", never to the page body.
  await press(driver, 'Writer');
  await walk.to('Save Mapping');
  await walk.press(Key.ENTER, { until: 'Add' });
  await waitForLive(driver, 'Writer mapping saved.');
  await walk.press(Key.ENTER, { until: 'Pattern type' });
  await walk.press(Key.TAB);
  await press(driver, 'Editor');
  await walk.to('Cancel');
  await walk.press(Key.ENTER, { until: 'Add' });
  assert.equal(await pageHas(driver, 'New Mapping'), false);
  await walk.press(Key.ENTER, { until: 'Pattern type' });
  await walk.to('Save Mapping');
  await walk.press(Key.ENTER, { until: 'Add' });
  await waitForText(driver, 'Editor');

  // Switching "Writer" off keeps it a named switch, readable and ringed.
  await walk.to('Enable Writer mapping');
  await press(driver, Key.SPACE);
  await waitForLive(driver, 'Writer mapping disabled.');
  const writer = await waitFor(
    () => driver.executeScript(`
      const toggle = document.activeElement;
      return toggle.getAttribute('aria-checked') === 'false' ? { role: toggle.getAttribute('role'), width: toggle.offsetWidth, height: toggle.offsetHeight } : null;`),
    { message: 'the Writer switch never read off' },
  );
  assert.equal(writer.role, 'switch');
  assert.ok(writer.width >= 24 && writer.height >= 24, JSON.stringify(writer));
  assert.equal((await invoke(driver, 'get_mappings')).find((m) => m.pattern === 'Writer').enabled, false);
  await checkAxe('the mappings view with a disabled mapping');

  // Deleting "Editor" hands focus to the delete button of the row that is left.
  await walk.to('Delete Editor mapping');
  await walk.press(Key.ENTER, { until: 'Delete Writer mapping' });
  await waitForLive(driver, 'Editor mapping deleted.');
  assert.deepEqual((await invoke(driver, 'get_mappings')).map((m) => m.pattern), ['Writer']);
});

test('account: signing in keeps focus, Back returns it to the link that opened the view', { timeout: 120000 }, async () => {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  await walk.to('Back', { shift: true });
  await walk.press(Key.ENTER, { until: 'Mappings' });
  await walk.to('Account');
  await walk.press(Key.ENTER, { until: 'Back' });
  await waitForText(driver, 'Sign in with Browser');
  await checkAxe('the account view');
  await walk.to('Sign in with Browser');
  await press(driver, Key.ENTER);
  await waitForFocus(driver, 'Waiting for browser…');
  await waitForLive(driver, 'Waiting for browser…');
  await walk.to('Back', { shift: true });
  await walk.press(Key.ENTER, { until: 'Account' });
});

// Changes the status behind the page's back (its volume, which nothing announces) and waits
// until the main view shows it: a status refresh that re-renders the view has happened.
let refreshes = 0;
async function statusRefresh(driver) {
  const percent = 7 + (refreshes++ % 6);
  await invoke(driver, 'set_volume', { volume: (percent / 100) * 0.25 });
  await waitFor(
    () => driver.executeScript('return document.querySelector("input[aria-label=Volume]")?.getAttribute("aria-valuetext");').then((t) => t === `${percent}%`),
    { message: `the main view never showed the volume ${percent}%` },
  );
}

test('keys on the closed mode select only draft; Enter sends one override, said once with its own pair', { timeout: 120000 }, async () => {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  await invoke(driver, 'resume_auto_detect');
  await walk.to('Mode', { shift: true });
  const selected = () => driver.executeScript('return document.activeElement.value;');
  const override = async () => {
    const status = await invoke(driver, 'get_status');
    return status.auto_detect_enabled ? null : status.manual_override;
  };

  // Each key moves the closed select and sends nothing: Alt+Down three times walks it through
  // Coding and Writing to Creative, and the others go on from there. The page sends its calls
  // before the test's own, so a status read after each key shows any override it caused.
  const keys = [
    ['Alt+Down', Key.ARROW_DOWN, true, 'coding'],
    ['Alt+Down', Key.ARROW_DOWN, true, 'writing'],
    ['Alt+Down', Key.ARROW_DOWN, true, 'creative'],
    ['Down', Key.ARROW_DOWN, false, 'communication'],
    ['End', Key.END, false, 'ambient'],
    ['Alt+Up', Key.ARROW_UP, true, 'sleep'],
    ['Home', Key.HOME, false, 'auto'],
    ['Page Down', Key.PAGE_DOWN, false, null],
    ['Home', Key.HOME, false, 'auto'],
    ['Alt+Down', Key.ARROW_DOWN, true, 'coding'],
    ['Alt+Down', Key.ARROW_DOWN, true, 'writing'],
    ['Alt+Down', Key.ARROW_DOWN, true, 'creative'],
  ];
  for (const [name, key, alt, value] of keys) {
    const from = await selected();
    await press(driver, key, { alt });
    await waitFor(async () => (value === null ? (await selected()) !== from : (await selected()) === value), {
      message: `${name} never moved the select from ${from} to ${value ?? 'another option'}`,
    });
    assert.equal(await override(), null, `${name} to ${await selected()} sent an override`);
  }

  // Enter sends the one override. The live region then says it once, with the context and beat
  // the status reports once the override is detected, and nothing more at the next refreshes.
  await liveSaidSince(driver);
  await press(driver, Key.ENTER);
  await waitFor(async () => (await override()) !== null, { message: 'Enter applied no override' });
  assert.equal(await override(), 'Creative');
  assert.equal(await selected(), 'creative');
  const said = await waitForLiveSaid(driver);
  for (let i = 0; i < 2; i++) await statusRefresh(driver);
  said.push(...(await liveSaidSince(driver)));
  assert.deepEqual(said, ['Creative, 6 Hz Theta']);

  // The tray's Play/Pause is said whatever it turned the sound into.
  const main = await app.mainWindow();
  for (let i = 0; i < 2; i++) {
    const before = await invoke(driver, 'get_status');
    const wasPlaying = before.is_playing && !before.is_paused;
    await app.openTrayMenuAt(['Down', 'Down']);
    await app.desktop.xdotool('key', 'Return');
    await waitForLive(driver, wasPlaying ? 'Paused' : 'Playing');
  }
  await app.desktop.xdotool('mousemove', '--window', main.id, '200', '300');
  await app.desktop.xdotool('windowfocus', '--sync', main.id);

  // The volume steps by whole percent of the cap, says what it holds in the same units, and
  // Home goes to the end: 10 % is reached by keys.
  await walk.to('Volume');
  const volume = async () => {
    const [now, text] = await driver.executeScript(
      'const s = document.activeElement; return [s.value, s.getAttribute("aria-valuetext")];',
    );
    return { now, text, stored: (await invoke(driver, 'get_status')).volume };
  };
  await press(driver, Key.HOME);
  await waitFor(async () => (await volume()).stored === 0, { message: 'Home did not reach 0 %' });
  for (let i = 0; i < 10; i++) await press(driver, Key.ARROW_RIGHT);
  await waitFor(async () => (await volume()).stored === 0.025, { message: 'ten steps did not reach 10 %' });
  assert.deepEqual(await volume(), { now: '10', text: '10%', stored: 0.025 });
});

test('the break reminder passes the checker, holds the keyboard and fits at 200 % text', { timeout: 120000 }, async () => {
  const driver = app.driver;
  await invoke(driver, 'set_manual_override', { contextType: 'coding' });
  await waitFor(async () => {
    const status = await invoke(driver, 'get_status');
    return status.is_playing && !status.is_paused;
  }, { timeoutMs: 20000, message: 'Coding did not start playing' });
  const walk = new FocusWalk(driver);
  await walk.to('Mode', { shift: true });
  // Each session tick counts 30 seconds of play; 180 of them make the 90 minutes.
  for (let i = 0; i < 180; i++) await invoke(driver, 'tick_session');
  await waitForFocus(driver, 'I understand', 20000);
  await walk.here();
  await checkAxe('the break reminder');
  await waitForLive(driver, /Time for a Break/);
  assert.deepEqual(await walk.round(), ['I understand']);
  await checkLargeText('break', '[aria-labelledby="break-title"]', ['I understand']);
  await waitForFocus(driver, 'I understand');
  await press(driver, Key.ESCAPE);
  assert.equal(await pageHas(driver, 'Time for a Break'), true, 'Escape leaves the reminder open');
  await walk.press(Key.ENTER, { until: 'Mode' });
  assert.equal(await pageHas(driver, 'Time for a Break'), false);
  await invoke(driver, 'discomfort_stop');
});

test('after Settings and Back the mode select shows the override that holds, Meeting from the tray among them', { timeout: 120000 }, async () => {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  const main = await app.mainWindow();
  const pick = (...keys) => async () => {
    await walk.to('Mode');
    for (const key of keys) await press(driver, key);
    await press(driver, Key.ENTER);
  };
  // From the tray menu's first item down to "Override Context", into it, and down to its fifth
  // item, "Meeting-safe (Pause)"; then the window takes the keyboard back.
  const fromTray = async () => {
    await app.openTrayMenuAt(['Down', 'Down', 'Down', 'Right', 'Down', 'Down', 'Down', 'Down']);
    await desktop.xdotool('key', 'Return');
    await desktop.xdotool('mousemove', '--window', main.id, '200', '300');
    await desktop.xdotool('windowfocus', '--sync', main.id);
  };
  const shown = () =>
    driver.executeScript(`
      const select = document.querySelector('select[aria-label=Mode]');
      const option = select.selectedOptions[0];
      return [select.value, option.text, option.disabled];`);
  const rows = [
    ['Coding', pick(Key.HOME, Key.ARROW_DOWN), ['coding', '💻 Coding', false]],
    ['SleepPrep', pick(Key.END, Key.ARROW_UP), ['sleep', '🌙 Sleep', false]],
    // Meeting has no option of its own: a disabled one names it.
    ['Meeting', fromTray, ['Meeting', '📞 Meeting', true]],
  ];
  for (const [context, apply, expected] of rows) {
    await apply();
    await waitFor(async () => (await invoke(driver, 'get_status')).manual_override === context, {
      message: `the ${context} override never held`,
    });
    await walk.to('Settings');
    await walk.press(Key.ENTER, { until: 'Back' });
    await walk.press(Key.ENTER, { until: 'Settings' });
    // The view opened again shows "Auto" once its first status has come.
    await byText(driver, 'Auto', { tag: 'button' });
    assert.deepEqual(await shown(), expected, `the select during the ${context} override`);
  }
  await invoke(driver, 'resume_auto_detect');
});

// Walks the main view round by Tab from its play button (with an override holding, so that
// "Auto" shows): each stop is the topmost thing at its centre when it takes focus and again
// after the next status refresh (with `middleOnly`, only the stops in the scrolling middle
// area are looked at again: the header and footer never scroll, and each look waits for the
// view's next 3 s refresh). Then the settings, the mappings with the form open and the
// account, round by Tab and back by Shift+Tab: each stop on top when it takes focus. With
// `sideways`, nothing in any of them reaches past the page's sides.
async function walkEveryView(label, { sideways, middleOnly = false }) {
  const driver = app.driver;
  const walk = new FocusWalk(driver);
  const play = await driver.executeScript('return document.querySelector("header button").textContent.trim();');
  await walk.to(play, { shift: true });
  const stops = [];
  const inMiddle = () => driver.executeScript('return document.activeElement.closest("[data-middle]") !== null;');
  for (let stop = await walk.here(); ; ) {
    if (!middleOnly || (await inMiddle())) {
      await statusRefresh(driver);
      await scrollSettled(driver);
      const later = await focusProbe(driver);
      assert.ok(later?.focused && later.onTop, `${label}: "${stop.name}" after a status refresh (covered by ${later?.covering})`);
    }
    stops.push(stop.name);
    stop = await walk.press(Key.TAB);
    if (stop.name === play) break;
  }
  assert.deepEqual(stops, [play, 'Auto', 'Mode', 'Volume', 'Settings', 'Mappings', 'Account'], label);
  if (sideways) assert.deepEqual(await sidewaysOverflow(driver), [], `${label}: the main view`);

  const opened = { Mappings: () => walk.to('Add').then(() => walk.press(Key.ENTER, { until: 'Pattern type' })) };
  for (const link of ['Settings', 'Mappings', 'Account']) {
    await walk.to(link);
    await walk.press(Key.ENTER, { until: 'Back' });
    await opened[link]?.();
    await walk.round();
    await walk.round({ shift: true });
    if (sideways) assert.deepEqual(await sidewaysOverflow(driver), [], `${label}: ${link}`);
    await walk.to('Back', { shift: true });
    await walk.press(Key.ENTER, { until: link });
  }
}

const kWalkSizes = [
  [420, 640],
  [800, 600],
  [360, 500],
];

test('at 200 % text every control of every view is in sight when it takes focus, the main view\'s also after a status refresh; nothing scrolls sideways', { timeout: 300000 }, async () => {
  const driver = app.driver;
  await invoke(driver, 'set_manual_override', { contextType: 'coding' });
  await byText(driver, 'Auto', { tag: 'button' });
  try {
    for (const [width, height] of kWalkSizes) {
      await resize(width, height);
      await setTextSize(driver, 200);
      await walkEveryView(`200 % text, ${width}x${height}`, { sideways: true, middleOnly: width !== 360 });
    }
  } finally {
    await setTextSize(driver, 100);
    await resize(420, 640);
  }
});

// Reads the agreement to its end, ticks both boxes and accepts, with keys (WebDriver's clicks
// miss their mark on a page the desktop's text scaling has grown); each stop must be on top.
// With `sideways`, nothing of the agreement reaches past the page's sides.
async function agreeByKeys(driver, { sideways }) {
  await waitForText(driver, 'Safety Update', 20000);
  await waitForFocus(driver, 'Safety information');
  const walk = new FocusWalk(driver);
  await walk.here();
  if (sideways) assert.deepEqual(await sidewaysOverflow(driver), [], 'the safety agreement');
  await press(driver, Key.END);
  await waitFor(async () => !(await pageHas(driver, '↑ Scroll to bottom first')), {
    message: 'End did not read the agreement to its end',
  });
  for (const box of [/^I have read and understood/, /^I confirm I do not have/]) {
    assert.match((await walk.press(Key.TAB)).name, box);
    await press(driver, Key.SPACE);
    await waitFor(() => driver.executeScript('return document.activeElement.checked;'), { message: `${box} not ticked` });
  }
  assert.equal((await walk.press(Key.TAB)).name, 'Disagree & Quit');
  assert.equal((await walk.press(Key.TAB)).name, 'I Agree — Continue');
  await press(driver, Key.ENTER);
  await waitFor(async () => !(await pageHas(driver, 'Safety Update')), { message: 'the agreement stayed open' });
}

// The desktop's text scaling (Xft.dpi) grows the whole page: at 1.5 the default window is a
// page 280 px wide, at 2 one of 210 px. Each scaling needs a new start of the program.
for (const dpi of [120, 144, 192]) {
  const scale = dpi / 96;
  test(`with the desktop's text scaling at ${scale} (Xft.dpi ${dpi}) every control of every view is in sight when it takes focus, the main view's also after a status refresh`, { timeout: 300000 }, async () => {
    await app.stop();
    await desktop.setXftDpi(dpi);
    try {
      app = await desktop.launch(binary);
      const driver = app.driver;
      // With no window manager the new window has the keyboard only where the pointer is;
      // this gives it the keyboard outright, at its default size.
      await resize(420, 640, scale);
      await agreeByKeys(driver, { sideways: 420 / scale >= 280 });
      await invoke(driver, 'set_manual_override', { contextType: 'coding' });
      await byText(driver, 'Auto', { tag: 'button' });
      for (const [width, height] of kWalkSizes) {
        await resize(width, height, scale);
        // Nothing may scroll sideways down to a page 280 px wide.
        await walkEveryView(`Xft.dpi ${dpi}, ${width}x${height}`, {
          sideways: width / scale >= 280,
          middleOnly: !(dpi === 192 && width === 420),
        });
      }
    } finally {
      await desktop.setXftDpi(null);
    }
  });
}

test('the contrast findings let through are all the prescribed white on #4c6ef5 of accent buttons', () => {
  // The exemption must have been met (else it hides nothing and should go) ...
  assert.ok(contrastSeen.length > 0, 'no contrast finding of the prescribed colours was met');
  for (const seen of contrastSeen) {
    console.log(`e2e report: axe colour contrast, prescribed white on #4c6ef5: "${seen.text}" (${seen.ratio}:1)`);
    // ... and may have let through nothing but a label on an accent button.
    assert.deepEqual([seen.fg, seen.bg, seen.onAccentButton], [kPrescribedFg, kPrescribedBg, true], JSON.stringify(seen));
  }
});
