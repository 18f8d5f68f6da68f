// Measures the page in WebKitGTK (the engine the launcher ships), through WebKit's WebDriver and MiniBrowser, with
// a stub shell object (the launcher itself is measured by the end-to-end run), on the software drawing path the
// launcher uses where the machine has no usable GL (HY_GPU=1 lets WebKit composite on the GPU instead):
// - the drawing cost of one full render() with 50 news items, and of the administrator page with 200 testers;
// - a person's input, sent to the X display with xdotool: keys typed 40 ms apart into a settings field and into
//   the news text of the administrator page (each key to the frame that shows it), pointer clicks on the tabs
//   and the two menu buttons (each click to the frame that shows its result);
// - "job" events at 4 per second: the web process's main-thread time they cost, painting included.
// Runs on a display of its own:
//   scripts/with-display node bench/page/measure.js
// HY_PAGE names another page folder to measure (for a before/after pair).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchDriver } = require('../../app/ui/tests/e2e/webdriver.js');
const fx = require('../../app/ui/tests/harness/fixtures.js');

const UI = path.resolve(process.env.HY_PAGE || path.join(__dirname, '../../app/ui'));
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const KEYS = Number(process.env.HY_KEYS || 80);
const CLICKS = Number(process.env.HY_CLICKS || 24);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function pageFolder() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hy-page-bench-'));
    for (const name of fs.readdirSync(UI)) if (name !== 'index.html' && name !== 'tests') fs.symlinkSync(path.join(UI, name), path.join(dir, name));
    const index = fs.readFileSync(path.join(UI, 'index.html'), 'utf8').replace('<script src="app.js" defer></script>', '<script src="stub.js"></script>\n<script src="app.js" defer></script>');
    fs.writeFileSync(path.join(dir, 'index.html'), index);
    const news = Array.from({ length: 50 }, (_, i) => ({ ...fx.news[i % fx.news.length], id: `n${i}`, title: `${fx.news[i % fx.news.length].title} ${i}` }));
    const testers = Array.from({ length: 200 }, (_, i) => ({ ...fx.admin.testers[i % 3], discordId: `1${String(i).padStart(17, '0')}`, name: `Pilot ${i}` }));
    const table = { boot: fx.snapshot({ settings: { ...fx.settings, autoUpdate: false } }), ...fx.answers({ news, 'admin GET /api/admin/overview': { ...fx.admin, testers } }) };
    fs.writeFileSync(
        path.join(dir, 'stub.js'),
        `const table = ${JSON.stringify(table)};
window.__listeners = {};
window.hyshell = {
  invoke(c, a) { const k = c === 'admin' ? 'admin ' + a.method + ' ' + a.path : c; if (c === 'save_settings') return Promise.resolve(a.settings); return Promise.resolve(k in table ? JSON.parse(JSON.stringify(table[k])) : null); },
  listen(e, h) { window.__listeners[e] = h; return Promise.resolve(() => {}); },
};
// The moment the frame after an input has been painted: the drawing of a frame follows its animation-frame
// callbacks in the same task, so a task queued from one runs once that frame is on the screen's buffer.
window.__painted = (stamp) => requestAnimationFrame(() => setTimeout(() => stamp(performance.timeOrigin + performance.now()), 0));
window.__inputs = [];
for (const type of ['keydown', 'click']) {
  document.addEventListener(type, (e) => { const at = performance.timeOrigin + e.timeStamp; window.__painted((done) => window.__inputs.push({ type, at, done })); }, true);
}`,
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

const FRESH = RENDER.replace('render();', 'state.admin = { ...state.admin, testers: state.admin.testers.map((t) => ({ ...t })) }; render();');

const SLICES = `
  setView('play');
  setView('admin');
  void document.body.offsetHeight;
  const samples = [];
  while (rowSlices) {
    const t = performance.now();
    rowSlices.step();
    void document.body.offsetHeight;
    samples.push(performance.now() - t);
  }
  return samples;`;

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
    return `mean ${mean.toFixed(1)} ms, median ${percentile(sorted, 50).toFixed(1)} ms, p95 ${percentile(sorted, 95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms over ${samples.length}`;
}

