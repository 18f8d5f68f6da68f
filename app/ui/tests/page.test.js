// The page driven as a whole in Node: start-up and routing, the argument shapes of every command it sends, the
// signed-out rule, the job's and game's events and the self-test hooks, against a recording `window.hyshell`.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageDocument } = require('./dom.js');
const fx = require('./harness/fixtures.js');

const { loadPage, JS, MODULES } = require('./modules.js');

// The page's timers (toast removal, the polling pass) are held here instead of running: a test fires them itself.
const timers = [];
global.setTimeout = (fn) => timers.push(fn);
global.setInterval = (fn) => timers.push(fn);

// Answers may be values, functions of the arguments, or { reject: text }.
async function openPage(answers = {}, boot = {}) {
    const doc = pageDocument();
    const calls = [];
    const listeners = {};
    const table = { boot: fx.snapshot(boot), save_settings: (args) => args.settings, ...fx.answers(), ...answers };
    global.document = doc;
    const windowListeners = {};
    global.window = {
        addEventListener(type, fn) {
            (windowListeners[type] ||= []).push(fn);
        },
        dispatch(type) {
            for (const fn of windowListeners[type] || []) fn();
        },
        hyshell: {
            invoke(...call) {
                calls.push(call);
                const [command, args] = call;
                const key = command === 'admin' ? `admin ${args.method} ${args.path}` : command;
                let answer = key in table ? table[key] : command === 'admin' ? {} : null;
                if (typeof answer === 'function') answer = answer(args);
                if (answer && typeof answer.then === 'function') return answer;
                if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
                return Promise.resolve(structuredClone(answer));
            },
            listen(event, handler) {
                calls.push(['listen', event]);
                listeners[event] = handler;
                return Promise.resolve(() => {});
            },
        },
    };
    const app = await loadPage();
    const page = {
        app,
        doc,
        calls,
        get state() {
            return app.state;
        },
        region: (id) => doc.getElementById(id),
        async settle() {
            for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
        },
        async emit(event, payload) {
            await listeners[event](payload);
            await page.settle();
        },
        // Finds a button (or any element) by its text, as a person finds it on the screen.
        find(text, selector = 'button') {
            const found = doc.body.querySelectorAll(selector).find((el) => el.textContent === text);
            assert.ok(found, `no ${selector} reading "${text}"`);
            return found;
        },
        async press(text, selector) {
            page.find(text, selector).click();
            await page.settle();
        },
        sent(command) {
            return calls.filter((c) => c[0] === command);
        },
        toasts: () => doc.getElementById('toasts').children.map((t) => `${t.classes.includes('error') ? '!' : ''}${t.textContent}`),
    };
    await app.start();
    await page.settle();
    return page;
}

test('start: listeners in order, then boot with no argument object, then the main views load', async () => {
    const page = await openPage();
    assert.deepEqual(page.calls.slice(0, 5), [['listen', 'auth'], ['listen', 'job'], ['listen', 'job-done'], ['listen', 'game'], ['boot']]);
    for (const command of ['library', 'news', 'launcher_update_check']) assert.deepEqual(page.sent(command), [[command]]);
    assert.deepEqual(page.sent('admin'), [['admin', { method: 'GET', path: '/api/admin/overview', body: null }]]);
    assert.equal(page.state.view, 'play');
    assert.equal(page.region('app').getAttribute('data-view'), 'play');
    assert.equal(page.region('launchbar').hidden, false);
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Ready to play');
    assert.equal(page.doc.body.querySelector('.tab .count').textContent, '2');
    assert.equal(page.doc.body.querySelectorAll('.news-item').length, 5);
});

test('start: the four listeners are asked for at once, and boot waits until every one is in place', async () => {
    global.document = pageDocument();
    const sent = [];
    const pending = [];
    global.window = {
        hyshell: {
            invoke(command) {
                sent.push(command);
                return new Promise(() => {});
            },
            listen(event) {
                sent.push(event);
                return new Promise((resolve) => pending.push(() => resolve(() => {})));
            },
        },
    };
    (await loadPage()).start();
    const settle = async () => {
        for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    };
    await settle();
    assert.deepEqual(sent, ['auth', 'job', 'job-done', 'game']);
    for (const resolve of pending.slice(1).reverse()) resolve();
    await settle();
    assert.deepEqual(sent, ['auth', 'job', 'job-done', 'game'], 'one listener still missing: no boot yet');
    pending[0]();
    await settle();
    assert.deepEqual(sent, ['auth', 'job', 'job-done', 'game', 'boot']);
});

test('the title bar with its window buttons is in the first frame, before the script, and the script keeps it', async () => {
    const doc = pageDocument();
    global.document = doc;
    const sent = [];
    global.window = {
        addEventListener() {},
        hyshell: {
            invoke(command, args) {
                sent.push([command, args]);
                return new Promise(() => {});
            },
            listen: () => Promise.resolve(() => {}),
        },
    };
    const titlebar = doc.getElementById('titlebar');
    const buttons = titlebar.querySelectorAll('.winbutton');
    assert.deepEqual(buttons.map((b) => [b.getAttribute('aria-label'), b.getAttribute('title'), b.classes.includes('close')]), [
        ['Minimize', 'Minimize', false],
        ['Maximize', 'Maximize', false],
        ['Close', 'Close', true],
    ]);
    assert.equal(titlebar.querySelector('.brand').textContent, 'Halcyra');
    assert.equal(doc.getElementById('view').textContent, 'Connecting to the launcher server');

    (await loadPage()).start();
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    assert.deepEqual(sent.map(([c]) => c), ['boot', 'shell:window.is_maximized'], 'neither has answered');
    const drawn = titlebar.querySelectorAll('.winbutton');
    assert.ok(drawn.length === 3 && drawn.every((b, i) => b === buttons[i]), 'the same buttons, kept by the first drawing');
    drawn[2].click();
    assert.deepEqual(sent.at(-1), ['window_action', { action: 'close' }], 'and they work before boot answers');
    assert.equal(doc.getElementById('view').textContent, 'Connecting to the launcher server');
});

test('routing after boot', async (t) => {
    const rows = [
        ['signed out', { profile: null, signedIn: false }, 'signin', null],
        ['expired', { profile: null, signedIn: false, message: 'Your sign-in expired. Sign in again to continue.' }, 'signin', 'Your sign-in expired. Sign in again to continue.'],
        ['not a tester', { profile: fx.newcomer }, 'invite', null],
        ['tester', {}, 'play', null],
        ['offline', { profile: null, offline: true, message: 'Could not reach the server' }, 'play', null],
    ];
    for (const [name, boot, view, error] of rows) {
        await t.test(name, async () => {
            const page = await openPage({ library: { reject: 'Could not reach the server' } }, boot);
            assert.equal(page.state.view, view);
            if (error) assert.equal(page.doc.body.querySelector('.form-error').textContent, error);
            assert.equal(page.doc.body.querySelector('.tabs') !== null, view === 'play');
            assert.equal(page.region('launchbar').hidden, view !== 'play');
            assert.ok(page.doc.body.querySelector('.winbutton.close'), 'window buttons are always drawn');
        });
    }
});

