// The real launcher driven as a player uses it, against hy-devserver, under Xvfb: a person's pointer and keys on
// the X display (person.js), with WebKit's WebDriver only to find where things are drawn and to read the page.
// Each story starts the launcher afresh against a server that approves one account at once; they share one home,
// so the sign-in kept by one story is what the next one finds.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchDriver, WAIT_MS } = require('./webdriver.js');
const { exposePageNames, reloadPage } = require('./page-names.js');
const { demoStore, startDevserver, api, tokenFor, ACCOUNTS } = require('./devserver.js');
const { Person } = require('./person.js');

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

// Every error the page's script meets is kept, and a story ends with none. Every toast the page shows is kept
// too: a toast goes after a few seconds, and a person who saw it come does not need to read it again.
const WATCH_PAGE = `
  window.__errors = [];
  addEventListener('error', (e) => window.__errors.push(String(e.error && e.error.stack || e.message)));
  addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason && e.reason.stack || e.reason)));
  window.__toasts = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes) if (node.classList && node.classList.contains('toast')) window.__toasts.push(node.textContent);
  }).observe(document.body, { childList: true, subtree: true });`;

// One launcher run against a server that approves `account` at once.
async function openLauncher(t, account, serverArgs = []) {
    const server = await startDevserver(store, '--faults', ...(account ? ['--auto-approve', account] : []), ...serverArgs);
    const wd = await launchDriver({ ...process.env, HY_LAUNCHER_SERVER: server.url });
    // How long each wait took, in the test's output: where a slow run spends its time.
    wd.onWaited = (what, ms) => console.error(`waited ${(ms / 1000).toFixed(1)} s for ${what}`);
    let watched = false;
    // One hook, as hooks run in the order they were added: the page is read before the session ends.
    t.after(async () => {
        try {
            if (watched) assert.deepEqual(await wd.run('return window.__errors;'), [], 'the page met no error');
        } finally {
            await wd.stopDriver();
            await server.stop();
            waitGone();
        }
    });
    const began = Date.now();
    await wd.start(process.env.HY_LAUNCHER, AUTOMATION_ARGS);
    wd.onWaited('the launcher', Date.now() - began);
    await exposePageNames(wd);
    await wd.until('return typeof state === "object" && state.view !== "boot" && state;', 'the first view');
    await wd.run(WATCH_PAGE);
    watched = true;
    return { wd, server, person: new Person(wd) };
}

// The launcher is one instance per user: the next story may start only when this one's process is gone. Ending
// the session and the driver ends the launcher as a rule; one that outlives them (their end can fail, and then
// nothing else will end it) is ended here, or the next story's start would only hand over to it. Only this
// display's processes count: other tests may run the same programs at the same time.
function onThisDisplay(pattern, exe) {
    let pids = [];
    try {
        pids = execFileSync('pgrep', ['-f', pattern], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
        return [];
    }
    return pids.filter((pid) => {
        try {
            if (exe && fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(exe)) return false;
            return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`DISPLAY=${process.env.DISPLAY}`);
        } catch {
            return false;
        }
    });
}

function ourLaunchers() {
    return onThisDisplay(process.env.HY_LAUNCHER, process.env.HY_LAUNCHER);
}

// Called once the driver has ended.
function waitGone() {
    const goneWithin = (ms) => {
        for (const end = Date.now() + ms; ourLaunchers().length > 0; execFileSync('sleep', ['0.1'])) {
            if (Date.now() > end) return false;
        }
        return true;
    };
    for (const signal of ['SIGTERM', 'SIGKILL']) {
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
        if (goneWithin(WAIT_MS)) return;
    }
    throw new Error('the launcher outlived SIGKILL');
}

const view = (wd) => wd.run('return state.view;');
const faults = (server, rule) => api(server.url, null, rule ? 'POST' : 'DELETE', '/_faults', rule);
const status = (wd) => wd.run('const t = document.querySelector(".status-title"); return t ? t.textContent : "";');
const button = (wd) => wd.run('const b = document.querySelector(".launchbar .primary"); return b ? b.textContent : "";');

// Waits until `expression` holds in the page. Waits for what a job does (an install) are given longer than the
// default, which only a hang reaches.
async function until(wd, expression, what, timeoutMs) {
    return wd.until(`return ${expression};`, what, timeoutMs);
}

