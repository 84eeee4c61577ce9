// Large text and narrow windows in a real browser: no view or overlay scrolls sideways down to
// a 280 px wide page (and at 200 % text in the smallest window), and on the main view every
// control that takes focus by Tab is the topmost thing at its centre, at once and after the
// next status refresh. The program's own engine is measured the same way end to end; this is
// the quick check of the layout rules.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, serveDist } from './fixture.mjs';

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Playing Coding as an override, so that every control of the main view shows, with a window
// title long enough to be cut.
const STATUS = {
  context_type: 'Coding',
  app_name: 'Manual Override',
  window_title: 'a window title long enough to be cut at the end of its line, whatever the size',
  url: null,
  beat_type: 'Beta',
  beat_frequency: 15,
  volume: 0.025,
  carrier_frequency: 200,
  is_playing: true,
  is_paused: false,
  auto_detect_enabled: false,
  manual_override: 'Coding',
  audio_error: null,
  transport_state: 'playing',
};

const AGREED = { acknowledged: true, requires_reack: false, gamma_enabled: false };

const REPLIES = {
  get_safety_status: AGREED,
  get_prefs: {
    onboarding_completed: true,
    volume: 0.025,
    carrier_frequency: 200,
    detection_interval_secs: 3,
    auto_start: true,
    minimize_to_tray: true,
    telemetry_opt_in: false,
  },
  get_status: STATUS,
  ping_audio: 'default sink',
  get_mappings: [
    {
      id: 1,
      pattern: 'a-rather-long-program-name-without-breaks',
      pattern_type: 'app',
      context_type: 'Communication',
      beat_type: 'Alpha',
      beat_frequency: 10,
      enabled: true,
    },
  ],
  tick_session: {
    session_active: true,
    elapsed_seconds: 30,
    remaining_seconds: 5370,
    break_required: false,
  },
};

// The two narrowest pages: the smallest window at 200 % text, and the default window with the
// desktop's text scaling at 1.5, which makes the page 280 px wide.
const NARROW = [
  { name: '360x500 at 200 % text', viewport: { width: 360, height: 500 }, text: '200%' },
  { name: '280x427', viewport: { width: 280, height: 427 }, text: '' },
];

async function openAt(hash, { viewport, text }, replies = REPLIES) {
  const opened = await openPage(browser, `${server.url}${hash}`, replies, viewport);
  await opened.page.evaluate((size) => (document.documentElement.style.fontSize = size), text);
  return opened;
}

