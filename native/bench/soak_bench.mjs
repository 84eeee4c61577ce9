// Does the real program grow while it runs for hours? It runs as a user leaves it: started
// plainly (no WebDriver, no automation, no inspector), the safety agreement accepted once with
// the keyboard as a user would, the window closed to the tray, while windows of other
// applications change every few seconds and the page's own 3-second detection follows them
// (beats, silent contexts, rests that let the output device go and the sound coming back).
//
// Every --sample-minutes (5) it records, for each process of the program's tree, its resident
// set (RSS), the anonymous part of it (heaps and the like: what a leak grows; the rest maps
// files) and its CPU time, and the whole tree's pages-once: each physical page the tree has
// resident counted once, through /proc/PID/pagemap (page frame numbers need
// root). At the end it prints the table and each figure's growth over the first and over the
// second half of the run; the goal is under 5 MB of growth over the second hour. CPU is shared
// with whatever else runs on the machine, so its figures are only indicative; memory growth is
// what this measures.
//
// It runs on the end-to-end suite's private desktop (Xvfb, trayer, a PulseAudio with a null
// sink sharing memory with its clients as a desktop's does). The stand-in applications are
// copies of sleep(1) named after real ones, each with one window (native/bench/tools/
// soak_windows, built with the benchmarks) whose title changes with every visit.
//
// Run: node native/bench/soak_bench.mjs [--hours H] [--sample-minutes M] [--switch-seconds S]
// [--build DIR] [--out FILE] [--env NAME=VALUE ...]; or build/native/bench/soak_bench with the
// same flags. --env adds to the program's environment (and so to its WebKit processes'), to look
// into the web process (JSC_logGC=1, for one) without a rebuild. --titles fixed keeps each
// window's title the same on every visit (the default, changing, gives every visit a new one),
// to tell what the page keeps of the titles it has shown from what it keeps of the polls. A smoke
// run: --hours 0.1 --sample-minutes 1. The samples also go to --out as JSON (default
// e2e/out/soak.json), and the program's standard output and error beside it.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { parseArgs } from 'node:util';

import { App, Desktop, kAppId, kOutDir, programPath, sleep, waitFor } from '../../e2e/harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const { values: flags } = parseArgs({
  options: {
    hours: { type: 'string', default: '2' },
    'sample-minutes': { type: 'string', default: '5' },
    'switch-seconds': { type: 'string', default: '3' },
    build: { type: 'string', default: path.resolve(here, '../../build') },
    out: { type: 'string', default: path.join(kOutDir, 'soak.json') },
    env: { type: 'string', multiple: true, default: [] },
    titles: { type: 'string', default: 'changing' },
  },
});
const kRunMs = Number(flags.hours) * 3600 * 1000;
const kSampleMs = Number(flags['sample-minutes']) * 60 * 1000;
const kSwitchMs = Number(flags['switch-seconds']) * 1000;
const kTicks = 100; // USER_HZ
const kPage = 4096;
const kGoalMiB = 5;

// The stand-in applications and the titles their windows show; each visit gets a fresh title,
// as real work does. Dwell: how many switch periods the visit lasts (a silent context needs
// more than its fade, about 4 s, before the output device is let go).
const kApps = [
  { exe: 'code', dwell: 3, title: (n) => `module_${n}.cpp - dravelin - Visual Studio Code` },
  { exe: 'obsidian', dwell: 2, title: (n) => `Draft ${n} - Notes - Obsidian` },
  { exe: 'zoom', dwell: 3, title: (n) => `Zoom Meeting ${n}` },
  { exe: 'slack', dwell: 1, title: (n) => `general (${n} new) - Slack` },
  { exe: 'spotify', dwell: 2, title: (n) => `Track ${n} - Spotify` },
  { exe: 'steam', dwell: 1, title: (n) => `Steam - Library ${n}` },
];

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The processes of the tree under `root` (root included): pid, name.
function processTree(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readText(`/proc/${entry}/stat`);
    if (!stat) continue;
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    if (fields[0] === 'Z') continue;
    parents.set(Number(entry), Number(fields[1]));
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree.filter((pid) => names.has(pid)).map((pid) => ({ pid, name: names.get(pid) }));
}

