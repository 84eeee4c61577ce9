// The safety agreement in a real browser, against the built page served with its policy.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, serveDist } from './fixture.mjs';

// Pictures of the page go beside the end-to-end suite's, for a person to look at.
const SCREENSHOTS = fileURLToPath(new URL('../../../e2e/screenshots/', import.meta.url));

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
  get_safety_status: { acknowledged: false, requires_reack: true },
  get_prefs: { onboarding_completed: true, detection_interval_secs: 3 },
  acknowledge_safety: {},
  get_status: {
    context_type: 'Ambient',
    app_name: '',
    window_title: '',
    url: null,
    beat_type: 'None',
    beat_frequency: 0,
    volume: 0.025,
    carrier_frequency: 200,
    is_playing: false,
    is_paused: false,
    auto_detect_enabled: true,
    manual_override: null,
    audio_error: null,
    transport_state: 'idle',
  },
};

const agreeButton = (page) => page.getByRole('button', { name: 'I Agree — Continue' });
const boxes = (page) => page.locator('input[type=checkbox]');

/** Scrolls the agreement body so that `gap` px of it remain below the visible part. */
async function scrollToGap(page, gap) {
  await page.locator('[data-agreement-body]').evaluate((el, g) => {
    el.scrollTop = el.scrollHeight - el.clientHeight - g;
  }, gap);
}

test('accept needs the body scrolled to within 20 px of its end and both boxes ticked', async () => {
  const { page, context, errors } = await openPage(browser, server.url, REPLIES);
  try {
    await agreeButton(page).waitFor();
    const overflow = await page
      .locator('[data-agreement-body]')
      .evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.ok(overflow > 40, `the body must scroll at 420x640 (overflow ${overflow})`);

    await boxes(page).nth(0).check();
    await boxes(page).nth(1).check();
    assert.equal(await agreeButton(page).isDisabled(), true, 'ticked but not scrolled');
    assert.equal(await page.getByText('↑ Scroll to bottom first').isVisible(), true);

    await scrollToGap(page, 25);
    await page.waitForTimeout(100);
    assert.equal(await agreeButton(page).isDisabled(), true, '25 px from the end is not the end');

    await scrollToGap(page, 19);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('button')].some(
        (b) => b.textContent === 'I Agree — Continue' && !b.disabled,
      ),
    );
    assert.equal(await agreeButton(page).isDisabled(), false, 'scrolled and ticked');
    assert.equal(await page.getByText('↑ Scroll to bottom first').count(), 0);

    for (const i of [0, 1]) {
      await boxes(page).nth(i).uncheck();
      assert.equal(await agreeButton(page).isDisabled(), true, `box ${i} unticked`);
      await boxes(page).nth(i).check();
      assert.equal(await agreeButton(page).isDisabled(), false, `box ${i} ticked again`);
    }

    await agreeButton(page).click();
    await page.getByRole('dialog', { name: 'Safety agreement' }).waitFor({ state: 'detached' });
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(
      calls.find(([cmd]) => cmd === 'acknowledge_safety'),
      ['acknowledge_safety', { readAndUnderstood: true, noListedConditions: true }],
    );
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a failed acknowledgement keeps the agreement open with the error', async () => {
  const { page, context } = await openPage(browser, server.url, {
    ...REPLIES,
    acknowledge_safety: { reject: 'disk I/O error' },
  });
  try {
    await agreeButton(page).waitFor();
    await scrollToGap(page, 0);
    await boxes(page).nth(0).check();
    await boxes(page).nth(1).check();
    await agreeButton(page).click();
    await page.getByText('Failed to save: disk I/O error').waitFor();
    assert.equal(await agreeButton(page).isDisabled(), false);
  } finally {
    await context.close();
  }
});

test('disagree stops the audio and then asks the shell to exit with code 0', async () => {
  const { page, context } = await openPage(browser, server.url, REPLIES);
  try {
    await page.getByRole('button', { name: 'Disagree & Quit' }).click();
    await page.waitForFunction(() => window.__calls.some(([c]) => c === 'plugin:process|exit'));
    const calls = (await page.evaluate(() => window.__calls)).map(([c, a]) => [c, a]);
    const stop = calls.findIndex(([c]) => c === 'discomfort_stop');
    const exit = calls.findIndex(([c]) => c === 'plugin:process|exit');
    assert.ok(stop >= 0 && stop < exit, JSON.stringify(calls));
    assert.deepEqual(calls[exit][1], { code: 0 });
  } finally {
    await context.close();
  }
});

// The smallest window the program allows and its default size.
for (const [width, height] of [
  [360, 500],
  [420, 640],
]) {
  test(`at ${width}x${height} the text shows and the agreement can be completed`, async () => {
    const { page, context, errors } = await openPage(browser, server.url, REPLIES, {
      width,
      height,
    });
    try {
      await agreeButton(page).waitFor();
      const body = page.locator('[data-agreement-body]');
      const shown = await body.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const heading = [...el.querySelectorAll('p')].find((p) =>
          p.textContent.includes('Critical Safety Warning'),
        );
        const h = heading.getBoundingClientRect();
        const x = h.left + h.width / 2;
        const y = h.top + h.height / 2;
        return {
          height: el.clientHeight,
          overflow: el.scrollHeight - el.clientHeight,
          headingInside: y > box.top && y < box.bottom,
          // Not drawn over by anything (the hint bar in particular).
          headingOnTop: heading.contains(document.elementFromPoint(x, y)),
        };
      });
      assert.ok(shown.height >= 120, `body only ${shown.height} px high`);
      assert.ok(shown.overflow > 0, 'the body scrolls');
      assert.ok(shown.headingInside && shown.headingOnTop, JSON.stringify(shown));

      mkdirSync(SCREENSHOTS, { recursive: true });
      await page.screenshot({
        path: `${SCREENSHOTS}agreement-${width}x${height}.png`,
        animations: 'disabled',
      });

      // The button's label fits on one line inside it.
      const label = await agreeButton(page).evaluate((b) => ({
        fits: b.scrollWidth <= b.clientWidth && b.getBoundingClientRect().height <= 44,
        text: b.textContent,
      }));
      assert.ok(label.fits, JSON.stringify(label));

      await scrollToGap(page, 0);
      await page.getByText('↑ Scroll to bottom first').waitFor({ state: 'detached' });
      // Ticking and clicking scroll the panel as a user would; each must reach its control.
      await boxes(page).nth(0).check();
      await boxes(page).nth(1).check();
      assert.equal(await agreeButton(page).isDisabled(), false);
      await agreeButton(page).click();
      await page.getByRole('dialog', { name: 'Safety agreement' }).waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}
