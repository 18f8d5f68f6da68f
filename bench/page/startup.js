// Launcher start to the first painted main view, against hy-devserver on 127.0.0.1, under Xvfb: the player is
// signed in (kept in the keyring by a first run), and each measured run starts the launcher afresh through
// WebKit's WebDriver. The clock starts just before the driver is asked to start the launcher; the page, watched
// from inside through the driver, stamps the moment its play view is drawn and the moment two frames have been
// painted since, on the same machine clock. Runs inside the end-to-end environment:
//   app/ui/tests/e2e/run LAUNCHER DEVSERVER PACK DEMO_GAME FONTS ARTEFACTS ../../../../bench/page/startup.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { launchDriver } = require('../../app/ui/tests/e2e/webdriver.js');
const { demoStore, startDevserver } = require('../../app/ui/tests/e2e/devserver.js');

const RUNS = Number(process.env.HY_RUNS || 10);

// Resolves, in the page, with [drawn, painted] as milliseconds since 1970 (the page's clock).
const WATCH = `
  const done = arguments[0];
  const at = () => performance.timeOrigin + performance.now();
  const wait = () => {
    if (document.getElementById('app').getAttribute('data-view') !== 'play' || !document.querySelector('.play')) return setTimeout(wait, 2);
    const drawn = at();
    requestAnimationFrame(() => requestAnimationFrame(() => done([drawn, at()])));
  };
  wait();`;

async function once(server, signIn) {
    const wd = await launchDriver({ ...process.env, HY_LAUNCHER_SERVER: server.url });
    try {
        const started = Date.now();
        await wd.start(process.env.HY_LAUNCHER, ['--automation']);
        const session = Date.now() - started;
        if (signIn) await wd.press('button.discord', 'Sign in with Discord');
        const [drawn, painted] = await wd.send('POST', wd.s('/execute/async'), { script: WATCH, args: [] });
        return { session, drawn: drawn - started, painted: painted - started };
    } finally {
        await wd.stopDriver();
        await new Promise((r) => setTimeout(r, 1500));
    }
}

async function main() {
    const root = fs.mkdtempSync(path.join(process.env.HY_E2E_TMP, 'startup-'));
    const server = await startDevserver(await demoStore(root), '--auto-approve', 'tess');
    try {
        await once(server, true);
        const runs = [];
        for (let i = 0; i < RUNS; i++) runs.push(await once(server, false));
        const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[runs.length >> 1];
        console.log(`${RUNS} runs, medians: driver session ready ${median('session')} ms, play view drawn ${median('drawn').toFixed(0)} ms, painted ${median('painted').toFixed(0)} ms`);
        console.log(`painted, each run (ms): ${runs.map((r) => r.painted.toFixed(0)).join(' ')}`);
    } finally {
        await server.stop();
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