function statusKiB(pid, key) {
  const match = readText(`/proc/${pid}/status`).match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) : 0;
}

function cpuTicks(pid) {
  const stat = readText(`/proc/${pid}/stat`);
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Resident pages of all of `pids` with each physical page counted once, in MiB.
function pagesOnceMiB(pids) {
  const frames = new Set();
  const chunkEntries = 8192;
  const buffer = Buffer.alloc(chunkEntries * 8);
  for (const pid of pids) {
    const smaps = readText(`/proc/${pid}/smaps`);
    let fd;
    try {
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    let start = 0;
    let end = 0;
    for (const line of smaps.split('\n')) {
      const range = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
      if (range) {
        start = parseInt(range[1], 16);
        end = parseInt(range[2], 16);
        continue;
      }
      const rss = line.match(/^Rss:\s+(\d+) kB/);
      if (!rss || Number(rss[1]) === 0) continue;
      for (let page = start / kPage; page < end / kPage; page += chunkEntries) {
        const count = Math.min(chunkEntries, end / kPage - page);
        let got = 0;
        try {
          got = fs.readSync(fd, buffer, 0, count * 8, page * 8);
        } catch {
          break;
        }
        for (let i = 0; i + 8 <= got; i += 8) {
          const high = buffer.readUInt32LE(i + 4);
          if (!(high & 0x80000000)) continue; // not present
          const frame = (high & 0x7fffff) * 0x100000000 + buffer.readUInt32LE(i);
          if (frame !== 0) frames.add(frame);
        }
      }
    }
    fs.closeSync(fd);
  }
  return (frames.size * kPage) / (1024 * 1024);
}

// Builds the window helper when missing (normally built with the benchmarks).
function windowHelper(buildDir) {
  const built = path.join(buildDir, 'native/bench/soak_windows');
  if (fs.existsSync(built)) return built;
  throw new Error(`no ${built}: build the benchmarks first (cmake --build ${buildDir})`);
}

async function startApps(desktop) {
  const bin = path.join(desktop.root, 'apps');
  fs.mkdirSync(bin, { recursive: true });
  const pids = [];
  for (const app of kApps) {
    const exe = path.join(bin, app.exe);
    fs.copyFileSync('/bin/sleep', exe);
    fs.chmodSync(exe, 0o755);
    pids.push(desktop.spawnTracked(`app-${app.exe}`, exe, ['1000000']).child.pid);
  }
  return pids;
}

async function startWindows(desktop, helper, pids) {
  const entry = desktop.spawnTracked('soak-windows', helper, pids.map(String), {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: entry.child.stdout });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('soak_windows did not start')), 10000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      if (line.trim() === 'ready') resolve();
      else reject(new Error(`soak_windows: ${line}`));
    });
  });
  return (index, title) => entry.child.stdin.write(`${index} ${title}\n`);
}

// The onboarding tour is a first-run guide; it is marked done before the start, exactly as the
// page stores it, so that only the safety agreement (asked at every start) stands in the way.
function markTourDone(desktop) {
  const dir = path.join(desktop.dataHome, kAppId);
  fs.mkdirSync(dir, { recursive: true });
  const sql =
    'CREATE TABLE IF NOT EXISTS user_prefs (key TEXT PRIMARY KEY, value TEXT NOT NULL);' +
    "INSERT OR REPLACE INTO user_prefs (key, value) VALUES ('onboarding_completed', 'true');";
  return desktop.run('sqlite3', [path.join(dir, 'dravelin.db'), sql]);
}

async function launch(desktop, binary) {
  const runDir = fs.mkdtempSync(path.join(desktop.root, 'run-'));
  const out = fs.openSync(path.join(runDir, 'stdout'), 'a');
  const err = fs.openSync(path.join(runDir, 'stderr'), 'a');
  const env = { ...desktop.env };
  for (const pair of flags.env) {
    const eq = pair.indexOf('=');
    if (eq > 0) env[pair.slice(0, eq)] = pair.slice(eq + 1);
  }
  const entry = desktop.spawnTracked('dravelin', binary, [], { stdio: ['ignore', out, err], env });
  fs.closeSync(out);
  fs.closeSync(err);
  fs.writeFileSync(path.join(runDir, 'pid'), String(entry.child.pid));
  const app = new App(desktop, runDir, null);
  app.ended = () => entry.exited;
  await waitFor(() => app.stdout.includes('started successfully'), {
    timeoutMs: 30000,
    message: 'the program did not start',
  });
  return app;
}

