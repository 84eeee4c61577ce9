// The mapping form and the view headers at the smallest window and beyond, in a real browser.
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

const REPLIES = {
  get_safety_status: { acknowledged: true, requires_reack: false, gamma_enabled: false },
  get_prefs: {
    onboarding_completed: true,
    volume: 0.025,
    carrier_frequency: 200,
    detection_interval_secs: 3,
    auto_start: true,
    minimize_to_tray: true,
    telemetry_opt_in: false,
  },
  get_mappings: [],
};

// The smallest window the program allows, its default size and two larger ones.
const SIZES = [
  [360, 500],
  [420, 640],
  [800, 600],
  [1280, 800],
];

for (const [width, height] of SIZES) {
  test(`at ${width}x${height} the mapping form fits its card and no select cuts an option`, async () => {
    const { page, context, errors } = await openPage(browser, `${server.url}#/mappings`, REPLIES, {
      width,
      height,
    });
    try {
      await page.getByRole('button', { name: 'Add' }).click();
      await page.getByText('New Mapping').waitFor();
      const report = await page.evaluate(() => {
        const card = document.querySelector('h2').parentElement.getBoundingClientRect();
        const out = [];
        for (const el of document.querySelectorAll('input, select, button')) {
          if (!el.closest('.rounded-xl')) continue;
          const r = el.getBoundingClientRect();
          const name = el.getAttribute('aria-label') ?? el.textContent.trim();
          if (r.left < card.left || r.right > card.right) out.push(`${name} sticks out`);
          if (el.tagName !== 'SELECT') continue;
          // The same select, free to take the width of its widest option.
          const free = el.cloneNode(true);
          free.style.cssText = 'position:absolute;width:auto;min-width:0;flex:none';
          el.parentElement.append(free);
          const needed = free.getBoundingClientRect().width;
          free.remove();
          if (r.width + 0.5 < needed) out.push(`${name} is ${r.width} px wide, needs ${needed}`);
        }
        return out;
      });
      assert.deepEqual(report, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test('the sticky view headers are opaque', async () => {
  const { page, context } = await openPage(browser, `${server.url}#/settings`, REPLIES, {
    width: 360,
    height: 500,
  });
  try {
    for (const [hash, title] of [
      ['#/settings', 'Settings'],
      ['#/mappings', 'Context Mappings'],
      ['#/account', 'Account'],
    ]) {
      await page.evaluate((h) => (window.location.hash = h), hash);
      const header = page.locator('header', { hasText: title });
      await header.waitFor();
      const look = await header.evaluate((el) => getComputedStyle(el).backgroundColor);
      assert.equal(look, 'rgb(15, 17, 23)', `${title}: ${look}`);
    }
  } finally {
    await context.close();
  }
});
