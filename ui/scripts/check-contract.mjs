// Fails when the page's bridge contract and the native one disagree: the same command names,
// each with the same argument keys in the same order, and the same event names. Usage:
// node check-contract.mjs <commands tool> <events tool>, where the first tool prints the native
// table as {command: [argument keys...]} and the second the native event names as [name...].
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const [commandsTool, eventsTool] = process.argv.slice(2);
if (!commandsTool || !eventsTool) {
  console.error(
    'usage: node check-contract.mjs <path to dravelin_commands_json> <path to dravelin_events_json>',
  );
  process.exit(2);
}
const pageSide = (...args) =>
  JSON.parse(
    execFileSync(
      process.execPath,
      [fileURLToPath(new URL('./contract.mjs', import.meta.url)), ...args],
      { encoding: 'utf8' },
    ),
  );
const native = JSON.parse(execFileSync(commandsTool, { encoding: 'utf8' }));
const page = pageSide();
const nativeEvents = JSON.parse(execFileSync(eventsTool, { encoding: 'utf8' }));
const pageEvents = pageSide('--events');

const problems = [];
for (const name of Object.keys(native)) {
  if (!(name in page)) problems.push(`${name}: offered natively, missing from the page's Commands`);
}
for (const [name, keys] of Object.entries(page)) {
  if (!(name in native)) {
    problems.push(`${name}: in the page's Commands, but no native command has that name`);
  } else if (JSON.stringify(keys) !== JSON.stringify(native[name])) {
    problems.push(`${name}: page sends [${keys}], native reads [${native[name]}]`);
  }
}
for (const name of nativeEvents) {
  if (!pageEvents.includes(name)) {
    problems.push(`${name}: sent natively, missing from the page's Events`);
  }
}
for (const name of pageEvents) {
  if (!nativeEvents.includes(name)) {
    problems.push(`${name}: in the page's Events, but the native side never sends it`);
  }
}
if (problems.length > 0) {
  console.error(problems.join('\n'));
  console.log(`0 passed, ${problems.length} failed`);
  process.exit(1);
}
console.log(
  `contract: ${Object.keys(native).length} commands and ${nativeEvents.length} events agree`,
);
