// The page's pure rules: formatting helpers, the launch bar's `describe`, the options menu, the selection rule and
// the self-test report. Run with `node --test`.
import test from 'node:test';
import assert from 'node:assert/strict';
import fx from './harness/fixtures.js';
import modules from './modules.js';

// The rules and the drawing helpers alone: no document, no page started.
const app = await modules.loadPage(['rules', 'draw']);

test('bytes: decimal units and their boundaries', () => {
    const cases = [
        [512, '512 B'],
        [0, '0 B'],
        [999, '999 B'],
        [1000, '1 KB'],
        [999_999, '1000 KB'],
        [1_000_000, '1 MB'],
        [999_999_999, '1000 MB'],
        [1_000_000_000, '1.0 GB'],
        [9_999_999_999, '10.0 GB'],
        [10_000_000_000, '10 GB'],
        [2_500_000_000_000, '2500 GB'],
        ['12345', '0 B'],
        [null, '0 B'],
        [undefined, '0 B'],
        [NaN, '0 B'],
    ];
    for (const [value, text] of cases) assert.equal(app.bytes(value), text, `bytes(${value})`);
});

test('duration: seconds, minutes rounded up, hours with minutes rounded alone', () => {
    const cases = [
        [0.2, '1 s'],
        [0, '1 s'],
        [59.1, '60 s'],
        [60, '1 min'],
        [61, '2 min'],
        [3599, '60 min'],
        [3600, '1 h 0 min'],
        [7170, '1 h 60 min'],
        [7200, '2 h 0 min'],
        [Infinity, ''],
        [NaN, ''],
        [null, ''],
        ['30', ''],
    ];
    for (const [value, text] of cases) assert.equal(app.duration(value), text, `duration(${value})`);
});

test('when: relative times, then short dates with the year only when it differs', () => {
    const now = new Date(2026, 11, 14, 12, 0, 0).getTime();
    const before = (s) => new Date(now - s * 1000).toISOString();
    const cases = [
        [before(0), 'just now'],
        [before(89), 'just now'],
        [before(-3600), 'just now'],
        [before(90), '2 min ago'],
        [before(3599), '60 min ago'],
        [before(3600), '1 h ago'],
        [before(86399), '24 h ago'],
        [before(86400), 'yesterday'],
        [before(100000), 'yesterday'],
        [new Date(2026, 2, 5, 9).toISOString(), 'Mar 5'],
        [new Date(2025, 2, 5, 9).toISOString(), 'Mar 5, 2025'],
        ['not a date', ''],
        ['', ''],
        [undefined, ''],
        [null, ''],
    ];
    for (const [iso, text] of cases) assert.equal(app.when(iso, now), text, `when(${iso})`);
});

test('dateLong: month, day and 12-hour time without the year', () => {
    const text = app.dateLong(new Date(2025, 2, 5, 15, 7).toISOString());
    assert.match(text, /^March 5\D+3:07\sPM$/);
    assert.doesNotMatch(text, /2025/);
    assert.match(app.dateLong(new Date(2026, 10, 20, 0, 4).toISOString()), /^November 20\D+12:04\sAM$/);
    assert.equal(app.dateLong('garbage'), '');
    assert.equal(app.dateLong(''), '');
});

// One row per situation of the selected channel; `at` patches the state the row is described in.
const entry = (over) => ({ ...fx.live, ...over });
const tick = (over) => ({ channel: 'live', kind: 'install', phase: 'transferring', workDone: 0, workTotal: 0, downloaded: 0, downloadTotal: 0, filesChecked: 0, filesTotal: 0, speed: 0, eta: null, ...over });
const jobOn = (channel, kind = 'install') => ({ job: { channel, kind } });