test('offline: local library, banner, and back online on Try again', async () => {
    let online = false;
    const page = await openPage(
        { library: () => (online ? [fx.live, fx.test] : { reject: 'Could not reach the launcher server' }), local_library: [{ ...fx.live, build: null, state: 'offline' }, { ...fx.test, build: null, installed: null, allowed: false, state: 'locked' }] },
        { profile: null, offline: true, message: 'Could not reach the launcher server' },
    );
    assert.equal(page.state.offline, true);
    assert.equal(page.region('banner').hidden, false);
    assert.match(page.region('banner').textContent, /^Offline\. The launcher server can't be reached right now\./);
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Offline');
    assert.equal(page.find('Play', '.primary').disabled, false);
    assert.equal(page.doc.body.querySelector('.channel.test').disabled, true);
    assert.equal(page.doc.body.querySelector('.who'), null, 'no profile after an offline start');
    online = true;
    await page.press('Try again');
    assert.equal(page.state.offline, false);
    assert.equal(page.region('banner').hidden, true);
    assert.equal(page.sent('news').length, 0, 'Try again refreshes only the channel list');
});

test('a rejection beginning "auth:" signs the page out with the rest of the text', async (t) => {
    for (const [text, shown] of [
        ['auth:Your session ended.', 'Your session ended.'],
        ['auth:', 'Your sign-in expired. Sign in again to continue.'],
    ]) {
        await t.test(JSON.stringify(text), async () => {
            const page = await openPage({ news: { reject: text } });
            assert.equal(page.state.view, 'signin');
            assert.equal(page.state.profile, null);
            assert.equal(page.doc.body.querySelector('.form-error').textContent, shown);
            assert.deepEqual(page.toasts(), [], 'a lost session is not shown as a toast');
        });
    }
});

test('launch bar commands: install, stop, play, verify, folder, uninstall, channel switch', async () => {
    const install = { ...fx.live, state: 'install', installed: null, installedSize: 0 };
    let listed = [install, fx.test];
    const page = await openPage({ library: () => listed, uninstall: 42 }, { settings: { ...fx.settings, autoUpdate: false } });
    await page.press('Install');
    assert.deepEqual(page.sent('start_job'), [['start_job', { channel: 'live', kind: 'install' }]]);
    assert.equal(page.find('Stop').classes.includes('ghost'), true);
    await page.press('Stop');
    assert.deepEqual(page.sent('stop_job'), [['stop_job']]);
    await page.emit('job-done', { channel: 'live', kind: 'install', ok: false, message: 'Stopped', signedOut: false, cancelled: true, report: null, build: null });
    assert.deepEqual(page.toasts(), ['Download paused. Press Resume to pick up where it left off.']);

    page.calls.length = 0;
    await page.press('Test', '.channel');
    assert.equal(page.state.selected, 'test');
    assert.deepEqual(page.sent('save_settings'), [['save_settings', { settings: { ...fx.settings, autoUpdate: false, channel: 'test' } }]]);
    assert.equal(page.region('app').getAttribute('data-channel'), 'test');

    page.doc.body.querySelector('.more').click();
    await page.settle();
    await page.press('Verify and repair files' + 'Checks every file and downloads only damaged parts');
    assert.deepEqual(page.sent('start_job'), [['start_job', { channel: 'test', kind: 'verify' }]]);
    await page.emit('job-done', { channel: 'test', kind: 'verify', ok: true, message: '', signedOut: false, cancelled: false, report: { downloadedChunks: 3, downloadedBytes: 2_000_000 }, build: 'x' });
    assert.equal(page.toasts().at(-1), 'Repaired 3 damaged parts (2 MB). Test is ready.');

    page.doc.body.querySelector('.more').click();
    await page.settle();
    await page.press('Open game folder');
    assert.deepEqual(page.sent('open_folder'), [['open_folder', { target: 'test' }]]);

    page.doc.body.querySelector('.more').click();
    await page.settle();
    await page.press('Uninstall');
    const dialog = page.doc.body.querySelector('.dialog');
    assert.equal(dialog.getAttribute('role'), 'dialog');
    assert.equal(dialog.querySelector('h2').textContent, 'Uninstall Halcyra Test?');
    assert.match(dialog.querySelector('p').textContent, /^This removes 19 GB of game files from .*TEST\. Your saves/);
    dialog.querySelector('input').checked = true;
    listed = [fx.live, fx.test];
    await page.press('Uninstall', 'button.danger');
    assert.deepEqual(page.sent('uninstall'), [['uninstall', { channel: 'test', removeSaves: true }]]);
    assert.equal(page.region('modal').children.length, 0);
    assert.equal(page.toasts().at(-1), 'Removed 42 files and your saves');

    await page.press('Live', '.channel');
    await page.press('Play', '.primary');
    assert.deepEqual(page.sent('launch'), [['launch', { channel: 'live' }]]);
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Playing');
});

test('refusals stay with their channel; events keep job and game current', async () => {
    const page = await openPage({ launch: { reject: 'Install the game first.' } }, { settings: { ...fx.settings, autoUpdate: false } });
    await page.press('Play', '.primary');
    const sub = page.doc.body.querySelector('.status-sub');
    assert.equal(sub.textContent, 'Install the game first.');
    assert.ok(sub.classes.includes('error'));
    assert.deepEqual(page.toasts(), [], 'a refused launch is not a toast');

    await page.emit('job', { channel: 'test', kind: 'install', phase: 'transferring', workDone: 1, workTotal: 4, downloaded: 1, downloadTotal: 4, filesChecked: 0, filesTotal: 1, speed: 0, eta: null });
    assert.deepEqual(page.state.job, { channel: 'test', kind: 'install' }, 'a job started elsewhere is adopted');
    assert.equal(page.find('Play', '.primary').disabled, true);
    await page.emit('job-done', { channel: 'test', kind: 'install', ok: false, message: 'The drive is full. Free up some space and try again.', signedOut: false, cancelled: false, report: null, build: null });
    assert.deepEqual(page.toasts(), ['!The drive is full. Free up some space and try again.']);
    assert.equal(page.state.errors.test, 'The drive is full. Free up some space and try again.');

    await page.emit('game', { running: true, channel: 'live' });
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Playing');
    await page.emit('game', { running: false, channel: 'live', code: 0 });
    await page.emit('game', { running: false, channel: 'live', code: null });
    assert.equal(page.toasts().length, 1, 'exit code 0 or none shows nothing');
    await page.emit('game', { running: false, channel: 'live', code: -1 });
    assert.equal(page.toasts().at(-1), '!Halcyra closed with code -1. If it crashed, the log is in the game folder under Halcyra/Saved/Logs.');
});

test('Play that finds a game already running, of either channel, shows it running, and nothing of the refusal once it ends', async () => {
    // The pressed channel's own game shows it playing; the other channel's holds Play back as any running game does.
    const cases = [
        { found: 'live', title: 'Playing', sub: 'The launcher comes back when you close the game.' },
        { found: 'test', title: 'Ready to play', sub: 'Close the game that is running first.' },
    ];
    for (const { found, title, sub } of cases) {
        let refuse;
        const page = await openPage({ launch: () => new Promise((resolve, reject) => (refuse = reject)) }, { settings: { ...fx.settings, autoUpdate: false } });
        await page.press('Play', '.primary');
        // The launcher takes the running game in and says so before it answers.
        await page.emit('game', { running: true, channel: found });
        refuse('Halcyra is already running.');
        await page.settle();
        assert.equal(page.doc.body.querySelector('.status-title').textContent, title, found);
        assert.equal(page.doc.body.querySelector('.status-sub').textContent, sub, found);
        assert.equal(page.doc.body.querySelector('.launchbar .primary').disabled, true, found);
        await page.emit('game', { running: false, channel: found, code: null });
        assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Ready to play', found);
        assert.ok(!page.doc.body.querySelector('.status-sub').classes.includes('error'), page.doc.body.querySelector('.status-sub').textContent);
        assert.equal(page.find('Play', '.primary').disabled, false, found);
        assert.deepEqual(page.toasts(), [], found);
    }
});

const progress = (over) => ({ channel: 'live', kind: 'install', phase: 'transferring', workDone: 1, workTotal: 4, downloaded: 1, downloadTotal: 4, filesChecked: 0, filesTotal: 1, speed: 0, eta: null, ...over });
const jobDone = (over) => ({ channel: 'live', kind: 'install', ok: false, message: 'x', signedOut: false, cancelled: false, report: null, build: null, ...over });

test('a progress tick keeps every control of the launch bar and changes only the track and the numbers', async () => {
    const page = await openPage({}, { settings: { ...fx.settings, autoUpdate: false }, job: { channel: 'live', kind: 'install' } });
    const bar = page.region('launchbar');
    const controls = () => [...bar.querySelectorAll('button'), ...page.region('titlebar').querySelectorAll('button')];
    await page.emit('job', progress({ workDone: 1 }));
    page.doc.body.querySelector('.more').click();
    await page.settle();
    const stop = page.find('Stop', '.primary');
    stop.focus();
    const before = controls();
    const menu = bar.querySelector('.menu');
    const fill = bar.querySelector('.track-fill');
    assert.ok(menu, 'the options menu is open');
    await page.emit('job', progress({ workDone: 3, downloaded: 3 }));
    assert.deepEqual(controls(), before, 'the same buttons, in the same places');
    assert.ok(bar.querySelector('.menu') === menu, 'the open menu stays');
    assert.ok(bar.querySelector('.track-fill') === fill);
    assert.equal(fill.getAttribute('style'), 'width: 75%');
    assert.equal(bar.querySelector('.status-numbers').textContent, '75%3 B of 4 B');
    assert.ok(page.doc.activeElement === stop, 'the focus stays on Stop');
    stop.click();
    await page.settle();
    assert.deepEqual(page.sent('stop_job'), [['stop_job']], 'the kept button still stops the job');

    // A button whose press would now do something else is another button: "Stop" is not reused as "Play".
    await page.emit('job-done', jobDone({ ok: true }));
    const play = page.find('Play', '.primary');
    assert.ok(play !== stop);
    page.app.render();
    assert.ok(page.find('Play', '.primary') === play, 'drawing again keeps it');
});

test('the job follows the events whatever their order against the answers', async (t) => {
    const settings = { settings: { ...fx.settings, autoUpdate: false } };
    const install = [{ ...fx.live, state: 'install', installed: null }, fx.test];
    await t.test('"job-done" before the answer of start_job ends the job', async () => {
        let answer;
        const page = await openPage({ library: install, start_job: () => new Promise((resolve) => (answer = resolve)) }, settings);
        await page.press('Install');
        await page.emit('job-done', jobDone({ message: 'Could not reach the launcher server.' }));
        answer(null);
        await page.settle();
        assert.equal(page.state.job, null);
        assert.equal(page.find('Install', '.primary').disabled, false);
        assert.equal(page.doc.body.querySelector('.status-sub').textContent, 'Could not reach the launcher server.');
    });
    await t.test('progress that comes after its "job-done" is not a new job', async () => {
        const page = await openPage({ library: install }, settings);
        await page.press('Install');
        await page.emit('job', progress());
        await page.emit('job-done', jobDone());
        await page.emit('job', progress({ phase: 'finalizing' }));
        assert.equal(page.state.job, null);
        assert.equal(page.find('Install', '.primary').disabled, false);
        // The next job's progress is taken again.
        await page.press('Install');
        await page.emit('job', progress());
        assert.deepEqual(page.state.job, { channel: 'live', kind: 'install' });
    });
    await t.test('progress before the answer of start_job is kept', async () => {
        let answer;
        const page = await openPage({ library: install, start_job: () => new Promise((resolve) => (answer = resolve)) }, settings);
        await page.press('Install');
        await page.emit('job', progress({ workDone: 2 }));
        answer(null);
        await page.settle();
        assert.equal(page.state.tick.workDone, 2);
        assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Installing');
    });
    await t.test('"Stop" with nothing left to stop clears the job the page still held', async () => {
        const page = await openPage({ library: install }, { ...settings, job: { channel: 'live', kind: 'install' } });
        timers.length = 0;
        await page.press('Stop');
        const refreshes = page.sent('library').length;
        for (const fire of timers.splice(0)) fire();
        await page.settle();
        assert.equal(page.state.job, null);
        assert.equal(page.sent('library').length, refreshes + 1, 'the channel list is asked for again');
        assert.equal(page.find('Install', '.primary').disabled, false);
    });
    await t.test('"Stop" on a job that is still heard from leaves it to its "job-done"', async () => {
        const page = await openPage({ library: install }, { ...settings, job: { channel: 'live', kind: 'install' } });
        timers.length = 0;
        await page.press('Stop');
        await page.emit('job', progress());
        for (const fire of timers.splice(0)) fire();
        await page.settle();
        assert.deepEqual(page.state.job, { channel: 'live', kind: 'install' });
    });
});

test('drawing a view again keeps its scroll position, the focused field and what is typed in it', async () => {
    const page = await openPage({}, { settings: { ...fx.settings, autoUpdate: false } });
    await page.press('Settings', '.tab');
    const scroll = page.region('view').firstChild;
    scroll.scrollTop = 640;
    const field = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === 'Extra launch options');
    field.focus();
    field.value = '-log -windowed';
    page.doc.body.querySelectorAll('.switch').find((s) => s.getAttribute('aria-label') === 'Keep running in the tray').click();
    await page.settle();
    await page.press('Show');
    assert.equal(page.sent('save_settings').at(-1)[1].settings.closeToTray, true);
    assert.ok(page.region('view').firstChild === scroll);
    assert.equal(scroll.scrollTop, 640);
    assert.ok(page.doc.activeElement === field);
    assert.equal(field.value, '-log -windowed', 'typed, not yet saved: the redraws leave it');
    assert.equal(page.sent('save_settings').length, 1);
    page.doc.dispatch(field, 'change');
    await page.settle();
    assert.equal(page.sent('save_settings').at(-1)[1].settings.extraArgs, '-log -windowed');
    // Another view is drawn afresh.
    await page.press('Patch notes', '.tab');
    assert.ok(page.region('view').firstChild !== scroll);
});

