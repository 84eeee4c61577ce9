// Prints the page's side of the bridge contract as JSON, for comparison with the native side.
// By default the command table, {command: [argument keys...]}, read out of the plain table in
// src/bridge/commands.ts; with --events, the names of the Events map in src/bridge/events.ts.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

function readSource(path) {
  return readFileSync(fileURLToPath(new URL(`../src/bridge/${path}`, import.meta.url)), 'utf8');
}

function commandTable() {
  const block = readSource('commands.ts').match(
    /export const COMMAND_ARGS = \{([\s\S]*?)\} as const/,
  );
  if (!block) {
    console.error('COMMAND_ARGS table not found');
    process.exit(1);
  }
  const table = {};
  for (const m of block[1].matchAll(/^\s*(\w+):\s*\[([^\]]*)\],?\s*$/gm)) {
    table[m[1]] = [...m[2].matchAll(/'([^']*)'/g)].map((k) => k[1]);
  }
  return table;
}

function eventNames() {
  // Members sit at the map's first indentation level; nested payload types sit deeper.
  const block = readSource('events.ts').match(/export interface Events \{([\s\S]*?)\n\}/);
  if (!block) {
    console.error('Events map not found');
    process.exit(1);
  }
  return [...block[1].matchAll(/^ {2}(?:'([^']+)'|"([^"]+)"|([\w$]+))\??\s*:/gm)].map(
    (m) => m[1] ?? m[2] ?? m[3],
  );
}

const output = process.argv.includes('--events') ? eventNames() : commandTable();
console.log(JSON.stringify(output, null, 2));
