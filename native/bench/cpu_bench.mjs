// What the real program costs while it sits in the tray: CPU of the program and of its WebKit
// processes in four states, the output thread's wake-ups, whether the sound server still holds a
// stream from us, and the time from a tray click to the window's first paint.
//
// It runs on the end-to-end suite's private desktop (Xvfb, trayer, a PulseAudio with a null
// sink; its monitor is recorded only around the return of the sound, never while CPU is
// counted; the server shares memory with its clients as a desktop's PulseAudio or PipeWire
// does, unless --shm no makes it copy every buffer through the socket as the suite's does) and starts the program the same way, through WebKitWebDriver with --automation, since
// only the page can accept the safety agreement. The WebDriver session stays open but idle while
// CPU is counted; its own process is not part of the program's tree and is not counted.
//
// States, each measured for --seconds (60) after a settling pause, in every one of --runs (5)
// fresh program starts; the table gives the median and the range over the runs:
//   playing, hidden   Coding forced through the page, main window closed to the tray
//   silent, hidden    the same in a silent context (Meeting forced), once the fade has ended;
//                     a silent context and a pause both fade to zero and let the device go
//   playing, shown    Coding again, window shown again with a tray click
//   poll cycle        CPU of the whole tree per 3 s in the silent hidden state: with no sound
//                     and no window, that is the page's poll and what it sets off
// CPU comes from /proc/PID/task/*/schedstat (each thread's run time in nanoseconds; the tick
// counters of /proc/PID/stat are too coarse for a tenth of a percent over a minute), plus, from
// the processes' tick counters, what threads that ended during the window used. These are
// per-thread counters, so other load on the machine hardly moves them; the load
// average is printed beside them anyway.
//
// Tray click to first paint: with the window hidden, the page is given a one-shot listener
// that, when the document becomes visible, waits for two animation frames and records the
// time. The first frame callback runs just before the frame is painted, the second one after
// that frame has gone out, so the time recorded is when the first picture of the window has
// been painted. The clock starts just before xdotool is run to click the tray icon (so the
// click's own process start is counted against us). Both times are epoch milliseconds.
//
// Run: node native/bench/cpu_bench.mjs [--runs N] [--seconds S] [--clicks K] [--shm yes|no]
// [--env NAME=VALUE ...] [--build DIR]; --env adds to the program's environment (and so to its
// WebKit processes'), to compare settings without a rebuild.
// (or build/native/bench/cpu_bench with the same flags). A smoke run: --runs 1 --seconds 5.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { Desktop, programPath, sleep, waitFor } from '../../e2e/harness.mjs';
import { invoke } from '../../e2e/page.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const { values: flags } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    seconds: { type: 'string', default: '60' },
    clicks: { type: 'string', default: '5' },
    shm: { type: 'string', default: 'yes' },
    env: { type: 'string', multiple: true, default: [] },
    build: { type: 'string', default: path.resolve(here, '../../build') },
  },
});
const kRuns = Number(flags.runs);
const kSeconds = Number(flags.seconds);
const kClicks = Number(flags.clicks);
const kTicks = 100; // USER_HZ: /proc reports CPU time in hundredths of a second
const kPollSeconds = 3;