const INSTALL_MS = 3 * WAIT_MS;

// Screenshots of the launcher's window at both sizes, taken from the X screen as a person would see it (the
// driver's own page screenshot waits for a compositor that this display does not have), kept as test artefacts.
async function shots(wd, name) {
    for (const [width, height] of SIZES) {
        await wd.send('POST', wd.s('/window/rect'), { width, height });
        await until(wd, `innerWidth === ${width} && innerHeight === ${height}`, `a ${width} x ${height} window`);
        await drawn(wd);
        const rect = await wd.send('GET', wd.s('/window/rect'));
        const file = path.join(ARTEFACTS, `${name}-${width}x${height}.png`);
        execFileSync('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
    }
    await wd.send('POST', wd.s('/window/rect'), { width: 1280, height: 760 });
}

// Waits until the page has drawn what it holds now: a frame begun after this call has been drawn.
async function drawn(wd) {
    await wd.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
}

// One screenshot of the window as it is, at its present size.
async function shot(wd, name) {
    const rect = await wd.send('GET', wd.s('/window/rect'));
    execFileSync('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', path.join(ARTEFACTS, `${name}.png`)]);
}

// Waits until `check` (run here, not in the page) answers something truthy, and answers that.
async function seen(check, what) {
    for (const end = Date.now() + WAIT_MS; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
        const found = check();
        if (found) return found;
    }
    throw new Error(`timed out waiting for ${what}`);
}

// The launcher's windows on the screen: its own and the lists and menus it opens over it.
function launcherWindows() {
    try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Halcyra$'], { encoding: 'utf8' }).trim().split('\n');
    } catch {
        return [];  // none shows
    }
}

// How many colours an X window shows: a window still undrawn shows one.
function colours(id) {
    try {
        return Number(execFileSync('sh', ['-c', `import -window ${id} png:- | identify -format %k -`], { encoding: 'utf8' }));
    } catch {
        return 0;
    }
}

function gamePids() {
    return onThisDisplay('/(LIVE|TEST)/halcyra( |$)');
}

// The game's window opens over the launcher; the launcher's own "Playing" state is what the screenshots are for,
// so the game's window is moved off the screen (it keeps running).
function moveGameAside(pid) {
    const windows = execFileSync('timeout', [String(WAIT_MS / 1000), 'xdotool', 'search', '--sync', '--onlyvisible', '--pid', pid], { encoding: 'utf8' }).trim().split('\n');
    for (const id of windows) execFileSync('xdotool', ['windowmove', id, '3000', '0']);
}

function endGame() {
    for (const pid of gamePids()) process.kill(Number(pid), 'SIGTERM');
}


// Text a person types: 200 characters of what a keyboard gives, spaces and punctuation among them.
const TYPED = 'Tried the Frontier: 3 crashes near the dock (x=120, y=-45); drones stall at 90% cargo. Also: "-log" works, '
    + 'but -res=1920x1080 is ignored? Keys W/A/S/D + [Shift] feel fine. Ore scanner #2 lags ~1s. Ok!';
assert.equal(TYPED.length, 200);

// Bytes a second of a trickling piece: above the launcher's floor for a live transfer (1 KiB a second), and a
// piece of the size the store cuts (about 1 MiB) takes minutes.
const TRICKLE = 4096;

function savedSettings() {
    return JSON.parse(fs.readFileSync(path.join(CONFIG, 'settings.json'), 'utf8'));
}

