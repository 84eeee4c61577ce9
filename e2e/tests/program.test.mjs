// The real program on a private desktop, in one user's story: first start with the safety
// agreement and the tour, a forced context heard through the sound server, the tray's
// discomfort stop, settings that reach the database and the close button, a restart, the
// browser sign-in through the loopback callback, and the interface coming back after a
// crash, a redirect into its own scheme and a hang. The scenarios run in order and share the
// desktop and its data directory, as one user's machine would.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import webdriver from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';

import { Desktop, kScreenshotDir, programPath, sleep, waitFor } from '../harness.mjs';
import { byText, clickButton, invoke, pageHas, scrollToEnd, waitForText } from '../page.mjs';
import { kSampleRate, peakFrequency, rmsPerWindow } from '../sound.mjs';

const { By, Key } = webdriver;
const execFileP = promisify(execFile);
const binary = process.env.DRAVELIN_BIN ?? programPath(path.join(import.meta.dirname, '../../build'));

const kWindow = kSampleRate / 10; // 100 ms of frames per loudness window
const kSilent = 1e-4; // RMS below -80 dBFS
const kAudible = 0.005; // the default volume 0.025 gives an RMS near 0.018

let desktop;
let app;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

// The stored text of one preference, read by the sqlite3 command line as a user would.
async function storedPref(key) {
  const db = path.join(desktop.appDataDir, 'dravelin.db');
  const { stdout } = await execFileP('sqlite3', ['-readonly', db, `SELECT value FROM user_prefs WHERE key = '${key}';`]);
  return stdout.trim();
}

// Works through the safety agreement: the accept button stays off until the body is read to
// its end, then both confirmations and "I Agree — Continue".
async function acceptAgreement(driver) {
  await waitForText(driver, 'Safety Update', 20000);
  const dialog = await driver.findElement(By.css('[role=dialog]'));
  const agree = await byText(driver, 'I Agree — Continue', { tag: 'button' });
  for (const box of await dialog.findElements(By.css('input[type=checkbox]'))) await box.click();
  assert.equal(await agree.isEnabled(), false, 'agreeing needs the body read to its end');
  await scrollToEnd(driver, dialog);
  await waitFor(() => agree.isEnabled(), { timeoutMs: 5000, message: 'reading to the end did not enable agreeing' });
  await agree.click();
  await waitFor(async () => !(await pageHas(driver, 'Safety Update')), { message: 'the agreement stayed open' });
}

async function modeSelect(driver) {
  return waitFor(
    async () => {
      for (const select of await driver.findElements(By.css('select'))) {
        if ((await select.findElements(By.css('option[value=coding]'))).length) return select;
      }
      return null;
    },
    { timeoutMs: 10000, message: 'no mode select on the main view' },
  );
}

// Picks a tray menu item by keyboard: `keys` move from the menu's first or last item to the
// wanted one. Resolves with the sound mark taken just before the pick.
async function pickTrayItem(keys, screenshot) {
  await app.openTrayMenuAt(keys);
  if (screenshot) await desktop.screenshotScreen(screenshot);
  const mark = desktop.soundMark();
  await desktop.xdotool('key', 'Return');
  return mark;
}

test('a fresh start asks for the safety agreement, then the tour, then shows the main view', { timeout: 90000 }, async () => {
  app = await desktop.launch(binary);
  const driver = app.driver;
  await waitForText(driver, 'Safety Update', 20000);
  await app.screenshot('agreement');
  await acceptAgreement(driver);

  await waitForText(driver, 'Your Brain, Your Context');
  await app.screenshot('tour');
  await clickButton(driver, 'Skip tour');

  await modeSelect(driver);
  assert.equal(await pageHas(driver, 'Your Brain, Your Context'), false);
  await app.screenshot('main');
});