test('avatars: the initials on the ring, the picture over them', async () => {
    const page = await openPage({}, { profile: { ...fx.orlen, name: 'Orlen Vantor', avatar: 'https://cdn.discordapp.com/avatars/1/a.png' } });
    const ring = page.doc.body.querySelector('.who-button .avatar');
    assert.equal(ring.querySelector('.initials').textContent, 'OV');
    assert.equal(ring.querySelector('.picture').getAttribute('style'), 'background-image: url("https://cdn.discordapp.com/avatars/1/a.png")');
    assert.equal(page.doc.body.querySelectorAll('img').length, 1, 'no image element that could show as broken (the brand icon is the one)');
    await page.press('Admin2', '.tab');
    await page.press('Requests 2', '.subtabs .tab');
    const large = page.doc.body.querySelectorAll('.request .avatar.large');
    assert.deepEqual(large.map((a) => a.querySelector('.initials').textContent), ['S', 'W']);

    const plain = await openPage({}, { profile: { ...fx.orlen, avatar: '' } });
    const empty = plain.doc.body.querySelector('.who-button .avatar');
    assert.equal(empty.textContent, 'O');
    assert.equal(empty.querySelector('.picture'), null);
});

test('offline, a channel with nothing on the disk is unavailable, never a missing access right', async () => {
    const local = [
        { ...fx.live, build: null, installed: null, installedSize: 0, allowed: false, state: 'locked' },
        { ...fx.test, build: null, installed: null, installedSize: 0, allowed: true, state: 'resume' },
    ];
    const page = await openPage({ library: { reject: 'Could not reach the launcher server.' }, local_library: local }, { offline: true, message: 'Could not reach the launcher server.' });
    assert.equal(page.state.selected, 'test', 'the paused download is selectable');
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Download paused');
    const live = page.doc.body.querySelector('.channel.live');
    assert.equal(live.disabled, true);
    assert.equal(live.getAttribute('title'), 'Live is unavailable offline');
    page.state.selected = 'live';
    page.app.render();
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Unavailable offline');
    assert.doesNotMatch(page.region('launchbar').textContent, /access needed|no channels yet|Ask Orlen/);
});