test('a tester signs in, installs, plays, stops and resumes, and changes settings', async (t) => {
    const { wd, server, person } = await openLauncher(t, 'tess');
    assert.equal(await view(wd), 'signin');
    await shots(wd, 'signin');

    await person.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "play" && state.news.length === 3 && state.channels.length === 2', 'the play view with news');
    const opened = fs.readFileSync(process.env.HY_OPENED, 'utf8');
    assert.match(opened, new RegExp(`^${server.url}/auth/start\\?`, 'm'), 'the sign-in page went to the system browser');
    assert.equal(await status(wd), 'Not installed');
    await shots(wd, 'play');

    // Jobs that fail at once (the build list answers with a redirect) leave no job behind, whatever order their
    // end and the answer to the page come in.
    await faults(server, { path: '/api/manifest/*', status: 302 });
    for (let i = 0; i < 50; i++) {
        await person.press('.launchbar .primary', 'Install');
        await until(wd, 'state.job === null && state.errors.live && document.querySelector(".launchbar .primary").textContent === "Install"', `failure ${i + 1} of 50 to end its job`);
    }
    await faults(server);

    // Install from the main button. The pieces trickle in until the faults are cleared (too slowly for the big
    // ones to end before that), so both screenshots show the progress however long they take.
    await faults(server, { path: '/api/chunks/*', bytesPerSecond: TRICKLE });
    await person.press('.launchbar .primary', 'Install');
    await until(wd, 'document.querySelector(".status-numbers") !== null', 'the transfer numbers');
    assert.equal(await status(wd), 'Installing');
    assert.equal(await button(wd), 'Stop');
    await shots(wd, 'play-installing');
    await faults(server);
    await until(wd, 'state.job === null && state.channels.some((c) => c.id === "live" && c.state === "ready")', 'the install to finish', INSTALL_MS);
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
        await person.pressAt('.launchbar .primary');
        await until(wd, 'state.tick && state.tick.phase === "transferring"', `the transfer (${i + 1} of 5)`);
        // The Stop button found before two more progress events is the one pressed after them: a bar drawn anew
        // by each event would leave this element stale (and a person's press on a replaced button does nothing).
        const stop = await wd.findText('.launchbar .primary', 'Stop');
        const heard = await wd.run('return jobEvents;');
        await until(wd, `jobEvents >= ${heard + 2}`, `two more progress events (${i + 1} of 5)`);
        await person.click(stop);
        // (Until the channel list asked for after the stop has come, the bar keeps the last progress it drew.)
        await until(wd, 'state.job === null && document.querySelector(".status-title").textContent === "Download paused"', `the paused download (${i + 1} of 5)`).catch(async (err) => {
            const seen = await wd.run('return JSON.stringify({ job: state.job, tick: state.tick, test: state.channels.find((c) => c.id === "test"), status: document.querySelector(".status-title").textContent, toasts: window.__toasts });');
            throw new Error(`${err.message}; the page shows ${seen}`);
        });
        const seen = await wd.run('return JSON.stringify({ job: state.job, errors: state.errors, thrown: window.__errors, status: document.querySelector(".status-title").textContent, button: document.querySelector(".launchbar .primary").textContent, paused: window.__toasts.filter((t) => t === "Download paused. Press Resume to pick up where it left off.").length });');
        assert.match(seen, new RegExp(`"thrown":\\[\\],"status":"Download paused","button":"Resume","paused":${i + 1}}$`), `stop ${i + 1} of 5`);
    }
    await shots(wd, 'play-paused');
    await faults(server);
    await person.press('.launchbar .primary', 'Resume');
    await until(wd, 'state.job === null && state.channels.some((c) => c.id === "test" && c.state === "ready")', 'the resumed install to finish', INSTALL_MS);

    // Settings: a change is saved to settings.json and drawn from what the back end stored; the log shows.
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, 'state.settings.autoUpdate === false', 'the saved switch');

    // 200 characters typed at 40 ms a key, then a click elsewhere once the field shows them all: what is saved is
    // exactly what was typed. The page here takes each key 60 ms late, as on a machine loaded many times over, so
    // keys are still on their way when the last one is sent.
    await person.focus('input[aria-label="Extra launch options"]');
    await wd.run('window.__lag = () => { const t = Date.now(); while (Date.now() - t < 60); }; addEventListener("keydown", window.__lag, true);');
    person.key('ctrl+a', 'BackSpace');
    await person.typeAndSee(TYPED);
    await wd.run('removeEventListener("keydown", window.__lag, true);');
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, `state.settings.extraArgs === ${JSON.stringify(TYPED)} && state.settings.autoUpdate === true`, 'the typed launch options, saved').catch(async (err) => {
        throw new Error(`${err.message}; saved ${JSON.stringify(await wd.run('return state.settings;'))}`);
    });
    assert.equal(savedSettings().extraArgs, TYPED);

    // The field keeps the focus, the caret and what is typed while the view is drawn again around it (a save's
    // answer, a finished job and the periodic refresh all draw it again): with a redraw every 50 ms, keys typed
    // after moving the caret land where the caret is.
    // The page here takes pointer moves 400 ms late, as on a loaded machine: the press on the field waits behind
    // its move, and keys sent before it lands would overtake it.
    const EDITED = `${TYPED.slice(0, -5)} -vsync${TYPED.slice(-5)}`;
    await wd.run('window.__lag = () => { const t = Date.now(); while (Date.now() - t < 400); }; addEventListener("mousemove", window.__lag, true);');
    await person.focus('input[aria-label="Extra launch options"]');
    await wd.run('removeEventListener("mousemove", window.__lag, true);');
    person.key('End', 'Left', 'Left', 'Left', 'Left', 'Left');
    await person.sees('document.activeElement.selectionStart === arguments[0] && document.activeElement.selectionEnd === arguments[0]', 'the caret five characters before the end', TYPED.length - 5);
    await wd.run('window.__redraws = setInterval(render, 50);');
    await person.typeAndSee(' -vsync', EDITED);
    const field = await wd.run('clearInterval(window.__redraws); const f = document.activeElement; return [f.getAttribute("aria-label"), f.value, f.selectionStart];');
    assert.deepEqual(field, ['Extra launch options', EDITED, EDITED.length - 5]);
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, `state.settings.extraArgs === ${JSON.stringify(EDITED)} && state.settings.autoUpdate === false`, 'the edited launch options, saved');
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, 'state.settings.autoUpdate === true', 'the switch back on');

    // The place in the view stays across the redraws of a change at its foot.
    const scroller = await wd.find('.view .scroll');
    await person.wheel(scroller, 15);
    // At the foot and at rest: the wheel's scrolling glides, so a place read while it still moves is a pixel short.
    // Two reads a poll apart (at least 100 ms) that agree say it has stopped.
    const atBottom = '(() => { const s = document.querySelector(".view .scroll"); const top = s.scrollTop; const rest = top > 0 && top + s.clientHeight >= s.scrollHeight - 1 && window.__lastTop === top; window.__lastTop = top; return rest && top; })()';
    const bottom = await until(wd, atBottom, 'the settings scrolled to the bottom');
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === true', 'the saved tray switch');
    assert.equal(await wd.run('return document.querySelector(".view .scroll").scrollTop;'), bottom, 'the view kept its place');
    assert.equal(await wd.run('return document.activeElement.getAttribute("aria-label");'), 'Keep running in the tray', 'and the switch its focus');
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === false', 'the tray switch back off');
    await person.press('.btn', 'Show');
    await until(wd, 'document.querySelector(".log") && document.querySelector(".log").textContent.includes("started, server")', 'the log');
    // The log opens at the view's foot, below what it showed: it is brought into sight.
    await until(wd, '(() => { const l = document.querySelector(".log").getBoundingClientRect(); const s = document.querySelector(".view .scroll").getBoundingClientRect(); return l.top >= s.top && l.bottom <= s.bottom; })()', 'the log in sight');
    await shot(wd, 'settings-bottom');

    await person.press('.tab', 'Play');
    await person.press('.tab', 'Settings');
    await until(wd, 'document.querySelector(\'button.switch[aria-label="Update automatically"]\').getAttribute("aria-checked") === "true"', 'the switch read back');
    assert.equal(await wd.run('return document.querySelector(\'input[aria-label="Extra launch options"]\').value;'), EDITED);
    const saved = savedSettings();
    assert.equal(saved.autoUpdate, true);
    assert.equal(saved.channel, 'test');
    await shots(wd, 'settings');

    // A drop-down list opens as the system's menu over the page, and Escape closes it (while it is open, it takes
    // the pointer: a press elsewhere would only close it).
    const shown = launcherWindows();
    await person.pressAt('select[aria-label="Parallel downloads"]');
    const list = await seen(() => launcherWindows().find((id) => !shown.includes(id) && colours(id) > 16), 'the open list, drawn');
    await shot(wd, 'settings-dropdown');
    person.key('Escape');
    await seen(() => !launcherWindows().includes(list), 'the list closed');
    await person.press('.tab', 'Patch notes');
    await until(wd, 'document.querySelectorAll(".notes-channel").length === 2', 'both channels\' notes');
    await shots(wd, 'notes');
});

