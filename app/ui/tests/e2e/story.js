// What the page's end-to-end stories share: the real launcher driven as a player uses it, against hy-devserver,
// under Xvfb, with a person's pointer and keys on the X display (person.js) and WebKit's WebDriver only to find
// where things are drawn and to read the page. Each story is a file of its own and stands alone: `run` gives each
// file a home, a session bus and a keyring of its own, and the story makes its own store, signs in through the
// page and installs what it needs itself, so one story's failure never fails another.
//
// Every wait after an action waits for a change that the action causes: the page's count of ended jobs, a toast
// more than before, a value that read otherwise before the action. A press that does not land then ends in a wait
// that times out and says what the page shows, never in a wait that passes on what held before.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchDriver, WAIT_MS } = require('./webdriver.js');
const { exposePageNames } = require('./page-names.js');
const { demoStore, startDevserver, api } = require('./devserver.js');
const { Person } = require('./person.js');

const ARTEFACTS = process.env.HY_ARTEFACTS;
const AUTOMATION_ARGS = (process.env.HY_AUTOMATION_ARGS || '--automation').split(' ').filter(Boolean);
const CONFIG = path.join(process.env.XDG_CONFIG_HOME || '', 'com.vantorgames.halcyra.launcher');
const SIZES = [
    [1280, 760],
    [1024, 640],
];

// Waits for what a job does (an install) are given longer than the default, which only a hang reaches.
const INSTALL_MS = 3 * WAIT_MS;

// Text a person types: 200 characters of what a keyboard gives, spaces and punctuation among them.
const TYPED = 'Tried the Frontier: 3 crashes near the dock (x=120, y=-45); drones stall at 90% cargo. Also: "-log" works, '
    + 'but -res=1920x1080 is ignored? Keys W/A/S/D + [Shift] feel fine. Ore scanner #2 lags ~1s. Ok!';
assert.equal(TYPED.length, 200);

// Bytes a second of a trickling piece: above the launcher's floor for a live transfer (1 KiB a second), and a
// piece of the size the store cuts (about 1 MiB) takes minutes.
const TRICKLE = 4096;

// The story's own store: the demo's builds (live 0.9.0, test 0.10.0-test), its news and the three accounts.
async function storyStore() {
    return demoStore(fs.mkdtempSync(path.join(process.env.HY_E2E_TMP, 'story-')));
}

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

// One launcher run against a server on `store` that approves `account` at once. `close()` ends it (the page must
// have met no error); the test's end does too, if the story has not.
async function openLauncher(t, store, account, serverArgs = []) {
    const server = await startDevserver(store, '--faults', ...(account ? ['--auto-approve', account] : []), ...serverArgs);
    const wd = await launchDriver({ ...process.env, HY_LAUNCHER_SERVER: server.url });
    // How long each wait took, in the test's output: where a slow run spends its time.
    wd.onWaited = (what, ms) => console.error(`waited ${(ms / 1000).toFixed(1)} s for ${what}`);
    let watched = false;
    let closing = null;
    const close = () => {
        closing ||= (async () => {
            try {
                if (watched) assert.deepEqual(await wd.run('return window.__errors;'), [], 'the page met no error');
            } finally {
                await wd.stopDriver();
                await server.stop();
                waitGone();
            }
        })();
        return closing;
    };
    t.after(close);
    const began = Date.now();
    await wd.start(process.env.HY_LAUNCHER, AUTOMATION_ARGS);
    wd.onWaited('the launcher', Date.now() - began);
    await exposePageNames(wd);
    await wd.until('return typeof state === "object" && state.view !== "boot" && state;', 'the first view');
    await wd.run(WATCH_PAGE);
    watched = true;
    return { wd, server, person: new Person(wd), close };
}

// A session kept from an earlier run, as a player who signed in yesterday has: a launcher run in which `account`
// signs in through the page, does what `before` does (if given) and is closed again.
async function keptSession(t, store, account, before) {
    const { wd, person, close } = await openLauncher(t, store, account);
    await signIn(wd, person, 'state.view === "play" && state.channels.length === 2', `${account}'s play view`);
    if (before) await before(wd, person);
    await close();
}

// The launcher is one instance per user: the next launcher may start only when this one's process is gone. Ending
// the session and the driver ends the launcher as a rule; one that outlives them (their end can fail, and then
// nothing else will end it) is ended here, or the next start would only hand over to it. Only this display's
// processes count: other tests may run the same programs at the same time.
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

// Whether the process is on its way out already: killed (the driver ends the launcher with SIGKILL, and on a busy
// machine the process takes a while to go) or ended and not yet reaped.
function ending(pid) {
    try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
        const field = (name) => (status.match(new RegExp(`^${name}:\\s*(\\S+)`, 'm')) || [])[1] || '';
        const killed = (mask) => (BigInt(`0x${mask || '0'}`) & (1n << 8n)) !== 0n;
        return /^[ZX]/.test(field('State')) || killed(field('SigPnd')) || killed(field('ShdPnd'));
    } catch {
        return true;  // gone
    }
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
        const left = ourLaunchers().filter((pid) => !ending(pid));
        if (left.length === 0) break;
        console.error(`# the launcher outlived its session; sending ${signal} to ${left}`);
        for (const pid of left) {
            try {
                process.kill(Number(pid), signal);
            } catch {
                // gone meanwhile
            }
        }
        if (goneWithin(WAIT_MS)) return;
    }
    if (!goneWithin(WAIT_MS)) throw new Error('the launcher outlived SIGKILL');
}