// Accepts the agreement as a keyboard user does: the text body (a click on it gives it the
// focus) scrolled to its end, both boxes ticked, then Agree; the window then goes to the tray.
async function acceptAgreement(desktop, app) {
  const icon = await app.trayIcon();
  await desktop.xdotool('mousemove', '--window', icon.id, '4', '4', 'click', '1');
  const main = await app.mainWindow();
  await waitFor(
    async () =>
      (await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(
        main.id,
      ),
    {
      timeoutMs: 10000,
      message: 'the window did not show',
    },
  );
  const detections = () => app.stdout.split('detect_context called').length - 1;
  for (let attempt = 0; attempt < 3 && detections() === 0; ++attempt) {
    await sleep(3000); // the page renders the agreement
    await desktop.xdotool(
      'mousemove',
      '--window',
      main.id,
      String(Math.floor(main.width / 2)),
      String(Math.floor(main.height * 0.35)),
      'click',
      '1',
    );
    await desktop.xdotool(
      'key',
      '--delay',
      '150',
      'End',
      'Tab',
      'space',
      'Tab',
      'space',
      'Tab',
      'Tab',
      'Return',
    );
    await waitFor(() => detections() > 0, { timeoutMs: 10000 }).catch(() => {});
  }
  if (detections() === 0) {
    await desktop.screenshotScreen('soak-agreement');
    throw new Error('the agreement was not accepted (see e2e/screenshots/soak-agreement.png)');
  }
  await app.closeMainWindow();
  await waitFor(
    async () =>
      !(await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).includes(
        main.id,
      ),
    {
      timeoutMs: 10000,
      message: 'the window did not go to the tray',
    },
  );
}

function sample(root, startedAt) {
  const processes = processTree(root).map(({ pid, name }) => ({
    pid,
    name,
    rssKiB: statusKiB(pid, 'VmRSS'),
    anonKiB: statusKiB(pid, 'RssAnon'),
    cpuTicks: cpuTicks(pid),
  }));
  return {
    minute: (Date.now() - startedAt) / 60000,
    loadavg: os.loadavg()[0],
    processes,
    pagesOnceMiB: pagesOnceMiB(processes.map((p) => p.pid)),
  };
}

// The processes by role: the program, and its WebKit children by kind.
function role(name) {
  if (name.startsWith('WebKitWebProces')) return 'web';
  if (name.startsWith('WebKitNetworkPr')) return 'network';
  if (name === 'dravelin') return 'program';
  return name;
}

function byRole(s) {
  const out = {};
  for (const p of s.processes) {
    const key = role(p.name);
    out[key] ??= { rssKiB: 0, anonKiB: 0, cpuTicks: 0, pids: [] };
    out[key].rssKiB += p.rssKiB;
    out[key].anonKiB += p.anonKiB;
    out[key].cpuTicks += p.cpuTicks;
    out[key].pids.push(p.pid);
  }
  return out;
}

function report(samples) {
  const roles = [...new Set(samples.flatMap((s) => Object.keys(byRole(s))))];
  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(
    '\nminute  load | ' +
      roles.map((r) => `${r} RSS/anon MiB  CPU %`).join(' | ') +
      ' | tree pages-once MiB',
  );
  let previous = null;
  for (const s of samples) {
    const now = byRole(s);
    const cells = roles.map((r) => {
      const v = now[r];
      if (!v) return '-';
      let cpu = '';
      if (previous && previous.roles[r]) {
        const seconds = (s.minute - previous.minute) * 60;
        cpu = (((v.cpuTicks - previous.roles[r].cpuTicks) / kTicks / seconds) * 100).toFixed(2);
      }
      return `${mib(v.rssKiB)}/${mib(v.anonKiB)} ${cpu}`;
    });
    console.log(
      `${s.minute.toFixed(1).padStart(6)} ${s.loadavg.toFixed(1).padStart(5)} | ${cells.join(' | ')} | ${s.pagesOnceMiB.toFixed(1)}`,
    );
    previous = { minute: s.minute, roles: now };
  }
  // Growth over each half of the run, from the samples nearest its ends.
  const at = (minute) =>
    samples.reduce((best, s) =>
      Math.abs(s.minute - minute) < Math.abs(best.minute - minute) ? s : best,
    );
  const total = samples[samples.length - 1].minute;
  const halves = [
    ['first half', at(0), at(total / 2)],
    ['second half', at(total / 2), at(total)],
  ];
  console.log('');
  for (const [name, from, to] of halves) {
    const a = byRole(from);
    const b = byRole(to);
    const signed = (kib) => `${kib >= 0 ? '+' : ''}${mib(kib)}`;
    const parts = roles.map((r) =>
      a[r] && b[r]
        ? `${r} RSS ${signed(b[r].rssKiB - a[r].rssKiB)} anon ${signed(b[r].anonKiB - a[r].anonKiB)}`
        : `${r} -`,
    );
    const once = to.pagesOnceMiB - from.pagesOnceMiB;
    console.log(
      `growth over the ${name} (minute ${from.minute.toFixed(0)} to ${to.minute.toFixed(0)}): ${parts.join(', ')} MiB; pages-once ${once >= 0 ? '+' : ''}${once.toFixed(1)} MiB`,
    );
  }
  const last = halves[1];
  const webGrowth = (byRole(last[2]).web?.rssKiB ?? 0) - (byRole(last[1]).web?.rssKiB ?? 0);
  console.log(
    `goal: the web process under ${kGoalMiB} MB of growth over the second half: ${(webGrowth / 1024).toFixed(1)} MiB ${webGrowth / 1024 < kGoalMiB ? 'met' : 'NOT met'}`,
  );
}

const binary = programPath(flags.build);
if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
const helper = windowHelper(flags.build);
const desktop = await Desktop.start({ recordSound: false, sharedMemory: true });
const samples = [];
try {
  const pids = await startApps(desktop);
  const activate = await startWindows(desktop, helper, pids);
  activate(0, kApps[0].title(0));
  await markTourDone(desktop);
  const app = await launch(desktop, binary);
  await acceptAgreement(desktop, app);

  const startedAt = Date.now();
  let visit = 0;
  let step = 0;
  let left = kApps[0].dwell;
  const switcher = setInterval(() => {
    if (--left > 0) return;
    step = (step + 1) % kApps.length;
    visit += 1;
    left = kApps[step].dwell;
    activate(step, kApps[step].title(flags.titles === 'fixed' ? 0 : visit));
  }, kSwitchMs);

  const take = () => {
    if (app.ended()) throw new Error('the program ended');
    const s = sample(app.pid, startedAt);
    s.detections = app.stdout.split('detect_context called').length - 1;
    samples.push(s);
    const web = byRole(s).web;
    console.log(
      `minute ${s.minute.toFixed(1)}: ${s.processes.length} processes, web RSS ${web ? (web.rssKiB / 1024).toFixed(1) : '-'} MiB, tree pages-once ${s.pagesOnceMiB.toFixed(1)} MiB, ${s.detections} detections so far`,
    );
    fs.mkdirSync(path.dirname(flags.out), { recursive: true });
    fs.writeFileSync(flags.out, JSON.stringify(samples, null, 1));
  };
  take();
  while (Date.now() - startedAt < kRunMs) {
    await sleep(Math.min(kSampleMs, kRunMs - (Date.now() - startedAt)));
    take();
  }
  clearInterval(switcher);
  report(samples);
  // The program's own output (its log, and whatever the web process wrote) beside the samples.
  for (const stream of ['stdout', 'stderr']) {
    fs.copyFileSync(path.join(app.runDir, stream), `${flags.out}.${stream}.log`);
  }
} finally {
  await desktop.stop();
}
