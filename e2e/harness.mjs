// The private desktop the end-to-end suite runs the real program on: a temporary home, an Xvfb
// display with trayer as the system tray, a PulseAudio server whose only sink is a null sink
// recorded from its monitor, a stand-in URL handler that records the addresses it is asked to
// open, and WebKitWebDriver sessions that start the program itself. Every process started here
// is ended by stop(), also when a scenario fails.

import { spawn, execFile, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import webdriver from 'selenium-webdriver';
import httpLib from 'selenium-webdriver/http/index.js';

import { deinterleave, kSampleRate } from './sound.mjs';

const execFileP = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const kScreenshotDir = path.join(here, 'screenshots');
export const kOutDir = path.join(here, 'out');
export const kAppId = 'com.kestrowen.dravelin';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value or `timeoutMs` passes; returns that value or
// throws `message`.
export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 100, message = 'timed out' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`${message}${lastError ? ` (last error: ${lastError.message})` : ''}`);
    }
    await sleep(intervalMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Builds the program's path inside a build folder; the caller checks that it exists.
export function programPath(buildDir) {
  return path.resolve(buildDir, 'native/src/app/dravelin');
}

// Compiles the WM_DELETE_WINDOW sender once per source change into out/.
function buildCloseHelper() {
  const source = path.join(here, 'tools/wm_delete.c');
  const binary = path.join(kOutDir, 'wm_delete');
  if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < fs.statSync(source).mtimeMs) {
    const result = spawnSync('cc', ['-O2', '-o', binary, source, '-lxcb'], { encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`building wm_delete failed: ${result.stderr}`);
  }
  return binary;
}

export class Desktop {
  #children = [];
  #exitHook = () => this.#killAllNow();
  // A run cut short by a signal skips every after-hook; leave no process behind then either.
  #signalHook = (signal) => {
    this.#killAllNow();
    process.exit(128 + (os.constants.signals[signal] ?? 1));
  };

  constructor(root, logDir) {
    this.root = root;
    this.logDir = logDir;
    this.home = path.join(root, 'home');
    this.dataHome = path.join(root, 'data');
    this.configHome = path.join(root, 'config');
    this.runtimeDir = path.join(root, 'runtime');
    this.recording = path.join(root, 'sink.f32');
    this.openedUrlsFile = path.join(root, 'opened-urls.txt');
    this.appDataDir = path.join(this.dataHome, kAppId);
    this.display = null;
    this.env = null;
  }

  // Starts the whole desktop. On any failure everything started so far is stopped again.
  // Without `recordSound` the sink's monitor is not recorded: a recorder asks the server for
  // short periods, which would wake every player far more often than on a user's desktop.
  // With `sharedMemory` the server hands audio over in shared memory as a desktop's sound
  // server does, instead of copying it through the socket; the suite does without, which only
  // costs CPU, and benchmarks want the desktop's way.
  // `screen` is the Xvfb screen's size and depth, for a scenario that needs more room than the
  // default.
  static async start({ recordSound = true, sharedMemory = false, screen = '1280x800x24' } = {}) {
    fs.mkdirSync(kOutDir, { recursive: true });
    fs.mkdirSync(kScreenshotDir, { recursive: true });
    const logDir = path.join(kOutDir, 'logs');
    fs.rmSync(logDir, { recursive: true, force: true });
    fs.mkdirSync(logDir, { recursive: true });
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'dravelin-e2e-'));
    const desktop = new Desktop(root, logDir);
    desktop.recordSound = recordSound;
    desktop.sharedMemory = sharedMemory;
    desktop.screen = screen;
    process.on('exit', desktop.#exitHook);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, desktop.#signalHook);
    try {
      await desktop.#startAll();
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  async #startAll() {
    for (const dir of [this.home, this.dataHome, this.configHome, path.join(this.root, 'cache'), path.join(this.root, 'bin')]) {
      fs.mkdirSync(dir, { recursive: true });
    }
    fs.mkdirSync(this.runtimeDir, { recursive: true, mode: 0o700 });
    this.closeHelper = buildCloseHelper();
    this.#installUrlRecorder();
    this.env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: path.join(this.root, 'cache'),
      XDG_STATE_HOME: path.join(this.root, 'state'),
      XDG_RUNTIME_DIR: this.runtimeDir,
      // No session bus, so nothing can be activated on one and no helper daemon outlives the run.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      GSETTINGS_BACKEND: 'memory',
      GIO_USE_VFS: 'local',
      GDK_BACKEND: 'x11',
      SDL_AUDIODRIVER: 'pulseaudio',
      PULSE_SERVER: `unix:${path.join(this.runtimeDir, 'pulse-native')}`,
      BROWSER: this.urlRecorder,
      // A sign-in's port is held for 10 minutes, past the program's end by a keeper process; the
      // suite checks no hold, and leaves no keeper behind for long.
      DRAVELIN_SIGN_IN_HOLD_MS: '5000',
    };
    await this.#startXvfb();
    await this.#startTrayer();
    await this.#startPulse();
  }

  // A stand-in browser: records every address it is asked to open, one per line; given a page (a
  // file, as the program opens web addresses), it records the address the page forwards to, as a
  // browser would follow it. Installed both as $BROWSER (xdg-open's fallback) and as the default
  // https/http/html handler that GIO and xdg-open read from mimeapps.list.
  #installUrlRecorder() {
    this.urlRecorder = path.join(this.root, 'bin', 'e2e-url-recorder');
    fs.writeFileSync(
      this.urlRecorder,
      [
        '#!/bin/sh',
        'for url in "$@"; do',
        '  case "$url" in',
        '    file://*|/*)',
        `      url=$(sed -n 's/.*http-equiv="refresh" content="0; url=\\([^"]*\\)".*/\\1/p' "\${url#file://}" | sed 's/&amp;/\\&/g') ;;`,
        '  esac',
        `  printf '%s\\n' "$url" >> '${this.openedUrlsFile}'`,
        'done',
        '',
      ].join('\n'),
      { mode: 0o755 },
    );
    const apps = path.join(this.dataHome, 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      path.join(apps, 'e2e-url-recorder.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=E2E URL recorder',
        `Exec=${this.urlRecorder} %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;',
        'NoDisplay=true',
        '',
      ].join('\n'),
    );
    fs.writeFileSync(
      path.join(this.configHome, 'mimeapps.list'),
      [
        '[Default Applications]',
        'x-scheme-handler/http=e2e-url-recorder.desktop',
        'x-scheme-handler/https=e2e-url-recorder.desktop',
        'text/html=e2e-url-recorder.desktop',
        '',
      ].join('\n'),
    );
  }

  // Addresses the stand-in browser has been asked to open so far.
  openedUrls() {
    if (!fs.existsSync(this.openedUrlsFile)) return [];
    return fs.readFileSync(this.openedUrlsFile, 'utf8').split('\n').filter(Boolean);
  }

  #logFd(name) {
    return fs.openSync(path.join(this.logDir, `${name}.log`), 'a');
  }

  // Starts a child in its own process group so that stop() can end it with all of its children.
  spawnTracked(name, command, args, { stdio, env = this.env } = {}) {
    const log = this.#logFd(name);
    const child = spawn(command, args, {
      env,
      detached: true,
      stdio: stdio ?? ['ignore', log, log],
    });
    fs.closeSync(log);
    const entry = { name, child, exited: false, code: null };
    child.on('exit', (code, signal) => {
      entry.exited = true;
      entry.code = code ?? signal;
    });
    child.on('error', () => {
      entry.exited = true;
    });
    this.#children.push(entry);
    return entry;
  }

  async #startXvfb() {
    const entry = this.spawnTracked(
      'xvfb',
      'Xvfb',
      ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', this.screen],
      { stdio: ['ignore', 'ignore', fs.openSync(path.join(this.logDir, 'xvfb.log'), 'a'), 'pipe'] },
    );
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 10000);
      entry.child.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      entry.child.on('exit', () => reject(new Error('Xvfb exited at start')));
    });
    this.display = `:${number}`;
    this.env.DISPLAY = this.display;
  }

  async #startTrayer() {
    this.spawnTracked('trayer', 'trayer', [
      '--edge', 'top', '--align', 'right', '--widthtype', 'request',
      '--height', '32', '--transparent', 'false', '--SetDockType', 'true',
    ]);
    await waitFor(async () => (await this.xdotool('search', '--classname', 'trayer')).trim(), {
      timeoutMs: 10000,
      message: 'trayer did not map its panel',
    });
  }

  async #startPulse() {
    const socket = path.join(this.runtimeDir, 'pulse-native');
    this.spawnTracked('pulseaudio', 'pulseaudio', [
      '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
      `--disable-shm=${this.sharedMemory ? 'no' : 'yes'}`,
      '--log-target=stderr', '--log-level=notice',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L', `module-null-sink sink_name=e2e rate=${kSampleRate} channels=2 format=float32le`,
    ]);
    await waitFor(async () => (await this.run('pactl', ['info'])).includes('Server Name'), {
      timeoutMs: 10000,
      message: 'PulseAudio did not come up',
    });
    await this.run('pactl', ['set-default-sink', 'e2e']);
    if (this.recordSound) await this.startRecording();
  }

  // Records the sink's monitor into `recording` (from its start) until the desktop stops, or
  // until the returned entry's process group is ended.
  async startRecording() {
    const out = fs.openSync(this.recording, 'w');
    const entry = this.spawnTracked(
      'parec',
      'parec',
      ['--device=e2e.monitor', '--format=float32le', '--channels=2', `--rate=${kSampleRate}`, '--latency-msec=20', '--raw'],
      { stdio: ['ignore', out, fs.openSync(path.join(this.logDir, 'parec.log'), 'a')] },
    );
    fs.closeSync(out);
    await waitFor(() => this.soundMark() > kSampleRate * 8 * 0.1, {
      timeoutMs: 10000,
      message: 'the sink monitor recording does not grow',
    });
    return entry;
  }

  // Runs a short command in the desktop's environment and returns its standard output.
  async run(command, args, { timeoutMs = 10000 } = {}) {
    const { stdout } = await execFileP(command, args, { env: this.env, timeout: timeoutMs, encoding: 'utf8' });
    return stdout;
  }

  async xdotool(...args) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.run('xdotool', args);
      } catch (error) {
        // A window that vanished while xdotool looked at it ends the whole call with an X error
        // (BadWindow): ask again rather than read it as "no window".
        if (/BadWindow|BadDrawable/.test(String(error.stderr)) && attempt < 10) continue;
        // `search` exits 1 when nothing matches; that is an empty answer, not a failure.
        if (args[0] === 'search' && error.code === 1) return '';
        throw error;
      }
    }
  }

  // Byte offset of the end of the recording so far; a mark for soundSince().
  soundMark() {
    const size = fs.statSync(this.recording).size;
    return size - (size % 8);
  }

  // The recorded channels between two marks (to the current end without `to`).
  soundBetween(from, to = this.soundMark()) {
    const length = Math.max(0, to - from);
    const fd = fs.openSync(this.recording, 'r');
    try {
      const buffer = Buffer.alloc(length);
      fs.readSync(fd, buffer, 0, length, from);
      return deinterleave(buffer);
    } finally {
      fs.closeSync(fd);
    }
  }

  // Waits until `seconds` of sound after `from` are in the recording, then returns them.
  async soundAfter(from, seconds) {
    const to = from + Math.round(seconds * kSampleRate) * 8;
    await waitFor(() => this.soundMark() >= to, {
      timeoutMs: seconds * 1000 + 5000,
      message: 'the recording stopped growing',
    });
    return this.soundBetween(from, to);
  }

  // Sets the desktop's text scaling as a desktop without a settings daemon does, through the
  // Xft.dpi resource (96 is 1.0, 192 is 2.0); null removes it. GTK reads it when a program
  // opens the display, so it holds for programs started afterwards.
  async setXftDpi(dpi) {
    if (dpi === null) await this.run('xprop', ['-root', '-remove', 'RESOURCE_MANAGER']);
    else await this.run('xprop', ['-root', '-f', 'RESOURCE_MANAGER', '8s', '-set', 'RESOURCE_MANAGER', `Xft.dpi:\t${dpi}\n`]);
  }

  // Saves a picture of the whole X screen (tray and menus included).
  async screenshotScreen(name) {
    await this.run('import', ['-window', 'root', path.join(kScreenshotDir, `${name}.png`)]);
  }

  // Ends every process started here, newest first: SIGTERM to its group, SIGKILL after 3 s.
  async stop() {
    for (const entry of [...this.#children].reverse()) {
      if (entry.exited) continue;
      try {
        process.kill(-entry.child.pid, 'SIGTERM');
      } catch {
        continue;
      }
      const deadline = Date.now() + 3000;
      while (!entry.exited && Date.now() < deadline) await sleep(50);
      if (!entry.exited) {
        try {
          process.kill(-entry.child.pid, 'SIGKILL');
        } catch {}
      }
    }
    this.#children = [];
    process.off('exit', this.#exitHook);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.off(signal, this.#signalHook);
    fs.rmSync(this.root, { recursive: true, force: true });
  }

  #killAllNow() {
    for (const entry of this.#children) {
      if (!entry.exited) {
        try {
          process.kill(-entry.child.pid, 'SIGKILL');
        } catch {}
      }
    }
    this.#children = [];
    fs.rmSync(this.root, { recursive: true, force: true });
  }

  // Starts the program through a fresh WebKitWebDriver and opens a session on its main view.
  // With `closedStreams` the program starts with its standard input, output and error closed.
  async launch(binary, options = {}) {
    return App.launch(this, binary, options);
  }
}

// One run of the real program, driven through its own web view. The program is started by
// WebKitWebDriver through a small wrapper that keeps its output and its exit code.
export class App {
  constructor(desktop, runDir, driverEntry) {
    this.desktop = desktop;
    this.runDir = runDir;
    this.driverEntry = driverEntry;
    this.driver = null;
  }

  static async launch(desktop, binary, { closedStreams = false } = {}) {
    if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
    const runDir = fs.mkdtempSync(path.join(desktop.root, 'run-'));
    const wrapper = path.join(runDir, 'dravelin-wrapper');
    const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
    fs.writeFileSync(
      wrapper,
      [
        '#!/bin/sh',
        closedStreams
          ? `${q(binary)} "$@" <&- >&- 2>&- &`
          : `${q(binary)} "$@" >>${q(path.join(runDir, 'stdout'))} 2>>${q(path.join(runDir, 'stderr'))} &`,
        'child=$!',
        `echo "$child" > ${q(path.join(runDir, 'pid'))}`,
        "trap 'kill -TERM $child 2>/dev/null' TERM INT HUP",
        'wait "$child"; rc=$?',
        'while kill -0 "$child" 2>/dev/null; do wait "$child"; rc=$?; done',
        `echo "$rc" > ${q(path.join(runDir, 'exit'))}`,
        'exit "$rc"',
        '',
      ].join('\n'),
      { mode: 0o755 },
    );
    const port = await freePort();
    const driverEntry = desktop.spawnTracked(`webkitwebdriver-${path.basename(runDir)}`, 'WebKitWebDriver', [`--port=${port}`]);
    const app = new App(desktop, runDir, driverEntry);
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${url}/status`)).ok, {
      timeoutMs: 10000,
      message: 'WebKitWebDriver did not answer',
    });
    const capabilities = new webdriver.Capabilities({
      'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
    });
    app.driver = await webdriver.WebDriver.createSession(new httpLib.Executor(new httpLib.HttpClient(url)), capabilities);
    await app.driver.manage().setTimeouts({ script: 120000, implicit: 0 });
    return app;
  }

  get stdout() {
    const file = path.join(this.runDir, 'stdout');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  get stderr() {
    const file = path.join(this.runDir, 'stderr');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  get pid() {
    const file = path.join(this.runDir, 'pid');
    return fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8')) : null;
  }

  // Process ids of the program's live web content processes (WebKitWebProcess children).
  webProcesses() {
    const parent = this.pid;
    if (!parent) return [];
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      let stat;
      try {
        stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      } catch {
        continue;
      }
      // "pid (comm) state ppid ...": the name may hold blanks, so split after its last ')'.
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === parent && name.startsWith('WebKitWebProces') && state !== 'Z') found.push(Number(entry));
    }
    return found;
  }

  // The program's exit code once it has ended, else null.
  exitCode() {
    const file = path.join(this.runDir, 'exit');
    return fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8')) : null;
  }

  async waitForExit(timeoutMs = 10000) {
    await waitFor(() => this.exitCode() !== null, { timeoutMs, message: 'the program did not end' });
    return this.exitCode();
  }

  // The program's top-level windows: [{ id, width, height }], the tray icon's plug among them.
  async windows() {
    const ids = (await this.desktop.xdotool('search', '--classname', 'dravelin')).split('\n').filter(Boolean);
    const out = [];
    for (const id of ids) {
      try {
        const shape = await this.desktop.xdotool('getwindowgeometry', '--shell', id);
        const get = (key) => Number(shape.match(new RegExp(`^${key}=(-?\\d+)$`, 'm'))?.[1]);
        out.push({ id, x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') });
      } catch {}
    }
    return out;
  }

  // The tray icon's window: the program's small window inside trayer's panel.
  async trayIcon() {
    return waitFor(
      async () => {
        const mapped = (await this.desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).split('\n').filter(Boolean);
        const windows = (await this.windows()).filter((w) => mapped.includes(w.id));
        return windows.find((w) => w.width > 0 && w.width <= 64 && w.height <= 64);
      },
      { timeoutMs: 15000, message: 'no tray icon window of the program' },
    );
  }

  // Opens the tray menu with a right click on the real tray icon and moves through it with
  // `keys` (from the menu's first or last item to the wanted one), leaving the pick to the
  // caller's Return.
  async openTrayMenuAt(keys) {
    const desktop = this.desktop;
    const icon = await this.trayIcon();
    const visible = async () => (await desktop.xdotool('search', '--onlyvisible', '--classname', 'dravelin')).split('\n').filter(Boolean);
    const shown = await visible();
    await desktop.xdotool('mousemove', '--window', icon.id, String(Math.floor(icon.width / 2)), String(Math.floor(icon.height / 2)));
    await desktop.xdotool('click', '3');
    await waitFor(async () => (await visible()).some((id) => !shown.includes(id)), {
      timeoutMs: 5000,
      message: 'a right click on the tray icon opened no menu',
    });
    await sleep(200);
    // Park the pointer away from the menu so that hovering selects nothing.
    await desktop.xdotool('mousemove', '5', '700');
    await desktop.xdotool('key', '--delay', '80', ...keys);
    await sleep(200);
  }

  // The main window's X id: the program's large window.
  async mainWindow() {
    return waitFor(async () => (await this.windows()).find((w) => w.width >= 300 && w.height >= 300), {
      timeoutMs: 10000,
      message: 'no main window of the program',
    });
  }

  // Asks the main window to close as a window manager's close button would.
  async closeMainWindow() {
    const main = await this.mainWindow();
    await this.desktop.run(this.desktop.closeHelper, [main.id]);
  }

  // Saves a picture of the main window from the X server. WebDriver's own screenshot waits for
  // the page's next paint, which a page without animation may never make.
  async screenshot(name) {
    const main = await this.mainWindow();
    await this.desktop.run('import', ['-window', main.id, path.join(kScreenshotDir, `${name}.png`)]);
  }

  // Ends the session and the program. Safe to call when the program has already ended.
  async stop() {
    try {
      if (this.driver) await Promise.race([this.driver.quit(), sleep(5000)]);
    } catch {}
    this.driver = null;
    const pid = this.pid;
    if (pid && this.exitCode() === null) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
      await waitFor(() => this.exitCode() !== null, { timeoutMs: 3000 }).catch(() => {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      });
    }
    if (!this.driverEntry.exited) {
      try {
        process.kill(-this.driverEntry.child.pid, 'SIGTERM');
      } catch {}
    }
  }
}
