// The sign-in and invite views after a tester who chose Test: the channel's colour stays with that tester.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { keptSession, chooseChannel, openLauncher, savedSettings, seen, shot, signIn, storyStore, until } = require('./story.js');

const LIVE_CYAN = 'rgb(92, 224, 255)';
const TEST_AMBER = 'rgb(255, 189, 77)';

test('the sign-in and invite views keep no channel colour of the player before', async (t) => {
    // The player before chose Test, and the launcher keeps that choice in its settings.
    const store = await storyStore();
    await keptSession(t, store, 'ada', (wd, person) => chooseChannel(wd, person, 'test', 'Test'));
    await seen(() => savedSettings().channel === 'test', 'the choice of Test in settings.json');
    const { wd, person } = await openLauncher(t, store, 'nico');
    await until(wd, `state.view === "play" && getComputedStyle(document.querySelector(".game-lede")).color === "${TEST_AMBER}"`, 'the test channel\'s amber in the play view');
    await person.pressAt('.who-button');
    await person.press('.menu-item', 'Sign out');
    await until(wd, 'state.view === "signin"', 'the sign-in view');
    assert.equal(await wd.run('return state.selected;'), 'test');
    await shot(wd, 'signin-after-test');
    assert.equal(await wd.run('return getComputedStyle(document.querySelector(".game-lede")).color;'), LIVE_CYAN);
    await signIn(wd, person, 'state.view === "invite"', 'the invite view');
    await shot(wd, 'invite-after-test');
    assert.equal(await wd.run('return getComputedStyle(document.querySelector(".invite-actions .btn.solid")).backgroundColor;'), LIVE_CYAN);
    await person.press('.link', 'Use a different account');
    await until(wd, 'state.view === "signin"', 'the sign-in view');
});