// Everything drawn that reaches past the page's sides, and every box that scrolls sideways.
function sideways() {
  const width = document.documentElement.clientWidth;
  const out = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth) out.push(`the page is ${root.scrollWidth} px wide`);
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('.sr-only')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const name = `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 40)}"`;
    if (r.left < -0.5 || r.right > width + 0.5)
      out.push(`${name} spans ${Math.round(r.left)}..${Math.round(r.right)}`);
    const style = getComputedStyle(el);
    if (['auto', 'scroll'].includes(style.overflowX) && el.scrollWidth > el.clientWidth + 1)
      out.push(`${name} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
  }
  return out;
}

// Each state to look at: how to reach it from its address, and the names that must still be
// there for assistive technology, however the controls are cut or wrapped.
const STATES = [
  {
    name: 'the main view',
    hash: '',
    ready: (page) => page.getByRole('button', { name: 'Auto' }).waitFor(),
    names: [
      ['button', 'Pause'],
      ['button', 'Auto'],
      ['combobox', 'Mode'],
      ['slider', 'Volume'],
      ['link', 'Mappings'],
    ],
  },
  {
    name: 'the settings',
    hash: '#/settings',
    ready: (page) => page.getByText('Carrier Frequency').waitFor(),
    names: [
      ['button', 'Back'],
      ['switch', 'Enable Gamma Band'],
    ],
  },
  {
    name: 'the mappings with the form open',
    hash: '#/mappings',
    ready: async (page) => {
      await page.getByRole('button', { name: 'Add' }).click();
      await page.getByText('New Mapping').waitFor();
    },
    names: [
      ['button', 'Add'],
      ['combobox', 'Beat'],
      ['spinbutton', 'Frequency'],
      ['button', 'Save Mapping'],
      ['button', 'Delete a-rather-long-program-name-without-breaks mapping'],
    ],
  },
  {
    name: 'the account with the token form open',
    hash: '#/account',
    ready: async (page) => {
      await page.getByText('🔧 Enter token manually (if auto-redirect fails)').click();
      await page.getByRole('textbox', { name: 'Token' }).waitFor();
    },
    names: [
      ['button', 'Sign in with Browser'],
      ['button', 'Submit'],
    ],
  },
  {
    name: 'the safety agreement',
    hash: '',
    replies: { ...REPLIES, get_safety_status: { acknowledged: false, requires_reack: true } },
    ready: (page) => page.getByRole('dialog', { name: 'Safety agreement' }).waitFor(),
    names: [
      ['button', 'Disagree & Quit'],
      ['button', 'I Agree — Continue'],
    ],
  },
  {
    name: 'the tour',
    hash: '',
    replies: { ...REPLIES, get_prefs: { ...REPLIES.get_prefs, onboarding_completed: false } },
    ready: (page) => page.getByText('Your Brain, Your Context').waitFor(),
    names: [
      ['button', 'Next'],
      ['button', 'Skip tour'],
    ],
  },
  {
    name: 'the break reminder',
    hash: '',
    ready: async (page) => {
      await page.getByRole('button', { name: 'Auto' }).waitFor();
      await page.evaluate(() => window.__listeners['break-required'].forEach((h) => h(null)));
      await page.getByRole('heading', { name: 'Time for a Break' }).waitFor();
    },
    names: [['button', 'I understand']],
  },
];

for (const size of NARROW) {
  test(`at ${size.name} nothing scrolls sideways and every control keeps its name`, async () => {
    for (const state of STATES) {
      const { page, context, errors } = await openAt(state.hash, size, state.replies);
      try {
        await state.ready(page);
        assert.deepEqual(await page.evaluate(sideways), [], `${state.name} at ${size.name}`);
        for (const [role, name] of state.names) {
          const found = await page.getByRole(role, { name, exact: true }).count();
          assert.equal(found, 1, `${state.name}: ${role} "${name}"`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
}

// The focused element: its name, whether it is the topmost thing at its centre and just
// inside its top and bottom edges (so no header or footer lies over any of it), and what
// covers it when not.
function focusedOnTop() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const ys = [r.top + r.height / 2, r.top + 2, r.bottom - 2];
  const hits = ys.map((y) => document.elementFromPoint(x, y));
  const covering = hits.find((hit) => hit === null || (hit !== el && !el.contains(hit)));
  return {
    name: (el.getAttribute('aria-label') ?? el.textContent).trim(),
    onTop: covering === undefined,
    covering: covering === undefined ? null : (covering?.outerHTML.slice(0, 80) ?? 'nothing'),
    top: Math.round(r.top),
  };
}

// Resolves once the middle area has kept its scroll offset over several frames.
function scrollSettled() {
  const area = document.querySelector('[data-middle]');
  return new Promise((resolve) => {
    let last = area.scrollTop;
    let still = 0;
    const look = () => {
      if (area.scrollTop === last) still += 1;
      else [last, still] = [area.scrollTop, 0];
      if (still >= 5) resolve(true);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

const WALKS = [
  { name: '360x500 at 200 % text', viewport: { width: 360, height: 500 }, text: '200%' },
  { name: '800x600 at 200 % text', viewport: { width: 800, height: 600 }, text: '200%' },
  { name: 'the default window at text scaling 2', viewport: { width: 210, height: 320 }, text: '' },
];

for (const size of WALKS) {
  test(`main view at ${size.name}: each Tab stop is on top at once and after a status refresh`, async () => {
    const { page, context, errors } = await openAt('', size);
    try {
      await page.getByRole('button', { name: 'Auto' }).waitFor();
      // Focus lands on the view's first control, then Tab walks on from there.
      await page.waitForFunction(() => document.activeElement?.textContent === 'Pause');
      const stops = [];
      for (let i = 0, volume = 0.03; i < 7; i++, volume += 0.0025) {
        if (i > 0) await page.keyboard.press('Tab');
        const now = await page.evaluate(focusedOnTop);
        assert.ok(now?.onTop, `${JSON.stringify(now)} when it takes focus`);
        // A refresh that changes what the view shows, as one that re-renders it.
        const percent = `${Math.round((volume / 0.25) * 100)}%`;
        await page.evaluate(
          (v) => (window.__replies.get_status = { ...window.__replies.get_status, volume: v }),
          volume,
        );
        await page
          .getByRole('slider', { name: 'Volume' })
          .and(page.locator(`[aria-valuetext="${percent}"]`))
          .waitFor();
        await page.evaluate(scrollSettled);
        const later = await page.evaluate(focusedOnTop);
        assert.ok(later?.onTop, `${JSON.stringify(later)} after a status refresh`);
        stops.push(now.name);
      }
      assert.deepEqual(stops, [
        'Pause',
        'Auto',
        'Mode',
        'Volume',
        'Settings',
        'Mappings',
        'Account',
      ]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

// The other views, each walked round by Tab from its back arrow and back by Shift+Tab (which
// scrolls controls up under the sticky header), with the mapping form open.
const VIEWS = [
  { hash: '#/settings', ready: (page) => page.getByText('Carrier Frequency').waitFor() },
  {
    hash: '#/mappings',
    ready: async (page) => {
      await page.getByRole('button', { name: 'Add' }).click();
      await page.getByRole('button', { name: 'Save Mapping' }).waitFor();
    },
  },
  { hash: '#/account', ready: (page) => page.getByText('Sign in with Browser').waitFor() },
];

for (const size of WALKS) {
  test(`settings, mappings and account at ${size.name}: each Tab stop is on top`, async () => {
    for (const view of VIEWS) {
      const { page, context, errors } = await openAt(view.hash, size);
      try {
        await view.ready(page);
        await page.getByRole('button', { name: 'Back' }).focus();
        for (const key of ['Tab', 'Shift+Tab']) {
          const stops = [];
          for (let i = 0; i < 40; i++) {
            await page.keyboard.press(key);
            const now = await page.evaluate(focusedOnTop);
            if (!now || now.name === 'Back') break;
            assert.ok(now.onTop, `${view.hash}, ${key}: ${JSON.stringify(now)} after ${stops}`);
            stops.push(now.name);
          }
          assert.ok(stops.length >= 2, `${view.hash}: ${stops.join(', ')}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
}