const view = (wd) => wd.run('return state.view;');
const faults = (server, rule) => api(server.url, null, rule ? 'POST' : 'DELETE', '/_faults', rule);
const status = (wd) => wd.run('const t = document.querySelector(".status-title"); return t ? t.textContent : "";');
const button = (wd) => wd.run('const b = document.querySelector(".launchbar .primary"); return b ? b.textContent : "";');

// Waits until `expression` holds in the page.
async function until(wd, expression, what, timeoutMs) {
    return wd.until(`return ${expression};`, what, timeoutMs);
}

// What the page holds of the job, the bar and the toasts: said when a wait for a job's end fails.
const JOB_SEEN = 'return JSON.stringify({ jobEnds, job: state.job, tick: state.tick, errors: state.errors, channels: state.channels.map((c) => [c.id, c.state]), status: document.querySelector(".status-title") && document.querySelector(".status-title").textContent, button: document.querySelector(".launchbar .primary") && document.querySelector(".launchbar .primary").textContent, toasts: window.__toasts });';

// The number of jobs the page has seen end ("job-done" events), read before an action that starts or stops one.
const jobEnds = (wd) => wd.run('return jobEnds;');

// Waits for the end of the one job that the action taken after `ends` was read started or stopped, and then for
// `expression` (which may hold already before that end: the channel's error of the job before, a "ready" of
// another channel).
async function jobEnded(wd, ends, expression, what, timeoutMs) {
    await until(wd, `jobEnds > ${ends} && (${expression})`, what, timeoutMs).catch(async (err) => {
        throw new Error(`${err.message}; the page shows ${await wd.run(JOB_SEEN).catch((e) => e.message)}`);
    });
    assert.equal(await jobEnds(wd), ends + 1, `one job ended for ${what}`);
}

// Signs in with the button (as the server's approved account) from the sign-in view, and waits for `expression`.
async function signIn(wd, person, expression, what) {
    assert.equal(await view(wd), 'signin');
    await person.press('button.discord', 'Sign in with Discord');
    await until(wd, expression, what);
}

// The main views, signed in from the sign-in view.
async function mainViews(wd, person) {
    await signIn(wd, person, 'state.view === "play" && state.channels.length === 2', 'the play view');
}

// Chooses a channel in the switcher and waits until the choice is saved.
async function chooseChannel(wd, person, id, label) {
    assert.notEqual(await wd.run('return state.settings.channel;'), id);
    await person.press('.channel', label);
    await until(wd, `state.selected === "${id}" && state.settings.channel === "${id}"`, `the ${id} channel, chosen and saved`);
}

// Installs the selected channel from the main button, at the store's own pace.
async function install(wd, person, id) {
    const ends = await jobEnds(wd);
    await person.press('.launchbar .primary', 'Install');
    await jobEnded(wd, ends, `state.job === null && state.channels.some((c) => c.id === "${id}" && c.state === "ready")`, `the ${id} install to finish`, INSTALL_MS);
}

// Resizes the window and waits until the page has the new size.
async function resize(wd, width, height) {
    await wd.send('POST', wd.s('/window/rect'), { width, height });
    await until(wd, `innerWidth === ${width} && innerHeight === ${height}`, `a ${width} x ${height} window`);
}

// Screenshots of the launcher's window at both sizes, taken from the X screen as a person would see it (the
// driver's own page screenshot waits for a compositor that this display does not have), kept as test artefacts.
// The window is at the first size again afterwards, so that the next press finds things where they will stay.
async function shots(wd, name) {
    for (const [width, height] of SIZES) {
        await resize(wd, width, height);
        await drawn(wd);
        const rect = await wd.send('GET', wd.s('/window/rect'));
        const file = path.join(ARTEFACTS, `${name}-${width}x${height}.png`);
        execFileSync('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
    }
    await resize(wd, ...SIZES[0]);
}

// Waits until the page has drawn what it holds now: a frame begun after this call has been drawn.
async function drawn(wd) {
    await wd.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
}

// One screenshot of the window as it is, at its present size.
async function shot(wd, name) {
    await drawn(wd);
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

function savedSettings() {
    return JSON.parse(fs.readFileSync(path.join(CONFIG, 'settings.json'), 'utf8'));
}

// A window manager of the display's own, as a player's desktop has: maximising and restoring need one.
// It says so on the root window: a window of its own, new for each window manager (one that ended before may
// have left its mark there).
async function windowManager(t) {
    const mark = () => execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' });
    const before = mark();
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => wm.once('exit', resolve));
    t.after(async () => {
        wm.kill();
        // It may take its time to end; the run must not wait for it beyond its limit.
        const timer = setTimeout(() => wm.kill('SIGKILL'), 10000);
        await ended;
        clearTimeout(timer);
    });
    const managed = () => {
        const now = mark();
        return now.includes('window id') && now !== before;
    };
    const end = Date.now() + WAIT_MS;
    while (!managed()) {
        if (Date.now() > end) throw new Error('openbox did not start');
        await new Promise((r) => setTimeout(r, 50));
    }
}

module.exports = {
    CONFIG, INSTALL_MS, TRICKLE, TYPED, WATCH_PAGE, button, chooseChannel, colours, endGame, faults, gamePids, install,
    jobEnded, jobEnds, keptSession, launcherWindows, mainViews, moveGameAside, openLauncher, resize, savedSettings, seen,
    shot, shots, signIn, status, storyStore, until, view, windowManager,
};