test('counted toasts: one part, one file, one old build', async () => {
    const page = await openPage({ uninstall: 1, 'admin POST /api/admin/gc': { buildsRemoved: ['a'], bytesFreed: 1000 } }, { settings: { ...fx.settings, autoUpdate: false } });
    await page.emit('job-done', jobDone({ kind: 'verify', ok: true, report: { downloadedChunks: 1, downloadedBytes: 2_000_000 } }));
    assert.equal(page.toasts().at(-1), 'Repaired 1 damaged part (2 MB). Live is ready.');
    page.doc.body.querySelector('.more').click();
    await page.settle();
    await page.press('Uninstall');
    await page.press('Uninstall', 'button.danger');
    assert.equal(page.toasts().at(-1), 'Removed 1 file');
    await page.press('Admin2', '.tab');
    await page.press('Builds 3', '.subtabs .tab');
    await page.press('Clean up old builds');
    assert.equal(page.toasts().at(-1), 'Removed 1 old build and freed 1 KB');
});

test('a job that ends signed out shows the sign-in view and refreshes nothing', async () => {
    const page = await openPage({}, { settings: { ...fx.settings, autoUpdate: false }, job: { channel: 'live', kind: 'install' } });
    const before = page.sent('library').length;
    await page.emit('job-done', { channel: 'live', kind: 'install', ok: false, message: 'x', signedOut: true, cancelled: false, report: null, build: null });
    assert.equal(page.state.view, 'signin');
    assert.equal(page.doc.body.querySelector('.form-error').textContent, 'Your sign-in expired. Sign in again and press Resume to keep downloading.');
    assert.equal(page.sent('library').length, before);
});

test('automatic updating starts only the selected channel, once', async () => {
    const page = await openPage({ library: [{ ...fx.live, state: 'update', build: { ...fx.live.build, id: 'r5' } }, fx.test] }, { settings: { ...fx.settings, channel: 'test' } });
    assert.deepEqual(page.sent('start_job'), [['start_job', { channel: 'test', kind: 'install' }]]);
    assert.deepEqual(page.toasts(), ['Updating Test to build 2026.12.12-t2']);
    await page.emit('job-done', { channel: 'test', kind: 'install', ok: true, message: '', signedOut: false, cancelled: false, report: null, build: 'x' });
    await page.press('Live', '.channel');
    assert.equal(page.sent('start_job').length, 1);
});

test('sign-in, cancel, the auth event and the invite flow', async () => {
    const page = await openPage({ sign_in: 'http://127.0.0.1/auth/start', request_access: { ...fx.newcomer, requested: true }, refresh_profile: fx.newcomer }, { profile: null, signedIn: false });
    await page.press('Sign in with Discord');
    assert.deepEqual(page.sent('sign_in'), [['sign_in']]);
    assert.ok(page.doc.body.querySelector('.waiting'));
    await page.press('Cancel');
    assert.deepEqual(page.sent('cancel_sign_in'), [['cancel_sign_in']]);
    await page.emit('auth', { ok: false, cancelled: true, error: 'Sign-in canceled.' });
    assert.equal(page.doc.body.querySelector('.form-error'), null);
    await page.emit('auth', { ok: false, cancelled: false, error: 'Discord did not share your account. Press Sign in with Discord to try again.' });
    assert.equal(page.doc.body.querySelector('.form-error').textContent, 'Discord did not share your account. Press Sign in with Discord to try again.');

    await page.emit('auth', { ok: true, profile: fx.newcomer });
    assert.equal(page.state.view, 'invite');
    await page.press('Ask for access');
    assert.deepEqual(page.sent('request_access'), [['request_access', { note: '' }]], 'an empty note is sent as typed');
    assert.match(page.region('view').textContent, /Your request is in\./);
    await page.press('Check again');
    assert.deepEqual(page.sent('refresh_profile'), [['refresh_profile']]);
    assert.deepEqual(page.toasts(), ['Not yet. Orlen has not approved this account so far.']);
    await page.press('Use a different account');
    assert.deepEqual(page.sent('sign_out'), [['sign_out']]);
    assert.equal(page.state.view, 'signin');
});

