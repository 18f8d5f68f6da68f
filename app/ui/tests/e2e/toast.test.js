// The real launcher on a desktop that has no file manager: "Open logs" cannot open the folder, so its toast says
// where the logs are, and a player must be able to read the whole folder there at every window size.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openLauncher, resize, shot, signIn, until } = require('./story.js');

const SIZES = [
    [1280, 760],
    [1024, 640],
];

// A toast goes after a few seconds, which a loaded machine may spend between two looks: each toast is kept as it
// comes, so the look at it cannot miss it.
const KEEP_TOASTS = `
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes) if (node.classList && node.classList.contains('toast')) node.remove = () => {};
  }).observe(document.getElementById('toasts'), { childList: true });`;

// The toasts, once the newest of `arguments[0]` has come in (its entry has run), each with its text and where it and
// its text lie, in the page's pixels.
const TOASTS = `
  const toasts = [...document.querySelectorAll('.toast')];
  if (toasts.length !== arguments[0] || toasts.some((toast) => toast.getAnimations().length > 0)) return null;
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  return toasts.map((toast) => {
    const text = document.createRange();
    text.selectNodeContents(toast);
    return { text: toast.textContent, toast: box(toast.getBoundingClientRect()), words: box(text.getBoundingClientRect()) };
  });`;

test('with no file manager, "Open logs" shows the whole log folder inside its toast', async (t) => {
    // The run's stand-in file manager is taken off this desktop: nothing opens folders any more.
    const mimeapps = path.join(process.env.XDG_CONFIG_HOME, 'mimeapps.list');
    const lines = fs.readFileSync(mimeapps, 'utf8').split('\n');
    fs.writeFileSync(mimeapps, lines.filter((line) => !line.startsWith('inode/directory=')).join('\n'));
    t.after(() => fs.writeFileSync(mimeapps, lines.join('\n')));
    const store = fs.mkdtempSync(path.join(process.env.HY_E2E_TMP, 'store-'));
    const { wd, person } = await openLauncher(t, store, 'tess');
    await signIn(wd, person, 'state.view === "play"', 'the play view');
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');

    const logs = path.join(process.env.XDG_STATE_HOME, 'com.vantorgames.halcyra.launcher', 'logs');
    await wd.run(KEEP_TOASTS);
    let shown = 0;
    for (const [width, height] of SIZES) {
        await resize(wd, width, height);
        await person.press('.btn', 'Open logs');
        shown += 1;
        const toasts = await wd.until(TOASTS, `toast ${shown}`, undefined, shown);
        await shot(wd, `open-logs-without-file-manager-${width}x${height}`);

        // Every toast's whole text lies inside it, and every toast inside the window.
        for (const { text, toast, words } of toasts) {
            assert.equal(text, `No file manager is set up to open folders. The logs are in ${logs}.`);
            assert.ok(words.left >= toast.left && words.right <= toast.right && words.bottom <= toast.bottom, `${width} x ${height}: the text ${JSON.stringify(words)} runs out of its toast ${JSON.stringify(toast)}`);
            assert.ok(toast.left >= 0 && toast.right <= width && toast.top >= 0 && toast.bottom <= height, `${width} x ${height}: the toast ${JSON.stringify(toast)} runs out of the window`);
        }
    }
});
