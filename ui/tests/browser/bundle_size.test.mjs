// The stored (Brotli) size of the built script and style sheet stays within budget.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { brotliCompressSync, constants } from 'node:zlib';

const ASSETS = new URL('../../../dist/assets/', import.meta.url);
// The script's budget grew by 1000 bytes for the live region's announcements, focus that
// follows actions and the mode select's explicit commit, and by 1000 more for keeping the
// focused control in sight (the main view's middle area, the views' sticky headers), the
// option of an override that has none of its own and one announcement per override, and by
// 1000 more for focus handed back when a toast goes, the toast column kept off the focused
// control, and overlays keeping their focused control in sight as they change size.
const BUDGET = [
  [/^index-.*\.js$/, 25000],
  [/^index-.*\.css$/, 6000],
];

test('stored script and style sheet stay within their budgets', () => {
  const files = readdirSync(ASSETS);
  for (const [pattern, limit] of BUDGET) {
    const matching = files.filter((f) => pattern.test(f));
    assert.equal(matching.length, 1, `exactly one file matches ${pattern}`);
    const stored = brotliCompressSync(readFileSync(new URL(matching[0], ASSETS)), {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
    }).length;
    assert.ok(stored <= limit, `${matching[0]}: ${stored} stored bytes > ${limit}`);
  }
});
