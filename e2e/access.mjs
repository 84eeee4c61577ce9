// Keyboard and accessibility instruments for the end-to-end scenarios: keys sent as a user
// types them, what the focused control looks like and whether anything covers it, and the
// axe-core checker run inside the program's own page.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import webdriver from 'selenium-webdriver';

import { waitFor } from './harness.mjs';
import { pageHas } from './page.mjs';

const { Key } = webdriver;
const require = createRequire(import.meta.url);

// The checker's source, handed to the page as script text: the page's policy would refuse a
// script element loading it.
const kAxeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Presses one key (optionally with Shift or Alt held) on whatever has focus.
export async function press(driver, key, { shift = false, alt = false } = {}) {
  const actions = driver.actions();
  if (shift) actions.keyDown(Key.SHIFT);
  if (alt) actions.keyDown(Key.ALT);
  actions.sendKeys(key);
  if (alt) actions.keyUp(Key.ALT);
  if (shift) actions.keyUp(Key.SHIFT);
  await actions.perform();
}

// The focused element, its name as a user hears it, whether it is the topmost thing at its
// centre, and the look that marks it (its outline and shadow; for a control drawn fully
// transparent over a picture of itself, the look of that picture too).
const kFocusProbe = `
  const el = arguments[0] ?? document.activeElement;
  if (!el || el === document.body || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  const drawn = getComputedStyle(el).opacity === '0' ? [...el.parentElement.children] : [el];
  const look = drawn
    .map((e) => {
      const s = getComputedStyle(e);
      return s.outlineStyle === 'none' ? 'no outline ' + s.boxShadow
          : [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow].join(' ');
    })
    .join(' | ');
  const byIds = (el.getAttribute('aria-labelledby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
  const label = el.getAttribute('aria-label') || byIds.trim() || el.closest('label')?.textContent || el.textContent || '';
  return {
    element: el,
    name: label.replace(/\\s+/g, ' ').trim().slice(0, 60),
    tag: el.tagName.toLowerCase(),
    onTop: hit !== null && (hit === el || el.contains(hit)),
    covering: hit && hit !== el && !el.contains(hit) ? hit.outerHTML.slice(0, 120) : null,
    look,
    focused: el === document.activeElement,
    windowFocused: document.hasFocus(),
  };`;

export function focusProbe(driver, element = null) {
  return driver.executeScript(kFocusProbe, element);
}

// Waits until the focused control's name matches `name` (a string or a RegExp).
export async function waitForFocus(driver, name, timeoutMs = 10000) {
  let last = null;
  return waitFor(
    async () => {
      last = await focusProbe(driver);
      if (!last) return null;
      const matches = typeof name === 'string' ? last.name === name : name.test(last.name);
      return matches ? last : null;
    },
    { timeoutMs, message: `focus never reached "${name}" (last on ${last?.name ?? 'the page body'})` },
  );
}

// A focus walk: after every key, the newly focused control must be on top of whatever lies at
// its centre, and the control that had focus before must look different now that it lost it
// (so it showed a focus indicator). Returns the names of the stops in order.
export class FocusWalk {
  #driver;
  #current = null;
  stops = [];

  constructor(driver) {
    this.#driver = driver;
  }

