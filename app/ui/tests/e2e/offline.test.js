// A tester whose server has gone away: the launcher starts offline from the kept session and the library on the
// disk, plays what is installed, and never reads a channel out of reach as a missing right.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { reloadPage } = require('./page-names.js');
const {
    WATCH_PAGE, button, chooseChannel, endGame, install, mainViews, openLauncher, savedSettings, shots, status,
    storyStore, until,
} = require('./story.js');

test('with the server gone the page works offline: it plays what is installed, and nothing reads as a missing right', async (t) => {
    // Both channels installed, Test chosen last; then the server goes away and the page starts again.
    const { wd, server, person } = await openLauncher(t, await storyStore(), 'tess');
    await mainViews(wd, person);
    await install(wd, person, 'live');
    await chooseChannel(wd, person, 'test', 'Test');
    await install(wd, person, 'test');
    await server.stop();
    // A download begun on Test and never finished: its records folder without an installed build.
    const library = savedSettings().library;
    fs.rmSync(path.join(library, 'TEST', '.vantor', 'manifest.json'));
    await reloadPage(wd);
    await until(wd, 'state.view === "play" && state.offline === true', 'the offline play view');
    await wd.run(WATCH_PAGE);
    await until(wd, 'state.channels.length === 2', 'the local library');
    assert.match(await wd.run('return document.querySelector(".banner").textContent;'), /^Offline\./);
    await until(wd, 'state.selected === "test"', 'the test channel, as saved');
    assert.equal(await status(wd), 'Download paused');
    assert.equal(await button(wd), 'Resume');
    await person.press('.channel', 'Live');
    await until(wd, 'state.selected === "live"', 'the live channel');
    assert.equal(await status(wd), 'Offline');
    await shots(wd, 'play-offline');
    await person.press('.launchbar .primary', 'Play');
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Playing"', 'the game from the offline page');
    endGame();
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Play"', 'the Play button again');

    // Nothing of Live on the disk any more: out of reach while offline, never "access needed".
    fs.renameSync(path.join(library, 'LIVE'), path.join(library, 'LIVE.away'));
    await person.press('.banner .btn', 'Try again');
    await until(wd, 'state.channels.some((c) => c.id === "live" && c.state === "locked")', 'the library read again');
    await until(wd, 'state.selected === "test"', 'the usable channel selected');
    assert.equal(await wd.run('return document.querySelector(".channel.live").title;'), 'Live is unavailable offline');
    await wd.run('state.selected = "live"; render();');
    assert.equal(await status(wd), 'Unavailable offline');
    assert.doesNotMatch(await wd.run('return document.querySelector(".launchbar").textContent;'), /access needed|no channels yet/);
    await shots(wd, 'play-offline-unavailable');
});