const situations = [
    {
        name: 'locked live',
        channel: entry({ state: 'locked', allowed: false }),
        want: { title: 'Live access needed', sub: 'Your account has no channels yet.', track: ['none', 0], action: ['Locked', true] },
    },
    {
        name: 'locked test',
        channel: { ...fx.test, state: 'locked', allowed: false },
        want: { title: 'Test access needed', sub: 'Ask Orlen to add Test to your account.', action: ['Locked', true] },
    },
    {
        name: 'before the first channel list (placeholder)',
        channel: app.entryFor(app.newState(), 'live'),
        want: { title: 'Live access needed', action: ['Locked', true] },
    },
    {
        name: 'signed out: the list was emptied',
        channel: app.entryFor({ ...app.newState(), channels: [] }, 'test'),
        want: { title: 'Test access needed', sub: 'Ask Orlen to add Test to your account.', action: ['Locked', true] },
    },
    {
        name: 'offline, nothing of live on the disk: out of reach for now, not a missing right',
        channel: entry({ state: 'locked', allowed: false, build: null, installed: null }),
        at: { offline: true },
        want: { title: 'Unavailable offline', sub: 'Live is not installed on this computer.', track: ['none', 0], action: ['Install', true] },
    },
    {
        name: 'offline, nothing of test on the disk',
        channel: { ...fx.test, state: 'locked', allowed: false, build: null, installed: null },
        at: { offline: true },
        want: { title: 'Unavailable offline', sub: 'Test is not installed on this computer.', action: ['Install', true] },
    },
    {
        name: 'offline, a partly installed channel is the paused download',
        channel: entry({ state: 'resume', allowed: true, build: null, installed: null }),
        at: { offline: true },
        want: { title: 'Download paused', sub: 'Pick up where it left off.', action: ['Resume', false, 'install'] },
    },
    {
        name: 'empty',
        channel: entry({ state: 'empty', build: null, installed: null }),
        want: { title: 'Nothing published yet', sub: 'No Live build is out yet. Check back soon.', track: ['none', 0], action: ['Install', true] },
    },
    {
        name: 'install',
        channel: entry({ state: 'install', installed: null, downloadSize: 9_100_000_000 }),
        want: { title: 'Not installed', sub: '9.1 GB to download, 18 GB on disk', track: ['none', 0], action: ['Install', false, 'install'] },
    },
    {
        name: 'install with no build counts 0 on disk',
        channel: entry({ state: 'install', build: null, installed: null, downloadSize: 0 }),
        want: { sub: '0 B to download, 0 B on disk' },
    },
    {
        name: 'resume',
        channel: entry({ state: 'resume', installed: null }),
        want: { title: 'Download paused', sub: 'Pick up where it left off.', track: ['none', 0], action: ['Resume', false, 'install'] },
    },
    {
        name: 'update',
        channel: { ...fx.test },
        want: { title: 'Update available', sub: '1.2 GB to download for build 2026.12.12-t2', track: ['idle', 0], action: ['Update', false, 'install'] },
    },
    {
        name: 'update with nothing new to download',
        channel: { ...fx.test, downloadSize: 0 },
        want: { sub: 'Ready to download build 2026.12.12-t2' },
    },
    {
        name: 'ready',
        channel: entry({}),
        want: { title: 'Ready to play', sub: 'Build 2026.12.03-r4, 18 GB on disk', track: ['idle', 100], action: ['Play', false, 'launch'], error: false },
    },
    {
        name: 'offline',
        channel: entry({ state: 'offline', build: null }),
        want: { title: 'Offline', sub: 'Build 2026.12.03-r4 is installed. Updates continue when the server is back.', track: ['idle', 100], action: ['Play', false, 'launch'] },
    },
    {
        name: 'a state this page does not know',
        channel: entry({ state: 'repairing' }),
        want: { title: 'Loading', sub: '', track: ['none', 0], action: ['Play', true] },
    },
    {
        name: 'job started, no tick yet',
        channel: entry({ state: 'install' }),
        at: jobOn('live'),
        want: { title: 'Preparing', sub: 'Loading the build list', track: ['busy', 0], action: ['Stop', false, 'stop'], ghost: true },
    },
    {
        name: 'job in phase idle',
        channel: entry({ state: 'install' }),
        at: { ...jobOn('live'), tick: tick({ phase: 'idle' }) },
        want: { title: 'Preparing', track: ['busy', 0], action: ['Stop', false, 'stop'] },
    },
    {
        name: 'job checking files',
        channel: entry({ state: 'update' }),
        at: { ...jobOn('live'), tick: tick({ phase: 'checking', filesChecked: 188, filesTotal: 412 }) },
        want: { title: 'Checking files', sub: '188 of 412 files', track: ['busy', 0], action: ['Stop', false, 'stop'] },
    },
    {
        name: 'job checking a build of one file',
        channel: entry({ state: 'update' }),
        at: { ...jobOn('live'), tick: tick({ phase: 'checking', filesChecked: 0, filesTotal: 1 }) },
        want: { sub: '0 of 1 file' },
    },
    {
        name: 'job transferring an install',
        channel: entry({ state: 'install' }),
        at: { ...jobOn('live'), tick: tick({ workDone: 4_210_000_000, workTotal: 9_100_000_000, downloaded: 4_210_000_000, downloadTotal: 9_100_000_000, speed: 38_400_000, eta: 127 }) },
        want: {
            title: 'Installing',
            numbers: [['46', '%'], ['4.2 GB', ' of 9.1 GB'], ['38 MB', '/s'], ['3 min', ' left']],
            track: ['progress', (4_210_000_000 / 9_100_000_000) * 100],
            action: ['Stop', false, 'stop'],
        },
    },
    {
        name: 'job transferring an update, no speed or eta yet',
        channel: entry({ state: 'update' }),
        at: { ...jobOn('live'), tick: tick({ workDone: 999, workTotal: 1000, downloaded: 5000, downloadTotal: 6000, speed: 0, eta: null }) },
        want: { title: 'Updating', numbers: [['99', '%'], ['5 KB', ' of 6 KB']], track: ['progress', 99.9] },
    },
    {
        name: 'job transferring with nothing to do',
        channel: entry({ state: 'update' }),
        at: { ...jobOn('live'), tick: tick({ workDone: 0, workTotal: 0, eta: 0, speed: 2000 }) },
        want: { numbers: [['0', '%'], ['0 B', ' of 0 B'], ['2 KB', '/s']], track: ['progress', 0] },
    },
    {
        name: 'verify transferring with repairs',
        channel: entry({}),
        at: { ...jobOn('live', 'verify'), tick: tick({ kind: 'verify', workDone: 9_100_000_000, workTotal: 18_400_000_000, downloaded: 3_000_000 }) },
        want: { title: 'Checking and repairing', numbers: [['49', '%'], ['9.1 GB', ' of 18 GB checked'], ['3 MB', ' downloaded']] },
    },
    {
        name: 'verify transferring, nothing downloaded',
        channel: entry({}),
        at: { ...jobOn('live', 'verify'), tick: tick({ kind: 'verify', workDone: 10, workTotal: 10, speed: 100, eta: 4 }) },
        want: { numbers: [['100', '%'], ['10 B', ' of 10 B checked']], track: ['progress', 100] },
    },
    {
        name: 'job finalizing',
        channel: entry({ state: 'install' }),
        at: { ...jobOn('live'), tick: tick({ phase: 'finalizing' }) },
        want: { title: 'Finishing up', sub: 'Swapping in the new files', track: ['busy', 100], action: ['Finishing', true] },
    },
    {
        name: 'job done, waiting for the new list',
        channel: entry({ state: 'install' }),
        at: { ...jobOn('live'), tick: tick({ phase: 'done' }) },
        want: { title: 'Finishing up', action: ['Finishing', true] },
    },
    {
        name: 'game of this channel running',
        channel: entry({}),
        at: { game: 'live' },
        want: { title: 'Playing', sub: 'The launcher comes back when you close the game.', track: ['idle', 100], action: ['Playing', true] },
    },
    {
        name: 'job on the other channel blocks Play',
        channel: entry({}),
        at: jobOn('test'),
        want: { title: 'Ready to play', sub: 'Wait for the Test download to finish.', action: ['Play', true], error: false },
    },
    {
        name: 'game of the other channel blocks Update',
        channel: { ...fx.test },
        at: { game: 'live' },
        want: { title: 'Update available', sub: 'Close the game that is running first.', action: ['Update', true] },
    },
    {
        name: 'a held failure text hides the blocking text, still disabled',
        channel: entry({}),
        at: { ...jobOn('test'), errors: { live: 'Install the game first.' } },
        want: { sub: 'Install the game first.', error: true, action: ['Play', true] },
    },
    {
        name: 'a held failure text alone keeps the action',
        channel: entry({ state: 'install' }),
        at: { errors: { live: 'The drive is full. Free up some space and try again.' } },
        want: { title: 'Not installed', sub: 'The drive is full. Free up some space and try again.', error: true, action: ['Install', false, 'install'] },
    },
];

