// The page's one in-memory state object and everything that changes it: every command to the back end (`call`,
// which turns a lost session into the sign-in view), loading the library, news and the administrator overview,
// saving settings, the job's and the game's life, signing out, menus, toasts and dialogs. It draws nothing: what
// is to be drawn again or shown goes out through the change hook, which main.js (the view table, `render`,
// `setView`) answers, so this module imports no view. Everything runs on the web view's one script thread;
// answers, events and timers interleave between awaits.

import {
    EXPIRED, EXPIRED_DURING_JOB, MAIN_VIEWS, STALE_MS, STALE_WHEN_SHOWN_MS, bytes, counted, entryFor, labelOf, newState,
    pickSelected, selftestReport,
} from './rules.js';
import { cls, h } from './draw.js';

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

// The change hook. What changed is said here; main.js, which holds every region's drawing and the view table,
// answers: `redraw` draws a region ("titlebar", "banner", "view", "launchbar") or the whole page again from the
// state, `showView` switches to another view (main.js's `setView`).
let drawer = { redraw() {}, showView() {} };

export function onChange(handlers) {
    drawer = handlers;
}

export function redraw(region = 'page') {
    drawer.redraw(region);
}

export function showView(view) {
    drawer.showView(view);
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

// A folder's path in a toast breaks after its separators where a line must break inside it; the text is still
// inserted as text.
function breakingAfterSlashes(text) {
    const parts = String(text).split('/');
    return parts.flatMap((part, i) => (i < parts.length - 1 ? [`${part}/`, h('wbr')] : [part]));
}

export function toast(text, tone) {
    const el = h('div', { class: cls('toast', tone === 'error' && 'error') }, breakingAfterSlashes(text));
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
        if (rerender) redraw();
    } catch (err) {
        if (askedSettings === settings) askedSettings = null;
        if (!err.signedOut) toast(err.message, 'error');
        // Every control shows the settings held again, also the one the person has just changed.
        redraw();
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
    redraw();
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
        redraw();
    } catch {
        // News are a nicety: the ones already held stay.
    }
}

export async function loadAdmin() {
    if (!state.profile || !state.profile.admin) return;
    try {
        state.admin = await call('admin', { method: 'GET', path: '/api/admin/overview', body: null });
        if (isMain()) redraw('titlebar');
        if (state.view === 'admin') redraw('view');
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
    showView('signin');
}

export function routeProfile(profile) {
    if (!profile) showView('signin');
    else if (profile.tester) enterMain();
    else showView('invite');
}

export function enterMain() {
    state.signin = { waiting: false, error: '' };
    showView('play');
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
    redraw('titlebar');
    redraw('launchbar');
}

// A menu button's press opens or closes its menu and must not reach the document, which would close it again.
export function menuToggle(name) {
    return (event) => {
        event.stopPropagation();
        state.menu = state.menu === name ? null : name;
        redraw('titlebar');
        redraw('launchbar');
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

// The job's and the game's life as the page sees it.

// The job's events and the answers to the page's calls arrive in any order: a job that fails at once can send its
// "job-done" before `start_job` has answered, and its progress before either. The page's idea of the job follows
// the events: `jobEnds` counts "job-done" events, so an answer that comes after its job has ended records
// nothing; `endedChannel` is the channel of the job that ended last, whose late progress is not a new job.
export let jobEnds = 0;
export let jobEvents = 0;
let endedChannel = null;
// A running job answers "Stop" with "job-done" soon and sends its progress four times a second until then; a job
// the page holds that stays silent this long after a stop had ended unheard.
const STOP_SILENCE_MS = 3000;

export async function startJob(channel, kind) {
    delete state.errors[channel];
    state.menu = null;
    const ends = jobEnds;
    try {
        await call('start_job', { channel, kind });
        if (jobEnds === ends) {
            endedChannel = null;
            if (!state.job) {
                state.job = { channel, kind };
                state.tick = null;
            }
        }
    } catch (err) {
        if (!err.signedOut) state.errors[channel] = err.message;
    }
    redraw('launchbar');
}

export async function launch(channel) {
    delete state.errors[channel];
    try {
        await call('launch', { channel });
        state.game = channel;
    } catch (err) {
        // A game found running instead of started, of either channel, is shown as any running game is ("game" came
        // before the refusal); the refusal would otherwise stay on the bar after that game has ended.
        if (!err.signedOut && !state.game) state.errors[channel] = err.message;
    }
    redraw('launchbar');
}

export function stopJob() {
    const job = state.job;
    const heard = jobEvents;
    call('stop_job').catch(() => {});
    setTimeout(() => {
        if (!job || state.job !== job || jobEvents !== heard) return;
        state.job = null;
        state.tick = null;
        refreshLibrary(false);
    }, STOP_SILENCE_MS);
}

export function onJob(tick) {
    jobEvents++;
    if (tick.channel === endedChannel) return;
    if (!state.job) state.job = { channel: tick.channel, kind: tick.kind };
    state.tick = tick;
    redraw('launchbar');
}

export async function onJobDone(done) {
    jobEvents++;
    jobEnds++;
    endedChannel = done.channel;
    state.job = null;
    state.tick = null;
    const Label = labelOf(done.channel);
    if (done.ok) {
        delete state.errors[done.channel];
        if (done.kind === 'verify') {
            const n = done.report ? done.report.downloadedChunks : 0;
            toast(
                n > 0
                    ? `Repaired ${counted(n, 'damaged part', 'damaged parts')} (${bytes(done.report.downloadedBytes)}). ${Label} is ready.`
                    : `Every ${Label} file checked out. Nothing needed repair.`,
            );
        } else {
            toast(`Halcyra ${Label} is ready to play.`);
        }
    } else if (done.signedOut) {
        signedOut(EXPIRED_DURING_JOB);
        return;
    } else if (done.cancelled) {
        toast('Download paused. Press Resume to pick up where it left off.');
    } else {
        state.errors[done.channel] = done.message;
        toast(done.message, 'error');
    }
    await refreshLibrary(false);
    selftest({ job: { ok: done.ok, message: done.message, report: done.report } });
}

export function onGame(event) {
    state.game = event.running ? event.channel : null;
    if (!event.running && event.code !== null && event.code !== undefined && event.code !== 0) {
        toast(`Halcyra closed with code ${event.code}. If it crashed, the log is in the game folder under Halcyra/Saved/Logs.`, 'error');
    }
    redraw('launchbar');
}

export function maybeAutoUpdate() {
    if (state.autoUpdated || !state.settings || !state.settings.autoUpdate) return;
    if (state.job || state.game || state.offline) return;
    const entry = current();
    if (entry.state !== 'update') return;
    state.autoUpdated = true;
    toast(`Updating ${entry.label} to build ${entry.build ? entry.build.id : ''}`);
    startJob(entry.id, 'install');
}

export async function signOut() {
    try {
        await call('sign_out');
    } catch (err) {
        toast(err.message, 'error');
        return;
    }
    state.profile = null;
    state.admin = null;
    state.channels = [];
    state.signin = { waiting: false, error: '' };
    showView('signin');
}

export async function checkLauncherUpdate(manual) {
    try {
        state.update = (await call('launcher_update_check')) || null;
        if (manual && !state.update) toast(`Launcher ${state.version} is the newest version.`);
    } catch (err) {
        if (manual && !err.signedOut) toast(`Could not check for launcher updates: ${err.message}`, 'error');
    }
    redraw('banner');
}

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
