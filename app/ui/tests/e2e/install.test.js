// A tester's first hours with the launcher: signing in, failed installs, an install, playing, and stopping and
// resuming a download.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
    INSTALL_MS, TRICKLE, button, endGame, faults, gamePids, jobEnded, jobEnds, moveGameAside, openLauncher, shots,
    signIn, status, storyStore, until, view,
} = require('./story.js');

test('a tester signs in, installs, plays, stops and resumes', async (t) => {
    const { wd, server, person } = await openLauncher(t, await storyStore(), 'tess');
    assert.equal(await view(wd), 'signin');
    await shots(wd, 'signin');

    await signIn(wd, person, 'state.view === "play" && state.news.length === 3 && state.channels.length === 2', 'the play view with news');
    const opened = fs.readFileSync(process.env.HY_OPENED, 'utf8');
    assert.match(opened, new RegExp(`^${server.url}/auth/start\\?`, 'm'), 'the sign-in page went to the system browser');
    assert.equal(await status(wd), 'Not installed');
    await shots(wd, 'play');

    // Jobs that fail at once (the build list answers with a redirect) leave no job behind, whatever order their
    // end and the answer to the page come in. Each press is followed by its own job's end: the bar reads the same
    // after the first failure as after the last.
    await faults(server, { path: '/api/manifest/*', status: 302 });
    for (let i = 0; i < 50; i++) {
        const ends = await jobEnds(wd);
        await person.press('.launchbar .primary', 'Install');
        await jobEnded(wd, ends, 'state.job === null && state.errors.live && document.querySelector(".launchbar .primary").textContent === "Install"', `failure ${i + 1} of 50 to end its job`);
    }
    await faults(server);

    // Install from the main button. The pieces trickle in until the faults are cleared (too slowly for the big
    // ones to end before that), so both screenshots show the progress however long they take.
    await faults(server, { path: '/api/chunks/*', bytesPerSecond: TRICKLE });
    let ends = await jobEnds(wd);
    assert.equal(await wd.run('return document.querySelector(".status-numbers");'), null);
    await person.press('.launchbar .primary', 'Install');
    await until(wd, 'document.querySelector(".status-numbers") !== null', 'the transfer numbers');
    assert.equal(await status(wd), 'Installing');
    assert.equal(await button(wd), 'Stop');
    await shots(wd, 'play-installing');
    await faults(server);
    await jobEnded(wd, ends, 'state.job === null && state.channels.some((c) => c.id === "live" && c.state === "ready")', 'the install to finish', INSTALL_MS);
    assert.equal(await status(wd), 'Ready to play');
    assert.ok((await wd.run('return window.__toasts;')).includes('Halcyra Live is ready to play.'), 'the toast said so');

    // Play starts the demo game; the "game" events flip the button and back.
    await person.press('.launchbar .primary', 'Play');
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Playing"', 'the Playing button');
    assert.equal(gamePids().length, 1, 'the game runs');
    moveGameAside(gamePids()[0]);
    await shots(wd, 'play-playing');
    endGame();
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Play"', 'the Play button again');

    // The test channel: "Stop" pressed while the progress ticks in (4 a second, also while the pointer is held on
    // the button) stops the download every time, and Resume finishes it. The pieces trickle, so the download is
    // still running when each press lands.
    await person.press('.channel', 'Test');
    await until(wd, 'state.selected === "test"', 'the test channel');
    await faults(server, { path: '/api/chunks/*', bytesPerSecond: TRICKLE });
    for (let i = 0; i < 5; i++) {
        // A job's end clears its progress: what is seen next is this press's transfer.
        assert.equal(await wd.run('return state.tick;'), null);
        await person.pressAt('.launchbar .primary');
        await until(wd, 'state.tick && state.tick.phase === "transferring"', `the transfer (${i + 1} of 5)`);
        // The Stop button found before two more progress events is the one pressed after them: a bar drawn anew
        // by each event would leave this element stale (and a person's press on a replaced button does nothing).
        const stop = await wd.findText('.launchbar .primary', 'Stop');
        const heard = await wd.run('return jobEvents;');
        await until(wd, `jobEvents >= ${heard + 2}`, `two more progress events (${i + 1} of 5)`);
        ends = await jobEnds(wd);
        await person.click(stop);
        // (Until the channel list asked for after the stop has come, the bar keeps the last progress it drew.)
        await jobEnded(wd, ends, 'state.job === null && document.querySelector(".status-title").textContent === "Download paused"', `the paused download (${i + 1} of 5)`);
        const seen = await wd.run('return JSON.stringify({ job: state.job, errors: state.errors, thrown: window.__errors, status: document.querySelector(".status-title").textContent, button: document.querySelector(".launchbar .primary").textContent, paused: window.__toasts.filter((t) => t === "Download paused. Press Resume to pick up where it left off.").length });');
        assert.match(seen, new RegExp(`"thrown":\\[\\],"status":"Download paused","button":"Resume","paused":${i + 1}}$`), `stop ${i + 1} of 5`);
    }
    await shots(wd, 'play-paused');
    await faults(server);
    ends = await jobEnds(wd);
    await person.press('.launchbar .primary', 'Resume');
    await jobEnded(wd, ends, 'state.job === null && state.channels.some((c) => c.id === "test" && c.state === "ready")', 'the resumed install to finish', INSTALL_MS);
});