test('choosing Coding plays 192.5 Hz on the left and 207.5 Hz on the right', { timeout: 60000 }, async () => {
  const driver = app.driver;
  await new Select(await modeSelect(driver)).selectByValue('coding');
  await waitFor(async () => (await invoke(driver, 'get_status')).context_type === 'Coding', {
    message: 'the status never reported Coding',
  });
  // Let the gain glide up, then listen to two seconds.
  await sleep(2500);
  const { left, right } = await desktop.soundAfter(desktop.soundMark(), 2);
  const leftRms = Math.min(...rmsPerWindow(left, kWindow));
  const rightRms = Math.min(...rmsPerWindow(right, kWindow));
  assert.ok(leftRms > kAudible && rightRms > kAudible, `audible on both ears (rms ${leftRms}, ${rightRms})`);
  const leftHz = peakFrequency(left.subarray(0, kSampleRate));
  const rightHz = peakFrequency(right.subarray(0, kSampleRate));
  assert.ok(Math.abs(leftHz - 192.5) < 0.2, `left ear at ${leftHz} Hz`);
  assert.ok(Math.abs(rightHz - 207.5) < 0.2, `right ear at ${rightHz} Hz`);
  await app.screenshot('main-coding');
});

test("the tray's discomfort item silences the sound at once and for the next detections", { timeout: 60000 }, async () => {
  const before = desktop.soundBetween(desktop.soundMark() - kWindow * 8 * 5);
  assert.ok(Math.min(...rmsPerWindow(before.left, kWindow)) > kAudible, 'the beat plays before the stop');

  const detections = () => app.stderr.split('update_beat_for_context: ctx=Coding').length - 1;
  const detectionsBefore = detections();

  // From the last item ("Quit Dravelin") two up is "⚠️ I feel unwell — Stop now".
  const mark = await pickTrayItem(['End', 'Up', 'Up'], 'tray-menu');
  // One second to fall silent, then three detection periods of three seconds.
  const { left, right } = await desktop.soundAfter(mark, 1 + 3 * 3 + 0.5);
  assert.ok(detections() - detectionsBefore >= 3, 'the forced context was detected again while listening');
  const afterStop = (samples) => rmsPerWindow(samples.subarray(kSampleRate), kWindow);
  const loudest = Math.max(...afterStop(left), ...afterStop(right));
  assert.ok(loudest < kSilent, `silent from one second after the stop on (loudest window rms ${loudest})`);
  const safety = await invoke(app.driver, 'get_safety_status');
  assert.equal(safety.discomfort_active, true);
});