test('describe: every situation of a channel', async (t) => {
    for (const row of situations) {
        await t.test(row.name, () => {
            const s = { ...app.newState(), channels: [fx.live, fx.test], ...row.at };
            const got = app.describe(row.channel, s);
            const want = row.want;
            if ('title' in want) assert.equal(got.title, want.title);
            if ('sub' in want) assert.equal(got.sub, want.sub);
            if ('error' in want) assert.equal(got.error, want.error);
            if ('numbers' in want) assert.deepEqual(got.numbers, want.numbers);
            else assert.equal(got.numbers, null);
            if (want.track) assert.deepEqual([got.track.mode, got.track.percent], want.track);
            if (want.action) {
                const [label, disabled, run] = want.action;
                assert.equal(got.action.label, label);
                assert.equal(got.action.disabled, disabled);
                if (run) assert.equal(got.action.run, run);
            }
            if ('ghost' in want) assert.equal(got.action.ghost, want.ghost);
        });
    }
});

test('options menu: what is offered and when it is disabled', () => {
    const labels = (channel, at) => app.moreMenuItems(channel, { ...app.newState(), channels: [fx.live, fx.test], ...at }).map((i) => `${i.label}${i.disabled ? ' (off)' : ''}`);
    assert.deepEqual(labels(fx.live), ['Verify and repair files', 'Open game folder', 'Uninstall']);
    assert.deepEqual(labels(fx.live, { job: { channel: 'test', kind: 'install' } }), ['Verify and repair files (off)', 'Open game folder', 'Uninstall (off)']);
    assert.deepEqual(labels(fx.live, { game: 'live' }), ['Verify and repair files (off)', 'Open game folder', 'Uninstall (off)']);
    assert.deepEqual(labels(fx.live, { game: 'test' }), ['Verify and repair files', 'Open game folder', 'Uninstall']);
    assert.deepEqual(labels({ ...fx.live, state: 'offline' }, { channels: [{ ...fx.live, state: 'offline' }] }), ['Open game folder', 'Uninstall']);
    assert.deepEqual(labels({ ...fx.live, state: 'resume', installed: null }), ['Open game folder', 'Remove downloaded files']);
    assert.deepEqual(labels({ ...fx.live, state: 'install', installed: null }), []);
    // The placeholder of a channel missing from the list offers no verify even if it claims a build.
    assert.deepEqual(labels({ ...fx.live, id: 'beta' }), ['Open game folder', 'Uninstall']);
});