// The goals, in % of one core, ms of CPU per poll cycle, and ms.
const kGoals = {
  'playing, hidden': '<= 0.4 %',
  'silent, hidden': '<= 0.1 %, no stream',
  'playing, shown': '<= 2 %',
  'poll cycle': '<= 2 ms CPU',
  'tray click to first paint': '<= 100 ms',
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

function readStat(file) {
  const text = fs.readFileSync(file, 'utf8');
  const close = text.lastIndexOf(')');
  const name = text.slice(text.indexOf('(') + 1, close);
  const fields = text.slice(close + 2).split(' ');
  // fields[0] is the state (stat field 3): utime and stime are stat fields 14 and 15.
  return { name, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

// Every process under `root`, `root` included.
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { ppid } = readStat(`/proc/${entry}/stat`);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
  return out;
}

// CPU time per process and per thread of the tree, and the output thread's wake-ups. Threads
// are read in nanoseconds from their schedstat; process counters only in ticks, which still
// count threads that have ended.
function sample(root) {
  const processes = new Map();
  const threads = new Map();
  let wakeups = null;
  for (const pid of processTree(root)) {
    try {
      const stat = readStat(`/proc/${pid}/stat`);
      processes.set(pid, stat);
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const t = readStat(`/proc/${pid}/task/${tid}/stat`);
        const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        threads.set(`${pid}/${tid}`, { ...t, ns, pid, process: stat.name });
        if (t.name.startsWith('SDLAudioP')) {
          const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
          wakeups = Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)[1]);
        }
      }
    } catch {}
  }
  return { at: performance.now(), processes, threads, wakeups };
}

// What changed between two samples, in % of one core: every live thread to the nanosecond,
// plus what threads that ended during the window used (JavaScriptCore's helpers may come and
// go), from their process's tick counter less its live threads' ticks.
function difference(before, after) {
  const seconds = (after.at - before.at) / 1000;
  const percentOfNs = (ns) => (100 * ns) / 1e9 / seconds;
  const percentOfTicks = (ticks) => (100 * ticks) / kTicks / seconds;
  const perProcess = {};
  const perThread = {};
  const liveTicks = new Map();
  let total = 0;
  for (const [key, t] of after.threads) {
    // A thread first seen now began during the window, so all its time belongs to it.
    const earlier = before.threads.get(key);
    const ns = t.ns - (earlier?.ns ?? 0);
    liveTicks.set(t.pid, (liveTicks.get(t.pid) ?? 0) + t.ticks - (earlier?.ticks ?? 0));
    if (ns <= 0) continue;
    const percent = percentOfNs(ns);
    const name = `${t.process}/${t.name}`;
    perThread[name] = (perThread[name] ?? 0) + percent;
    perProcess[t.process] = (perProcess[t.process] ?? 0) + percent;
    total += percent;
  }
  // Only where a thread did end: otherwise the difference is the rounding of each thread's
  // ticks, not time.
  const vanished = new Set();
  for (const [key, t] of before.threads) if (!after.threads.has(key)) vanished.add(t.pid);
  let ended = 0;
  for (const [pid, stat] of after.processes) {
    if (!vanished.has(pid)) continue;
    const ticks = stat.ticks - (before.processes.get(pid)?.ticks ?? 0) - (liveTicks.get(pid) ?? 0);
    if (ticks <= 0) continue;
    ended += percentOfTicks(ticks);
    perProcess[stat.name] = (perProcess[stat.name] ?? 0) + percentOfTicks(ticks);
  }
  total += ended;
  const wakeups =
    before.wakeups !== null && after.wakeups !== null ? (after.wakeups - before.wakeups) / seconds : null;
  return { seconds, total, perProcess, perThread, ended, wakeups };
}

// The server's streams from the program: how many, and how many of them are not corked.
async function serverStreams(desktop) {
  const text = await desktop.run('pactl', ['list', 'sink-inputs']);
  const corked = [...text.matchAll(/^\s*Corked: (yes|no)$/gm)].map((m) => m[1]);
  return { streams: corked.length, running: corked.filter((c) => c === 'no').length };
}