test('settings reach the database, and without minimizing to the tray the close button ends the program', { timeout: 90000 }, async () => {
  const driver = app.driver;
  await clickButton(driver, 'Settings', { tag: 'a' });
  await waitForText(driver, 'Carrier Frequency');
  await app.screenshot('settings');

  // Keyboard steps on the carrier slider: 200 Hz plus 50 steps of 1 Hz.
  const carrier = await waitFor(async () => {
    for (const range of await driver.findElements(By.css('input[type=range]'))) {
      if ((await range.getAttribute('min')) === '100' && (await range.getAttribute('max')) === '400') return range;
    }
    return null;
  }, { message: 'no carrier slider' });
  await driver.executeScript('arguments[0].focus();', carrier);
  const steps = driver.actions();
  for (let i = 0; i < 50; i++) steps.sendKeys(Key.ARROW_RIGHT);
  await steps.perform();
  await waitForText(driver, '250 Hz');
  await waitFor(async () => (await storedPref('carrier_frequency')) === '250', {
    message: 'carrier_frequency never read 250 in dravelin.db',
  });

  // While minimizing is preferred, the close button only hides the window.
  const main = await app.mainWindow();
  await app.closeMainWindow();
  await waitFor(async () => !(await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(main.id), {
    message: 'the close button did not hide the window',
  });
  assert.equal(app.exitCode(), null, 'hiding to the tray keeps the program running');
  await waitFor(() => app.stdout.includes('[dravelin:audio] Minimized to tray'), { message: 'no "Minimized to tray" line' });
  // A left click on the tray icon brings it back (dismissing a menu the click may open).
  const icon = await app.trayIcon();
  await desktop.xdotool('mousemove', '--window', icon.id, '4', '4', 'click', '1');
  await waitFor(async () => (await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(main.id), {
    message: 'the tray icon did not show the window again',
  });
  await desktop.xdotool('key', 'Escape');

  const minimize = await driver.findElement(
    By.xpath("//label[.//*[normalize-space(.)='Minimize to system tray']]//button[@role='switch']"),
  );
  assert.equal(await minimize.getAttribute('aria-checked'), 'true');
  await minimize.click();
  await waitFor(async () => (await storedPref('minimize_to_tray')) === 'false', {
    message: 'minimize_to_tray never read false in dravelin.db',
  });
  const linesBefore = app.stdout.split('Minimized to tray').length;
  await app.closeMainWindow();
  assert.equal(await app.waitForExit(10000), 0);
  assert.equal(app.stdout.split('Minimized to tray').length, linesBefore, 'the last close did not minimize');
  await app.stop();
});

test('a restart asks for the agreement again, skips the finished tour and starts with the stored carrier', { timeout: 90000 }, async () => {
  await app?.stop();
  app = await desktop.launch(binary);
  const driver = app.driver;
  await waitFor(() => /Startup sync: volume=0\.025 carrier=250 Hz/.test(app.stdout), {
    timeoutMs: 20000,
    message: 'no startup sync line with carrier=250',
  });
  const logDir = path.join(desktop.appDataDir, 'logs');
  const logged = fs.readdirSync(logDir).map((name) => fs.readFileSync(path.join(logDir, name), 'utf8'));
  assert.match(logged.join(''), /\[dravelin:audio\] Startup sync: volume=0\.025 carrier=250 Hz/);
  await acceptAgreement(driver);
  await modeSelect(driver);
  assert.equal(await pageHas(driver, 'Your Brain, Your Context'), false, 'the finished tour stays away');
  assert.equal((await invoke(driver, 'get_status')).carrier_frequency, 250);

  await clickButton(driver, 'Mappings', { tag: 'a' });
  await waitForText(driver, 'Context Mappings');
  await app.screenshot('mappings');
  await driver.findElement(By.css('header button[aria-label=Back]')).click();
  await modeSelect(driver);
});

function base64url(text) {
  return Buffer.from(text, 'utf8').toString('base64url');
}

test('signing in through the browser and the loopback callback shows the account, signing out clears it', { timeout: 90000 }, async () => {
  const driver = app.driver;
  await clickButton(driver, 'Account', { tag: 'a' });
  await clickButton(driver, 'Sign in with Browser');

  const opened = await waitFor(() => desktop.openedUrls().find((url) => url.includes('/auth/desktop')), {
    message: 'the sign-in page was never opened in the browser',
  });
  await app.screenshot('account-waiting');
  const address = new URL(opened);
  assert.equal(address.protocol, 'https:');
  assert.deepEqual([...address.searchParams.keys()], ['state', 'port']);
  const state = address.searchParams.get('state');
  assert.match(state, /^[0-9a-f]{32}$/);
  const callback = (query) => fetch(`http://127.0.0.1:${address.searchParams.get('port')}/callback?${query}`);

  const now = Math.floor(Date.now() / 1000);
  const payload = { sub: 'user-5f2c9e01', name: 'Zoë Ångström', email: 'zoe@example.test', exp: now + 3600 };
  const token = `${base64url('{"alg":"HS256","typ":"JWT"}')}.${base64url(JSON.stringify(payload))}.c2lnbmF0dXJl`;

  const forged = await callback(`token=${token}&state=${'0'.repeat(32)}`);
  assert.equal(forged.status, 400);
  assert.deepEqual(await forged.json(), { error: 'state_mismatch' });

  const accepted = await callback(`token=${token}&state=${state}`);
  assert.equal(accepted.status, 200);
  assert.deepEqual(await accepted.json(), { status: 'ok' });

  await waitForText(driver, 'Zoë Ångström', 10000);
  await waitForText(driver, 'zoe@example.test');
  await app.screenshot('account-signed-in');

  await clickButton(driver, 'Sign Out');
  await byText(driver, 'Sign in with Browser', { tag: 'button' });
  assert.equal(await pageHas(driver, 'zoe@example.test'), false);
  await app.screenshot('account-signed-out');
});

test('get_status round trip from the page', { timeout: 120000 }, async () => {
  const result = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => {
       // The page clock may be coarse; report its step beside the figures.
       let resolution = Infinity;
       for (let i = 0; i < 20; i++) {
         const t0 = performance.now();
         let t1 = t0;
         while (t1 === t0) t1 = performance.now();
         resolution = Math.min(resolution, t1 - t0);
       }
       const times = [];
       const begin = performance.now();
       for (let i = 0; i < 1000; i++) {
         const start = performance.now();
         await window.__DRAVELIN__.invoke('get_status');
         times.push(performance.now() - start);
       }
       return { times, total: performance.now() - begin, resolution };
     })().then(done, (error) => done(String(error)));`,
  );
  assert.ok(Array.isArray(result.times), `get_status failed: ${result}`);
  const times = result.times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p99 = times[Math.ceil(times.length * 0.99) - 1];
  console.log(
    `e2e report: get_status round trip over ${times.length} calls: median ${median.toFixed(3)} ms, ` +
      `p99 ${p99.toFixed(3)} ms, mean ${(result.total / times.length).toFixed(3)} ms ` +
      `(page clock step ${result.resolution.toFixed(3)} ms)`,
  );
});

test('WebDriver cannot take the main view to another origin', { timeout: 60000 }, async () => {
  const driver = app.driver;
  const server = http.createServer((request, response) => response.end('<p>elsewhere</p>'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const before = await driver.getCurrentUrl();
  try {
    await driver.manage().setTimeouts({ pageLoad: 10000 });
    // The refused load may be reported as a failed navigation; either way the view stays.
    await driver.get(`http://127.0.0.1:${server.address().port}/elsewhere`).catch(() => {});
    await sleep(500);
    assert.equal(await driver.getCurrentUrl(), before);
    // The interface is still there (a toast may come or go meanwhile), and nothing of the
    // other page is.
    assert.ok((await driver.findElements(By.css('header'))).length > 0, 'the interface is gone');
    assert.ok(!(await driver.findElement(By.css('body')).getText()).includes('elsewhere'));
    assert.equal(typeof (await invoke(driver, 'get_status')).is_playing, 'boolean');
  } finally {
    await driver.manage().setTimeouts({ pageLoad: 300000 });
    server.close();
  }
});