test('settings: every control sends the whole record with one field replaced', async () => {
    const page = await openPage({ pick_folder: '/games/Halcyra', log_tail: ['one', 'two'] }, { settings: { ...fx.settings, autoUpdate: false } });
    await page.press('Settings', '.tab');
    assert.deepEqual(page.sent('free_space'), [['free_space', { path: fx.settings.library }]]);
    assert.match(page.region('view').textContent, /212 GB free on this drive\./);
    const base = { ...fx.settings, autoUpdate: false };
    const change = async (label, value) => {
        const el = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === label);
        el.value = value;
        page.doc.dispatch(el, 'change');
        await page.settle();
    };
    page.calls.length = 0;
    await change('Parallel downloads', '12');
    await change('Speed limit', '250');
    await change('Display', 'windowed');
    await change('When the game starts', 'tray');
    await change('Extra launch options', '-log -res="1920 1080"');
    page.doc.body.querySelectorAll('.switch').find((s) => s.getAttribute('aria-label') === 'Update automatically').click();
    await page.settle();
    const patches = page.sent('save_settings').map(([, args]) => args.settings);
    const expected = [{ workers: 12 }, { limitMbps: 250 }, { windowMode: 'windowed' }, { afterLaunch: 'tray' }, { extraArgs: '-log -res="1920 1080"' }, { autoUpdate: true }];
    let held = base;
    for (const [i, patch] of expected.entries()) {
        held = { ...held, ...patch };
        assert.deepEqual(patches[i], held);
    }

    page.calls.length = 0;
    await page.press('Change folder');
    assert.deepEqual(page.sent('pick_folder'), [['pick_folder', { start: fx.settings.library }]]);
    assert.equal(page.sent('save_settings')[0][1].settings.library, '/games/Halcyra');
    assert.deepEqual(page.sent('free_space'), [['free_space', { path: '/games/Halcyra' }]]);
    assert.equal(page.sent('library').length, 1);

    await page.press('Show');
    assert.deepEqual(page.sent('log_tail'), [['log_tail']]);
    assert.equal(page.doc.body.querySelector('.log').textContent, 'one\ntwo');
    await page.press('Open logs');
    assert.deepEqual(page.sent('open_folder'), [['open_folder', { target: 'logs' }]]);
    await page.press('Check for updates');
    assert.equal(page.toasts().at(-1), 'Launcher 0.1.0 is the newest version.');
});

test('a change made while the previous save is unanswered keeps that save\'s change', async () => {
    const answers = [];
    const page = await openPage({ save_settings: (args) => new Promise((resolve) => answers.push(() => resolve(args.settings))) });
    await page.press('Settings', '.tab');
    const field = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === 'Extra launch options');
    field.value = '-nosound';
    page.doc.dispatch(field, 'change');
    await page.settle();
    const toggle = page.doc.body.querySelectorAll('.switch').find((s) => s.getAttribute('aria-label') === 'Keep running in the tray');
    toggle.click();
    await page.settle();
    const sent = page.sent('save_settings').map(([, args]) => args.settings);
    assert.deepEqual(sent.map((s) => [s.extraArgs, s.closeToTray]), [['-nosound', false], ['-nosound', true]]);
    for (const answer of answers) {
        answer();
        await page.settle();
    }
    assert.equal(page.state.settings.extraArgs, '-nosound');
    assert.equal(field.value, '-nosound');
    assert.equal(toggle.getAttribute('aria-checked'), 'true');
});

test('a refused save springs the control back and says why', async () => {
    const page = await openPage({ save_settings: { reject: 'Stop the download before moving the game library.' } });
    await page.press('Settings', '.tab');
    const list = page.doc.body.querySelectorAll('select').find((f) => f.getAttribute('aria-label') === 'Parallel downloads');
    list.value = '16';
    page.doc.dispatch(list, 'change');
    await page.settle();
    assert.deepEqual(page.toasts(), ['!Stop the download before moving the game library.']);
    const again = page.doc.body.querySelectorAll('select').find((f) => f.getAttribute('aria-label') === 'Parallel downloads');
    assert.equal(again, list, 'the list is kept');
    assert.equal(again.value, '8', 'and shows the value held again');
    assert.equal(again.querySelector('option[selected]').value, '8');
});

// A person's hands on a form: typing takes the focus to the field, a press takes it to the button.
function formHands(page) {
    const field = (label) => {
        const el = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === label);
        assert.ok(el, `no field "${label}"`);
        return el;
    };
    return {
        type(label, text) {
            const el = field(label);
            el.focus();
            el.value = text;
            page.doc.dispatch(el, 'input');
        },
        async choose(label, value) {
            const el = field(label);
            el.focus();
            el.value = value;
            page.doc.dispatch(el, 'change');
            await page.settle();
        },
        async press(text, selector) {
            const el = page.find(text, selector);
            el.focus();
            el.click();
            await page.settle();
        },
        // What each named field shows; "chips" are the add row's pressed channel chips.
        shown(labels) {
            const chips = () => page.doc.body.querySelectorAll('.add-row .chip').filter((c) => c.getAttribute('aria-pressed') === 'true').map((c) => c.textContent).join(' ');
            return Object.fromEntries(labels.map((label) => [label, label === 'chips' ? chips() : field(label).value]));
        },
    };
}

