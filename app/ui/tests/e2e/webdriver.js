// A small client of the W3C WebDriver protocol, enough to drive the launcher's web view through WebKit's own
// driver (WebKitWebDriver) on 127.0.0.1: sessions, elements, clicks, typing, scripts and screenshots.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The time limit of a wait that stands for "the launcher has got there": only a hang reaches it, also on a
// machine loaded two or three times over and in a sanitizer build.
const WAIT_MS = 120000;

class WebDriver {
    constructor(base) {
        this.base = base;
        this.session = null;
        // Called with what was waited for and how long it took, when set.
        this.onWaited = null;
    }

    async send(method, path, body) {
        const response = await fetch(`${this.base}${path}`, {
            method,
            headers: body === undefined ? {} : { 'content-type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const text = await response.text();
        const answer = text ? JSON.parse(text) : {};
        if (!response.ok) {
            const v = answer.value || {};
            throw new Error(`${method} ${path}: ${v.error || response.status}: ${v.message || text}`);
        }
        return answer.value;
    }

    // `binary` is the program WebKitWebDriver starts; it must allow automation of its web view.
    async start(binary, args, env) {
        const options = { binary, args };
        if (env) options.env = env;
        const value = await this.send('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': options } } });
        this.session = value.sessionId;
        await this.send('POST', this.s('/timeouts'), { script: WAIT_MS });
        return value;
    }

    async stop() {
        if (!this.session) return;
        const id = this.session;
        this.session = null;
        await this.send('DELETE', `/session/${id}`).catch(() => {});
    }

    s(path) {
        return `/session/${this.session}${path}`;
    }

    async go(url) {
        await this.send('POST', this.s('/url'), { url });
    }

    async run(script, ...args) {
        return this.send('POST', this.s('/execute/sync'), { script, args });
    }

    // Runs `script` in the page with a callback as its last argument and answers what it passes to the callback.
    async runAsync(script, ...args) {
        return this.send('POST', this.s('/execute/async'), { script, args });
    }

    async find(css) {
        const value = await this.send('POST', this.s('/element'), { using: 'css selector', value: css });
        return value[ELEMENT];
    }

    async findAll(css) {
        const value = await this.send('POST', this.s('/elements'), { using: 'css selector', value: css });
        return value.map((v) => v[ELEMENT]);
    }

    async click(element) {
        await this.send('POST', this.s(`/element/${element}/click`), {});
    }

    async type(element, text) {
        await this.send('POST', this.s(`/element/${element}/value`), { text });
    }

    // The element matching `css` whose whole text is `text`, as a person finds a button by its label.
    async findText(css, text, timeoutMs = WAIT_MS) {
        const found = await this.until(
            'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]) || null;',
            `${css} reading "${text}"`,
            timeoutMs,
            css,
            text,
        ).catch(async (err) => {
            const shown = await this.run('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css).catch(() => []);
            throw new Error(`${err.message}; ${css} reads ${JSON.stringify(shown)}`);
        });
        return found[ELEMENT];
    }

    async press(css, text) {
        await this.click(await this.findText(css, text));
    }

    async text(element) {
        return this.send('GET', this.s(`/element/${element}/text`));
    }

    async screenshot() {
        return Buffer.from(await this.send('GET', this.s('/screenshot')), 'base64');
    }

    // Waits until `script` (a function body run in the page) returns something truthy, and returns that.
    async until(script, what, timeoutMs = WAIT_MS, ...args) {
        const start = Date.now();
        const end = start + timeoutMs;
        let last;
        while (Date.now() < end) {
            last = await this.run(script, ...args).catch((err) => err);
            if (last && !(last instanceof Error)) {
                if (this.onWaited) this.onWaited(what, Date.now() - start);
                return last;
            }
            await new Promise((r) => setTimeout(r, 100));
        }
        throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
    }
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The programs `pid` has started that still run (one that has ended and is not yet reaped does not).
function runningChildren(pid) {
    let tasks = [];
    try {
        tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
        return [];
    }
    const children = tasks.flatMap((task) => {
        try {
            return fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean);
        } catch {
            return [];
        }
    });
    return children.filter((child) => {
        try {
            const stat = fs.readFileSync(`/proc/${child}/stat`, 'latin1');
            return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
        } catch {
            return false;
        }
    });
}

// Starts WebKitWebDriver on a free port of 127.0.0.1 and waits until it answers; `stopDriver()` ends the session,
// the browser it started and the driver. The programs it starts inherit `env`.
async function launchDriver(env = process.env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'ignore', 'inherit'], env });
    const base = `http://127.0.0.1:${port}`;
    const end = Date.now() + WAIT_MS;
    for (;;) {
        try {
            const status = await fetch(`${base}/status`);
            if (status.ok) break;
        } catch {
            // not listening yet
        }
        if (Date.now() > end || child.exitCode !== null) {
            child.kill();
            throw new Error('WebKitWebDriver did not start');
        }
        await new Promise((r) => setTimeout(r, 100));
    }
    const driver = new WebDriver(base);
    driver.driverPid = child.pid;
    driver.stopDriver = async () => {
        const browsers = runningChildren(child.pid);
        await driver.stop();
        // Ending the session ends the browser the driver started, on a busy machine only after the answer: the
        // driver is ended once the browser has gone, as ending it before would leave the browser running alone.
        const end = Date.now() + WAIT_MS;
        while (Date.now() < end && runningChildren(child.pid).some((pid) => browsers.includes(pid))) {
            await new Promise((r) => setTimeout(r, 50));
        }
        if (child.exitCode !== null || child.signalCode !== null) return;
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill();
        await ended;
    };
    return driver;
}

module.exports = { WebDriver, launchDriver, WAIT_MS };
