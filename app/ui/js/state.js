// The page's one in-memory state object and the operations the views share: every command to the back end
// (`call`, which turns a lost session into the sign-in view), loading the library, news and the administrator
// overview, saving settings, menus, toasts and dialogs, and `render`/`setView`, which draw the regions from the
// state. Everything runs on the web view's one script thread; answers, events and timers interleave between awaits.

import {
    EXPIRED, MAIN_VIEWS, STALE_MS, STALE_WHEN_SHOWN_MS, entryFor, newState, pickSelected, selftestReport,
} from './rules.js';
import { cls, h, onScreenRows, patch, setPatching } from './draw.js';
import { renderBanner, renderTitlebar } from './titlebar.js';
import { renderBoot, renderInvite, renderSignin } from './signin.js';
import { maybeAutoUpdate, renderLaunchbar, renderPlay } from './play.js';
import { renderNotes } from './notes.js';
import { loadFreeSpace, renderSettings } from './settings.js';
import { clearDrafts, dropRowSlices, renderAdmin } from './admin.js';

export let state = newState();
export let regions = null;

class Failure extends Error {
    constructor(message, signedOut) {
        super(message);
        this.signedOut = signedOut;
    }
}

export function rejectionText(err) {
    if (err && typeof err === 'object' && 'message' in err) return String(err.message);
    return String(err);
}

export function isMain() {
    return MAIN_VIEWS.includes(state.view);
}

// Every command goes through here, so one rule turns a lost session ("auth:") into the sign-in view.
export async function call(command, args) {
    try {
        return args === undefined ? await window.hyshell.invoke(command) : await window.hyshell.invoke(command, args);
    } catch (err) {
        const text = rejectionText(err);
        if (text.startsWith('auth:')) {
            const rest = text.slice(5);
            signedOut(rest);
            throw new Failure(rest, true);
        }
        throw new Failure(text, false);
    }
}

export function toast(text, tone) {
    const el = h('div', { class: cls('toast', tone === 'error' && 'error') }, text);
    regions.toasts.appendChild(el);
    setTimeout(() => el.remove(), tone === 'error' ? 7000 : 4200);
}

let dialogCount = 0;