test('with the server gone the page works offline: it plays what is installed, and nothing reads as a missing right', async (t) => {
    // The session from the first story is kept; this server has gone away before the launcher starts.
    const { wd, server, person } = await openLauncher(t, null);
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
    t.after(() => fs.renameSync(path.join(library, 'LIVE.away'), path.join(library, 'LIVE')));
    await person.press('.banner .btn', 'Try again');
    await until(wd, 'state.channels.some((c) => c.id === "live" && c.state === "locked")', 'the library read again');
    await until(wd, 'state.selected === "test"', 'the usable channel selected');
    assert.equal(await wd.run('return document.querySelector(".channel.live").title;'), 'Live is unavailable offline');
    await wd.run('state.selected = "live"; render();');
    assert.equal(await status(wd), 'Unavailable offline');
    assert.doesNotMatch(await wd.run('return document.querySelector(".launchbar").textContent;'), /access needed|no channels yet/);
    await shots(wd, 'play-offline-unavailable');
});

test('signing out, then a player who is not a tester asks for access', async (t) => {
    const { wd, person } = await openLauncher(t, 'nico');
    if ((await view(wd)) !== 'signin') {
        await person.press('.tab', 'Settings');
        await person.press('.btn', 'Sign out');
        await until(wd, 'state.view === "signin"', 'the sign-in view after signing out');
    }
    await person.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "invite"', 'the invite view');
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

test('an administrator adds a tester, denies a request and posts news on the administrator page', async (t) => {
    const { wd, server, person } = await openLauncher(t, 'ada');
    await person.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "play" && state.admin !== null', 'the administrator overview');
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
    await until(wd, 'document.querySelectorAll(".request").length === 1', 'the request from the invite story');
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

// The window's look is the CSS hover state WebKit keeps, so it is read where it is drawn.
const closeLook = (wd) => wd.run('return getComputedStyle(document.querySelector(".winbutton.close")).backgroundColor;');
const CLOSE_LIT = 'rgb(196, 43, 28)';
const LIVE_CYAN = 'rgb(92, 224, 255)';
const TEST_AMBER = 'rgb(255, 189, 77)';

// A window manager of the display's own, as a player's desktop has: maximising and restoring need one.
async function windowManager(t) {
    const { spawn } = require('node:child_process');
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => wm.once('exit', resolve));
    t.after(async () => {
        wm.kill();
        // It may take its time to end; the run must not wait for it beyond its limit.
        const timer = setTimeout(() => wm.kill('SIGKILL'), 10000);
        await ended;
        clearTimeout(timer);
    });
    const managed = () => execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id');
    const end = Date.now() + WAIT_MS;
    while (!managed()) {
        if (Date.now() > end) throw new Error('openbox did not start');
        await new Promise((r) => setTimeout(r, 50));
    }
}

// The main views, signing in first (as the server's approved account) unless a session was kept.
async function mainViews(wd, person) {
    await until(wd, 'state.view !== "boot"', 'the first view');
    if ((await view(wd)) === 'signin') await person.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "play" && state.channels.length === 2', 'the play view');
}

test('a double press on the title bar maximises the window without selecting text', async (t) => {
    await windowManager(t);
    const { wd, person } = await openLauncher(t, 'ada');
    await mainViews(wd, person);
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');

    // A person's double press on the title bar's free space, the second press held while the window grows under
    // it (as it does under a slow window manager): the window maximises, and the view's heading is not selected.
    const [x, y] = await person.centre(await wd.find('.titlebar .drag'));
    await wd.run('window.__overTitlebar = false; document.addEventListener("mousemove", (e) => { window.__overTitlebar = e.target.closest(".titlebar .drag") !== null; });');
    execFileSync('xdotool', ['mousemove', String(x - 2), String(y), 'mousemove', String(x), String(y)]);
    await until(wd, 'window.__overTitlebar', 'the pointer over the title bar');
    execFileSync('xdotool', ['mousedown', 1, 'sleep', '0.15', 'mouseup', 1, 'sleep', '0.08', 'mousedown', 1].map(String));
    await until(wd, 'innerWidth === screen.width && innerHeight === screen.height', 'the maximised window').finally(() => execFileSync('xdotool', ['mouseup', '1']));
    await until(wd, 'document.querySelector(".winbutton[aria-label=Restore]") !== null', 'the restore button');
    await shot(wd, 'settings-maximised');
    assert.equal(await wd.run('return getSelection().toString();'), '', 'no text is selected');
    await person.pressAt('.winbutton[aria-label=Restore]');
    await until(wd, 'innerWidth < screen.width', 'the window restored');
});

test('back from the tray no window button is lit until the pointer comes to it', async (t) => {
    const { wd, person } = await openLauncher(t, 'ada');
    await mainViews(wd, person);
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');

    // Closed to the tray with the pointer on Close, shown again by a second start while the pointer is elsewhere:
    // Close is not lit. The pointer's next move over it lights it as before.
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === true', 'the tray switch on');
    await person.pressAt('.winbutton.close');
    await until(wd, 'document.visibilityState === "hidden"', 'the window hidden to the tray');
    const rect = await wd.send('GET', wd.s('/window/rect'));
    const [width, height] = await wd.run('return [screen.width, screen.height];');
    const away = [rect.x + rect.width + 40 < width ? width - 2 : 2, rect.y + rect.height + 40 < height ? height - 2 : 2];
    assert.ok(away[0] < rect.x || away[0] > rect.x + rect.width || away[1] < rect.y || away[1] > rect.y + rect.height, 'the pointer rests outside the window');
    execFileSync('xdotool', ['mousemove', ...away].map(String));
    execFileSync(process.env.HY_LAUNCHER, [], { timeout: WAIT_MS });
    await until(wd, 'document.visibilityState === "visible"', 'the window shown again');
    await shot(wd, 'shown-again');
    assert.equal(await closeLook(wd), 'rgba(0, 0, 0, 0)', 'Close is not lit');
    const [cx, cy] = await person.centre(await wd.find('.winbutton.close'));
    execFileSync('xdotool', ['mousemove', cx - 3, cy, 'sleep', '0.1', 'mousemove', cx, cy].map(String));
    await until(wd, `getComputedStyle(document.querySelector(".winbutton.close")).backgroundColor === "${CLOSE_LIT}"`, 'Close lit under the pointer');
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === false', 'the tray switch off');
});

test('the sign-in and invite views keep no channel colour of the player before', async (t) => {
    // The player before chose Test, and the launcher keeps that choice in its settings.
    fs.mkdirSync(CONFIG, { recursive: true });
    const settings = path.join(CONFIG, 'settings.json');
    fs.writeFileSync(settings, JSON.stringify({ ...(fs.existsSync(settings) ? savedSettings() : {}), channel: 'test' }));
    const { wd, person } = await openLauncher(t, 'nico');
    if ((await view(wd)) !== 'signin') {
        await until(wd, `state.view === "play" && getComputedStyle(document.querySelector(".game-lede")).color === "${TEST_AMBER}"`, 'the test channel\'s amber in the play view');
        await person.pressAt('.who-button');
        await person.press('.menu-item', 'Sign out');
        await until(wd, 'state.view === "signin"', 'the sign-in view');
    }
    assert.equal(await wd.run('return state.selected;'), 'test');
    await shot(wd, 'signin-after-test');
    assert.equal(await wd.run('return getComputedStyle(document.querySelector(".game-lede")).color;'), LIVE_CYAN);
    await person.press('button.discord', 'Sign in with Discord');
    await until(wd, 'state.view === "invite"', 'the invite view');
    await shot(wd, 'invite-after-test');
    assert.equal(await wd.run('return getComputedStyle(document.querySelector(".invite-actions .btn.solid")).backgroundColor;'), LIVE_CYAN);
    await person.press('.link', 'Use a different account');
    await until(wd, 'state.view === "signin"', 'the sign-in view');
});

test('a lost server shows as offline within one polling pass, and "Try again" says what came of it', async (t) => {
    const { wd, server, person } = await openLauncher(t, 'tess');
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
    await person.press('.banner .btn', 'Try again');
    // The error toast goes after a few seconds: it is looked for among the toasts kept as they came.
    await until(wd, 'window.__toasts.some((t) => t.startsWith("Could not reach the launcher server.")) && document.querySelector(".banner button").textContent === "Try again"', 'the answer to Try again');
    assert.ok((await wd.run('return window.__retry;')).includes('Trying… (disabled)'), 'the button said that it was trying');
    await shot(wd, 'offline-tried-again');
});
