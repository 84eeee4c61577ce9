// Fails when the page's command table and the native one disagree: the same command names, and
// for each the same argument keys in the same order. Usage: node check-contract.mjs <native-tool>
// where the tool prints the native table as {command: [argument keys...]}.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node check-contract.mjs <path to dravelin_commands_json>');
  process.exit(2);
}
const native = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
const page = JSON.parse(
  execFileSync(process.execPath, [fileURLToPath(new URL('./contract.mjs', import.meta.url))], {
    encoding: 'utf8',
  }),
);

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
if (problems.length > 0) {
  console.error(problems.join('\n'));
  console.log(`0 passed, ${problems.length} failed`);
  process.exit(1);
}
console.log(`contract: ${Object.keys(native).length} commands agree`);