  // Takes the control focused now as a stop of the walk.
  async here() {
    const stop = await waitFor(() => focusProbe(this.#driver), { message: 'nothing has focus' });
    if (!stop.windowFocused) throw new Error(`the window lost the keyboard (at "${stop.name}")`);
    if (!stop.onTop) throw new Error(`"${stop.name}" (${stop.tag}) is covered by ${stop.covering}`);
    this.#current = stop;
    this.stops.push(stop.name);
    return stop;
  }

  // Presses `key` and checks the stop it leads to; `until` (a name) waits for a control that
  // appears after a re-render.
  async press(key, { shift = false, until } = {}) {
    const before = this.#current;
    await press(this.#driver, key, { shift });
    if (until) await waitForFocus(this.#driver, until);
    await this.#checkLeft(before);
    return this.here();
  }

  async #checkLeft(before) {
    if (!before || before.unchecked) return;
    const after = await focusProbe(this.#driver, before.element).catch(() => null);
    // A control that went away with the key (an overlay's button) is judged by its look alone.
    if (!after || after.focused) {
      if (/^no outline none/.test(before.look) && !before.look.includes('|'))
        throw new Error(`"${before.name}" showed no focus indicator (${before.look})`);
      return;
    }
    if (after.look === before.look)
      throw new Error(`"${before.name}" looks the same focused and unfocused (${before.look})`);
  }

  // Walks with Tab (or Shift+Tab) until the control named `name` has focus; returns the stops
  // passed on the way.
  async to(name, { shift = false, max = 40 } = {}) {
    const passed = [];
    // Where focus happens to be at the start is no stop of the walk: it may be scrolled away, or
    // have been put there by the page rather than by a key.
    if (!this.#current) {
      const start = await waitFor(() => focusProbe(this.#driver), { message: 'nothing has focus' });
      this.#current = { ...start, unchecked: true };
    }
    for (let i = 0; i < max && this.#current.name !== name; i++) passed.push((await this.press(Key.TAB, { shift })).name);
    if (this.#current.name !== name) throw new Error(`Tab never reached "${name}": ${passed.join(', ')}`);
    return passed;
  }

  // Walks with Tab (or Shift+Tab) until the focus comes back to where it started; returns the
  // stops passed, the start last.
  async round({ shift = false, max = 30 } = {}) {
    const start = this.#current ?? (await this.here());
    const passed = [];
    for (let i = 0; i < max; i++) {
      const stop = await this.press(Key.TAB, { shift });
      passed.push(stop.name);
      if (await this.#driver.executeScript('return arguments[0] === document.activeElement;', start.element))
        return passed;
    }
    throw new Error(`Tab never came back to "${start.name}": ${passed.join(', ')}`);
  }
}

// Runs axe-core on the whole page as it is now; resolves with its violations.
export async function axeViolations(driver) {
  await driver.executeScript(`if (!window.axe) { ${kAxeSource}\n }`);
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      (r) => done(r.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => ({
          target: n.target.join(' '),
          text: (document.querySelector(n.target.join(' '))?.textContent ?? '').trim().slice(0, 80),
          contrast: n.any.find((c) => c.id === 'color-contrast')?.data ?? null,
          onAccentButton: (() => {
            const button = document.querySelector(n.target.join(' '))?.closest('button');
            return !!button && getComputedStyle(button).backgroundColor === 'rgb(76, 110, 245)';
          })(),
        })),
      }))),
      (error) => done({ error: String(error) }));`);
  if (result.error) throw new Error(`axe failed: ${result.error}`);
  return result;
}

// The serious and critical violations of `violations`, except colour-contrast findings that
// `allowedContrast(node)` accepts; each accepted one is handed to `report`.
export function seriousViolations(violations, { allowedContrast = () => false, report = () => {} } = {}) {
  const left = [];
  for (const v of violations) {
    if (v.impact !== 'serious' && v.impact !== 'critical') continue;
    const nodes = v.id === 'color-contrast' ? v.nodes.filter((n) => !(allowedContrast(n) && (report(n), true))) : v.nodes;
    if (nodes.length) left.push(`${v.id} (${v.impact}): ${v.help}: ${nodes.map((n) => `${n.target} "${n.text}"`).join('; ')}`);
  }
  return left;
}

// Sets the page's text size in percent of the default, as a reader's text zoom does: every size
// the page gives in rem follows it. 100 restores the default.
export async function setTextSize(driver, percent) {
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     document.documentElement.style.fontSize = arguments[0];
     let fired = false;
     const finish = () => { if (!fired) { fired = true; done(); } };
     requestAnimationFrame(() => requestAnimationFrame(finish));
     setTimeout(finish, 500);`,
    percent === 100 ? '' : `${percent}%`,
  );
}

// Each enabled button inside `selector`, scrolled into view as a keyboard user's focus would
// scroll it: its name and whether it is then the topmost thing at its centre.
export function buttonsInView(driver, selector) {
  return driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     if (!root) return null;
     return [...root.querySelectorAll('button')].filter((b) => !b.disabled).map((b) => {
       b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
       const r = b.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return {
         name: b.textContent.replace(/\\s+/g, ' ').trim(),
         onTop: hit !== null && (hit === b || b.contains(hit)),
         covering: hit && hit !== b && !b.contains(hit) ? hit.outerHTML.slice(0, 120) : null,
       };
     });`,
    selector,
  );
}

// Keeps, inside the page, every text its polite live region has said since `recordLive` was
// called: news said while a test looks elsewhere (an axe run, say) is not lost when the next
// news replaces it.
const kLiveRecorder = `
  const region = document.querySelector('[role=status][aria-live=polite]');
  if (!region) return null;
  if (window.__liveSaid?.region !== region) {
    const said = [];
    said.region = region;
    new MutationObserver(() => {
      if (region.textContent) said.push(region.textContent);
    }).observe(region, { childList: true, subtree: true, characterData: true });
    window.__liveSaid = said;
  }
  return window.__liveSaid;`;

export function recordLive(driver) {
  return driver.executeScript(`${kLiveRecorder}; return true;`);
}

// Waits until the page's polite live region has said `text` since the last such wait (a string,
// which may stand among other news said at the same moment, or a RegExp for the whole);
// resolves with what it said, and forgets everything said up to then.
export async function waitForLive(driver, text, timeoutMs = 10000) {
  let said = [];
  const matches = (t) => (typeof text === 'string' ? t.includes(text) : text.test(t));
  return waitFor(
    async () => {
      said = (await driver.executeScript(kLiveRecorder)) ?? [];
      const at = said.findIndex(matches);
      if (at < 0) return null;
      await driver.executeScript('window.__liveSaid.splice(0, arguments[0] + 1);', at);
      return said[at];
    },
    { timeoutMs, message: `the live region never said "${text}" (said: ${JSON.stringify(said)})` },
  );
}

// Everything said by the polite live region since `recordLive` or the last call, in order;
// forgets it.
export async function liveSaidSince(driver) {
  const said = (await driver.executeScript(kLiveRecorder)) ?? [];
  await driver.executeScript('window.__liveSaid?.splice(0);');
  return [...said];
}

// What reaches past the sides of the page, and every box that scrolls sideways.
export function sidewaysOverflow(driver) {
  return driver.executeScript(`
    const width = document.documentElement.clientWidth;
    const out = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) out.push('the page is ' + root.scrollWidth + ' px wide');
    for (const el of document.body.querySelectorAll('*')) {
      if (el.closest('.sr-only')) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const name = el.tagName.toLowerCase() + ' "' + (el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 40) + '"';
      if (r.left < -0.5 || r.right > width + 0.5) out.push(name + ' spans ' + Math.round(r.left) + '..' + Math.round(r.right));
      const style = getComputedStyle(el);
      if (['auto', 'scroll'].includes(style.overflowX) && el.scrollWidth > el.clientWidth + 1)
        out.push(name + ' scrolls sideways (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
    }
    return out;`);
}

// Resolves once every scrolling box of the page has kept its offset for a quarter second, so a
// glide the last render started has ended. Looked at on a timer: a page that paints nothing
// may see no animation frames.
export function scrollSettled(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const offsets = () => [...document.querySelectorAll('*')]
      .filter((el) => el.scrollHeight > el.clientHeight).map((el) => el.scrollTop).join(',');
    let last = offsets();
    let still = 0;
    const look = () => {
      const now = offsets();
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 5) done(true);
      else setTimeout(look, 50);
    };
    setTimeout(look, 50);`);
}

// Everything shown that reaches past the side of the box that clips or scrolls it (its
// nearest ancestor whose overflow is not visible; for a fixed layer and what has no such
// ancestor, the page): each element by its border box, and each text by its glyph runs, which
// a word too long for its line pushes past a box that is itself inside. A box that scrolls
// sideways shows the same fault by its content. Hidden-for-sight text (.sr-only) is left out.
export function pastTheirBox(driver) {
  return driver.executeScript(`
    const page = { left: 0, right: document.documentElement.clientWidth, name: 'the page' };
    const describe = (el) => el.tagName.toLowerCase() +
      (el.getAttribute('aria-label') ? '[' + el.getAttribute('aria-label') + ']' : '') +
      ' "' + (el.textContent ?? '').replace(/\\s+/g, ' ').trim().slice(0, 30) + '"';
    const inner = (at) => {
      const r = at.getBoundingClientRect();
      const left = r.left + at.clientLeft;
      return { left, right: left + at.clientWidth, name: describe(at) };
    };
    const clips = (at) => getComputedStyle(at).overflowX !== 'visible';
    // The box that clips an element: its nearest clipping ancestor, or the page for a fixed layer.
    const clipOf = (el) => {
      for (let at = el; at; at = at.parentElement) {
        if (at !== el && clips(at)) return inner(at);
        if (getComputedStyle(at).position === 'fixed') return page;
      }
      return page;
    };
    const out = [];
    const check = (what, rect, clip) => {
      if (rect.width === 0 || rect.height === 0) return;
      if (rect.left < clip.left - 0.5 || rect.right > clip.right + 0.5)
        out.push(what + ' spans ' + Math.round(rect.left) + '..' + Math.round(rect.right) +
          ' in ' + clip.name + ' (' + Math.round(clip.left) + '..' + Math.round(clip.right) + ')');
    };
    const shown = (el) => !el.closest('.sr-only') && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden';
    for (const el of document.body.querySelectorAll('*')) {
      if (!shown(el)) continue;
      check(describe(el), el.getBoundingClientRect(), clipOf(el));
    }
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!node.data.trim() || !parent || !shown(parent) || parent.closest('select, option')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const own = clips(parent) ? inner(parent) : clipOf(parent);
      for (const rect of range.getClientRects()) check('text "' + node.data.trim().slice(0, 30) + '"', rect, own);
    }
    return out;`);
}

// The focused control and whether it lies wholly in sight: inside the page and inside every
// box that clips or scrolls it (each box's inner edges), and the topmost thing at its centre.
export function focusInSight(driver) {
  return driver.executeScript(`
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const r = el.getBoundingClientRect();
    const cut = [];
    const within = (box, name) => {
      if (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5)
        cut.push(name + ' shows ' + [box.left, box.top, box.right, box.bottom].map(Math.round).join(',') +
          ' of ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
    };
    within({ left: 0, top: 0, right: document.documentElement.clientWidth, bottom: document.documentElement.clientHeight }, 'the page');
    let fixed = getComputedStyle(el).position === 'fixed';
    for (let at = el.parentElement; at && !fixed; at = at.parentElement) {
      const s = getComputedStyle(at);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
        const b = at.getBoundingClientRect();
        const left = b.left + at.clientLeft;
        const top = b.top + at.clientTop;
        within({ left, top, right: left + at.clientWidth, bottom: top + at.clientHeight }, at.tagName.toLowerCase() + '.' + (at.className.baseVal ?? at.className).split(' ').slice(0, 3).join('.'));
      }
      fixed = s.position === 'fixed';
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!(hit && (hit === el || el.contains(hit)))) cut.push('covered by ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing (off the page)'));
    const name = (el.getAttribute('aria-label') || el.textContent || '').replace(/\\s+/g, ' ').trim().slice(0, 40);
    return { name, cut };`);
}

// Waits for the live region's first words since it was last read; all of them said by then.
export async function waitForLiveSaid(driver) {
  const said = [];
  await waitFor(
    async () => {
      said.push(...(await liveSaidSince(driver)));
      return said.length > 0;
    },
    { message: 'the live region said nothing' },
  );
  return said;
}

// Resizes the program's main window at the screen's top left to `width` x `height` device
// pixels, gives it the keyboard (with no window manager it follows the pointer, which the move
// may have left outside) and waits until the page is that size over the desktop's text scaling
// `scale`, which the web view applies to the page.
export async function resizeWindow(desktop, app, width, height, scale = 1) {
  const main = await app.mainWindow();
  await desktop.xdotool('windowmove', main.id, '0', '0');
  await desktop.xdotool('windowsize', main.id, String(width), String(height));
  await desktop.xdotool('windowfocus', '--sync', main.id);
  await waitFor(
    () =>
      app.driver.executeScript(
        'return Math.abs(innerWidth - arguments[0]) < 1 && Math.abs(innerHeight - arguments[1]) < 1;',
        width / scale,
        height / scale,
      ),
    { message: `the page never became ${width}x${height} over ${scale}` },
  );
}

// A picture of the program's main window as `dir`/`name`.png, without the file's time stamps,
// so an unchanged look gives an unchanged file.
export async function windowShot(desktop, app, dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const main = await app.mainWindow();
  await desktop.run('import', ['-window', main.id, '-strip', '-define', 'png:exclude-chunks=date,time', path.join(dir, `${name}.png`)]);
}

// Reads the safety agreement to its end with End, ticks both boxes with Space and accepts with
// Enter on "I Agree — Continue", every step by keys from its body's focus.
export async function acceptAgreementByKeys(driver) {
  await waitForFocus(driver, 'Safety information', 20000);
  await press(driver, Key.END);
  await waitFor(async () => !(await pageHas(driver, '↑ Scroll to bottom first')), {
    message: 'End did not read the agreement to its end',
  });
  for (const box of [/^I have read and understood/, /^I confirm I do not have/]) {
    await press(driver, Key.TAB);
    await waitForFocus(driver, box);
    await press(driver, Key.SPACE);
    await waitFor(() => driver.executeScript('return document.activeElement.checked;'), { message: `${box} not ticked` });
  }
  await press(driver, Key.TAB);
  await press(driver, Key.TAB);
  await waitForFocus(driver, 'I Agree — Continue');
  await press(driver, Key.ENTER);
}
