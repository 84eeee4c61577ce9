// The real program with the keyboard alone and an accessibility checker: from a fresh start the
// safety agreement is read, ticked and accepted with keys, the tour is walked with Enter, and
// every view and overlay passes axe-core. On the way, every control that takes focus must be
// the topmost thing where it sits and must show that it has focus. Pictures of the mapping
// form and of a scrolled settings view at three window sizes go to screenshots/layout/.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import webdriver from 'selenium-webdriver';

import { Desktop, kScreenshotDir, programPath, waitFor } from '../harness.mjs';
import { invoke, pageHas, waitForText } from '../page.mjs';
import { axeViolations, FocusWalk, focusProbe, press, seriousViolations, waitForFocus } from '../access.mjs';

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

// Colour contrast that axe reports where the look is the one the product prescribes (the
// primary button's white text on its accent background); every case met is printed for the
// report. Any other contrast finding fails.
const kPrescribedContrast = [
  { why: 'white text on the primary button (trance 600, #4c6ef5)', fg: ['#ffffff'], bg: ['#4c6ef5'] },
];
const contrastSeen = new Map();

function prescribedContrast(node) {
  const data = node.contrast;
  if (!data) return false;
  const rule = kPrescribedContrast.find(
    (r) => r.fg.includes(data.fgColor) && (!r.bg || r.bg.includes(data.bgColor)),
  );
  if (!rule) return false;
  contrastSeen.set(`${node.text} (${data.fgColor} on ${data.bgColor}, ${data.contrastRatio}:1)`, rule.why);
  return true;
}

async function checkAxe(what) {
  const violations = await axeViolations(app.driver);
  const left = seriousViolations(violations, { allowedContrast: prescribedContrast });
  assert.deepEqual(left, [], `axe on ${what}`);
}

// Resizes the main window and waits until the page has the new size.
async function resize(width, height) {
  const main = await app.mainWindow();
  // At the screen's top left, so that the whole window is on the screen to be pictured.
  await desktop.xdotool('windowmove', main.id, '0', '0');
  await desktop.xdotool('windowsize', main.id, String(width), String(height));
  // With no window manager, keyboard focus follows the pointer, which the move may have left
  // outside the window; give the window the keyboard outright.
  await desktop.xdotool('windowfocus', '--sync', main.id);
  await waitFor(
    () => app.driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height),
    { message: `the page never became ${width}x${height}` },
  );
}

// A picture of the main window without the file's time stamps, so an unchanged look gives an
// unchanged file.
async function layoutShot(name) {
  fs.mkdirSync(kLayoutDir, { recursive: true });
  const main = await app.mainWindow();
  await desktop.run('import', ['-window', main.id, '-strip', '-define', 'png:exclude-chunks=date,time', path.join(kLayoutDir, `${name}.png`)]);
}

const kSizes = [
  [360, 500],
  [800, 600],
  [1280, 800],
];

test('keys alone read, tick and accept the agreement, then Enter walks the tour to its end', { timeout: 120000 }, async () => {
  app = await desktop.launch(binary);
  const driver = app.driver;
  await waitForText(driver, 'Safety Update', 20000);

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

  // Enter accepts; focus goes on to the tour's forward control, never to the page body.
  await walk.press(Key.ENTER, { until: 'Next' });
  await waitForText(driver, 'Your Brain, Your Context');
  await checkAxe('the tour');
  assert.deepEqual(await walk.round(), ['Skip tour', 'Next']);

  await walk.press(Key.ENTER, { until: 'Next' });
  await waitForText(driver, 'Always in Control');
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
  await walk.to('Back', { shift: true });
  await walk.press(Key.ENTER, { until: /^(Play|Pause)$/ });
  await walk.to('Mappings');
  await walk.press(Key.ENTER, { until: 'Back' });
  await waitForText(driver, 'Context Mappings');
  await walk.press(Key.TAB);
  assert.equal((await focusProbe(driver)).name, 'Add');
  await press(driver, Key.ENTER);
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

  // Through the form to "Save Mapping" with nothing typed: a plain message, nothing sent.
  const fields = await walk.to('Save Mapping');
  assert.deepEqual(fields.slice(0, 5), ['Pattern type', 'Pattern', 'Context', 'Beat', 'Frequency']);
  await walk.press(Key.ENTER, { until: 'Pattern' });
  await waitForText(driver, 'Enter the app name this mapping should match.');
  assert.deepEqual(await invoke(driver, 'get_mappings'), []);
  assert.equal(await pageHas(driver, 'invalid args'), false);
});

test('account view and break reminder pass the checker; the reminder holds the keyboard', { timeout: 120000 }, async () => {
  const driver = app.driver;
  await driver.executeScript('location.hash = "#/account";');
  await waitForText(driver, 'Sign in with Browser');
  await checkAxe('the account view');
  await driver.executeScript('location.hash = "#/tray";');
  await waitForFocus(driver, /^(Play|Pause)$/);

  await invoke(driver, 'set_manual_override', { contextType: 'coding' });
  await waitFor(async () => (await invoke(driver, 'get_status')).is_playing, { timeoutMs: 20000, message: 'Coding did not start playing' });
  const walk = new FocusWalk(driver);
  await walk.to('Mode');
  // Each session tick counts 30 seconds of play; 180 of them make the 90 minutes.
  for (let i = 0; i < 180; i++) await invoke(driver, 'tick_session');
  await waitForFocus(driver, 'I understand', 20000);
  await walk.here();
  await checkAxe('the break reminder');
  assert.deepEqual(await walk.round(), ['I understand']);
  await press(driver, Key.ESCAPE);
  assert.equal(await pageHas(driver, 'Time for a Break'), true, 'Escape leaves the reminder open');
  await walk.press(Key.ENTER, { until: 'Mode' });
  assert.equal(await pageHas(driver, 'Time for a Break'), false);
  await invoke(driver, 'discomfort_stop');
});

test('report the contrast findings that come from the prescribed colours', () => {
  for (const [finding, why] of contrastSeen) console.log(`e2e report: axe colour contrast, prescribed (${why}): ${finding}`);
});
