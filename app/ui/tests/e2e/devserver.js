// hy-devserver for the end-to-end tests: the demo store, sign-in tokens for the store's accounts, and the server's
// own HTTP API. Everything listens on 127.0.0.1 only.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { WAIT_MS } = require('./webdriver.js');

const ACCOUNTS = { tess: '100000000000000001', nico: '100000000000000002', ada: '100000000000000003' };

const env = (name) => {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set (the e2e runner sets it)`);
    return value;
};

// Starts the server on a free port of a store folder; resolves once it has printed its address.
function startDevserver(store, ...extra) {
    const child = spawn(env('HY_DEVSERVER'), ['--store', store, '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        const lines = readline.createInterface({ input: child.stdout });
        const timer = setTimeout(() => reject(new Error('hy-devserver printed no address')), WAIT_MS);
        child.once('exit', (code) => reject(new Error(`hy-devserver ended with ${code}`)));
        lines.once('line', (url) => {
            clearTimeout(timer);
            resolve({
                url: url.trim(),
                child,
                stop: () =>
                    new Promise((done) => {
                        if (child.exitCode !== null || child.signalCode !== null) return done();
                        child.once('exit', () => done());
                        child.kill('SIGTERM');
                    }),
            });
        });
    });
}

// A session token for a store account, through the server's own sign-in pages (as a browser would choose it).
async function tokenFor(url, account) {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
    const state = crypto.randomBytes(16).toString('base64url');
    const choose = `${url}/auth/choose?port=9&state=${state}&challenge=${challenge}&account=${ACCOUNTS[account] || account}`;
    const chosen = await fetch(choose, { redirect: 'manual' });
    const grant = new URL(chosen.headers.get('location')).searchParams.get('grant');
    if (!grant) throw new Error(`no grant for ${account}: ${chosen.status}`);
    const answer = await api(url, null, 'POST', '/api/auth/exchange', { grant, verifier, device: 'e2e' });
    return answer.token;
}

async function api(url, token, method, route, body) {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await fetch(`${url}${route}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${JSON.stringify(answer)}`);
    return answer;
}

// The demo's own store (tools/demo-game/demo-store): the demo game as the live build 0.9.0 and the newer test
// build 0.10.0-test, and three news posts.
async function demoStore(root) {
    const store = path.join(root, 'store');
    fs.mkdirSync(store, { recursive: true });
    const server = await startDevserver(store);
    try {
        const script = path.join(__dirname, '../../../../tools/demo-game/demo-store');
        execFileSync(script, [server.url, store, env('HY_PACK'), env('HY_DEMO_GAME'), env('HY_FONTS')], { stdio: ['ignore', 'ignore', 'inherit'] });
    } finally {
        await server.stop();
    }
    return store;
}

module.exports = { ACCOUNTS, startDevserver, tokenFor, api, demoStore };
