// A server lost while the launcher runs: the page says so within one polling pass, and Try again answers.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { mainViews, openLauncher, shot, storyStore, until } = require('./story.js');

test('a lost server shows as offline within one polling pass, and "Try again" says what came of it', async (t) => {
    const { wd, server, person } = await openLauncher(t, await storyStore(), 'tess');
    await mainViews(wd, person);
    assert.equal(await wd.run('return state.offline;'), false);
    await server.stop();
    const lost = Date.now();
    // The page polls every 30 s: one pass, and the time the failed calls take, with room for a loaded machine.
    await until(wd, 'state.offline && !document.querySelector(".banner").hidden', 'the offline banner', 90000);
    console.log(`# the lost server showed as offline after ${((Date.now() - lost) / 1000).toFixed(1)} s`);
    assert.match(await wd.run('return document.querySelector(".banner").textContent;'), /^Offline\. The launcher server can't be reached right now\./);

    // What the button says while it tries is kept as it is drawn (the server's refusal comes at once).
    await wd.run(`window.__retry = [];
        new MutationObserver(() => { const b = document.querySelector(".banner button"); if (b) window.__retry.push(b.textContent + (b.disabled ? " (disabled)" : "")); })
            .observe(document.querySelector(".banner"), { subtree: true, childList: true, characterData: true, attributes: true });`);
    const toasts = await wd.run('return window.__toasts.length;');
    await person.press('.banner .btn', 'Try again');
    // The error toast goes after a few seconds: it is looked for among the toasts that came after the press.
    await until(wd, `window.__toasts.slice(${toasts}).some((t) => t.startsWith("Could not reach the launcher server.")) && document.querySelector(".banner button").textContent === "Try again"`, 'the answer to Try again');
    assert.ok((await wd.run('return window.__retry;')).includes('Trying… (disabled)'), 'the button said that it was trying');
    await shot(wd, 'offline-tried-again');
});
