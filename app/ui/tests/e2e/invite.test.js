// A tester signs out, and a player who is not a tester signs in on the same launcher and asks for access.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { keptSession, openLauncher, shots, signIn, storyStore, until, view } = require('./story.js');

test('signing out, then a player who is not a tester asks for access', async (t) => {
    const store = await storyStore();
    await keptSession(t, store, 'tess');
    const { wd, person } = await openLauncher(t, store, 'nico');
    assert.equal(await view(wd), 'play', 'the kept session is signed in');
    await person.press('.tab', 'Settings');
    await person.press('.btn', 'Sign out');
    await until(wd, 'state.view === "signin"', 'the sign-in view after signing out');
    await signIn(wd, person, 'state.view === "invite"', 'the invite view');
    await shots(wd, 'invite');
    await person.focus('textarea');
    await person.typeAndSee('Met you at the meetup.');
    await person.press('.btn', 'Ask for access');
    await until(wd, 'state.profile.requested === true', 'the request');
    assert.match(await wd.run('return document.querySelector(".invite-card").textContent;'), /Your request is in\./);
    await shots(wd, 'invite-requested');
    await person.press('.link', 'Use a different account');
    await until(wd, 'state.view === "signin"', 'the sign-in view');
});
