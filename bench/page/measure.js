// Measures the page's drawing cost in WebKitGTK (the engine the launcher ships), through WebKit's WebDriver and
// MiniBrowser, with a stub shell object (the launcher itself is measured by the end-to-end run): one full render() with 50 news items, one with an administrator
// overview of 200 testers, and the main thread's share taken by "job" events at 4 per second.
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/page/measure.js
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchDriver } = require('../../app/ui/tests/e2e/webdriver.js');
const fx = require('../../app/ui/tests/harness/fixtures.js');

const UI = path.resolve(__dirname, '../../app/ui');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function pageFolder() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hy-page-bench-'));
    for (const name of ['app.js', 'app.css', 'fonts', 'img']) fs.symlinkSync(path.join(UI, name), path.join(dir, name));
    const index = fs.readFileSync(path.join(UI, 'index.html'), 'utf8').replace('<script src="app.js" defer></script>', '<script src="stub.js"></script>\n<script src="app.js" defer></script>');
    fs.writeFileSync(path.join(dir, 'index.html'), index);
    const news = Array.from({ length: 50 }, (_, i) => ({ ...fx.news[i % fx.news.length], id: `n${i}`, title: `${fx.news[i % fx.news.length].title} ${i}` }));
    const testers = Array.from({ length: 200 }, (_, i) => ({ ...fx.admin.testers[i % 3], discordId: String(100000000000000000 + i), name: `Pilot ${i}` }));
    const table = { boot: fx.snapshot(), ...fx.answers({ news, 'admin GET /api/admin/overview': { ...fx.admin, testers } }) };
    fs.writeFileSync(
        path.join(dir, 'stub.js'),
        `const table = ${JSON.stringify(table)};
window.__listeners = {};
window.hyshell = {
  invoke(c, a) { const k = c === 'admin' ? 'admin ' + a.method + ' ' + a.path : c; if (c === 'save_settings') return Promise.resolve(a.settings); return Promise.resolve(k in table ? table[k] : null); },
  listen(e, h) { window.__listeners[e] = h; return Promise.resolve(() => {}); },
};`,
    );
    return dir;
}

// Each sample: the script's synchronous work plus the style and layout it forces; paint is not included.
const RENDER = `
  const samples = [];
  for (let i = 0; i < arguments[0]; i++) {
    const t = performance.now();
    render();
    void document.body.offsetHeight;
    samples.push(performance.now() - t);
  }
  return samples;`;

const FRESH = RENDER.replace('render();', 'state.admin = { ...state.admin }; render();');

const SLICES = `
  state.admin = { ...state.admin };
  render();
  void document.body.offsetHeight;
  const samples = [];
  while (rowSlices) {
    const t = performance.now();
    rowSlices.step();
    void document.body.offsetHeight;
    samples.push(performance.now() - t);
  }
  return samples;`;

function summary(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
    return `mean ${mean.toFixed(2)} ms, median ${sorted[sorted.length >> 1].toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms over ${samples.length}`;
}

async function main() {
    const dir = pageFolder();
    const wd = await launchDriver();
    try {
        await wd.start(MINIBROWSER, ['--automation']);
        await wd.send('POST', wd.s('/window/rect'), { width: 1280, height: 760 });
        await wd.go(`file://${dir}/index.html`);
        await wd.until('return state.view === "play" && state.news.length === 50 && state.admin !== null', 'the play view with 50 news');
        await wd.run(RENDER, 20);
        console.log(`render(), play view, 50 news: ${summary(await wd.run(RENDER, 200))}`);
        await wd.run('state.adminTab = "testers"; setView("admin");');
        await wd.until('return document.querySelectorAll(".table tbody tr").length === 200', 'the testers table');
        await wd.run(RENDER, 20);
        console.log(`render(), admin testers tab, 200 testers, nothing changed: ${summary(await wd.run(RENDER, 200))}`);
        // A new overview answer (a tester added, a channel switched) draws the tab again.
        await wd.run(FRESH, 5);
        console.log(`render(), admin testers tab, 200 testers, a new overview answer: ${summary(await wd.run(FRESH, 60))}`);
        // The rows past the first ones follow in slices, each its own task: each timed with the layout it forces.
        const slices = [];
        for (let i = 0; i < 10; i++) slices.push(...(await wd.run(SLICES)));
        console.log(`the following slices of rows, each: ${summary(slices)}`);
        await wd.run('setView("play");');

        // "job" events at 4 per second for 15 s, each timed inside the page around the real listener.
        await wd.run('state.job = { channel: "live", kind: "install" }; window.__jobMs = 0;');
        const started = Date.now();
        for (let i = 0; i < 60; i++) {
            const tick = { channel: 'live', kind: 'install', phase: 'transferring', workDone: i * 1e8, workTotal: 9.1e9, downloaded: i * 1e8, downloadTotal: 9.1e9, filesChecked: 0, filesTotal: 412, speed: 4e7, eta: 200 - i };
            await wd.run('const t = performance.now(); window.__listeners.job(arguments[0]); void document.body.offsetHeight; window.__jobMs += performance.now() - t;', tick);
            await new Promise((r) => setTimeout(r, 250));
        }
        const busy = await wd.run('return window.__jobMs;');
        const wall = Date.now() - started;
        console.log(`"job" events, 60 at 4 per second: ${busy.toFixed(1)} ms of script, style and layout in ${wall} ms = ${((busy / wall) * 100).toFixed(2)}% of the main thread`);
    } finally {
        await wd.stopDriver();
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