// Every form of the page after a send, its answer and the drawings that follow: a field shows what the page holds
// (and would send next), so nothing already sent lingers in it and nothing typed since is lost.
test('forms show what the page holds after each send, answer and redraw', async (t) => {
    const pending = () => {
        let answer;
        const promise = new Promise((resolve) => (answer = resolve));
        return { promise, answer };
    };
    const atAdmin = (tab) => async (page, ui) => {
        await ui.press('Admin2', '.tab');
        if (tab) await ui.press(tab, '.subtabs .tab');
    };
    const atSettings = async (page, ui) => ui.press('Settings', '.tab');
    const addAnn = async (page, ui) => {
        ui.type('Discord user ID', '123456789012');
        ui.type('Name', 'Ann');
        await ui.press('Test', '.add-row .chip');
        await ui.press('Add tester');
    };
    const postEvent = async (page, ui) => {
        ui.type('News title', 'Mining weekend');
        await ui.choose('News kind', 'event');
        ui.type('News text', 'Double ore.');
        await ui.press('Post');
    };
    const emptyTester = { 'Discord user ID': '', Name: '', chips: 'Live' };
    const emptyPost = { 'News title': '', 'News kind': 'update', 'News text': '' };
    const later = pending();
    const saving = pending();
    let reloaded = false;
    const rows = [
        {
            name: 'tester added, the answer without a testers list',
            answers: { 'admin POST /api/admin/testers': { ok: true } },
            open: atAdmin(),
            act: addAnn,
            shown: emptyTester,
            // The next tester is sent as the fields show it, not with the name sent before.
            async then(page, ui) {
                ui.type('Discord user ID', '987654321098');
                await ui.press('Add tester');
                assert.deepEqual(page.sent('admin').at(-1)[1].body, { discordId: '987654321098', name: '', channels: ['live'] });
            },
        },
        { name: 'tester added, the answer is the new overview', answers: { 'admin POST /api/admin/testers': fx.admin }, open: atAdmin(), act: addAnn, shown: emptyTester },
        { name: 'tester refused', answers: { 'admin POST /api/admin/testers': { reject: 'Not allowed.' } }, open: atAdmin(), act: addAnn, shown: { 'Discord user ID': '123456789012', Name: 'Ann', chips: 'Live Test' } },
        {
            name: 'a new id typed while the tester is on its way',
            answers: { 'admin POST /api/admin/testers': () => later.promise },
            open: atAdmin(),
            async act(page, ui) {
                await addAnn(page, ui);
                ui.type('Discord user ID', '555555555555');
                later.answer({ ok: true });
                await page.settle();
            },
            shown: { 'Discord user ID': '555555555555', Name: '', chips: 'Live' },
        },
        {
            name: 'the overview loaded again while a tester is typed',
            answers: { 'admin GET /api/admin/overview': () => (reloaded ? { ...fx.admin, requests: [] } : fx.admin) },
            open: atAdmin(),
            async act(page, ui) {
                ui.type('Discord user ID', '123456789012');
                ui.type('Name', 'Ann');
                reloaded = true;
                await page.app.loadAdmin();
            },
            shown: { 'Discord user ID': '123456789012', Name: 'Ann', chips: 'Live' },
        },
        { name: 'news posted, the answer with the news list', answers: { 'admin POST /api/admin/news': { news: fx.news } }, open: atAdmin('News 5'), act: postEvent, shown: emptyPost },
        { name: 'news posted, the answer without a news list', answers: { 'admin POST /api/admin/news': { ok: true } }, open: atAdmin('News 5'), act: postEvent, shown: emptyPost },
        { name: 'news refused', answers: { 'admin POST /api/admin/news': { reject: 'Not allowed.' } }, open: atAdmin('News 5'), act: postEvent, shown: { 'News title': 'Mining weekend', 'News kind': 'event', 'News text': 'Double ore.' } },
        {
            name: 'a list the back end stores as it was',
            answers: { save_settings: (args) => ({ ...args.settings, workers: 8 }) },
            open: atSettings,
            act: (page, ui) => ui.choose('Parallel downloads', '16'),
            shown: { 'Parallel downloads': '8' },
        },
        { name: 'a list whose save is refused', answers: { save_settings: { reject: 'Could not save settings: disk full' } }, open: atSettings, act: (page, ui) => ui.choose('Speed limit', '250'), shown: { 'Speed limit': '0' } },
        {
            name: 'a list chosen, the page drawn before the save is answered',
            answers: { save_settings: () => saving.promise },
            open: atSettings,
            async act(page, ui) {
                await ui.choose('Parallel downloads', '16');
                page.app.render();
                assert.deepEqual(ui.shown(['Parallel downloads']), { 'Parallel downloads': '16' }, 'the choice on its way');
                saving.answer({ ...fx.settings, workers: 16 });
                await page.settle();
            },
            shown: { 'Parallel downloads': '16' },
        },
        {
            name: 'launch options the back end cleans back to what it held, then a drawing',
            answers: { save_settings: (args) => ({ ...args.settings, extraArgs: args.settings.extraArgs.replace(/[\u0000-\u001f]/g, '') }) },
            open: atSettings,
            async act(page, ui) {
                ui.type('Extra launch options', '-log\u0007');
                page.doc.dispatch(page.doc.activeElement, 'change');
                await ui.press('Show');
            },
            shown: { 'Extra launch options': '-log' },
        },
        {
            name: 'launch options being typed while the page is drawn again',
            open: atSettings,
            async act(page) {
                const field = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === 'Extra launch options');
                field.focus();
                field.value = '-log -nosound';
                page.app.render();
            },
            shown: { 'Extra launch options': '-log -nosound' },
        },
        {
            name: 'a refused access request',
            boot: { profile: fx.newcomer },
            answers: { request_access: { reject: 'Could not reach the launcher server.' } },
            open: async () => {},
            async act(page, ui) {
                ui.type('Note for Orlen', 'Met you at the meetup.');
                await ui.press('Ask for access');
            },
            shown: { 'Note for Orlen': 'Met you at the meetup.' },
        },
    ];
    for (const row of rows) {
        await t.test(row.name, async () => {
            const page = await openPage(row.answers || {}, { settings: { ...fx.settings, autoUpdate: false }, ...(row.boot || {}) });
            const ui = formHands(page);
            await row.open(page, ui);
            await row.act(page, ui);
            assert.deepEqual(ui.shown(Object.keys(row.shown)), row.shown);
            if (row.then) await row.then(page, ui);
        });
    }
});

test('the maximise button shows restore while the window is maximised', async () => {
    let maximized = false;
    const page = await openPage({ 'shell:window.is_maximized': () => maximized });
    const button = () => page.doc.body.querySelectorAll('.winbutton')[1];
    assert.equal(button().getAttribute('aria-label'), 'Maximize');
    maximized = true;
    window.dispatch('resize');
    await page.settle();
    assert.equal(button().getAttribute('aria-label'), 'Restore');
    assert.equal(button().getAttribute('title'), 'Restore');
    assert.equal(button().querySelector('path').getAttribute('d'), 'M3.5 3.5V1.5h7v7h-2M1.5 3.5h7v7h-7z');
    maximized = false;
    window.dispatch('resize');
    await page.settle();
    assert.equal(button().getAttribute('aria-label'), 'Maximize');
    assert.equal(button().querySelector('path').getAttribute('d'), 'M1.5 1.5h9v9h-9z');
});

// WebKit keeps the hover of the button under the pointer while the window is hidden, and as the window hides it
// may repeat the last pointer move at the same place: only a move somewhere else says the pointer is back.
test('a window hidden under the pointer shows no button lit until the pointer moves elsewhere', async () => {
    const page = await openPage();
    const away = () => page.region('app').classes.includes('pointer-away');
    const close = page.doc.body.querySelector('.winbutton.close');
    const move = (x, y) => page.doc.dispatch(close, 'mousemove', { clientX: x, clientY: y, screenX: x, screenY: y });
    const visibility = (shown) => {
        page.doc.visibilityState = shown;
        page.doc.dispatch(page.doc.body, 'visibilitychange');
    };
    move(1257, 24);
    visibility('hidden');
    assert.ok(away(), 'hidden with the pointer on Close');
    move(1257, 24);
    visibility('visible');
    move(1257, 24);
    assert.ok(away(), 'moves repeated at the same place while hiding and after are not the pointer moving');
    move(1250, 30);
    assert.ok(!away(), 'a move elsewhere is');
    assert.equal(page.region('app').getAttribute('data-view'), 'play', 'the root keeps its other attributes');
    assert.deepEqual(page.region('app').classes, ['app']);
});

test('window buttons and the launcher update', async () => {
    const page = await openPage({ launcher_update_check: { version: '0.2.0', notes: '' }, launcher_update_install: { reject: 'Finish the download and close the game before updating the launcher.' } });
    for (const label of ['Minimize', 'Maximize', 'Close']) {
        page.doc.body.querySelectorAll('.winbutton').find((b) => b.getAttribute('aria-label') === label).click();
    }
    await page.settle();
    assert.deepEqual(page.sent('window_action').map((c) => c[1]), [{ action: 'minimize' }, { action: 'maximize' }, { action: 'close' }]);
    assert.equal(page.region('banner').textContent, 'Launcher 0.2.0 is ready. Restart the launcher to finish updating it.Restart to update');
    await page.press('Restart to update');
    assert.deepEqual(page.sent('launcher_update_install'), [['launcher_update_install']]);
    assert.equal(page.find('Restart to update').disabled, false, 'a failed install gives the button back');
    assert.deepEqual(page.toasts(), ['!Finish the download and close the game before updating the launcher.']);
});

