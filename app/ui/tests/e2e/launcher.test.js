// The real launcher driven as a player uses it: its WebKitGTK view through WebKit's WebDriver (real clicks and
// keys), against hy-devserver, under Xvfb. Each story starts the launcher afresh against a server that approves
// one account at once; they share one home, so the sign-in kept by one story is what the next one finds.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchDriver } = require('./webdriver.js');
const { demoStore, startDevserver, api, ACCOUNTS } = require('./devserver.js');

const ARTEFACTS = process.env.HY_ARTEFACTS;
const AUTOMATION_ARGS = (process.env.HY_AUTOMATION_ARGS || '--automation').split(' ').filter(Boolean);
const CONFIG = path.join(process.env.XDG_CONFIG_HOME || '', 'com.vantorgames.halcyra.launcher');
const SIZES = [
    [1280, 760],
    [1024, 640],
];

let root;
let store;

test.before(async () => {
    root = fs.mkdtempSync(path.join(process.env.HY_E2E_TMP, 'launcher-'));
    store = await demoStore(root);
});

// One launcher run against a server that approves `account` at once.
async function openLauncher(t, account, serverArgs = []) {
    const server = await startDevserver(store, '--faults', ...(account ? ['--auto-approve', account] : []), ...serverArgs);
    const wd = await launchDriver({ ...process.env, HY_LAUNCHER_SERVER: server.url });
    t.after(async () => {
        await wd.stopDriver();
        await server.stop();
        waitGone();
    });
    await wd.start(process.env.HY_LAUNCHER, AUTOMATION_ARGS);
    await wd.until('return typeof state === "object" && state.view !== "boot" && state;', 'the first view');
    return { wd, server };
}

// The launcher is one instance per user: the next story may start only when this one's process is gone. Ending
// the session makes the driver end the launcher; when the driver could not (a slow machine can make the session's
// end time out), the launcher is ended here, or the next story's start would only hand over to it. Only this
// display's launcher counts: other tests may run the same program at the same time.
function ourLaunchers() {
    let pids = [];
    try {
        pids = execFileSync('pgrep', ['-f', process.env.HY_LAUNCHER], { encoding: 'utf8' }).trim().split('\n');
    } catch {
        return [];
    }
    return pids.filter((pid) => {
        try {
            if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(process.env.HY_LAUNCHER)) return false;
            return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`DISPLAY=${process.env.DISPLAY}`);
        } catch {
            return false;
        }
    });
}

function waitGone() {
    const waitUpTo = (tenths) => {
        for (let i = 0; i < tenths && ourLaunchers().length > 0; i++) execFileSync('sleep', ['0.1']);
    };
    for (const signal of ['SIGTERM', 'SIGKILL']) {
        waitUpTo(100);
        const left = ourLaunchers();
        if (left.length === 0) return;
        console.error(`# the launcher outlived its session; sending ${signal}`);
        for (const pid of left) {
            try {
                process.kill(Number(pid), signal);
            } catch {
                // gone meanwhile
            }
        }
    }
    waitUpTo(100);
}

const view = (wd) => wd.run('return state.view;');
const status = (wd) => wd.run('const t = document.querySelector(".status-title"); return t ? t.textContent : "";');
const button = (wd) => wd.run('const b = document.querySelector(".launchbar .primary"); return b ? b.textContent : "";');

async function until(wd, expression, what, timeoutMs) {
    return wd.until(`return ${expression};`, what, timeoutMs);
}

