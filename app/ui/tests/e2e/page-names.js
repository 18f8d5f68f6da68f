// The page's own names as globals of the page, for the scripts the tests and the benchmarks run in it through
// WebDriver (`state.view`, `render()`, `setView("admin")`, `jobEvents`, `jobEnds`, `rowSlices`). The page is ES
// modules, whose names are not globals: this imports the very modules the page runs (a module is one instance per
// address, so the state read is the page's own) and defines each name as a getter of the module's live binding.
'use strict';

const { WAIT_MS } = require('./webdriver.js');

const NAMES = { 'state.js': ['state', 'jobEvents', 'jobEnds'], 'main.js': ['render', 'setView'], 'admin.js': ['rowSlices'] };

// Run again and again until it returns true: the page's entry script may not be there yet, and an import started
// in a document that is then replaced is started again in the new one.
const SCRIPT = `
  const names = ${JSON.stringify(NAMES)};
  if (window.__pageNames === true) return true;
  const entry = document.querySelector('script[type="module"][src]');
  // A page of one classic script (an older page measured for comparison) has its names as globals already.
  if (!entry) return !document.querySelector('script[type="module"]') && typeof state === 'object';
  if (window.__pageNames === 'loading' || window.__pageNames === 'leaving') return false;
  window.__pageNames = 'loading';
  const files = Object.keys(names);
  Promise.all(files.map((file) => import(new URL(file, entry.src).href))).then(
    (spaces) => {
      spaces.forEach((space, i) => {
        for (const name of names[files[i]]) Object.defineProperty(window, name, { get: () => space[name], configurable: true });
      });
      window.__pageNames = true;
    },
    (err) => {
      window.__pageNames = String(err);
    },
  );
  return false;`;

async function exposePageNames(wd, timeoutMs = WAIT_MS) {
    await wd.until(SCRIPT, "the page's modules", timeoutMs);
}

// The document being left is marked, so the names are looked for in the new one only.
async function reloadPage(wd, timeoutMs) {
    await wd.run('window.__pageNames = "leaving"; location.reload();');
    await exposePageNames(wd, timeoutMs);
}

module.exports = { exposePageNames, reloadPage };
