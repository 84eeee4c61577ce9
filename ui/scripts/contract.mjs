// Prints the page's command table as JSON, {command: [argument keys...]}, for comparison
// with the native command table. Reads the plain table out of src/bridge/commands.ts.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const source = readFileSync(
  fileURLToPath(new URL('../src/bridge/commands.ts', import.meta.url)),
  'utf8',
);
const block = source.match(/export const COMMAND_ARGS = \{([\s\S]*?)\} as const/);
if (!block) {
  console.error('COMMAND_ARGS table not found');
  process.exit(1);
}
const table = {};
for (const m of block[1].matchAll(/^\s*(\w+):\s*\[([^\]]*)\],?\s*$/gm)) {
  table[m[1]] = [...m[2].matchAll(/'([^']*)'/g)].map((k) => k[1]);
}
console.log(JSON.stringify(table, null, 2));
