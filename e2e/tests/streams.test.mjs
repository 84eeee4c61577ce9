// The real program started with its standard input, output and error closed, as some session
// launchers and service managers start programs: it must neither write its log into the
// display connection nor into its own log file twice. It plays, detects and quits cleanly.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import webdriver from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';

import { Desktop, programPath, sleep, waitFor } from '../harness.mjs';
import { byText, clickButton, scrollToEnd, waitForText } from '../page.mjs';
import { kSampleRate, rmsPerWindow } from '../sound.mjs';

const { By } = webdriver;
const binary = process.env.DRAVELIN_BIN ?? programPath(path.join(import.meta.dirname, '../../build'));
const kAudible = 0.005;

let desktop;
let app;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

const logText = () => {
  const file = path.join(desktop.appDataDir, 'logs', 'dravelin.log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
};
const count = (text, needle) => text.split(needle).length - 1;

test('closed standard streams: plays and detects for 10 s, quits with 0, logs each line once', { timeout: 120000 }, async () => {
  app = await desktop.launch(binary, { closedStreams: true });
  const driver = app.driver;

  await waitForText(driver, 'Safety Update', 20000);
  const dialog = await driver.findElement(By.css('[role=dialog]'));
  for (const box of await dialog.findElements(By.css('input[type=checkbox]'))) await box.click();
  await scrollToEnd(driver, dialog);
  const agree = await byText(driver, 'I Agree — Continue', { tag: 'button' });
  await waitFor(() => agree.isEnabled(), { timeoutMs: 5000, message: 'agreeing stayed off' });
  await agree.click();
  await waitForText(driver, 'Your Brain, Your Context');
  await clickButton(driver, 'Skip tour');

  const select = await waitFor(
    async () => {
      for (const s of await driver.findElements(By.css('select'))) {
        if ((await s.findElements(By.css('option[value=coding]'))).length) return s;
      }
      return null;
    },
    { timeoutMs: 10000, message: 'no mode select on the main view' },
  );
  await new Select(select).selectByValue('coding');
  await sleep(2500); // the gain glides up

  const detectedBefore = count(logText(), 'detect_context called');
  const { left, right } = await desktop.soundAfter(desktop.soundMark(), 10);
  const quietest = Math.min(...rmsPerWindow(left, kSampleRate / 10), ...rmsPerWindow(right, kSampleRate / 10));
  assert.ok(quietest > kAudible, `the beat played all along (quietest rms ${quietest})`);
  assert.ok(count(logText(), 'detect_context called') - detectedBefore >= 3, 'detection went on');
  assert.equal(app.exitCode(), null, 'the program is still running');

  await driver.executeScript('window.__DRAVELIN__.invoke("plugin:process|exit", {code: 0}); return 0;').catch(() => {});
  assert.equal(await app.waitForExit(10000), 0);

  const text = logText();
  assert.equal(count(text, 'started successfully'), 1, text);
  assert.equal(count(text, '[dravelin:audio] Startup sync: '), 1, text);
  const lines = text.split('\n').filter(Boolean);
  for (let i = 1; i < lines.length; i += 1) {
    assert.notEqual(lines[i], lines[i - 1], `a line written twice: ${lines[i]}`);
  }
});
