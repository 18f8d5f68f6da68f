// Look harness: opens the page in headless Chromium with a stub `window.hyshell` answering fixture data and takes a
// screenshot of every view and state at both window sizes. A development aid, never served by the launcher.
//   NODE_PATH=<folder with playwright-core> node app/ui/tests/harness/shoot.js OUT_DIR [scenario-name-filter]
// Files missing from app/ui (fonts, images) are taken from HY_ASSETS when it names another page folder.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const fx = require('./fixtures.js');

const UI = path.resolve(__dirname, '../..');
const ORIGIN = 'http://page.test';

function fileFor(urlPath) {
    for (const root of [UI, process.env.HY_ASSETS].filter(Boolean)) {
        const file = path.join(root, decodeURIComponent(urlPath));
        if (file.startsWith(root) && fs.existsSync(file) && fs.statSync(file).isFile()) return file;
    }
    return null;
}

// Runs in the page before its scripts: the shell's global object, answering from the fixture.
function stub(fixture) {
    const listeners = {};
    window.__calls = [];
    window.__emit = (event, payload) => listeners[event] && listeners[event](payload);
    window.hyshell = {
        invoke(command, args) {
            window.__calls.push([command, args]);
            const key = command === 'admin' ? `admin ${args.method} ${args.path}` : command;
            if (command === 'save_settings') return Promise.resolve(args.settings);
            if (!(key in fixture)) return command === 'boot' || key.startsWith('admin') ? Promise.reject(`Command ${command} not found`) : Promise.resolve(null);
            const answer = fixture[key];
            if (answer && answer.$pending) return new Promise(() => {});
            if (answer && answer.$reject) return Promise.reject(answer.$reject);
            return Promise.resolve(JSON.parse(JSON.stringify(answer)));
        },
        listen(event, handler) {
            listeners[event] = handler;
            return Promise.resolve(() => delete listeners[event]);
        },
    };
}

const tick = (extra) => ({ channel: 'live', kind: 'install', phase: 'transferring', workDone: 4_210_000_000, workTotal: 9_100_000_000, downloaded: 4_210_000_000, downloadTotal: 9_100_000_000, filesChecked: 0, filesTotal: 412, speed: 38_400_000, eta: 127, ...extra });
const click = (selector) => async (page) => page.click(selector);
const emit = (event, payload) => async (page) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);

