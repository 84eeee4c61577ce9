// Checks the suite's own instruments before they judge the program: the tone analysis on known
// signals, and the private desktop's sound path (a tone played into the null sink comes back
// from its monitor recording) and stand-in URL handler.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { Desktop, sleep } from '../harness.mjs';
import { kSampleRate, peakFrequency, rmsPerWindow } from '../sound.mjs';

function tone(freq, amplitude, seconds, phase = 0) {
  const n = Math.round(seconds * kSampleRate);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = amplitude * Math.sin(phase + (2 * Math.PI * freq * i) / kSampleRate);
  return out;
}

test('tone analysis finds half-hertz tones and their loudness', () => {
  const cases = [
    { freq: 192.5, amplitude: 0.025 },
    { freq: 207.5, amplitude: 0.025 },
    { freq: 245, amplitude: 0.1 },
    { freq: 417.73, amplitude: 0.01 },
  ];
  for (const { freq, amplitude } of cases) {
    const samples = tone(freq, amplitude, 1, 0.7);
    assert.ok(Math.abs(peakFrequency(samples) - freq) < 0.05, `peak of ${freq} Hz`);
    for (const rms of rmsPerWindow(samples, 4800)) {
      assert.ok(Math.abs(rms - amplitude / Math.SQRT2) < amplitude * 0.01, `rms of ${freq} Hz`);
    }
  }
  // A neighbouring tone 15 Hz away at a third of the level does not move the peak.
  const quiet = tone(207.5, 0.01, 1);
  const mixed = tone(192.5, 0.03, 1).map((v, i) => v + quiet[i]);
  assert.ok(Math.abs(peakFrequency(mixed) - 192.5) < 0.05);
  assert.deepEqual(rmsPerWindow(new Float32Array(9600), 4800), [0, 0]);
});

test('the private desktop records what is played into its sink and catches opened addresses', async (t) => {
  const desktop = await Desktop.start();
  t.after(() => desktop.stop());

  const mark = desktop.soundMark();
  const wav = path.join(desktop.root, 'tone.wav');
  await desktop.run('sox', [
    '-n', '-r', String(kSampleRate), '-c', '2', '-b', '32', '-e', 'floating-point', wav,
    'synth', '1.5', 'sine', '300', 'sine', '330', 'gain', '-20',
  ]);
  await desktop.run('paplay', [wav], { timeoutMs: 10000 });
  const { left, right } = desktop.soundBetween(mark);
  const loud = rmsPerWindow(left, 4800).findIndex((rms) => rms > 0.01);
  assert.ok(loud >= 0, 'the tone reached the monitor recording');
  const start = loud * 4800 + 4800;
  assert.ok(Math.abs(peakFrequency(left.subarray(start, start + kSampleRate)) - 300) < 0.1);
  assert.ok(Math.abs(peakFrequency(right.subarray(start, start + kSampleRate)) - 330) < 0.1);
  await sleep(300);
  const after = desktop.soundBetween(desktop.soundMark() - 8 * 4800);
  assert.ok(rmsPerWindow(after.left, 4800)[0] < 1e-6, 'the sink is silent once the tone ends');

  await desktop.run('gio', ['open', 'https://example.test/a?x=1&y=2']);
  await desktop.run('xdg-open', ['https://example.test/b']);
  await sleep(300);
  assert.deepEqual(desktop.openedUrls(), ['https://example.test/a?x=1&y=2', 'https://example.test/b']);
});
