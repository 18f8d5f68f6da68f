// The play view and the launch bar under every main view: the selected channel's status, its button and options,
// and the channel switcher. The job's and the game's life behind them is the state's (state.js).

import { CHANNEL_IDS, GAME, GAME_LEDE, NEWS_ON_PLAY, bytes, counted, describe, isInstalled, labelOf, moreMenuItems, playMeta, when } from './rules.js';
import {
    call, closeMenu, confirmDialog, current, isMain, launch, menuToggle, openFolder, refreshLibrary, regions, redraw,
    saveSettings, showView, startJob, state, stopJob, toast,
} from './state.js';
import { cls, drawInPlace, fill, h, icon, link, memo, pill } from './draw.js';

export function renderPlay() {
    const entry = current();
    const news = state.news.slice(0, NEWS_ON_PLAY);
    return h(
        'section',
        { class: 'play' },
        h(
            'div',
            { class: 'play-copy' },
            h('div', { class: 'play-meta' }, pill(entry.id, labelOf(entry.id)), h('span', {}, playMeta(entry))),
            h('h1', { class: 'game-title' }, GAME),
            h('p', { class: 'game-lede' }, GAME_LEDE),
        ),
        h(
            'aside',
            { class: 'news', 'aria-label': 'News' },
            h('div', { class: 'news-head' }, h('h2', {}, 'News'), link('Patch notes', () => showView('notes'))),
            news.length
                ? h(
                      'div',
                      { class: 'news-list' },
                      news.map((item) =>
                          h(
                              'article',
                              { key: item.id, class: cls('news-item', item.tag || 'update') },
                              h('div', { class: 'news-when' }, when(item.at)),
                              h('h3', { class: 'news-title' }, item.title),
                              h('p', { class: 'news-body' }, item.body),
                          ),
                      ),
                  )
                : h('p', { class: 'empty' }, "Nothing posted yet. Each build's changes are on the Patch notes page."),
        ),
    );
}

// Launch bar: the job's and the game's life as the page sees it.

// The fill's width as last drawn, in percent. Without GPU compositing each frame of the fill's glide repaints the
// bar: a tick's move of a few pixels (any download slower than about 500 MB/s of a 10 GB build) is drawn at once,
// and only a visible jump glides.
let drawnWidth = 0;
const GLIDE_FROM_PX = 24;

const DOTS = 'M3 8a1.2 1.2 0 1 0 0.01 0M8 8a1.2 1.2 0 1 0 0.01 0M13 8a1.2 1.2 0 1 0 0.01 0';

export function renderLaunchbar() {
    const bar = regions.launchbar;
    if (!isMain()) {
        bar.hidden = true;
        return;
    }
    bar.hidden = false;
    const entry = current();
    const status = describe(entry, state);
    const mode = status.track.mode;
    const width = mode === 'none' ? 0 : status.track.percent;
    const wide = typeof innerWidth === 'number' ? innerWidth : 1280;
    const still = Math.abs(width - drawnWidth) * wide < GLIDE_FROM_PX * 100;
    drawnWidth = width;
    const trackFill = h('div', {
        class: cls('track-fill', mode === 'busy' && 'busy', (mode === 'idle' || mode === 'none') && 'idle', still && 'still'),
        style: `width: ${width}%`,
    });
    const items = moreMenuItems(entry, state);
    // A progress tick changes the track and the numbers only: the switcher and the buttons drawn from the same
    // state are left as they are on the screen.
    const [switcher, actions] = drawInPlace(bar.firstChild !== null, () => [
        memo('div', 'channels', switcherSig(), renderSwitcher),
        memo('div', 'actions', JSON.stringify([entry, items, state.menu, status.action]), () => renderActions(entry, items, status)),
    ]);
    fill(bar,
        h('div', { key: 'track', class: 'track' }, trackFill),
        switcher,
        h(
            'div',
            { key: 'status', class: 'status' },
            h('div', { class: 'status-title' }, status.title),
            status.numbers
                ? h('div', { class: 'status-numbers' }, status.numbers.map(([bold, rest]) => h('span', {}, h('b', {}, bold), rest)))
                : h('div', { class: cls('status-sub', status.error && 'error'), title: status.sub || null }, status.sub),
        ),
        actions,
    );
}