test('selection: stays when usable, else the first usable channel in list order', () => {
    const locked = (c) => ({ ...c, allowed: false, installed: null, state: 'locked' });
    const cases = [
        [[fx.test, fx.live], 'live', 'live'],
        [[fx.test, locked(fx.live)], 'live', 'test'],
        [[locked(fx.test), { ...fx.live, allowed: false, state: 'locked' }], 'test', 'live'],
        [[locked(fx.test), locked(fx.live)], 'test', 'test'],
        [[fx.live], 'test', 'live'],
        [[], 'test', 'test'],
    ];
    for (const [channels, selected, want] of cases) assert.equal(app.pickSelected(channels, selected), want);
});

test('self-test report: its fields from the state and what the launch bar drew', () => {
    const s = { ...app.newState(), view: 'play', selected: 'test', offline: true, profile: fx.orlen, channels: [fx.live, { ...fx.test, build: null }], news: fx.news };
    assert.deepEqual(app.selftestReport(s, 'Ready to play', 'Play'), {
        view: 'play',
        selected: 'test',
        offline: true,
        profile: { name: 'Orlen', tester: true, admin: true, channels: ['live', 'test'] },
        channels: [
            { id: 'live', state: 'ready', installed: '2026.12.03-r4', build: '2026.12.03-r4' },
            { id: 'test', state: 'update', installed: '2026.12.08-t1', build: null },
        ],
        status: 'Ready to play',
        button: 'Play',
        newsCount: 5,
    });
    assert.equal(app.selftestReport(app.newState(), '', '').profile, null);
});