test('ninety minutes of counted play open the break reminder over the view', { timeout: 60000 }, async () => {
  const driver = app.driver;
  await driver.findElement(By.css('header button[aria-label=Back]')).click();
  await new Select(await modeSelect(driver)).selectByValue('coding');
  await waitFor(
    async () => {
      const status = await invoke(driver, 'get_status');
      return status.context_type === 'Coding' && status.is_playing;
    },
    { message: 'Coding did not start playing' },
  );
  // Each session tick counts 30 seconds of play; 180 of them make the 90 minutes.
  let reply;
  for (let i = 0; i < 180; i++) reply = await invoke(driver, 'tick_session');
  assert.equal(reply.break_required, true);
  await waitForText(driver, 'Time for a Break');
  await app.screenshot('break');
  await clickButton(driver, 'I understand');
  await waitFor(async () => !(await pageHas(driver, 'Time for a Break')), { message: 'the break reminder stayed open' });
});

// Waits until the interface has been reloaded after `since` (an offset into the program's
// output) for the reason the log line starting with `reason` gives, and the new page detects
// again; returns the milliseconds from `start` to that detection.
async function detectionResumes(since, reason, start) {
  const back = () => {
    const text = app.stdout.slice(since);
    const cause = text.indexOf(reason);
    const reload = cause < 0 ? -1 : text.indexOf('reloading the interface\n', cause);
    return reload >= 0 && text.indexOf('detect_context called', reload) > reload;
  };
  await waitFor(back, { timeoutMs: 30000, intervalMs: 100, message: `no detection after "${reason}"` });
  return Date.now() - start;
}

