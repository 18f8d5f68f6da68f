// Fixture data for the look harness: what a launcher against a small store would answer. Development aid only.
'use strict';

const hour = 3600 * 1000;
const ago = (ms) => new Date(Date.now() - ms).toISOString();

const settings = {
    library: '/home/player/.local/share/Vantor Games/Halcyra',
    channel: 'live',
    workers: 8,
    limitMbps: 0,
    windowMode: 'game',
    extraArgs: '-log',
    afterLaunch: 'minimize',
    closeToTray: false,
    autoUpdate: true,
};

const build = (id, version, createdAt, notes) => ({
    id,
    version,
    createdAt,
    notes,
    exe: 'Halcyra/Binaries/Halcyra',
    fileCount: 412,
    totalSize: 18_400_000_000,
    storedSize: 9_100_000_000,
});

const live = {
    id: 'live',
    label: 'Live',
    allowed: true,
    build: build('2026.12.03-r4', '0.9.4', ago(9 * 24 * hour), 'Mining drones now return to the nearest depot when their cargo is full.\nFixed a crash when docking at Kessa Station during a storm.\nThe ore scanner shows veins through thin rock.'),
    installed: '2026.12.03-r4',
    installedVersion: '0.9.4',
    installedSize: 18_400_000_000,
    downloadSize: 0,
    dir: '/home/player/.local/share/Vantor Games/Halcyra/LIVE',
    state: 'ready',
};

const test = {
    id: 'test',
    label: 'Test',
    allowed: true,
    build: build('2026.12.12-t2', '0.10.0-beta', ago(5 * hour), 'New biome: the Glass Wastes.\nPickaxe upgrades carry over between runs.'),
    installed: '2026.12.08-t1',
    installedVersion: '0.10.0-alpha',
    installedSize: 18_900_000_000,
    downloadSize: 1_240_000_000,
    dir: '/home/player/.local/share/Vantor Games/Halcyra/TEST',
    state: 'update',
};

const news = [
    { id: 'n1', title: 'Test build 0.10 is out', body: 'The Glass Wastes open on the Test channel. Tell us what breaks: the bug channel on Discord is watched around the clock this week.', tag: 'update', at: ago(5 * hour), by: 'Orlen' },
    { id: 'n2', title: 'Mining weekend', body: 'Double ore yield from Friday to Sunday on Live. Drones included.', tag: 'event', at: ago(30 * hour), by: 'Mira' },
    { id: 'n3', title: 'Server maintenance on Tuesday', body: 'The launcher server restarts at 06:00 UTC for about ten minutes.', tag: 'notice', at: ago(4 * 24 * hour), by: '' },
    { id: 'n4', title: 'Live 0.9.4', body: 'Drones, docking and the ore scanner got attention. Full notes are on the Patch notes page.', tag: 'update', at: ago(9 * 24 * hour), by: 'Orlen' },
    { id: 'n5', title: 'Welcome, testers', body: 'Thanks for flying with us this early. Everything you see is work in progress.', tag: '', at: ago(60 * 24 * hour), by: 'Orlen' },
];

const admin = {
    testers: [
        { discordId: '184477321904062464', name: 'Kestrel', username: 'kestrel', avatar: '', channels: ['live', 'test'], installed: { live: { build: '2026.12.03-r4' }, test: { build: '2026.12.08-t1' } }, lastSeen: ago(2 * hour) },
        { discordId: '290011848812011520', name: 'Dax', username: 'daxmines', avatar: '', channels: ['live'], installed: { live: { build: '2026.11.20-r3' } }, lastSeen: ago(3 * 24 * hour) },
        { discordId: '330512220911992832', name: '', username: '', avatar: '', channels: ['live'], installed: {} },
    ],
    requests: [
        { discordId: '412339017745530880', name: 'Sable', username: 'sable.ore', avatar: '', at: ago(40 * 60 * 1000), note: 'Played the old prototype at the Vantor meetup, would love to help test the Glass Wastes.' },
        { discordId: '500120388871372800', name: 'Wren', username: 'wren', avatar: '', at: ago(26 * hour), note: '' },
    ],
    builds: [
        { id: '2026.12.12-t2', version: '0.10.0-beta', createdAt: ago(5 * hour), totalSize: 18_900_000_000, storedSize: 9_300_000_000, fileCount: 418, channels: ['test'] },
        { id: '2026.12.03-r4', version: '0.9.4', createdAt: ago(9 * 24 * hour), totalSize: 18_400_000_000, storedSize: 9_100_000_000, fileCount: 412, channels: ['live'] },
        { id: '2026.11.20-r3', version: '', createdAt: ago(24 * 24 * hour), totalSize: 18_300_000_000, storedSize: 9_050_000_000, fileCount: 409 },
    ],
    admins: [{ discordId: '1', name: 'Orlen' }],
};

const orlen = { discordId: '1', name: 'Orlen', username: 'orlen', avatar: '', tester: true, admin: true, channels: ['live', 'test'], requested: false };
const newcomer = { discordId: '7', name: 'Pell', username: 'pell', avatar: '', tester: false, admin: false, channels: [], requested: false };

function snapshot(extra) {
    return { version: '0.1.0', server: 'http://127.0.0.1:41871', settings, profile: orlen, signedIn: true, offline: false, message: '', job: null, game: null, selftest: '', ...extra };
}

function answers(extra) {
    return {
        library: [live, test],
        local_library: [
            { ...live, build: null, allowed: true, state: 'offline', downloadSize: 0 },
            { ...test, build: null, allowed: true, state: 'offline', downloadSize: 0 },
        ],
        news,
        launcher_update_check: null,
        free_space: 212_000_000_000,
        log_tail: [
            '2026-12-14 13:02:11 Launcher 0.1.0 started, server http://127.0.0.1:41871, signed in as Orlen',
            '2026-12-14 13:02:19 install live build 2026.12.03-r4 into /home/player/.local/share/Vantor Games/Halcyra/LIVE',
            '2026-12-14 13:04:55 install live finished in 156 s: downloaded 9100000000 bytes in 8712 pieces, reused 0, checked 0, wrote 412 files, removed 0',
        ],
        'admin GET /api/admin/overview': admin,
        ...extra,
    };
}

module.exports = { settings, live, test, news, admin, orlen, newcomer, snapshot, answers };