async function hideWindow(app, desktop) {
  const main = await app.mainWindow();
  await app.closeMainWindow();
  await waitFor(async () => !(await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(main.id), {
    message: 'the window did not hide',
  });
}

async function windowShown(desktop, app) {
  const main = await app.mainWindow();
  return (await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(main.id);
}

async function clickTray(desktop, app) {
  const icon = await app.trayIcon();
  const clicked = Date.now();
  await desktop.xdotool('mousemove', '--window', icon.id, '4', '4', 'click', '1');
  return clicked;
}

// One tray click from hidden to painted, in ms.
async function clickToPaint(desktop, app) {
  const driver = app.driver;
  await driver.executeScript(`
    window.__firstPaintAt = 0;
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', onVisible);
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__firstPaintAt = Date.now(); }));
    };
    document.addEventListener('visibilitychange', onVisible);`);
  const clicked = await clickTray(desktop, app);
  const painted = await waitFor(async () => (await driver.executeScript('return window.__firstPaintAt')) || null, {
    timeoutMs: 10000,
    message: 'the page never reported a paint after the tray click',
  });
  await desktop.xdotool('key', 'Escape').catch(() => {});
  return painted - clicked;
}

async function measure(desktop, app, label) {
  const before = sample(app.pid);
  await sleep(kSeconds * 1000);
  const after = sample(app.pid);
  const streams = await serverStreams(desktop);
  const figures = difference(before, after);
  console.log(
    `  ${label}: ${figures.total.toFixed(3)} % (${Object.entries(figures.perProcess)
      .map(([n, v]) => `${n} ${v.toFixed(3)}`)
      .join(', ')}); wake-ups/s ${figures.wakeups?.toFixed(1) ?? '-'}; streams ${streams.streams}, running ${streams.running}`,
  );
  const busiest = Object.entries(figures.perThread)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 5)
    .map(([n, v]) => `${n} ${v.toFixed(3)}`);
  if (busiest.length) console.log(`    threads: ${busiest.join(', ')}; threads ended meanwhile ${figures.ended.toFixed(3)}`);
  return { ...figures, ...streams };
}

async function oneRun(desktop, binary, run) {
  console.log(`run ${run + 1}/${kRuns} (load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
  const app = await desktop.launch(binary);
  try {
    const driver = app.driver;
    await waitFor(async () => driver.executeScript('return typeof window.__DRAVELIN__ === "object"'), {
      timeoutMs: 20000,
      message: 'the page bridge never appeared',
    });
    await invoke(driver, 'acknowledge_safety', { readAndUnderstood: true, noListedConditions: true });
    await invoke(driver, 'save_pref', { key: 'onboarding_completed', value: 'true' });
    await driver.navigate().refresh();
    await waitFor(async () => driver.executeScript('return typeof window.__DRAVELIN__ === "object"'), {
      timeoutMs: 20000,
      message: 'the page did not come back',
    });
    await invoke(driver, 'set_manual_override', { contextType: 'coding' });
    await waitFor(async () => (await invoke(driver, 'get_status')).is_playing === true, {
      timeoutMs: 15000,
      message: 'the program never started playing',
    });
    if (await windowShown(desktop, app)) await hideWindow(app, desktop);
    await sleep(5000);
    const out = {};
    out['playing, hidden'] = await measure(desktop, app, 'playing, hidden');

    await invoke(driver, 'set_manual_override', { contextType: 'meeting' });
    const paused = Date.now();
    const latency = (await desktop.run('pactl', ['list', 'sink-inputs'])).match(/Buffer Latency: \d+ usec/);
    if (run === 0) console.log(`  server stream while playing: ${latency?.[0] ?? '?'}`);
    const released = await waitFor(async () => ((await serverStreams(desktop)).streams === 0 ? Date.now() : null), {
      timeoutMs: 20000,
      message: 'the stream stayed after the pause',
    });
    console.log(`  stream gone ${((released - paused) / 1000).toFixed(2)} s after the fade began`);
    out.released = (released - paused) / 1000;
    await sleep(2000);
    const silent = await measure(desktop, app, 'silent, hidden');
    out['silent, hidden'] = silent;
    out['poll cycle'] = { total: (silent.total / 100) * kPollSeconds * 1000 };

    const clicks = [];
    for (let i = 0; i < kClicks; i++) {
      clicks.push(await clickToPaint(desktop, app));
      await sleep(500);
      await hideWindow(app, desktop);
      await sleep(1000);
    }
    console.log(`  tray click to first paint: ${clicks.map((c) => c.toFixed(0)).join(', ')} ms`);
    out['tray click to first paint'] = { total: median(clicks) };

    // Recorded only here: a recorder makes the server run in short periods and so wakes every
    // player more often, which the CPU windows must not see.
    const recorder = await desktop.startRecording();
    const mark = desktop.soundMark();
    await invoke(driver, 'set_manual_override', { contextType: 'coding' });
    const resumed = Date.now();
    await waitFor(async () => ((await serverStreams(desktop)).running > 0 ? true : null), {
      timeoutMs: 5000,
      message: 'no stream after Play',
    });
    out.streamBack = (Date.now() - resumed) / 1000;
    // Audible again: the first 100 ms window above -50 dBFS RMS.
    const { left } = await desktop.soundAfter(mark, 3);
    let audibleAt = null;
    for (let i = 0; i + 4800 <= left.length; i += 4800) {
      let sum = 0;
      for (let k = i; k < i + 4800; k++) sum += left[k] * left[k];
      if (Math.sqrt(sum / 4800) > 0.00316) {
        audibleAt = i / 48000;
        break;
      }
    }
    out.audibleAfter = audibleAt;
    process.kill(-recorder.child.pid, 'SIGTERM');
    console.log(`  after Coding again: stream back in ${out.streamBack.toFixed(2)} s, audible from ${audibleAt ?? 'never'} s`);
    await clickTray(desktop, app);
    await waitFor(() => windowShown(desktop, app), { message: 'the tray click did not show the window' });
    await desktop.xdotool('key', 'Escape').catch(() => {});
    await sleep(5000);
    out['playing, shown'] = await measure(desktop, app, 'playing, shown');
    return out;
  } finally {
    await app.stop();
  }
}

const binary = programPath(flags.build);
const desktop = await Desktop.start({ recordSound: false, sharedMemory: flags.shm !== 'no' });
for (const setting of flags.env) {
  const equals = setting.indexOf('=');
  desktop.env[setting.slice(0, equals)] = setting.slice(equals + 1);
}
if (flags.env.length) console.log(`environment: ${flags.env.join(' ')}`);
const runs = [];
try {
  for (let run = 0; run < kRuns; run++) runs.push(await oneRun(desktop, binary, run));
} finally {
  await desktop.stop();
}

const range = (values, digits) =>
  `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})`;
console.log(`\nmedians of ${runs.length} run(s) of ${kSeconds} s, sound server shm ${flags.shm !== 'no' ? 'on' : 'off'}; load average now ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('state                        | figure (range)            | goal');
for (const [state, unit, digits] of [
  ['playing, hidden', '% of a core', 3],
  ['silent, hidden', '% of a core', 3],
  ['playing, shown', '% of a core', 2],
  ['poll cycle', 'ms CPU', 2],
  ['tray click to first paint', 'ms', 0],
]) {
  const values = runs.map((r) => r[state].total);
  console.log(`${state.padEnd(28)} | ${`${range(values, digits)} ${unit}`.padEnd(25)} | ${kGoals[state]}`);
}
const playingWakeups = runs.map((r) => r['playing, hidden'].wakeups).filter((w) => w !== null);
if (playingWakeups.length) console.log(`output thread wake-ups/s while playing: ${range(playingWakeups, 1)} (goal <= 20)`);
console.log(
  `server streams while silent: ${runs.map((r) => r['silent, hidden'].streams).join(', ')} (running: ${runs
    .map((r) => r['silent, hidden'].running)
    .join(', ')}); gone after ${range(runs.map((r) => r.released), 2)} s (goal: none 5 s after a pause or silent context)`,
);
const audible = runs.map((r) => r.audibleAfter).filter((a) => a !== null);
console.log(
  `after Coding again: stream back in ${range(runs.map((r) => r.streamBack), 2)} s; audible (> -50 dBFS) from ${
    audible.length ? range(audible, 2) : 'never'
  } s (goal: within 2.5 s of Play)`,
);