test('a foreign address that redirects into the program\'s scheme brings the interface back, and detection resumes', { timeout: 60000 }, async () => {
  const server = http.createServer((request, response) => {
    response.writeHead(302, { Location: 'dravelin-app://localhost/' });
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const since = app.stdout.length;
    const start = Date.now();
    await app.driver.executeScript(
      'setTimeout(() => { location.href = arguments[0]; }, 0);',
      `http://127.0.0.1:${server.address().port}/signed-in`,
    );
    const took = await detectionResumes(since, '[WARN] the main view\'s load of', start);
    console.log(`e2e report: interface detecting again ${took} ms after a redirect into its own scheme`);
    await app.screenshot('main-after-redirect');
  } finally {
    server.close();
  }
});

// WebDriver ends its session when the page's process dies, so this scenario runs on a fresh
// start of its own and watches the new page through the program's log and the screen.
test('with its web process killed, the tray still stops the sound and the interface comes back', { timeout: 120000 }, async () => {
  await app?.stop();
  app = await desktop.launch(binary);
  const driver = app.driver;
  await acceptAgreement(driver);
  await new Select(await modeSelect(driver)).selectByValue('coding');
  await waitFor(async () => (await invoke(driver, 'get_status')).is_playing, { message: 'Coding did not start playing' });
  await sleep(2500);
  const playing = desktop.soundBetween(desktop.soundMark() - kWindow * 8 * 5);
  assert.ok(Math.min(...rmsPerWindow(playing.left, kWindow)) > kAudible, 'the beat plays before the kill');

  const killed = await waitFor(() => app.webProcesses().length && app.webProcesses(), { message: 'no web process of the program' });
  const killedAt = Date.now();
  for (const pid of killed) process.kill(pid, 'SIGKILL');
  const mark = await pickTrayItem(['End', 'Up', 'Up']);

  // Within 5 s a new web process shows the interface, and its calls reach the program: the main
  // view asks ping_audio once as it opens, then detects every few seconds.
  const pageCall = (text) => {
    const reload = app.stdout.lastIndexOf('reloading the interface');
    return reload >= 0 && app.stdout.indexOf(text, reload) > reload;
  };
  await waitFor(() => pageCall('ping_audio → ') && pageCall('detect_context called'), {
    timeoutMs: Math.max(0, killedAt + 5000 - Date.now()),
    message: 'the reloaded interface made no calls within 5 s of the kill',
  });
  const backAfter = Date.now() - killedAt;
  const replaced = app.webProcesses();
  assert.ok(replaced.some((pid) => !killed.includes(pid)), `a new web process (${replaced}) replaced ${killed}`);
  assert.match(app.stdout, /\[WARN\] the web process ended unexpectedly \(crashed\)/);
  // The new page has run its script; its first paint may come a moment later on a busy machine.
  let colours = 0;
  await waitFor(
    async () => {
      await app.screenshot('main-reloaded');
      colours = Number(await desktop.run('identify', ['-format', '%k', path.join(kScreenshotDir, 'main-reloaded.png')]));
      return colours > 50;
    },
    { timeoutMs: 15000 },
  ).catch(() => assert.fail(`the window shows the interface, not a blank page (${colours} colours)`));
  console.log(`e2e report: interface calling the program again ${backAfter} ms after its web process was killed`);

  // Silent from one second after the choice on, through the reload and the new page's detections.
  const { left, right } = await desktop.soundAfter(mark, 1 + 7);
  const afterStop = (samples) => rmsPerWindow(samples.subarray(kSampleRate), kWindow);
  const loudest = Math.max(...afterStop(left), ...afterStop(right));
  assert.ok(loudest < kSilent, `silent from one second after the stop on (loudest window rms ${loudest})`);
  assert.ok(app.stdout.includes('Discomfort stop triggered'), 'the stop was made');
});

// The web process is stopped as a hang would leave it: alive, but the page calls in no more.
test('a page that stops calling in is reloaded in a new web process, and detection resumes', { timeout: 90000 }, async () => {
  const stopped = await waitFor(() => app.webProcesses().length && app.webProcesses(), { message: 'no web process of the program' });
  const since = app.stdout.length;
  const start = Date.now();
  for (const pid of stopped) process.kill(pid, 'SIGSTOP');
  try {
    const took = await detectionResumes(since, '[WARN] the page has not called in for 15 s', start);
    const now = app.webProcesses();
    assert.ok(stopped.every((pid) => !now.includes(pid)), `the stopped web process ${stopped} was ended (now ${now})`);
    console.log(`e2e report: interface detecting again ${took} ms after its web process was stopped`);
  } finally {
    for (const pid of stopped) {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {}
    }
  }
});

test("the tray's quit item ends the program with 0", { timeout: 30000 }, async () => {
  await pickTrayItem(['End']);
  assert.equal(await app.waitForExit(10000), 0);
});