test('administrator requests: paths, bodies and success texts', async () => {
    const overview = { ...fx.admin, testers: [...fx.admin.testers] };
    const page = await openPage({
        'admin GET /api/admin/overview': overview,
        'admin POST /api/admin/testers': overview,
        'admin POST /api/admin/gc': { buildsRemoved: ['a', 'b'], bytesFreed: 3_000_000_000 },
        'admin POST /api/admin/news': { news: [{ id: 'n9', title: ' Hello ', body: 'x', tag: 'event', at: '', by: '' }] },
    });
    await page.press('Admin2', '.tab');
    const admin = () => page.sent('admin').filter(([, a]) => a.method !== 'GET').map(([, a]) => a);
    const type = (label, text) => {
        const el = page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === label);
        el.value = text;
        page.doc.dispatch(el, 'input');
    };

    type('Discord user ID', '1234');
    await page.press('Add tester');
    assert.deepEqual(admin(), [], 'a 4-digit id is refused before anything is sent');
    assert.equal(page.toasts().at(-1), '!Enter the Discord user ID: the long number from Copy User ID.');
    type('Discord user ID', '  123456789  ');
    type('Name', 'Sam');
    await page.press('Test', '.add-row .chip');
    await page.press('Live', '.add-row .chip');
    await page.press('Add tester');
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/testers', body: { discordId: '123456789', name: 'Sam', channels: ['test'] } });
    assert.equal(page.toasts().at(-1), 'Tester added');

    const row = page.doc.body.querySelectorAll('tr').find((r) => r.textContent.includes('Kestrel'));
    row.querySelectorAll('.chip')[1].click();
    await page.settle();
    assert.deepEqual(admin().at(-1).body, { discordId: '184477321904062464', channels: ['live'] });
    page.doc.body.querySelectorAll('tr').find((r) => r.textContent.includes('Kestrel')).querySelector('.danger').click();
    await page.settle();
    assert.equal(page.doc.body.querySelector('.dialog h2').textContent, 'Remove Kestrel?');
    await page.press('Remove', '.dialog button');
    assert.deepEqual(admin().at(-1), { method: 'DELETE', path: '/api/admin/testers/184477321904062464', body: null });
    assert.equal(page.toasts().at(-1), 'Kestrel removed');

    await page.press('Requests 2', '.subtabs .tab');
    await page.press('Approve for Live');
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/testers', body: { discordId: '412339017745530880', channels: ['live'] } });
    assert.equal(page.toasts().at(-1), 'Sable can play Live');
    page.doc.body.querySelectorAll('.request')[1].querySelectorAll('button')[1].click();
    await page.settle();
    assert.deepEqual(admin().at(-1).body, { discordId: '500120388871372800', channels: ['live', 'test'] });
    page.doc.body.querySelectorAll('.request')[1].querySelector('.danger').click();
    await page.settle();
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/requests/500120388871372800/deny', body: null });
    assert.equal(page.toasts().at(-1), 'Request denied');

    await page.press('Builds 3', '.subtabs .tab');
    const liveRow = page.doc.body.querySelectorAll('.build-row').find((r) => r.textContent.startsWith('2026.12.03-r4'));
    assert.deepEqual(liveRow.querySelectorAll('button').map((b) => b.disabled), [true, false]);
    const refreshes = page.sent('library').length;
    liveRow.querySelectorAll('button')[1].click();
    await page.settle();
    assert.equal(page.doc.body.querySelector('.dialog h2').textContent, 'Put 2026.12.03-r4 on Test?');
    await page.press('Put on Test', '.dialog button');
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/channels/test', body: { build: '2026.12.03-r4' } });
    assert.equal(page.sent('library').length, refreshes + 1, 'moving a build refreshes the channel list');
    await page.press('Clean up old builds');
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/gc', body: null });
    assert.equal(page.toasts().at(-1), 'Removed 2 old builds and freed 3.0 GB');

    await page.press('News 5', '.subtabs .tab');
    type('News title', '   ');
    type('News text', 'body');
    await page.press('Post');
    assert.equal(page.toasts().at(-1), '!News needs a title and some text.');
    type('News title', ' Hello ');
    const kind = page.doc.body.querySelector('select');
    kind.value = 'event';
    page.doc.dispatch(kind, 'change');
    await page.press('Post');
    assert.deepEqual(admin().at(-1), { method: 'POST', path: '/api/admin/news', body: { title: ' Hello ', body: 'body', tag: 'event' } });
    assert.equal(page.state.news.length, 1, 'the answered news list replaces the page\'s news');
    await page.press('Delete');
    assert.equal(page.doc.body.querySelector('.dialog p').textContent, '" Hello " disappears from every launcher.');
    await page.press('Delete', '.dialog button');
    assert.deepEqual(admin().at(-1), { method: 'DELETE', path: '/api/admin/news/n9', body: null });
});

test('administrator testers tab: kept while its answers stand, long lists drawn in slices, the place kept', async () => {
    const testers = Array.from({ length: 45 }, (_, i) => ({ ...fx.admin.testers[i % 3], discordId: String(100000000000 + i), name: `Pilot ${i}` }));
    const overview = { ...fx.admin, testers };
    let answer = overview;
    let reload = overview;
    const page = await openPage({ 'admin GET /api/admin/overview': () => reload, 'admin POST /api/admin/testers': () => answer });
    const rows = () => page.doc.body.querySelectorAll('tbody tr');
    const name = () => page.doc.body.querySelectorAll('.field').find((f) => f.getAttribute('aria-label') === 'Name');
    const type = (el, text) => {
        el.value = text;
        page.doc.dispatch(el, 'input');
    };
    const runTimers = () => {
        while (timers.length) timers.shift()();
    };
    timers.length = 0;
    let answerReload;
    reload = new Promise((resolve) => (answerReload = resolve));
    await page.press('Admin2', '.tab');
    assert.equal(rows().length, 15, 'the first rows come with the view');
    // The overview loaded on entering comes before the rest of the rows: the rows on the screen are kept as they
    // are, and the rest still follow in slices, into the same table.
    const table = page.doc.body.querySelector('.table');
    const first = rows()[0];
    answerReload(structuredClone(overview));
    await page.settle();
    assert.equal(rows().length, 15);
    assert.ok(rows()[0] === first);
    runTimers();
    assert.deepEqual(rows().map((r) => r.querySelector('b').textContent), testers.map((t) => t.name), 'every row once, in order');
    assert.ok(page.doc.body.querySelector('.table') === table, 'the table is kept');

    type(name(), 'Sam');
    page.app.render();
    assert.equal(name().value, 'Sam', 'nothing changed: what was typed stays');

    // A new answer while the list is scrolled and a name is typed: only the changed row is touched, the place,
    // the rows' elements and the typed name stay.
    page.region('view').firstChild.scrollTop = 900;
    const kept = rows()[40];
    answer = { ...overview, testers: testers.map((t, i) => (i === 40 ? { ...t, channels: ['live', 'test'] } : t)) };
    kept.querySelectorAll('.chip')[1].click();
    await page.settle();
    assert.equal(rows().length, 45);
    assert.ok(rows()[40] === kept, 'the row is the same element');
    assert.equal(kept.querySelectorAll('.chip')[1].getAttribute('aria-pressed'), 'true');
    assert.equal(page.region('view').firstChild.scrollTop, 900);
    assert.equal(name().value, 'Sam');

    // A removed tester takes only its own row away.
    const after = rows()[6];
    answer = { ...overview, testers: testers.filter((_, i) => i !== 5) };
    rows()[0].querySelectorAll('.chip')[1].click();
    await page.settle();
    assert.equal(rows().length, 44);
    assert.ok(rows()[5] === after, 'the rows after it are kept');

    // Going to another view and back draws the page afresh, with an empty add row.
    reload = overview;
    await page.press('Play', '.tab');
    await page.press('Admin2', '.tab');
    assert.equal(name().value, '');
});