const scenarios = [
    { name: 'signin', boot: fx.snapshot({ profile: null, signedIn: false }) },
    { name: 'signin-waiting', boot: fx.snapshot({ profile: null, signedIn: false }), answers: { sign_in: { $pending: true } }, steps: [click('.discord')] },
    { name: 'signin-expired', boot: fx.snapshot({ profile: null, signedIn: false, message: 'Your sign-in expired. Sign in again to continue.' }) },
    { name: 'invite', boot: fx.snapshot({ profile: fx.newcomer }) },
    { name: 'invite-requested', boot: fx.snapshot({ profile: { ...fx.newcomer, requested: true } }) },
    { name: 'play', boot: fx.snapshot() },
    { name: 'play-install', boot: fx.snapshot({ settings: { ...fx.settings, autoUpdate: false } }), answers: { library: [{ ...fx.live, installed: null, installedVersion: '', installedSize: 0, downloadSize: 9_100_000_000, state: 'install' }, { ...fx.test, allowed: false, state: 'locked', installed: null }], news: [] } },
    { name: 'play-job', boot: fx.snapshot({ job: { channel: 'live', kind: 'install' } }), steps: [emit('job', tick())] },
    { name: 'play-test-checking', boot: fx.snapshot({ settings: { ...fx.settings, channel: 'test', autoUpdate: false } }), steps: [emit('job', tick({ channel: 'test', phase: 'checking', filesChecked: 188 }))] },
    { name: 'play-test-update', boot: fx.snapshot({ settings: { ...fx.settings, channel: 'test', autoUpdate: false } }) },
    { name: 'play-locked', boot: fx.snapshot({ profile: { ...fx.orlen, admin: false } }), answers: { library: [{ ...fx.live, allowed: false, state: 'locked', installed: null, build: null }, { ...fx.test, allowed: false, state: 'locked', installed: null, build: null }], news: [] } },
    { name: 'play-menu', boot: fx.snapshot(), steps: [click('.more')] },
    { name: 'play-who-menu', boot: fx.snapshot(), steps: [click('.who-button')] },
    { name: 'play-playing', boot: fx.snapshot({ game: 'live' }), steps: [emit('game', { running: false, channel: 'live', code: 3 }), emit('game', { running: true, channel: 'live' })] },
    { name: 'play-error', boot: fx.snapshot({ settings: { ...fx.settings, autoUpdate: false } }), steps: [emit('job-done', { channel: 'live', kind: 'install', ok: false, message: 'The drive is full. Free up some space and try again.', signedOut: false, cancelled: false, report: null, build: null })] },
    { name: 'play-offline', boot: fx.snapshot({ profile: null, offline: true, message: 'Could not reach the launcher server: Connection refused' }), answers: { library: { $reject: 'Could not reach the launcher server: Connection refused' } } },
    { name: 'play-update-banner', boot: fx.snapshot(), answers: { launcher_update_check: { version: '0.2.0', notes: 'Faster downloads and a new tray menu.' } } },
    { name: 'notes', boot: fx.snapshot(), steps: [click('.tab:nth-child(2)')] },
    { name: 'settings', boot: fx.snapshot(), steps: [click('.tab:nth-child(3)'), click('text=Show')] },
    { name: 'admin-testers', boot: fx.snapshot(), steps: [click('.tabs .tab:nth-child(4)')] },
    { name: 'admin-requests', boot: fx.snapshot(), steps: [click('.tabs .tab:nth-child(4)'), click('.subtabs .tab:nth-child(2)')] },
    { name: 'admin-builds', boot: fx.snapshot(), steps: [click('.tabs .tab:nth-child(4)'), click('.subtabs .tab:nth-child(3)')] },
    { name: 'admin-news', boot: fx.snapshot(), steps: [click('.tabs .tab:nth-child(4)'), click('.subtabs .tab:nth-child(4)')] },
    { name: 'dialog-uninstall', boot: fx.snapshot(), steps: [click('.more'), click('text=Uninstall')] },
    { name: 'boot-failed', boot: { $reject: 'Command boot not found' } },
];

async function main() {
    const out = path.resolve(process.argv[2] || 'page-shots');
    const only = process.argv[3] || '';
    fs.mkdirSync(out, { recursive: true });
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hy-harness-'));
    const browser = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync'],
    });
    try {
        for (const [width, height] of [[1280, 760], [1024, 640]]) {
            for (const scenario of scenarios.filter((s) => s.name.includes(only))) {
                const page = await browser.newPage();
                await page.setViewportSize({ width, height });
                page.on('pageerror', (err) => console.error(`${scenario.name}: page error: ${err.message}`));
                await page.route('**/*', (route) => {
                    const url = new URL(route.request().url());
                    if (url.origin !== ORIGIN) return route.abort();
                    const file = fileFor(url.pathname === '/' ? '/index.html' : url.pathname);
                    return file ? route.fulfill({ path: file }) : route.fulfill({ status: 404, body: '' });
                });
                await page.addInitScript(stub, { boot: scenario.boot, ...fx.answers(scenario.answers) });
                await page.goto(`${ORIGIN}/index.html`);
                await page.waitForTimeout(300);
                for (const step of scenario.steps || []) {
                    await step(page);
                    await page.waitForTimeout(150);
                }
                await page.waitForTimeout(450);
                await page.screenshot({ path: path.join(out, `${scenario.name}-${width}x${height}.png`) });
                await page.close();
            }
        }
    } finally {
        await browser.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
