// Loads the page's modules (app/ui/js) for Node's tests, as the page loads them. Every `loadPage()` gives a page
// of its own: fresh instances of every module, so one test's state, regions and timers never reach the next.
// The result holds every module's exports by name, read live (`page.state` is the state the page holds now).
// Loading main.js starts the page (against the `document` and `window` the test has set up); a test of the
// modules below it names the ones it needs.
'use strict';

const { register } = require('node:module');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const JS = pathToFileURL(path.join(__dirname, '..', 'js') + path.sep).href;
const MODULES = ['rules', 'draw', 'state', 'titlebar', 'signin', 'play', 'notes', 'settings', 'admin', 'main'];

register('./module-hooks.mjs', { parentURL: pathToFileURL(__filename), data: { js: JS } });

let loads = 0;

async function loadPage(names = MODULES) {
    const generation = ++loads;
    const spaces = await Promise.all(names.map((name) => import(`${JS}${name}.js?page=${generation}`)));
    const page = {};
    for (const space of spaces) {
        for (const name of Object.keys(space)) {
            if (name in page) throw new Error(`two modules export ${name}`);
            Object.defineProperty(page, name, { get: () => space[name], enumerable: true });
        }
    }
    return page;
}

module.exports = { loadPage, JS, MODULES };