test('self-test: install pressed as drawn, then the report carries the job and the new channel state', async () => {
    let installed = false;
    const page = await openPage(
        { library: () => [installed ? fx.live : { ...fx.live, state: 'install', installed: null }, fx.test] },
        { selftest: 'install', settings: { ...fx.settings, autoUpdate: false } },
    );
    assert.deepEqual(page.sent('start_job'), [['start_job', { channel: 'live', kind: 'install' }]]);
    assert.equal(page.sent('selftest_report').length, 0);
    installed = true;
    const report = { downloadedChunks: 4, downloadedBytes: 1000 };
    await page.emit('job-done', { channel: 'live', kind: 'install', ok: true, message: '', signedOut: false, cancelled: false, report, build: 'r4' });
    const [[, args]] = page.sent('selftest_report');
    assert.equal(args.report.view, 'play');
    assert.equal(args.report.status, 'Ready to play');
    assert.equal(args.report.button, 'Play');
    assert.deepEqual(args.report.channels[0], { id: 'live', state: 'ready', installed: '2026.12.03-r4', build: '2026.12.03-r4' });
    assert.deepEqual(args.report.job, { ok: true, message: '', report });
    assert.equal(args.report.newsCount, 5);
});

test('self-test: a signed-out start reports at once with nothing drawn in the launch bar', async () => {
    const page = await openPage({}, { selftest: 'install', profile: null, signedIn: false });
    const [[, args]] = page.sent('selftest_report');
    assert.deepEqual(args.report, { view: 'signin', selected: 'live', offline: false, profile: null, channels: [], status: '', button: '', newsCount: 0 });
});

test('a failing boot says so in the view region', async () => {
    const page = await openPage({ boot: { reject: 'Command boot not found' } });
    assert.equal(page.region('view').textContent, 'The launcher could not start: Command boot not found');
});

test('polling: only in main views, only without a job, only when the list is stale', async () => {
    timers.length = 0;
    const page = await openPage();
    const poll = timers[0];
    const count = () => page.sent('library').length;
    const start = count();
    poll();
    await page.settle();
    assert.equal(count(), start, 'fresh list: no pass');
    page.state.lastRefresh = Date.now() - 301000;
    poll();
    await page.settle();
    assert.equal(count(), start + 1);
    assert.equal(page.sent('admin').length, 2, 'administrators also reload the overview');
    page.state.lastRefresh = 0;
    page.state.job = { channel: 'live', kind: 'install' };
    poll();
    await page.settle();
    assert.equal(count(), start + 1, 'no pass while a job runs');
    page.state.job = null;
    page.state.view = 'signin';
    poll();
    await page.settle();
    assert.equal(count(), start + 1, 'no pass on the sign-in view');
});

const UNREACHABLE = 'Could not reach the launcher server. Check your connection and try again.';

test('polling notices a lost server at its next pass, and a server that is back', async () => {
    timers.length = 0;
    let away = false;
    const unlessAway = (answer) => () => (away ? { reject: UNREACHABLE } : answer);
    const page = await openPage({ library: unlessAway([fx.live, fx.test]), news: unlessAway(fx.news), 'admin GET /api/admin/overview': unlessAway(fx.admin) });
    const poll = timers[0];
    const pass = async () => {
        page.calls.length = 0;
        poll();
        await page.settle();
        return page.calls.map(([command]) => command);
    };
    assert.deepEqual(await pass(), ['news'], 'a fresh list: the pass only asks whether the server answers');
    assert.equal(page.region('banner').hidden, true);
    away = true;
    await pass();
    assert.equal(page.state.offline, true);
    assert.match(page.region('banner').textContent, /^Offline\. The launcher server can't be reached right now\./);
    assert.equal(page.doc.body.querySelector('.status-title').textContent, 'Offline');
    assert.deepEqual(page.toasts(), [], 'going offline is the banner, not a toast');
    assert.deepEqual(await pass(), ['library', 'local_library'], 'offline, each pass asks for the list again');
    away = false;
    await pass();
    assert.equal(page.state.offline, false);
    assert.equal(page.region('banner').hidden, true);
});

test('"Try again" says that it is trying, then what came of it', async () => {
    let asked = null;
    const page = await openPage(
        { library: () => (asked ? asked.promise : { reject: UNREACHABLE }), local_library: [{ ...fx.live, build: null, state: 'offline' }] },
        { profile: null, offline: true, message: UNREACHABLE },
    );
    const retry = () => page.region('banner').querySelector('button');
    for (const [name, answer, toasts, banner] of [
        ['still away', (a) => a.reject(UNREACHABLE), [`!${UNREACHABLE}`], false],
        ['back', (a) => a.resolve([fx.live, fx.test]), [], true],
    ]) {
        asked = {};
        asked.promise = new Promise((resolve, reject) => Object.assign(asked, { resolve, reject }));
        page.region('toasts').replaceChildren();
        await page.press('Try again');
        assert.deepEqual([retry().textContent, retry().disabled], ['Trying…', true], `${name}: trying`);
        answer(asked);
        await page.settle();
        assert.deepEqual(page.toasts(), toasts, name);
        assert.equal(page.region('banner').hidden, banner, name);
        if (!banner) assert.deepEqual([retry().textContent, retry().disabled], ['Try again', false], `${name}: the button is back`);
    }
});

test('server texts are never parsed as markup', () => {
    const folder = path.join(__dirname, '..', 'js');
    for (const name of fs.readdirSync(folder)) {
        const source = fs.readFileSync(path.join(folder, name), 'utf8');
        assert.doesNotMatch(source, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|eval\(|new Function/, name);
    }
});

// The page's own files are its only scripts: one module entry, every other module fetched at once, nothing inline.
test('the page loads its modules from its own files', () => {
    const index = fs.readFileSync(path.join(__dirname, '..', 'index.html'), 'utf8');
    const scripts = [...index.matchAll(/<script\b([^>]*)>([^<]*)<\/script>/g)];
    assert.deepEqual(scripts.map(([, attrs, body]) => [attrs.trim(), body]), [['type="module" src="js/main.js"', '']]);
    const preloaded = [...index.matchAll(/<link rel="modulepreload" href="js\/([a-z]+)\.js">/g)].map((m) => m[1]).sort();
    const files = fs.readdirSync(path.join(__dirname, '..', 'js')).map((n) => n.replace(/\.js$/, '')).sort();
    assert.deepEqual(preloaded, files.filter((n) => n !== 'main'));
    assert.deepEqual([...MODULES].sort(), files, 'the tests load every module');
});

// That the modules depend one way, bottom to top, is checked with the back end's includes in
// app/tests/layers.test.js.
