// Lays out the oracle's pages in a browser driven by puppeteer-core (which scripts/install-deps
// puts in build-tools/) and prints each page's result text, the same text Chromium's --dump-dom
// gives the oracle.
//   node browser-layout.mjs [--chromium] PAGE.html...
//   node browser-layout.mjs --check         loads puppeteer-core and exits (install-deps' check)
//   node browser-layout.mjs --self-check    lays out one page in Firefox and checks its text
// Firefox ESR (Debian's firefox-esr) over WebDriver BiDi by default; --chromium drives Chromium
// instead, to check that this way of asking gives the oracle's numbers. One browser run answers
// every page; each page's text goes out between "PAGE n" lines. Exits 1, saying why, when the
// browser cannot be started or a page gives no result.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..', '..');
const require = createRequire(path.join(root, 'build-tools', 'node_modules', 'noop.js'));

const args = process.argv.slice(2);
const chromium = args[0] === '--chromium';
const selfCheck = args[0] === '--self-check';
const pages = chromium || selfCheck ? args.slice(1) : args;

function fail(why) {
  process.stderr.write(`browser-layout: ${why}\n`);
  process.exit(1);
}

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch {
  fail('puppeteer-core is not in build-tools/; run scripts/install-deps');
}
if (args[0] === '--check') {
  process.stdout.write(`puppeteer-core loaded\n`);
  process.exit(0);
}
// Found on PATH, as the tests look for it.
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir && existsSync(path.join(dir, name))) return path.join(dir, name);
  }
  return '';
}
const browserName = chromium ? 'chromium' : 'firefox-esr';
const executablePath = onPath(browserName);
if (!executablePath) fail(`no ${browserName} on PATH; run scripts/install-deps`);

// The sandbox cannot start as root, and is wanted otherwise.
const root_user = process.getuid?.() === 0;
const options = chromium
  ? {
      browser: 'chrome',
      executablePath,
      headless: true,
      args: [
        ...(root_user ? ['--no-sandbox'] : []),
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
      ],
    }
  : {
      browser: 'firefox',
      executablePath,
      headless: true,
      protocol: 'webDriverBiDi',
    };

const browser = await puppeteer.launch(options).catch((e) => fail(`could not start ${executablePath}: ${e.message}`));
let failure = '';
try {
  const tab = await browser.newPage();
  const urls = pages.map((file) => pathToFileURL(path.resolve(file)).href);
  if (selfCheck) urls.push('data:text/html,<pre>RESULT%0Aself-check</pre>');
  for (const [n, url] of urls.entries()) {
    const file = pages[n] ?? 'the self-check page';
    await tab.goto(url, { waitUntil: 'load', timeout: 600000 });
    const text = await tab.evaluate(() => document.querySelector('pre')?.textContent ?? '');
    if (!text.startsWith('RESULT\n')) {
      failure = `${file} gave no result`;
      break;
    }
    process.stdout.write(`PAGE ${n}\n${text}\n`);
  }
} catch (e) {
  failure = e.message;
} finally {
  await browser.close();
}
if (failure) fail(failure);
