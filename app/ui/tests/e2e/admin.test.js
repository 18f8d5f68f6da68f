// The administrator's page: a tester added, a player's request denied, the builds, and news posted.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { ACCOUNTS, api, tokenFor } = require('./devserver.js');
const { TYPED, openLauncher, shots, signIn, storyStore, until } = require('./story.js');

test('an administrator adds a tester, denies a request and posts news on the administrator page', async (t) => {
    const store = await storyStore();
    const { wd, server, person } = await openLauncher(t, store, 'ada');
    // nico, who is not a tester, has asked for access.
    await api(server.url, await tokenFor(server.url, 'nico'), 'POST', '/api/access/request', { note: 'Met you at the meetup.' });
    await signIn(wd, person, 'state.view === "play" && state.admin !== null', 'the administrator overview');
    await person.pressAt('.tabs .tab:nth-child(4)');
    await until(wd, 'state.view === "admin" && document.querySelector(".table") !== null', 'the testers tab');
    await shots(wd, 'admin-testers');

    // A long name in a new row: the table's columns stay where they were.
    const LONG_NAME = 'Samantha Featherstonehaugh of the Outer Rings';
    const columns = 'return [...document.querySelectorAll(".table th")].map((th) => Math.round(th.getBoundingClientRect().left));';
    const before = await wd.run(columns);
    await person.focus('input[aria-label="Discord user ID"]');
    await person.typeAndSee('123456789012');
    await person.focus('input[aria-label="Name"]');
    await person.typeAndSee(LONG_NAME);
    await person.press('.btn', 'Add tester');
    await until(wd, `state.admin.testers.some((t) => t.discordId === "123456789012" && t.name === ${JSON.stringify(LONG_NAME)}) && document.querySelectorAll(".table tbody tr").length === 2`, 'the new tester');
    assert.deepEqual(await wd.run(columns), before, 'the columns stay where they were');

    await person.pressAt('.subtabs .tab:nth-child(2)');
    await until(wd, 'document.querySelectorAll(".request").length === 1', 'nico\'s request');
    // Players without a picture (none of these accounts has one) wear their initials on the ring.
    const rings = 'return [...document.querySelectorAll(arguments[0])].map((a) => [a.textContent, getComputedStyle(a.querySelector(".initials")).visibility, a.getBoundingClientRect().width]);';
    assert.deepEqual(await wd.run(rings, '.who-button .avatar, .request .avatar'), [['AA', 'visible', 26], ['NN', 'visible', 64]]);
    await shots(wd, 'admin-requests');
    await person.press('.request .btn', 'Deny');
    await until(wd, 'state.admin.requests.length === 0', 'the denied request');

    await person.pressAt('.subtabs .tab:nth-child(3)');
    await until(wd, 'document.querySelectorAll(".build-row").length === 3', 'the builds');
    await shots(wd, 'admin-builds');
    await person.pressAt('.subtabs .tab:nth-child(4)');
    await until(wd, 'document.querySelector(".compose") !== null', 'the news tab');
    await shots(wd, 'admin-news');

    // A post typed at 40 ms a key and sent at once: the server holds exactly what was typed.
    await person.focus('input[aria-label="News title"]');
    await person.typeAndSee('Frontier notes');
    await person.focus('textarea[aria-label="News text"]');
    await person.typeAndSee(TYPED);
    await person.press('.compose .btn', 'Post');
    await until(wd, 'state.news.some((n) => n.title === "Frontier notes")', 'the posted news');

    const token = await tokenFor(server.url, 'ada');
    const overview = await api(server.url, token, 'GET', '/api/admin/overview');
    assert.ok(overview.testers.some((x) => x.discordId === '123456789012' && x.name === LONG_NAME && x.channels.includes('live')));
    assert.equal(overview.requests.filter((r) => r.discordId === ACCOUNTS.nico).length, 0);
    const posted = (await api(server.url, token, 'GET', '/api/news')).news.find((n) => n.title === 'Frontier notes');
    assert.equal(posted.body, TYPED);
});