// The processes this run started: MiniBrowser is the driver's child, its web process MiniBrowser's.
function childrenOf(pid, name) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
            const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (ppid === pid && comm.startsWith(name)) found.push(Number(entry));
        } catch {
            // gone meanwhile
        }
    }
    return found;
}

// CPU time of a process's main thread in ms (user and system).
function mainThreadMs(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

// A person's hands: one xdotool process reading its commands as they come, so each key or click goes out when it
// is written.
class Hands {
    constructor() {
        this.child = spawn('xdotool', ['-'], { stdio: ['pipe', 'ignore', 'inherit'] });
    }

    send(line) {
        this.child.stdin.write(`${line}\n`);
    }

    async click(x, y) {
        this.send(`mousemove ${Math.round(x)} ${Math.round(y)}`);
        await sleep(60);
        this.send('mousedown 1');
        await sleep(150);
        this.send('mouseup 1');
    }

    close() {
        this.child.stdin.end();
    }
}

async function main() {
    const dir = pageFolder();
    const env = { ...process.env };
    if (!process.env.HY_GPU) env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    const wd = await launchDriver(env);
    const hands = new Hands();
    try {
        await wd.start(MINIBROWSER, ['--automation']);
        await wd.send('POST', wd.s('/window/rect'), { width: 1280, height: 760 });
        await wd.go(`file://${dir}/index.html`);
        await wd.until('return state.view === "play" && state.news.length === 50 && state.admin !== null', 'the play view with 50 news');
        console.log(`${process.env.HY_GPU ? 'GPU compositing allowed' : 'software drawing (no compositing)'}; page ${UI}`);

        // Where the page lies on the screen: the pointer's screen position against the page's own coordinates.
        await wd.run('window.__at = null; document.addEventListener("mousemove", (e) => (window.__at = [e.screenX - e.clientX, e.screenY - e.clientY]));');
        const rect = await wd.send('GET', wd.s('/window/rect'));
        await hands.click(rect.x + 600, rect.y + rect.height - 200);
        const [ox, oy] = await wd.until('return window.__at;', 'the pointer over the page');
        const centre = async (css) => {
            const r = await wd.run('const e = document.querySelector(arguments[0]); e.scrollIntoView({ block: "nearest" }); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];', css);
            return [ox + r[0], oy + r[1]];
        };
        const inputs = async (type, count) => {
            await wd.until(`return window.__inputs.filter((i) => i.type === "${type}").length >= ${count};`, `${count} ${type} events painted`, 60000);
            return wd.run(`return window.__inputs.filter((i) => i.type === "${type}");`);
        };

        await wd.run(RENDER, 20);
        console.log(`render(), play view, 50 news: ${summary(await wd.run(RENDER, 200))}`);
        await wd.run('state.adminTab = "testers"; setView("admin");');
        await wd.until('return document.querySelectorAll(".table tbody tr").length === 200', 'the testers table');
        await wd.run(RENDER, 20);
        console.log(`render(), admin testers tab, 200 testers, nothing changed: ${summary(await wd.run(RENDER, 200))}`);
        // A new overview answer (a tester added, a channel switched): the tab drawn again from it.
        await wd.run(FRESH, 5);
        console.log(`render(), admin testers tab, 200 testers, a new overview answer: ${summary(await wd.run(FRESH, 60))}`);
        const slices = [];
        for (let i = 0; i < 10; i++) slices.push(...(await wd.run(SLICES)));
        console.log(`entering the testers tab afresh: the view with its first rows, then each slice of rows: ${summary(slices)}`);

        // Keys into the settings field and into the news text, 40 ms apart, as a person types.
        const web = childrenOf(childrenOf(wd.driverPid, 'MiniBrowser')[0], 'WebKitWebProces')[0];
        const typeInto = async (label, css) => {
            await wd.run('window.__inputs = [];');
            const [x, y] = await centre(css);
            await hands.click(x, y);
            await wd.until('return document.activeElement && document.activeElement.matches(arguments[0]);', `the focus in ${css}`, 10000, css);
            await sleep(300);
            await wd.run('window.__inputs = [];');
            const cpu = mainThreadMs(web);
            const sent = [];
            for (let i = 0; i < KEYS; i++) {
                sent.push(Date.now());
                hands.send(`key ${'abcdefghij'[i % 10]}`);
                await sleep(40);
            }
            const keys = await inputs('keydown', KEYS);
            await sleep(500);
            const busy = mainThreadMs(web) - cpu;
            console.log(`a key typed into ${label}, sent to painted: ${summary(keys.map((k, i) => k.done - sent[i]))}`);
            console.log(`  the same from the event in the page: ${summary(keys.map((k) => k.done - k.at))}; web process main thread ${(busy / KEYS).toFixed(1)} ms per key`);
        };
        await wd.run('setView("settings");');
        await typeInto('the settings field "Extra launch options"', 'input[aria-label="Extra launch options"]');
        await wd.run('state.adminTab = "news"; setView("admin");');
        await typeInto('the administrator page\'s news text', 'textarea[aria-label="News text"]');

        // Pointer clicks on the tabs, then on the menu buttons (each opens its menu; the next click closes it).
        const clickAll = async (label, targets) => {
            await wd.run('window.__inputs = [];');
            for (let i = 0; i < CLICKS; i++) {
                const [x, y] = await centre(targets[i % targets.length]);
                await hands.click(x, y);
                await inputs('click', i + 1);
                await sleep(250);
            }
            const clicks = await inputs('click', CLICKS);
            console.log(`${label}, click to painted: ${summary(clicks.map((c) => c.done - c.at))}`);
        };
        await wd.run('setView("play");');
        await clickAll('a tab switch (Play, Patch notes, Settings, Admin in turn)', ['.tabs .tab:nth-child(2)', '.tabs .tab:nth-child(3)', '.tabs .tab:nth-child(4)', '.tabs .tab:nth-child(1)']);
        await wd.run('setView("play");');
        await clickAll('the options menu opening and closing', ['.launchbar .more']);
        await clickAll('the account menu opening and closing', ['.who-button']);

        // "job" events at 4 per second for 15 s from a timer in the page, against 15 s of the same timer doing
        // nothing while no job is known (the bar at rest): the difference is what the events cost the web
        // process's main thread, painting included.
        const ticks = (deliver, speed) => `
          const done = arguments[0];
          let i = 0;
          window.__jobMs = 0;
          const timer = setInterval(() => {
            if (i === 60) { clearInterval(timer); return done(window.__jobMs); }
            const at = 1e9 + i * ${speed / 4};
            const tick = { channel: 'live', kind: 'install', phase: 'transferring', workDone: at, workTotal: 9.1e9, downloaded: at, downloadTotal: 9.1e9, filesChecked: 0, filesTotal: 412, speed: ${speed} + i * 1e5, eta: (9.1e9 - at) / ${speed} };
            i++;
            if (${deliver}) { const t = performance.now(); window.__listeners.job(tick); void document.body.offsetHeight; window.__jobMs += performance.now() - t; }
          }, 250);`;
        const timed = async (deliver, speed) => {
            const before = mainThreadMs(web);
            const started = Date.now();
            const script = await wd.send('POST', wd.s('/execute/async'), { script: ticks(deliver, speed), args: [] });
            await sleep(400);
            return { main: mainThreadMs(web) - before, wall: Date.now() - started, script };
        };
        // A 9.1 GB download at 40 MB/s moves the fill by about a pixel per event; at 400 MB/s by about 14.
        for (const [where, setup, speed] of [
            ['play view, 40 MB/s', 'setView("play");', 4e7],
            ['play view, 400 MB/s', 'setView("play");', 4e8],
            ['settings view, 40 MB/s', 'setView("settings");', 4e7],
        ]) {
            await wd.run(`${setup} state.job = null; state.tick = null; render();`);
            await sleep(1000);
            const idle = await timed(false, speed);
            await wd.run('state.job = { channel: "live", kind: "install" }; state.tick = null;');
            const busy = await timed(true, speed);
            const per = (busy.main - idle.main) / 60;
            console.log(`"job" events at 4 per second, ${where}: ${per.toFixed(2)} ms of the web process's main thread per event (${busy.main} ms against ${idle.main} ms idle over ${busy.wall} ms); script, style and layout ${(busy.script / 60).toFixed(2)} ms per event`);
            await wd.run('state.job = null; state.tick = null; render();');
        }
    } finally {
        hands.close();
        await wd.stopDriver();
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
