// The settings view: downloads, the game's launch options, the library folder, the launcher and the account.

import { accountHelp, bytes, serverName } from './rules.js';
import {
    call, checkLauncherUpdate, openFolder, refreshLibrary, regions, redraw, saveSettings, shownSettings, signOut, state,
} from './state.js';
import { avatar, button, h, select, toggle } from './draw.js';

function setting(label, help, control) {
    return h(
        'div',
        { class: 'setting' },
        h('div', { class: 'setting-text' }, h('div', { class: 'setting-label' }, label), help && h('div', { class: 'setting-help' }, help)),
        h('div', { class: 'setting-control' }, control),
    );
}

const WORKER_CHOICES = [4, 8, 12, 16].map((n) => [n, `${n} at once`]);
const LIMIT_CHOICES = [[0, 'No limit'], ...[10, 25, 50, 100, 250, 500].map((n) => [n, `${n} Mbps`])];
const DISPLAY_CHOICES = [
    ['game', "Use the game's settings"],
    ['fullscreen', 'Fullscreen'],
    ['windowed', 'Windowed'],
];
const AFTER_LAUNCH_CHOICES = [
    ['minimize', 'Minimize the launcher'],
    ['tray', 'Hide it in the tray'],
    ['keep', 'Keep it open'],
];

function section(title, ...rows) {
    return h('section', { key: title, class: 'section' }, h('h2', {}, title), rows);
}

export function renderSettings() {
    const s = shownSettings() || {};
    const p = state.profile;
    const free = state.freeSpace !== null && state.freeSpace !== undefined ? ` ${bytes(state.freeSpace)} free on this drive.` : '';
    const extra = h('input', {
        class: 'field',
        type: 'text',
        spellcheck: 'false',
        'aria-label': 'Extra launch options',
        value: s.extraArgs || '',
        onchange: (event) => saveSettings({ extraArgs: event.target.value }, false),
    });
    return h(
        'div',
        { class: 'scroll' },
        h(
            'div',
            { class: 'settings' },
            h('h1', { class: 'page-title' }, 'Settings'),
            h('p', { class: 'page-lede' }, 'Changes save as you make them.'),
            section(
                'Game library',
                setting(
                    'Library folder',
                    [h('span', { class: 'path' }, s.library || ''), h('br', {}), `Live installs to LIVE and Test to TEST inside it.${free} Changing it does not move games you already installed.`],
                    [button('Change folder', 'btn', changeLibrary), button('Open', 'btn', () => openFolder('library'))],
                ),
            ),
            section(
                'Downloads',
                setting('Parallel downloads', 'More at once can be faster on a fast connection.', select(s.workers, WORKER_CHOICES, (v) => saveSettings({ workers: Number(v) }), 'Parallel downloads')),
                setting('Speed limit', 'Keeps room for the rest of your network while the game downloads.', select(s.limitMbps, LIMIT_CHOICES, (v) => saveSettings({ limitMbps: Number(v) }), 'Speed limit')),
                setting('Update automatically', 'When the launcher opens, update the channel you play.', toggle(s.autoUpdate, (v) => saveSettings({ autoUpdate: v }), 'Update automatically')),
            ),
            section(
                'Starting the game',
                setting('Display', "Fullscreen and Windowed override the game's own display setting for that launch.", select(s.windowMode, DISPLAY_CHOICES, (v) => saveSettings({ windowMode: v }), 'Display')),
                setting('Extra launch options', 'Passed to the game when it starts, for example -log.', extra),
                setting('When the game starts', null, select(s.afterLaunch, AFTER_LAUNCH_CHOICES, (v) => saveSettings({ afterLaunch: v }), 'When the game starts')),
                setting(
                    'Keep running in the tray',
                    'Closing the window keeps the launcher in the tray. It always stays while a download or the game is running.',
                    toggle(s.closeToTray, (v) => saveSettings({ closeToTray: v }), 'Keep running in the tray'),
                ),
            ),
            p && section('Account', setting(h('span', { class: 'account' }, avatar(p.avatar, p.name), p.name), accountHelp(p), button('Sign out', 'btn', signOut))),
            section(
                'About',
                setting(`Launcher ${state.version}`, `Server ${serverName(state.server)}`, [
                    button('Check for updates', 'btn', () => checkLauncherUpdate(true)),
                    button('Open logs', 'btn', () => openFolder('logs')),
                ]),
                setting('Recent activity', 'What the launcher did this session, for bug reports.', button(state.logs ? 'Hide' : 'Show', 'btn', toggleLogs)),
                state.logs && h('pre', { key: 'log', class: 'log' }, state.logs.length ? state.logs.join('\n') : 'Nothing yet.'),
            ),
        ),
    );
}

async function changeLibrary() {
    let chosen = null;
    try {
        chosen = await call('pick_folder', { start: state.settings.library });
    } catch {
        return;
    }
    if (chosen === null || chosen === undefined) return;
    await saveSettings({ library: chosen });
    await loadFreeSpace();
    await refreshLibrary(false);
}

export async function loadFreeSpace() {
    if (!state.settings) return;
    try {
        const free = await call('free_space', { path: state.settings.library });
        state.freeSpace = typeof free === 'number' ? free : null;
    } catch {
        state.freeSpace = null;
    }
    if (state.view === 'settings') redraw('view');
}

async function toggleLogs() {
    if (state.logs) {
        state.logs = null;
        redraw('view');
        return;
    }
    try {
        state.logs = await call('log_tail');
    } catch {
        state.logs = [];
    }
    redraw('view');
    // The log opens at the foot of the view, often below what the view shows: it is brought into sight.
    const log = regions.view.querySelector('.log');
    if (log) log.scrollIntoView({ block: 'nearest' });
}