function renderActions(entry, items, status) {
    return h(
        'div',
        { key: 'actions', class: 'actions' },
        items.length > 0 && renderMore(entry, items),
        status.action &&
            h(
                'button',
                {
                    // Keyed by what a press does: "Install" turning into "Stop" is another button, so a press that
                    // began on the one never ends as a click on the other.
                    key: `primary-${status.action.run || 'none'}`,
                    class: cls('primary', status.action.ghost && 'ghost'),
                    type: 'button',
                    disabled: status.action.disabled,
                    onclick: () => runAction(entry, status.action.run),
                },
                status.action.label,
            ),
    );
}

function usable(id) {
    const listed = state.channels.find((c) => c.id === id);
    return Boolean(listed && (listed.allowed || isInstalled(listed)));
}

function switcherSig() {
    return JSON.stringify([state.selected, state.offline, CHANNEL_IDS.map(usable)]);
}

function renderSwitcher() {
    return h(
        'div',
        { key: 'channels', class: 'channels', role: 'group', 'aria-label': 'Channel' },
        CHANNEL_IDS.map((id) => {
            const enabled = usable(id);
            const Label = labelOf(id);
            return h(
                'button',
                {
                    key: id,
                    class: cls('channel', id),
                    type: 'button',
                    'aria-pressed': state.selected === id ? 'true' : 'false',
                    disabled: !enabled,
                    title: enabled ? `${Label} channel` : state.offline ? `${Label} is unavailable offline` : `Ask Orlen for ${Label} access`,
                    onclick: () => selectChannel(id),
                },
                Label,
            );
        }),
    );
}

function renderMore(entry, items) {
    const open = state.menu === 'more';
    const toggle = menuToggle('more');
    const press = (item) => {
        if (item.act === 'verify') {
            state.menu = null;
            startJob(entry.id, 'verify');
            return;
        }
        closeMenu();
        if (item.act === 'folder') openFolder(entry.id);
        else uninstall(entry);
    };
    return [
        h(
            'button',
            { key: 'more', class: 'more', type: 'button', 'aria-label': 'More options', 'aria-haspopup': 'menu', 'aria-expanded': open ? 'true' : 'false', onclick: toggle },
            icon('0 0 16 16', DOTS),
        ),
        open &&
            h(
                'div',
                { key: 'menu', class: 'menu', role: 'menu' },
                items.map((item) =>
                    h(
                        'button',
                        { key: item.act, class: cls('menu-item', item.danger && 'danger'), type: 'button', role: 'menuitem', disabled: item.disabled, onclick: () => press(item) },
                        item.label,
                        item.small && h('span', { class: 'small' }, item.small),
                    ),
                ),
            ),
    ];
}

function runAction(entry, run) {
    if (run === 'stop') stopJob();
    else if (run === 'install') startJob(entry.id, 'install');
    else if (run === 'launch') launch(entry.id);
}

function selectChannel(id) {
    if (id === state.selected) return;
    state.selected = id;
    state.menu = null;
    redraw();
    saveSettings({ channel: id }, false);
}

async function uninstall(entry) {
    const answer = await confirmDialog({
        title: `Uninstall Halcyra ${entry.label}?`,
        text: `This removes ${bytes(entry.installedSize || 0)} of game files from ${entry.dir}. Your saves and settings stay unless you tick the box.`,
        action: 'Uninstall',
        danger: true,
        checkbox: 'Also delete my saves and settings for this channel',
    });
    if (!answer.ok) return;
    try {
        const removed = await call('uninstall', { channel: entry.id, removeSaves: answer.checked });
        toast(`Removed ${counted(removed, 'file', 'files')}${answer.checked ? ' and your saves' : ''}`);
        await refreshLibrary(false);
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
    }
}

