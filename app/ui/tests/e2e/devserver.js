// hy-devserver and hy-pack for the end-to-end tests: a store with the demo game published as a live build and a
// newer test build, a few news posts, sign-in tokens for the store's accounts, and the server's own HTTP API.
// Everything listens on 127.0.0.1 only.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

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
        const timer = setTimeout(() => reject(new Error('hy-devserver printed no address')), 15000);
        child.once('exit', (code) => reject(new Error(`hy-devserver ended with ${code}`)));
        lines.once('line', (url) => {
            clearTimeout(timer);
            resolve({
                url: url.trim(),
                child,
                stop: () =>
                    new Promise((done) => {
                        if (child.exitCode !== null) return done();
                        child.once('exit', () => done());
                        child.kill('SIGTERM');
                    }),
            });
        });
    });
}

// The demo game as a build folder: the program as "Halcyra/Binaries/Halcyra", its fonts and its build label.
function gameFolder(root, label) {
    const dir = path.join(root, `game-${label}`);
    const bin = path.join(dir, 'Halcyra', 'Binaries');
    fs.mkdirSync(path.join(bin, 'fonts'), { recursive: true });
    fs.copyFileSync(env('HY_DEMO_GAME'), path.join(bin, 'Halcyra'));
    fs.chmodSync(path.join(bin, 'Halcyra'), 0o755);
    for (const font of ['Rajdhani-Bold.ttf', 'Barlow-Regular.ttf']) fs.copyFileSync(path.join(env('HY_FONTS'), font), path.join(bin, 'fonts', font));
    fs.writeFileSync(path.join(bin, 'build-info.txt'), `${label}\n`);
    // Some bulk beside the program, so that a download has several pieces to show progress with.
    fs.writeFileSync(path.join(dir, 'Halcyra', 'Content.pak'), crypto.randomBytes(4 * 1024 * 1024));
    return dir;
}

function publish(store, src, id, version, channel, notes) {
    const args = ['--store', store, '--src', src, '--id', id, '--version', version, '--exe', 'Halcyra/Binaries/Halcyra', '--channel', channel, '--notes', notes, '--min', '64K', '--avg', '256K', '--max', '1M'];
    execFileSync(env('HY_PACK'), args, { stdio: ['ignore', 'ignore', 'inherit'] });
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

// A store with the demo game on both channels (test one build ahead) and three news posts.
async function demoStore(root) {
    const store = path.join(root, 'store');
    fs.mkdirSync(store, { recursive: true });
    const server = await startDevserver(store);
    publish(store, gameFolder(root, '0.9.0'), 'live-0.9.0', '0.9.0', 'live', 'Mining drones return to the nearest depot when full.\nFixed a crash when docking.');
    publish(store, gameFolder(root, '0.10.0'), 'test-0.10.0', '0.10.0', 'test', 'New biome: the Glass Wastes.');
    const ada = await tokenFor(server.url, 'ada');
    const posts = [
        ['Welcome, testers', 'Thanks for flying with us this early.', 'notice'],
        ['Mining weekend', 'Double ore yield from Friday to Sunday on Live.', 'event'],
        ['Test build 0.10 is out', 'The Glass Wastes open on the Test channel.', 'update'],
    ];
    for (const [title, body, tag] of posts) await api(server.url, ada, 'POST', '/api/admin/news', { title, body, tag });
    await server.stop();
    return store;
}

module.exports = { ACCOUNTS, startDevserver, publish, tokenFor, api, demoStore, gameFolder };