test('small rules of the settings and administrator views', () => {
    assert.equal(app.accountHelp({ ...fx.orlen }), 'Signed in with Discord as @orlen. Launcher admin, Live and Test.');
    assert.equal(app.accountHelp({ ...fx.newcomer, username: '' }), 'Signed in with Discord. no channels.');
    assert.equal(app.accountHelp({ ...fx.newcomer, channels: ['test'] }), 'Signed in with Discord as @pell. Test.');
    assert.equal(app.serverName('https://launcher.example:8443/base'), 'launcher.example:8443/base');
    assert.equal(app.serverName('http://127.0.0.1:9'), '127.0.0.1:9');
    assert.equal(app.avatarUrl('42', 'abc', 64), 'https://cdn.discordapp.com/avatars/42/abc.png?size=64');
    assert.equal(app.avatarUrl('42', '', 128), 'https://cdn.discordapp.com/embed/avatars/0.png');
    for (const [id, ok] of [['12345', true], ['1234', false], ['1'.repeat(25), true], ['1'.repeat(26), false], ['12345a', false], ['12 345', false], ['', false]]) {
        assert.equal(app.validDiscordId(id), ok, id);
    }
    assert.deepEqual(app.toggled(['live'], 'test'), ['live', 'test']);
    assert.deepEqual(app.toggled(['test', 'live'], 'test'), ['live']);
    assert.deepEqual(app.toggled(['live'], 'live'), []);
    assert.equal(app.testerInstalled({ installed: { test: { build: 't1' }, live: { build: 'r4' } } }), 'Live r4, Test t1');
    assert.equal(app.testerInstalled({}), 'nothing yet');
    // A picture's address goes into a style as a quoted url(): nothing in it can end the string or the value.
    assert.equal(app.cssUrl('https://cdn.discordapp.com/avatars/42/abc.png?size=64'), 'url("https://cdn.discordapp.com/avatars/42/abc.png?size=64")');
    assert.equal(app.cssUrl('x"); background: red; ("\\\n'), 'url("x\\22 ); background: red; (\\22 \\5c \\a ")');
});

test('counted texts: singular for one, plural otherwise', () => {
    for (const [n, text] of [[0, '0 files'], [1, '1 file'], [2, '2 files'], [1000, '1000 files']]) assert.equal(app.counted(n, 'file', 'files'), text);
    const build = { createdAt: '', totalSize: 1000, storedSize: 500, fileCount: 1, version: '' };
    assert.equal(app.buildLine(build), ', 1 KB installed, 500 B stored, 1 file');
    assert.equal(app.buildLine({ ...build, fileCount: 409, version: '0.9' }), ', 1 KB installed, 500 B stored, 409 files, 0.9');
});

test('initials: the first letters of the first two words', () => {
    const cases = [
        ['Tess Tester', 'TT'],
        ['ada', 'A'],
        ['  Sable  ', 'S'],
        ['Mira van der Berg', 'MV'],
        ['élodie', 'É'],
        ['😀 smile', '😀S'],
        ['', ''],
        [null, ''],
    ];
    for (const [name, want] of cases) assert.equal(app.initials(name), want, String(name));
});
