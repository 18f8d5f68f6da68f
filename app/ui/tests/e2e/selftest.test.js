// The launcher's self-test run, as CI runs it: hidden window, a store on hy-devserver, a tester's token, the
// action "install". The page presses the main button as drawn, the job installs the live build, and the report
// the page sends afterwards must show the channel "ready".
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { demoStore, startDevserver, tokenFor } = require('./devserver.js');
const { WAIT_MS } = require('./webdriver.js');

function selftest(root, server, token, action) {
    const report = path.join(root, `${token ? 'tester' : 'nobody'}-report.json`);
    const env = { ...process.env, HY_LAUNCHER_SELFTEST: report, HY_LAUNCHER_SELFTEST_ACTION: action, HY_LAUNCHER_SERVER: server.url };
    if (token) env.HY_LAUNCHER_TOKEN = token;
    const child = spawn(process.env.HY_LAUNCHER, [], { stdio: ['ignore', 'inherit', 'inherit'], env });
    return new Promise((resolve, reject) => {
        // An install on a loaded machine in a sanitizer build takes minutes; only a hang takes this long.
        const limitMs = 3 * WAIT_MS;
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`the self-test run did not end within ${limitMs / 1000} s`));
        }, limitMs);
        child.once('exit', (code) => {
            clearTimeout(timer);
            resolve({ code, report: fs.existsSync(report) ? JSON.parse(fs.readFileSync(report, 'utf8')) : null, work: report.replace(/\.json$/, '.config') });
        });
    });
}

test('self-test runs against the development server', async (t) => {
    const root = fs.mkdtempSync(path.join(process.env.HY_E2E_TMP, 'selftest-'));
    const server = await startDevserver(await demoStore(root));
    t.after(() => server.stop());
    const token = await tokenFor(server.url, 'tess');

    await t.test('action "install" installs the live build and reports it ready', async () => {
        const run = await selftest(root, server, token, 'install');
        assert.equal(run.code, 0);
        assert.ok(run.report, 'a report was written');
        const r = run.report;
        assert.equal(r.view, 'play');
        assert.equal(r.selected, 'live');
        assert.equal(r.offline, false);
        assert.deepEqual(r.profile, { admin: false, channels: ['live', 'test'], name: 'Tess Tester', tester: true });
        assert.deepEqual(r.channels.find((c) => c.id === 'live'), { build: '0.9.0', id: 'live', installed: '0.9.0', state: 'ready' });
        assert.equal(r.status, 'Ready to play');
        assert.equal(r.button, 'Play');
        assert.equal(r.newsCount, 3);
        assert.equal(r.job.ok, true);
        assert.ok(r.job.report.downloadedChunks > 0);
        const game = path.join(run.work, 'library', 'LIVE', 'halcyra');
        assert.ok(fs.statSync(game).mode & 0o100, 'the game is installed and executable');
    });

    await t.test('without a token the page reports the sign-in view at once', async () => {
        const run = await selftest(root, server, null, 'install');
        assert.equal(run.code, 0);
        assert.equal(run.report.view, 'signin');
        assert.equal(run.report.profile, null);
        assert.equal(run.report.button, '');
    });
});
