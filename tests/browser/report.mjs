// The report of a browser check: lines as they come, failures marked
// "FAIL " and each given once, written to standard output and, when asked,
// to a file, with the exit status that ends the check.

import fs from 'node:fs';

export const EXIT_OK = 0;
export const EXIT_FAILED = 1;
export const EXIT_UNUSABLE = 2;

const lines = [];
const failures = new Set();
let reportFile = null;

export function setReportFile(name) {
  reportFile = name;
}

export function note(line) {
  lines.push(line);
}

export function fail(line) {
  if (failures.has(line)) return;
  failures.add(line);
  lines.push(`FAIL ${line}`);
}

export function failureCount() {
  return failures.size;
}

export function finish(code, summary) {
  lines.push(summary);
  const text = lines.join('\n') + '\n';
  process.stdout.write(text);
  if (reportFile !== null) {
    try {
      fs.writeFileSync(reportFile, text);
    } catch (error) {
      process.stderr.write(`cannot write the report to ${reportFile}: ${error.message}\n`);
      code = EXIT_UNUSABLE;
    }
  }
  // Playwright kills the browsers it launched when the process exits.
  process.exit(code);
}

export function unusable(reason) {
  fail(reason);
  finish(EXIT_UNUSABLE, `summary: the check could not run: ${reason}`);
}
