// Page-side helpers for the end-to-end scenarios: finding controls by the text a user reads,
// waiting for texts, and calling the program's commands from inside its own page.

import webdriver from 'selenium-webdriver';

import { waitFor } from './harness.mjs';

const { By } = webdriver;

// An XPath string literal for any text (XPath 1 has no escape for quotes).
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// Waits for a displayed element of `tag` whose whole visible text is `text`.
export async function byText(driver, text, { tag = '*', timeoutMs = 10000 } = {}) {
  const xpath = `//${tag}[normalize-space(.)=${literal(text)}]`;
  return waitFor(
    async () => {
      for (const element of await driver.findElements(By.xpath(xpath))) {
        if (await element.isDisplayed()) return element;
      }
      return null;
    },
    { timeoutMs, message: `no ${tag} reading "${text}"` },
  );
}

export async function clickButton(driver, text, options) {
  const button = await byText(driver, text, { tag: 'button', ...options });
  await button.click();
  return button;
}

// True when the page's visible text contains `text`. The live regions are heard, not seen, so
// what they say is left out.
export function pageHas(driver, text) {
  return driver.executeScript(
    `let shown = document.body.innerText;
     for (const region of document.querySelectorAll('[aria-live]')) shown = shown.replace(region.innerText, '');
     return shown.includes(arguments[0]);`,
    text,
  );
}

export async function waitForText(driver, text, timeoutMs = 10000) {
  await waitFor(() => pageHas(driver, text), { timeoutMs, message: `the page never showed "${text}"` });
}

// Calls one program command through the page's bridge; resolves with the reply or throws the
// error text.
export async function invoke(driver, command, args = {}) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__DRAVELIN__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    command,
    args,
  );
  if (!result.ok) throw new Error(`${command} failed: ${result.error}`);
  return result.value;
}

// Scrolls the first scrollable element inside `container` to its end, as a reader would.
export async function scrollToEnd(driver, container) {
  const scrolled = await driver.executeScript(
    `const root = arguments[0];
     const boxes = [root, ...root.querySelectorAll('*')];
     const box = boxes.find((el) => el.scrollHeight > el.clientHeight + 1 &&
         ['auto', 'scroll'].includes(getComputedStyle(el).overflowY));
     if (!box) return false;
     box.scrollTop = box.scrollHeight;
     return true;`,
    container,
  );
  if (!scrolled) throw new Error('nothing to scroll in the container');
}