export function confirmDialog({ title, text, action, danger, checkbox }) {
    return new Promise((resolve) => {
        const headingId = `dialog-title-${++dialogCount}`;
        const box = checkbox ? h('input', { type: 'checkbox' }) : null;
        const answer = (ok) => {
            document.removeEventListener('keydown', onKey);
            regions.modal.replaceChildren();
            resolve({ ok, checked: box ? Boolean(box.checked) : false });
        };
        const onKey = (event) => {
            if (event.key === 'Escape') answer(false);
        };
        const go = h('button', { class: cls('btn solid', danger && 'danger'), type: 'button', onclick: () => answer(true) }, action);
        const dialog = h(
            'div',
            { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': headingId },
            h('h2', { id: headingId }, title),
            h('p', {}, text),
            box && h('label', { class: 'check' }, box, checkbox),
            h(
                'div',
                { class: 'dialog-buttons' },
                h('button', { class: 'btn', type: 'button', onclick: () => answer(false) }, 'Cancel'),
                go,
            ),
        );
        document.addEventListener('keydown', onKey);
        regions.modal.replaceChildren(dialog);
        go.focus();
    });
}

export function setView(view) {
    if (view === 'admin' && state.view !== 'admin') clearDrafts();
    state.view = view;
    state.menu = null;
    if (drawn) drawn.key = null;
    render();
    if (view === 'admin') loadAdmin();
    if (view === 'settings') loadFreeSpace();
}

export function render() {
    regions.app.setAttribute('data-view', state.view);
    regions.app.setAttribute('data-channel', state.selected);
    renderTitlebar();
    renderBanner();
    renderView();
    renderLaunchbar();
}

// The view region is drawn afresh (at the top, nothing kept) only when another view is shown; drawing the same
// view again patches it, so its scroll position, focus, caret and typed text stay. The administrator page can hold
// hundreds of rows, so it is not even drawn again while everything it is drawn from is the same: the same
// answers, the same tab, the same minute (relative dates).
export let drawn = null;

function viewKey() {
    if (state.view !== 'admin') return null;
    return [state.admin, state.adminTab, state.news, Math.floor(Date.now() / 60000)];
}

export function renderView() {
    const key = viewKey();
    const same = drawn !== null && drawn.view === state.view && regions.view.firstChild !== null;
    if (same && key && drawn.key && key.every((part, i) => part === drawn.key[i])) return;
    setPatching(same);
    dropRowSlices();
    if (!same) onScreenRows.clear();
    let node;
    try {
        node = (VIEWS[state.view] || renderBoot)();
    } finally {
        setPatching(false);
    }
    if (same) patch(regions.view, [node]);
    else regions.view.replaceChildren(node);
    drawn = { view: state.view, key };
}

export function current() {
    return entryFor(state, state.selected);
}

// The settings as the page last asked for them, while that save is unanswered. A change made before the previous
// one is answered (a typed field saved as the pointer presses a switch) builds on it: built on the settings held,
// the second save would store the field's old text again.
let askedSettings = null;

// What the settings view shows: the settings held or, while a save is unanswered, the ones it asked for, so a
// drawing in between never puts a control's old value back.
export function shownSettings() {
    return askedSettings || state.settings;
}

export async function saveSettings(patch, rerender = true) {
    const settings = { ...(askedSettings || state.settings), ...patch };
    askedSettings = settings;
    try {
        state.settings = await call('save_settings', { settings });
        // A later change is on its way; its answer draws.
        if (askedSettings !== settings) return;
        askedSettings = null;
        if (rerender) render();
    } catch (err) {
        if (askedSettings === settings) askedSettings = null;
        if (!err.signedOut) toast(err.message, 'error');
        // Every control shows the settings held again, also the one the person has just changed.
        render();
    }
}

export async function openFolder(target) {
    try {
        await call('open_folder', { target });
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
    }
}

export async function refreshLibrary(first) {
    try {
        state.channels = await call('library');
        state.offline = false;
        state.offlineMessage = '';
    } catch (err) {
        if (err.signedOut) return;
        state.offline = true;
        state.offlineMessage = err.message;
        try {
            state.channels = await call('local_library');
        } catch {
            state.channels = [];
        }
    }
    state.lastRefresh = Date.now();
    state.selected = pickSelected(state.channels, state.selected);
    render();
    if (!first) return;
    maybeAutoUpdate();
    if (!state.selftest) return;
    await loadNews();
    if (state.selftest === 'install' && ['install', 'resume', 'update'].includes(current().state)) pressMainButton();
    else selftest({});
}

// When automatic updating has already started this channel's job the button reads "Stop": pressing it would undo
// the very install the self-test asked for, so the job's own end sends the report instead.
function pressMainButton() {
    if (state.job && state.job.channel === state.selected) return;
    const button = regions.launchbar.querySelector('.primary');
    if (button) button.click();
}

async function loadNews() {
    try {
        state.news = await call('news');
        render();
    } catch {
        // News are a nicety: the ones already held stay.
    }
}

export async function loadAdmin() {
    if (!state.profile || !state.profile.admin) return;
    try {
        state.admin = await call('admin', { method: 'GET', path: '/api/admin/overview', body: null });
        if (isMain()) renderTitlebar();
        if (state.view === 'admin') renderView();
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
    }
}

export function selftest(extra) {
    if (!state.selftest) return;
    const report = { ...selftestReport(state, drawnText('.status-title'), drawnText('.primary')), ...extra };
    call('selftest_report', { report }).catch(() => {});
}

function drawnText(selector) {
    if (regions.launchbar.hidden) return '';
    const el = regions.launchbar.querySelector(selector);
    return el ? el.textContent : '';
}

export function signedOut(message) {
    state.profile = null;
    state.job = null;
    state.admin = null;
    state.signin = { waiting: false, error: message || EXPIRED };
    setView('signin');
}

export function routeProfile(profile) {
    if (!profile) setView('signin');
    else if (profile.tester) enterMain();
    else setView('invite');
}

export function enterMain() {
    state.signin = { waiting: false, error: '' };
    setView('play');
    refreshLibrary(true);
    loadNews();
    loadAdmin();
}

// Every pass: a stale list is refreshed with the news and the overview; offline, the list is asked for again;
// otherwise the pass only asks whether the server still answers, so a lost server shows within one pass.
export function poll() {
    if (!isMain() || state.job) return;
    if (Date.now() - state.lastRefresh > STALE_MS) {
        refreshLibrary(false);
        loadNews();
        loadAdmin();
    } else if (state.offline) {
        refreshLibrary(false);
    } else {
        checkServer();
    }
}

// The server's smallest question, whose answer waits for the next refresh; a plain failure is settled by the
// channel list, which goes offline when the server is really away.
async function checkServer() {
    try {
        await call('news');
    } catch (err) {
        if (!err.signedOut) await refreshLibrary(false);
    }
}

export function onVisibility() {
    if (document.visibilityState !== 'visible') return;
    if (!isMain() || state.job || Date.now() - state.lastRefresh <= STALE_WHEN_SHOWN_MS) return;
    refreshLibrary(false);
    loadNews();
}

export function closeMenu() {
    if (!state.menu) return;
    state.menu = null;
    renderTitlebar();
    renderLaunchbar();
}

// A menu button's press opens or closes its menu and must not reach the document, which would close it again.
export function menuToggle(name) {
    return (event) => {
        event.stopPropagation();
        state.menu = state.menu === name ? null : name;
        renderTitlebar();
        renderLaunchbar();
    };
}

export function onDocumentClick(event) {
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('.menu')) return;
    closeMenu();
}

export function onDocumentKey(event) {
    if (event.key === 'Escape') closeMenu();
}

// Each view's drawing, by the name `setView` takes; each lives in its own module.
const VIEWS = {
    boot: renderBoot,
    signin: renderSignin,
    invite: renderInvite,
    play: renderPlay,
    notes: renderNotes,
    settings: renderSettings,
    admin: renderAdmin,
};

// The page's fixed regions, from index.html.
export function bindRegions() {
    const byId = (id) => document.getElementById(id);
    regions = {
        app: byId('app'),
        titlebar: byId('titlebar'),
        banner: byId('banner'),
        view: byId('view'),
        launchbar: byId('launchbar'),
        toasts: byId('toasts'),
        modal: byId('modal'),
    };
    // The skeleton's own title bar is drawn before this script runs; its elements are kept by the first drawing.
    for (const el of regions.titlebar.querySelectorAll('[data-key]')) el.hyKey = el.getAttribute('data-key');
}
