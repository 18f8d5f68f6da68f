// The title bar (brand, view tabs, the account menu and the window buttons, which follow the window's maximised
// state and where the pointer is), the page's part in presses on the window's drag regions, and the banner above
// the view (offline, the launcher's own update).

import { GAME } from './rules.js';
import { call, closeMenu, isMain, menuToggle, refreshLibrary, regions, showView, signOut, state, toast } from './state.js';
import { avatar, button, cls, fill, h, icon } from './draw.js';

const WINDOW_BUTTONS = [
    ['Minimize', 'M1 6.5h10', 'minimize'],
    ['Maximize', 'M1.5 1.5h9v9h-9z', 'maximize'],
    ['Close', 'M1.5 1.5l9 9M10.5 1.5l-9 9', 'close'],
];
// While the window is maximised its maximise button restores it.
const RESTORE_BUTTON = ['Restore', 'M3.5 3.5V1.5h7v7h-2M1.5 3.5h7v7h-7z', 'maximize'];

// The window's maximised state, asked of the shell at start and whenever the page's size changes (maximising and
// restoring always change it). It belongs to the window, not to the page's state, and survives a sign-out.
let windowMaximized = false;

function windowButton([label, d, action]) {
    const [text, path] = action === 'maximize' && windowMaximized ? RESTORE_BUTTON : [label, d];
    return [text, path, action];
}

export function watchMaximized() {
    const ask = () =>
        window.hyshell.invoke('shell:window.is_maximized').then(
            (maximized) => {
                if (maximized === windowMaximized) return;
                windowMaximized = maximized;
                // The drawing keeps the title bar's elements; only the one button's label and icon change.
                renderTitlebar();
            },
            () => {},
        );
    window.addEventListener('resize', ask);
    ask();
}

// WebKit keeps the hover of the element under the pointer until the pointer moves again, so a window hidden to
// the tray or minimised from its Close or Minimize button (or from Play) would come back with that button lit,
// wherever the pointer is now. From the hiding until the pointer moves the root says "pointer-away", and the style
// sheet lights no button then. As the window hides and shows, WebKit may repeat the last move at the same place:
// only a move somewhere else is the pointer moving.
let pointerAway = false;

export function watchPointer() {
    let at = null;
    let hidAt = null;
    const away = (on) => {
        if (on === pointerAway) return;
        pointerAway = on;
        const names = regions.app.className.split(/\s+/).filter((n) => n && n !== 'pointer-away');
        regions.app.className = cls(...names, on && 'pointer-away');
    };
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState !== 'hidden') return;
        hidAt = at;
        away(true);
    });
    document.addEventListener('mousemove', (event) => {
        at = `${event.clientX},${event.clientY}`;
        if (document.visibilityState === 'hidden' || at === hidAt) return;
        away(false);
    });
    // A press on a drag region belongs to the window (a move, or with the second press a maximise): the page
    // takes no part in it, so it starts no text selection, which the window growing under the held button of a
    // double press would stretch over the view's heading.
    document.addEventListener('mousedown', (event) => {
        const target = event.target;
        if (event.button !== 0 || !target || typeof target.closest !== 'function') return;
        if (target.closest('[data-hy-drag-region]') && !target.closest('button')) event.preventDefault();
    });
}

export function renderTitlebar() {
    const main = isMain();
    const brand = h('div', { key: 'brand', class: 'brand', 'data-hy-drag-region': '' }, h('img', { src: 'img/icon.png', alt: '' }), GAME);
    fill(regions.titlebar,
        brand,
        main && renderTabs(),
        h('div', { key: 'drag', class: 'drag', 'data-hy-drag-region': '' }),
        main && state.profile && renderWho(),
        h(
            'div',
            { key: 'winbuttons', class: 'winbuttons' },
            WINDOW_BUTTONS.map(windowButton).map(([label, d, action]) =>
                h(
                    'button',
                    {
                        class: cls('winbutton', action === 'close' && 'close'),
                        type: 'button',
                        'data-action': action,
                        'aria-label': label,
                        title: label,
                        onclick: () => call('window_action', { action }).catch(() => {}),
                    },
                    icon('0 0 12 12', d),
                ),
            ),
        ),
    );
}

function renderTabs() {
    const tabs = [
        ['Play', 'play'],
        ['Patch notes', 'notes'],
        ['Settings', 'settings'],
    ];
    if (state.profile && state.profile.admin) tabs.push(['Admin', 'admin']);
    const open = state.admin && Array.isArray(state.admin.requests) ? state.admin.requests.length : 0;
    return h(
        'nav',
        { key: 'tabs', class: 'tabs', 'aria-label': 'Launcher pages' },
        tabs.map(([text, view]) =>
            h(
                'button',
                { key: view, class: 'tab', type: 'button', 'aria-current': state.view === view ? 'page' : null, onclick: () => showView(view) },
                text,
                view === 'admin' && open > 0 && h('span', { class: 'count' }, open),
            ),
        ),
    );
}

function renderWho() {
    const p = state.profile;
    const open = state.menu === 'who';
    const toggle = menuToggle('who');
    const item = (text, onclick, danger) =>
        h('button', { key: text, class: cls('menu-item', danger && 'danger'), type: 'button', role: 'menuitem', onclick }, text);
    return h(
        'div',
        { key: 'who', class: 'who' },
        h(
            'button',
            { key: 'who-button', class: 'who-button', type: 'button', 'aria-expanded': open ? 'true' : 'false', 'aria-haspopup': 'menu', onclick: toggle },
            avatar(p.avatar, p.name),
            h('span', { class: 'who-name' }, p.name),
        ),
        open &&
            h(
                'div',
                { key: 'menu', class: 'menu', role: 'menu' },
                h('div', { class: 'menu-label' }, p.username ? `Signed in with Discord as @${p.username}` : 'Signed in with Discord'),
                item('Settings', () => showView('settings')),
                item('Sign out', () => {
                    closeMenu();
                    signOut();
                }),
            ),
    );
}

export function renderBanner() {
    const banner = regions.banner;
    if (!isMain() || (!state.offline && !state.update)) {
        banner.hidden = true;
        banner.replaceChildren();
        return;
    }
    banner.hidden = false;
    if (state.offline) {
        banner.className = 'banner warn';
        fill(
            banner,
            h(
                'span',
                { title: state.offlineMessage || null },
                h('strong', {}, 'Offline. '),
                "The launcher server can't be reached right now. You can still play what's installed.",
            ),
            h('span', { class: 'spacer' }),
            button(state.retrying ? 'Trying…' : 'Try again', 'btn small', tryAgain, state.retrying, 'retry'),
        );
        return;
    }
    banner.className = 'banner';
    fill(banner,
        h(
            'span',
            {},
            h('strong', {}, `Launcher ${state.update.version} is ready. `),
            state.update.notes || 'Restart the launcher to finish updating it.',
        ),
        h('span', { class: 'spacer' }),
        button(state.updating ? 'Updating' : 'Restart to update', 'btn small solid', installLauncherUpdate, state.updating, 'update'),
    );
}

// The press shows that the server is being asked, and a server still away says so in the back end's words (the
// banner alone would look the same as before the press).
async function tryAgain() {
    state.retrying = true;
    renderBanner();
    try {
        await refreshLibrary(false);
    } finally {
        state.retrying = false;
    }
    if (state.offline && isMain()) toast(state.offlineMessage, 'error');
    renderBanner();
}

async function installLauncherUpdate() {
    state.updating = true;
    renderBanner();
    try {
        await call('launcher_update_install');
    } catch (err) {
        state.updating = false;
        toast(err.message, 'error');
        renderBanner();
    }
}