// Screenshots of the launcher's window at both sizes, taken from the X screen as a person would see it (the
// driver's own page screenshot waits for a compositor that this display does not have), kept as test artefacts.
async function shots(wd, name) {
    for (const [width, height] of SIZES) {
        await wd.send('POST', wd.s('/window/rect'), { width, height });
        await until(wd, `innerWidth === ${width} && innerHeight === ${height}`, `a ${width} x ${height} window`, 5000);
        await new Promise((r) => setTimeout(r, 500));
        const rect = await wd.send('GET', wd.s('/window/rect'));
        const file = path.join(ARTEFACTS, `${name}-${width}x${height}.png`);
        execFileSync('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
    }
    await wd.send('POST', wd.s('/window/rect'), { width: 1280, height: 760 });
}

function gamePids() {
    try {
        return execFileSync('pgrep', ['-f', '/(LIVE|TEST)/halcyra( |$)'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
        return [];
    }
}

// The game's window opens over the launcher; the launcher's own "Playing" state is what the screenshots are for,
// so the game's window is moved off the screen (it keeps running).
function moveGameAside(pid) {
    const windows = execFileSync('timeout', ['20', 'xdotool', 'search', '--sync', '--onlyvisible', '--pid', pid], { encoding: 'utf8' }).trim().split('\n');
    for (const id of windows) execFileSync('xdotool', ['windowmove', id, '3000', '0']);
}

function endGame() {
    for (const pid of gamePids()) process.kill(Number(pid), 'SIGTERM');
}

test('a tester signs in, installs, plays, stops and resumes, and changes settings', async (t) => {
    const { wd, server } = await openLauncher(t, 'tess');
    assert.equal(await view(wd), 'signin');
    await shots(wd, 'signin');

    await wd.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "play" && state.news.length === 3 && state.channels.length === 2', 'the play view with news');
    const opened = fs.readFileSync(process.env.HY_OPENED, 'utf8');
    assert.match(opened, new RegExp(`^${server.url}/auth/start\\?`, 'm'), 'the sign-in page went to the system browser');
    assert.equal(await status(wd), 'Not installed');
    await shots(wd, 'play');

    // Install from the main button; the pieces come slowly enough for both screenshots to show the progress.
    await api(server.url, null, 'POST', '/_faults', { path: '/api/chunks/*', delayMs: 4000 });
    await wd.press('.launchbar .primary', 'Install');
    await until(wd, 'document.querySelector(".status-numbers") !== null', 'the transfer numbers', 30000);
    assert.equal(await status(wd), 'Installing');
    assert.equal(await button(wd), 'Stop');
    await shots(wd, 'play-installing');
    await api(server.url, null, 'DELETE', '/_faults');
    await until(wd, 'state.job === null && state.channels.some((c) => c.id === "live" && c.state === "ready")', 'the install to finish', 90000);
    assert.equal(await status(wd), 'Ready to play');
    assert.match(await wd.run('return document.querySelector(".toasts").textContent;'), /Halcyra Live is ready to play\./);

    // Play starts the demo game; the "game" events flip the button and back.
    await wd.press('.launchbar .primary', 'Play');
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Playing"', 'the Playing button', 20000);
    assert.equal(gamePids().length, 1, 'the game runs');
    moveGameAside(gamePids()[0]);
    await shots(wd, 'play-playing');
    endGame();
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Play"', 'the Play button again', 20000);

    // The test channel: stopped mid-install, it offers Resume, and Resume finishes it.
    await wd.press('.channel', 'Test');
    await until(wd, 'state.selected === "test"', 'the test channel');
    await api(server.url, null, 'POST', '/_faults', { path: '/api/chunks/*', delayMs: 400 });
    await wd.press('.launchbar .primary', 'Install');
    await until(wd, 'state.tick && state.tick.phase === "transferring" && state.tick.workDone > 0', 'some progress', 60000);
    await wd.press('.launchbar .primary', 'Stop');
    await until(wd, 'state.job === null && state.channels.some((c) => c.id === "test" && c.state === "resume")', 'the paused download', 30000);
    assert.equal(await status(wd), 'Download paused');
    assert.equal(await button(wd), 'Resume');
    await shots(wd, 'play-paused');
    await api(server.url, null, 'DELETE', '/_faults');
    await wd.press('.launchbar .primary', 'Resume');
    await until(wd, 'state.job === null && state.channels.some((c) => c.id === "test" && c.state === "ready")', 'the resumed install to finish', 90000);

    // Settings: a change is saved to settings.json and drawn from what the back end stored; the log shows.
    await wd.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');
    // (WebKit's driver cannot choose in a drop-down list here: its list opens as a native menu that the driver
    // does not reach, so the switch and the text field stand for the controls.)
    await wd.click(await wd.find('button.switch[aria-label="Update automatically"]'));
    await until(wd, 'state.settings.autoUpdate === false', 'the saved switch');
    await wd.type(await wd.find('input[aria-label="Extra launch options"]'), '-log  "-res=1920 1080"\uE007');
    await until(wd, 'state.settings.extraArgs === \'-log  "-res=1920 1080"\'', 'the saved launch options');
    await wd.press('.tab', 'Play');
    await wd.press('.tab', 'Settings');
    await until(wd, 'document.querySelector(\'button.switch[aria-label="Update automatically"]\').getAttribute("aria-checked") === "false"', 'the switch read back');
    assert.equal(await wd.run('return document.querySelector(\'input[aria-label="Extra launch options"]\').value;'), '-log  "-res=1920 1080"');
    const saved = JSON.parse(fs.readFileSync(path.join(CONFIG, 'settings.json'), 'utf8'));
    assert.equal(saved.autoUpdate, false);
    assert.equal(saved.extraArgs, '-log  "-res=1920 1080"');
    assert.equal(saved.channel, 'test');
    await wd.press('.btn', 'Show');
    await until(wd, 'document.querySelector(".log") && document.querySelector(".log").textContent.includes("started, server")', 'the log');
    await shots(wd, 'settings');
    await wd.press('.tab', 'Patch notes');
    await until(wd, 'document.querySelectorAll(".notes-channel").length === 2', 'both channels\' notes');
    await shots(wd, 'notes');
});

test('with the server gone the page works offline and still plays the installed build', async (t) => {
    // The session from the first story is kept; this server has gone away before the launcher starts.
    const { wd, server } = await openLauncher(t, null);
    await server.stop();
    await wd.run('location.reload();');
    await until(wd, 'state.view === "play" && state.offline === true', 'the offline play view', 30000);
    await until(wd, 'state.channels.length === 2', 'the local library');
    assert.match(await wd.run('return document.querySelector(".banner").textContent;'), /^Offline\./);
    assert.equal(await status(wd), 'Offline');
    await shots(wd, 'play-offline');
    await wd.press('.launchbar .primary', 'Play');
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Playing"', 'the game from the offline page', 20000);
    endGame();
    await until(wd, 'document.querySelector(".launchbar .primary").textContent === "Play"', 'the Play button again', 20000);
});

test('signing out, then a player who is not a tester asks for access', async (t) => {
    const { wd } = await openLauncher(t, 'nico');
    if ((await view(wd)) !== 'signin') {
        await wd.press('.tab', 'Settings');
        await wd.press('.btn', 'Sign out');
        await until(wd, 'state.view === "signin"', 'the sign-in view after signing out');
    }
    await wd.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "invite"', 'the invite view');
    await shots(wd, 'invite');
    await wd.type(await wd.find('textarea'), 'Met you at the meetup.');
    await wd.press('.btn', 'Ask for access');
    await until(wd, 'state.profile.requested === true', 'the request');
    assert.match(await wd.run('return document.querySelector(".invite-card").textContent;'), /Your request is in\./);
    await shots(wd, 'invite-requested');
    await wd.press('.link', 'Use a different account');
    await until(wd, 'state.view === "signin"', 'the sign-in view');
});

test('an administrator adds a tester and denies a request on the administrator page', async (t) => {
    const { wd, server } = await openLauncher(t, 'ada');
    await wd.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "play" && state.admin !== null', 'the administrator overview');
    await wd.click(await wd.find('.tabs .tab:nth-child(4)'));
    await until(wd, 'state.view === "admin" && document.querySelector(".table") !== null', 'the testers tab');
    await shots(wd, 'admin-testers');

    await wd.type(await wd.find('input[aria-label="Discord user ID"]'), '123456789012');
    await wd.type(await wd.find('input[aria-label="Name"]'), 'Sam');
    await wd.press('.btn', 'Add tester');
    await until(wd, 'state.admin.testers.some((t) => t.discordId === "123456789012" && t.name === "Sam")', 'the new tester');

    await wd.click(await wd.find('.subtabs .tab:nth-child(2)'));
    await until(wd, 'document.querySelectorAll(".request").length === 1', 'the request from the invite story');
    await shots(wd, 'admin-requests');
    await wd.press('.request .btn', 'Deny');
    await until(wd, 'state.admin.requests.length === 0', 'the denied request');

    await wd.click(await wd.find('.subtabs .tab:nth-child(3)'));
    await until(wd, 'document.querySelectorAll(".build-row").length === 3', 'the builds');
    await shots(wd, 'admin-builds');
    await wd.click(await wd.find('.subtabs .tab:nth-child(4)'));
    await until(wd, 'document.querySelector(".compose") !== null', 'the news tab');
    await shots(wd, 'admin-news');

    const token = await require('./devserver.js').tokenFor(server.url, 'ada');
    const overview = await api(server.url, token, 'GET', '/api/admin/overview');
    assert.ok(overview.testers.some((x) => x.discordId === '123456789012' && x.channels.includes('live')));
    assert.equal(overview.requests.filter((r) => r.discordId === ACCOUNTS.nico).length, 0);
});
