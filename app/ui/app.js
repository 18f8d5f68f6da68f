// Halcyra's page: the launcher's whole user interface. It keeps everything in one in-memory state object, redraws
// whole regions from it, and reaches the back end only through the shell's `window.hyshell` (invoke a command,
// listen to an event). Everything runs on the web view's one script thread; answers, events and timers
// interleave between awaits. The pure rules come first (formatting, `describe`, the self-test report) so that
// Node can load this file for the tests; the page starts itself only in the browser.
'use strict';

const MAIN_VIEWS = ['play', 'notes', 'settings', 'admin'];
const CHANNEL_LABEL = { live: 'Live', test: 'Test' };
const CHANNEL_IDS = ['live', 'test'];
const GAME = 'Halcyra';
const GAME_LEDE = 'Your story starts with a pickaxe.';
const EXPIRED = 'Your sign-in expired. Sign in again to continue.';
const EXPIRED_DURING_JOB = 'Your sign-in expired. Sign in again and press Resume to keep downloading.';
const AVATAR_HOST = 'https://cdn.discordapp.com';
const NEWS_ON_PLAY = 12;
const POLL_MS = 30000;
const STALE_MS = 300000;
const STALE_WHEN_SHOWN_MS = 60000;

// ---------------------------------------------------------------------------------------------------------------
// Pure rules: no DOM, no shell. Node's tests load them directly.

function bytes(value) {
    const n = typeof value === 'number' && !Number.isNaN(value) ? value : 0;
    if (n >= 1e9) return `${(n / 1e9).toFixed(n < 1e10 ? 1 : 0)} GB`;
    if (n >= 1e6) return `${Math.round(n / 1e6)} MB`;
    if (n >= 1e3) return `${Math.round(n / 1e3)} KB`;
    return `${n} B`;
}

function duration(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
    if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} s`;
    if (seconds < 3600) return `${Math.ceil(seconds / 60)} min`;
    // The minutes are rounded on their own, so 7,170 s reads "1 h 60 min": carrying would hide that it is nearly 2 h.
    return `${Math.floor(seconds / 3600)} h ${Math.round((seconds % 3600) / 60)} min`;
}

function parseDate(iso) {
    if (typeof iso !== 'string' || iso === '') return null;
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : date;
}

// Formatters are built once: a locale lookup per call costs more than drawing the row it is for.
const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const SHORT_DATE_YEAR = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
const LONG_DATE = new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' });

function when(iso, now = Date.now()) {
    const date = parseDate(iso);
    if (!date) return '';
    const s = (now - date.getTime()) / 1000;
    if (s < 90) return 'just now';
    if (s < 3600) return `${Math.round(s / 60)} min ago`;
    if (s < 86400) return `${Math.round(s / 3600)} h ago`;
    if (s < 172800) return 'yesterday';
    return (date.getFullYear() === new Date(now).getFullYear() ? SHORT_DATE : SHORT_DATE_YEAR).format(date);
}

function dateLong(iso) {
    const date = parseDate(iso);
    if (!date) return '';
    return LONG_DATE.format(date);
}

function labelOf(id) {
    return CHANNEL_LABEL[id] || id;
}

function newState() {
    return {
        version: '',
        server: '',
        settings: null,
        profile: null,
        view: 'boot',
        channels: [],
        news: [],
        selected: 'live',
        job: null,
        tick: null,
        game: null,
        errors: {},
        signin: { waiting: false, error: '' },
        offline: false,
        offlineMessage: '',
        update: null,
        updating: false,
        admin: null,
        adminTab: 'testers',
        menu: null,
        inviteNote: '',
        logs: null,
        freeSpace: null,
        lastRefresh: 0,
        autoUpdated: false,
        selftest: '',
    };
}

// Until the first channel list arrives the launch bar still has something honest to say: the channel is locked.
function entryFor(s, id) {
    const found = s.channels.find((c) => c.id === id);
    if (found) return found;
    return {
        id,
        label: labelOf(id),
        allowed: false,
        build: null,
        installed: null,
        installedVersion: '',
        installedSize: 0,
        downloadSize: 0,
        dir: '',
        state: 'locked',
    };
}

function isInstalled(entry) {
    return entry.installed !== null && entry.installed !== undefined;
}

// The selection moves only when the selected channel cannot be used; the move is not saved as the player's choice.
function pickSelected(channels, selected) {
    const usable = (c) => c.allowed || isInstalled(c);
    const chosen = channels.find((c) => c.id === selected);
    if (chosen && usable(chosen)) return selected;
    const first = channels.find(usable);
    return first ? first.id : selected;
}

function transferNumbers(tick, kind, percent) {
    const numbers = [[String(Math.floor(percent)), '%']];
    if (kind === 'verify') {
        numbers.push([bytes(tick.workDone), ` of ${bytes(tick.workTotal)} checked`]);
        if (tick.downloaded > 0) numbers.push([bytes(tick.downloaded), ' downloaded']);
        return numbers;
    }
    numbers.push([bytes(tick.downloaded), ` of ${bytes(tick.downloadTotal)}`]);
    if (tick.speed > 0) numbers.push([bytes(tick.speed), '/s']);
    if (tick.eta !== null && tick.eta !== undefined && tick.eta !== 0) numbers.push([duration(tick.eta), ' left']);
    return numbers;
}

function describeJob(channel, s) {
    const tick = s.tick;
    const stop = { label: 'Stop', disabled: false, ghost: true, run: 'stop' };
    const base = { error: false, numbers: null };
    if (!tick || tick.phase === 'idle') {
        return { ...base, title: 'Preparing', sub: 'Loading the build list', track: { mode: 'busy', percent: 0 }, action: stop };
    }
    if (tick.phase === 'checking') {
        const sub = `${tick.filesChecked} of ${counted(tick.filesTotal, 'file', 'files')}`;
        return { ...base, title: 'Checking files', sub, track: { mode: 'busy', percent: 0 }, action: stop };
    }
    if (tick.phase === 'finalizing' || tick.phase === 'done') {
        const finishing = { label: 'Finishing', disabled: true, ghost: true, run: null };
        return { ...base, title: 'Finishing up', sub: 'Swapping in the new files', track: { mode: 'busy', percent: 100 }, action: finishing };
    }
    const percent = tick.workTotal > 0 ? Math.min(100, (tick.workDone / tick.workTotal) * 100) : 0;
    const kind = s.job.kind;
    let title = 'Installing';
    if (kind === 'verify') title = 'Checking and repairing';
    else if (channel.state === 'update') title = 'Updating';
    return { ...base, title, sub: '', numbers: transferNumbers(tick, kind, percent), track: { mode: 'progress', percent }, action: stop };
}

const NONE = { mode: 'none', percent: 0 };

function describeState(channel, offline) {
    const Label = labelOf(channel.id);
    const start = (label) => ({ label, disabled: false, ghost: false, run: 'install' });
    const play = { label: 'Play', disabled: false, ghost: false, run: 'launch' };
    switch (channel.state) {
        case 'locked': {
            // Offline the list comes from the disk alone: a channel with nothing on it may well be open to the
            // player, so it reads as out of reach for now (the banner says why), not as a missing access right.
            if (offline) {
                return {
                    title: 'Unavailable offline',
                    sub: `${Label} is not installed on this computer.`,
                    track: NONE,
                    action: { label: 'Install', disabled: true, ghost: false, run: null },
                };
            }
            const sub = channel.id === 'test' ? 'Ask Orlen to add Test to your account.' : 'Your account has no channels yet.';
            return { title: `${Label} access needed`, sub, track: NONE, action: { label: 'Locked', disabled: true, ghost: false, run: null } };
        }
        case 'empty':
            return {
                title: 'Nothing published yet',
                sub: `No ${Label} build is out yet. Check back soon.`,
                track: NONE,
                action: { label: 'Install', disabled: true, ghost: false, run: null },
            };
        case 'install': {
            const onDisk = bytes(channel.build ? channel.build.totalSize : 0);
            return { title: 'Not installed', sub: `${bytes(channel.downloadSize)} to download, ${onDisk} on disk`, track: NONE, action: start('Install') };
        }
        case 'resume':
            return { title: 'Download paused', sub: 'Pick up where it left off.', track: NONE, action: start('Resume') };
        case 'update': {
            const id = channel.build ? channel.build.id : '';
            const sub = channel.downloadSize ? `${bytes(channel.downloadSize)} to download for build ${id}` : `Ready to download build ${id}`;
            return { title: 'Update available', sub, track: { mode: 'idle', percent: 0 }, action: start('Update') };
        }
        case 'ready':
            return {
                title: 'Ready to play',
                sub: `Build ${channel.installed}, ${bytes(channel.installedSize)} on disk`,
                track: { mode: 'idle', percent: 100 },
                action: play,
            };
        case 'offline':
            return {
                title: 'Offline',
                sub: `Build ${channel.installed} is installed. Updates continue when the server is back.`,
                track: { mode: 'idle', percent: 100 },
                action: play,
            };
        default:
            return { title: 'Loading', sub: '', track: NONE, action: { label: 'Play', disabled: true, ghost: false, run: null } };
    }
}

// What the launch bar shows for a channel: the one place where job, game, channel state and stored errors meet.
function describe(channel, s = state) {
    if (s.game === channel.id) {
        return {
            title: 'Playing',
            sub: 'The launcher comes back when you close the game.',
            error: false,
            numbers: null,
            track: { mode: 'idle', percent: 100 },
            action: { label: 'Playing', disabled: true, ghost: false, run: null },
        };
    }
    if (s.job && s.job.channel === channel.id) return describeJob(channel, s);
    const status = { error: false, numbers: null, ...describeState(channel, s.offline) };
    let blocking = null;
    if (s.job) blocking = `Wait for the ${labelOf(s.job.channel)} download to finish.`;
    else if (s.game) blocking = 'Close the game that is running first.';
    const stored = s.errors[channel.id];
    if (blocking) {
        if (status.action) status.action = { ...status.action, disabled: true };
        if (!stored) status.sub = blocking;
    }
    if (stored) {
        status.sub = stored;
        status.error = true;
    }
    return status;
}

// The options menu's items; `act` names what a press does, so the rule stays testable without a DOM.
function moreMenuItems(channel, s = state) {
    const busy = Boolean(s.job) || s.game === channel.id;
    const listed = s.channels.some((c) => c.id === channel.id);
    const hasFiles = isInstalled(channel) || channel.state === 'resume';
    const items = [];
    if (isInstalled(channel) && listed && channel.state !== 'offline') {
        items.push({ act: 'verify', label: 'Verify and repair files', small: 'Checks every file and downloads only damaged parts', disabled: busy });
    }
    if (hasFiles) {
        items.push({ act: 'folder', label: 'Open game folder', disabled: false });
        const label = channel.state === 'resume' ? 'Remove downloaded files' : 'Uninstall';
        items.push({ act: 'uninstall', label, danger: true, disabled: busy });
    }
    return items;
}

function selftestReport(s, status, button) {
    const p = s.profile;
    return {
        view: s.view,
        selected: s.selected,
        offline: s.offline,
        profile: p ? { name: p.name, tester: p.tester, admin: p.admin, channels: p.channels } : null,
        channels: s.channels.map((c) => ({
            id: c.id,
            state: c.state,
            installed: c.installed,
            build: c.build ? c.build.id : null,
        })),
        status,
        button,
        newsCount: s.news.length,
    };
}

function accountHelp(profile) {
    const who = profile.username ? ` as @${profile.username}` : '';
    const channels = (profile.channels || []).map(labelOf).join(' and ') || 'no channels';
    return `Signed in with Discord${who}. ${profile.admin ? 'Launcher admin, ' : ''}${channels}.`;
}

// The first letters of the first two words of a name, upper-cased: "Tess Tester" gives "TT", "ada" gives "A".
function initials(name) {
    const words = String(name || '').trim().split(/\s+/).filter(Boolean);
    return words
        .slice(0, 2)
        .map((word) => Array.from(word)[0].toLocaleUpperCase('en-US'))
        .join('');
}

// "1 file", "2 files": every counted text of the page goes through here.
function counted(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
}

function serverName(server) {
    return String(server || '').replace(/^https?:\/\//, '');
}

function avatarUrl(discordId, avatar, size) {
    return avatar ? `${AVATAR_HOST}/avatars/${discordId}/${avatar}.png?size=${size}` : `${AVATAR_HOST}/embed/avatars/0.png`;
}

function validDiscordId(id) {
    return /^[0-9]{5,25}$/.test(id);
}

// A chip press removes a present channel or appends a missing one at the end, keeping the order the list had.
function toggled(list, id) {
    return list.includes(id) ? list.filter((c) => c !== id) : [...list, id];
}

function testerInstalled(tester) {
    const installed = tester.installed || {};
    const parts = CHANNEL_IDS.filter((id) => installed[id]).map((id) => `${labelOf(id)} ${installed[id].build ?? ''}`);
    return parts.length ? parts.join(', ') : 'nothing yet';
}

function buildLine(build) {
    const line = `${dateLong(build.createdAt)}, ${bytes(build.totalSize)} installed, ${bytes(build.storedSize)} stored, ${counted(build.fileCount, 'file', 'files')}`;
    return build.version ? `${line}, ${build.version}` : line;
}

function notesLine(entry) {
    let have = 'not installed';
    if (entry.installed === entry.build.id) have = 'installed';
    else if (isInstalled(entry)) have = `you have ${entry.installed}`;
    return [dateLong(entry.build.createdAt), have].filter(Boolean).join(', ');
}

function playMeta(entry) {
    if (entry.build) {
        const published = when(entry.build.createdAt);
        return published ? `Build ${entry.build.id}, published ${published}` : `Build ${entry.build.id}`;
    }
    return isInstalled(entry) ? `Build ${entry.installed} installed` : '';
}

// ---------------------------------------------------------------------------------------------------------------
// The page's state and its shared operations.

let state = newState();
let regions = null;

class Failure extends Error {
    constructor(message, signedOut) {
        super(message);
        this.signedOut = signedOut;
    }
}

function rejectionText(err) {
    if (err && typeof err === 'object' && 'message' in err) return String(err.message);
    return String(err);
}

function isMain() {
    return MAIN_VIEWS.includes(state.view);
}

// Every command goes through here, so one rule turns a lost session ("auth:") into the sign-in view.
async function call(command, args) {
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

function toast(text, tone) {
    const el = h('div', { class: cls('toast', tone === 'error' && 'error') }, text);
    regions.toasts.appendChild(el);
    setTimeout(() => el.remove(), tone === 'error' ? 7000 : 4200);
}

let dialogCount = 0;

function confirmDialog({ title, text, action, danger, checkbox }) {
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

function setView(view) {
    if (view === 'admin' && state.view !== 'admin') drafts = newDrafts();
    state.view = view;
    state.menu = null;
    if (drawn) drawn.key = null;
    render();
    if (view === 'admin') loadAdmin();
    if (view === 'settings') loadFreeSpace();
}

function render() {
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
let drawn = null;

function viewKey() {
    if (state.view !== 'admin') return null;
    return [state.admin, state.adminTab, state.news, Math.floor(Date.now() / 60000)];
}

function renderView() {
    const key = viewKey();
    const same = drawn !== null && drawn.view === state.view && regions.view.firstChild !== null;
    if (same && key && drawn.key && key.every((part, i) => part === drawn.key[i])) return;
    patching = same;
    rowSlices = null;
    if (!same) onScreenRows.clear();
    let node;
    try {
        node = (VIEWS[state.view] || renderBoot)();
    } finally {
        patching = false;
    }
    if (same) patch(regions.view, [node]);
    else regions.view.replaceChildren(node);
    drawn = { view: state.view, key };
}

function current() {
    return entryFor(state, state.selected);
}

// The settings as the page last asked for them, while that save is unanswered. A change made before the previous
// one is answered (a typed field saved as the pointer presses a switch) builds on it: built on the settings held,
// the second save would store the field's old text again.
let askedSettings = null;

async function saveSettings(patch, rerender = true) {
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
        springBack = true;
        try {
            render();
        } finally {
            springBack = false;
        }
    }
}

async function openFolder(target) {
    try {
        await call('open_folder', { target });
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
    }
}

async function refreshLibrary(first) {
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

async function loadAdmin() {
    if (!state.profile || !state.profile.admin) return;
    try {
        state.admin = await call('admin', { method: 'GET', path: '/api/admin/overview', body: null });
        if (isMain()) renderTitlebar();
        if (state.view === 'admin') renderView();
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
    }
}

function selftest(extra) {
    if (!state.selftest) return;
    const report = { ...selftestReport(state, drawnText('.status-title'), drawnText('.primary')), ...extra };
    call('selftest_report', { report }).catch(() => {});
}

function drawnText(selector) {
    if (regions.launchbar.hidden) return '';
    const el = regions.launchbar.querySelector(selector);
    return el ? el.textContent : '';
}

function signedOut(message) {
    state.profile = null;
    state.job = null;
    state.admin = null;
    state.signin = { waiting: false, error: message || EXPIRED };
    setView('signin');
}

function routeProfile(profile) {
    if (!profile) setView('signin');
    else if (profile.tester) enterMain();
    else setView('invite');
}

function enterMain() {
    state.signin = { waiting: false, error: '' };
    setView('play');
    refreshLibrary(true);
    loadNews();
    loadAdmin();
}

function poll() {
    if (!isMain() || state.job || Date.now() - state.lastRefresh <= STALE_MS) return;
    refreshLibrary(false);
    loadNews();
    loadAdmin();
}

function onVisibility() {
    if (document.visibilityState !== 'visible') return;
    if (!isMain() || state.job || Date.now() - state.lastRefresh <= STALE_WHEN_SHOWN_MS) return;
    refreshLibrary(false);
    loadNews();
}

function closeMenu() {
    if (!state.menu) return;
    state.menu = null;
    renderTitlebar();
    renderLaunchbar();
}

// A menu button's press opens or closes its menu and must not reach the document, which would close it again.
function menuToggle(name) {
    return (event) => {
        event.stopPropagation();
        state.menu = state.menu === name ? null : name;
        renderTitlebar();
        renderLaunchbar();
    };
}

function onDocumentClick(event) {
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('.menu')) return;
    closeMenu();
}

function onDocumentKey(event) {
    if (event.key === 'Escape') closeMenu();
}

// ---------------------------------------------------------------------------------------------------------------
// Drawing primitives. Texts are always text nodes; markup from the back end or the server is never parsed.

function cls(...names) {
    return names.filter(Boolean).join(' ');
}

// Builds an element. `key` names an element among its siblings for `patch` (a button keyed by what it does is
// kept only while it still does that); `on…` props are handlers; `value` and `checked` are properties.
function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
        if (value === undefined || value === null || value === false) continue;
        if (key === 'key') el.hyKey = String(value);
        else if (key.startsWith('on')) on(el, key.slice(2), value);
        else if (key === 'value' || key === 'checked') {
            el[key] = value;
            (el.hySet ||= {})[key] = value;
        } else el.setAttribute(key, value === true ? '' : String(value));
    }
    append(el, children);
    if (tag === 'select') (el.hySet ||= {}).value = chosenValue(el);
    return el;
}

// One listener per event type stays on an element for its whole life and calls whatever handler the latest
// drawing gave it, so a kept element acts on the state it now shows.
function on(el, type, handler) {
    const handlers = (el.hyOn ||= {});
    if (!(type in handlers)) el.addEventListener(type, (event) => handlers[type] && handlers[type](event));
    handlers[type] = handler;
}

// A list shows the option marked selected, or its first one when none is.
function chosenValue(select) {
    const options = [...select.querySelectorAll('option')];
    const shown = options.find((o) => o.hasAttribute('selected')) || options[0];
    return shown ? shown.value : '';
}

// Replaces a region's children; the same child rules as `h`, so a `cond && element` that is false draws nothing.
function fill(region, ...children) {
    const holder = document.createElement('div');
    append(holder, children);
    patch(region, [...holder.childNodes]);
}

function append(el, children) {
    for (const child of children) {
        if (child === null || child === undefined || child === false) continue;
        if (Array.isArray(child)) append(el, child);
        else if (typeof child === 'string' || typeof child === 'number') el.appendChild(document.createTextNode(String(child)));
        else el.appendChild(child);
    }
}

// Drawing again keeps what a person is using. `patch` makes `parent`'s children look like `fresh` (a new drawing
// of them) while keeping every existing node that has the same place: the same key among its siblings, or for an
// unkeyed node the next unkeyed one of the same tag. A kept node takes the new attributes, text, handlers and
// children; so a button under a pressed pointer, the focused field with its caret, a scroll position and a hover
// all survive a redraw, and a progress tick touches only the numbers and the track that changed.
let springBack = false;

function patch(parent, fresh) {
    const keyed = new Map();
    const loose = [];
    for (const node of parent.childNodes) {
        if (node.hyKey !== undefined) keyed.set(identity(node), node);
        else loose.push(node);
    }
    let next = 0;
    fresh.forEach((node, i) => {
        let kept = null;
        if (node.hyKey !== undefined) {
            kept = keyed.get(identity(node)) || null;
            keyed.delete(identity(node));
        } else {
            let j = next;
            while (j < loose.length && !sameKind(loose[j], node)) j++;
            if (j < loose.length) {
                kept = loose[j];
                next = j + 1;
            }
        }
        if (kept && !node.hyKeep) update(kept, node);
        const placed = kept || node;
        if (placed.hySig !== undefined) onScreenRows.set(identity(placed), placed);
        const at = parent.childNodes[i];
        if (at !== placed) parent.insertBefore(placed, at || null);
    });
    for (const extra of [...parent.childNodes].slice(fresh.length)) extra.remove();
}

// A row drawn from data that has not changed since it was put on the screen: a drawing in place leaves that row as
// it is instead of building it again to compare (`sig` is everything the row shows).
const onScreenRows = new Map();

function memo(tag, key, sig, build) {
    const id = `${tag.toUpperCase()}#${key}`;
    const live = onScreenRows.get(id);
    if (patching && live && live.hySig === sig && live.isConnected) {
        const mark = document.createElement(tag);
        mark.hyKey = String(key);
        mark.hyKeep = true;
        return mark;
    }
    const el = build();
    el.hySig = sig;
    onScreenRows.set(id, el);
    return el;
}

function identity(node) {
    return `${node.nodeName}#${node.hyKey}`;
}

function sameKind(a, b) {
    return a.nodeType === b.nodeType && a.nodeName === b.nodeName && a.hyKey === undefined;
}

function update(old, fresh) {
    if (old.nodeType !== 1) {
        if (old.data !== fresh.data) old.data = fresh.data;
        return;
    }
    old.hySig = fresh.hySig;
    for (const name of old.getAttributeNames()) if (!fresh.hasAttribute(name)) old.removeAttribute(name);
    for (const name of fresh.getAttributeNames()) {
        const value = fresh.getAttribute(name);
        if (old.getAttribute(name) !== value) old.setAttribute(name, value);
    }
    const handlers = fresh.hyOn || {};
    for (const type of Object.keys(old.hyOn || {})) if (!(type in handlers)) old.hyOn[type] = null;
    for (const [type, handler] of Object.entries(handlers)) on(old, type, handler);
    patch(old, [...fresh.childNodes]);
    // A field shows what the person typed or chose until the state it is drawn from changes (or a refused save
    // springs it back): only a value that differs from the one drawn last time is written into it.
    for (const [prop, value] of Object.entries(fresh.hySet || {})) {
        const drawn = old.hySet || (old.hySet = {});
        if (!springBack && drawn[prop] === value) continue;
        drawn[prop] = value;
        if (old[prop] !== value) old[prop] = value;
    }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function icon(viewBox, d, filled) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', viewBox);
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    if (filled) {
        path.setAttribute('fill', 'currentColor');
    } else {
        path.setAttribute('fill', 'none');
        path.setAttribute('stroke', 'currentColor');
        path.setAttribute('stroke-width', '1.2');
        path.setAttribute('stroke-linecap', 'round');
    }
    svg.appendChild(path);
    return svg;
}

const DISCORD_MARK =
    'M107.7 8.07A105.15 105.15 0 0 0 81.47 0a72.06 72.06 0 0 0-3.36 6.83 97.68 97.68 0 0 0-29.11 0A72.37 72.37 0 0 0 ' +
    '45.64 0a105.89 105.89 0 0 0-26.25 8.09C2.79 32.65-1.71 56.6.54 80.21a105.73 105.73 0 0 0 32.17 16.15 77.7 77.7 ' +
    '0 0 0 6.89-11.11 68.42 68.42 0 0 1-10.85-5.18c.91-.66 1.8-1.34 2.66-2a75.57 75.57 0 0 0 64.32 0c.87.71 1.76 1.39 ' +
    '2.66 2a68.68 68.68 0 0 1-10.87 5.19 77 77 0 0 0 6.89 11.1 105.25 105.25 0 0 0 32.19-16.14c2.64-27.38-4.51-51.11-' +
    '18.9-72.15ZM42.45 65.69C36.18 65.69 31 60 31 53s5-12.74 11.43-12.74S54 46 53.89 53s-5.05 12.69-11.44 12.69Zm42.24 ' +
    '0C78.41 65.69 73.25 60 73.25 53s5-12.74 11.44-12.74S96.23 46 96.12 53s-5.04 12.69-11.43 12.69Z';

// An avatar is the player's initials on the ring with the picture laid over them: a picture that has not loaded,
// or cannot (no network, a stale hash), leaves the initials showing. The picture is a background, which a drawing
// that is only compared and thrown away never asks for, and which a broken link never shows as a broken image.
function avatar(src, name, large) {
    return h(
        'span',
        { class: cls('avatar', large && 'large'), 'aria-hidden': 'true' },
        h('span', { class: 'initials' }, initials(name)),
        src && h('span', { class: 'picture', style: `background-image: ${cssUrl(src)}` }),
    );
}

// A text as a CSS url(): quoted, with the characters that could end the string or the value escaped.
function cssUrl(text) {
    return `url("${String(text).replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}

function pill(id, text) {
    return h('span', { class: cls('pill', id) }, text);
}

function link(text, onclick) {
    return h('button', { class: 'link', type: 'button', onclick }, text);
}

function button(text, className, onclick, disabled, key) {
    return h('button', { key, class: className, type: 'button', onclick, disabled: Boolean(disabled) }, text);
}

function formError() {
    return state.signin.error ? h('p', { class: 'form-error', role: 'alert' }, state.signin.error) : null;
}

// ---------------------------------------------------------------------------------------------------------------
// Title bar and banner.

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

function watchMaximized() {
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

function renderTitlebar() {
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
                { key: view, class: 'tab', type: 'button', 'aria-current': state.view === view ? 'page' : null, onclick: () => setView(view) },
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
                item('Settings', () => setView('settings')),
                item('Sign out', () => {
                    closeMenu();
                    signOut();
                }),
            ),
    );
}

function renderBanner() {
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
            button('Try again', 'btn small', () => refreshLibrary(false), false, 'retry'),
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

async function checkLauncherUpdate(manual) {
    try {
        state.update = (await call('launcher_update_check')) || null;
        if (manual && !state.update) toast(`Launcher ${state.version} is the newest version.`);
    } catch (err) {
        if (manual && !err.signedOut) toast(`Could not check for launcher updates: ${err.message}`, 'error');
    }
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

// ---------------------------------------------------------------------------------------------------------------
// Boot, sign-in and invite views.

function renderBoot() {
    return h('div', { class: 'boot' }, 'Connecting to the launcher server');
}

function renderSignin() {
    const waiting = state.signin.waiting;
    return h(
        'section',
        { class: 'signin' },
        h(
            'div',
            { class: 'signin-panel' },
            h('img', { class: 'signin-mark', src: 'img/vantor.png', alt: 'Vantor' }),
            h('h1', { class: 'game-title' }, GAME),
            h('p', { class: 'game-lede' }, GAME_LEDE),
            h('p', { class: 'signin-text' }, 'Halcyra is in closed testing. Sign in with the Discord account that is on the tester list to install and play.'),
            waiting
                ? h(
                      'div',
                      { class: 'waiting' },
                      h('strong', {}, 'Finish signing in in your browser'),
                      h('p', {}, 'Approve Halcyra on Discord, then come back here. This page updates by itself.'),
                      h('div', { class: 'row' }, link('Open the page again', signIn), link('Cancel', cancelSignIn)),
                  )
                : h('button', { class: 'discord', type: 'button', onclick: signIn }, icon('0 0 127.14 96.36', DISCORD_MARK, true), 'Sign in with Discord'),
            formError(),
        ),
    );
}

function renderInvite() {
    const p = state.profile || { name: '', username: '', avatar: '', requested: false };
    const requested = Boolean(p.requested);
    return h(
        'section',
        { class: 'signin' },
        h(
            'div',
            { class: 'invite-card' },
            h(
                'div',
                { class: 'invite-who' },
                avatar(p.avatar, p.name, true),
                h('div', {}, h('strong', {}, p.name), h('div', { class: 'muted' }, p.username ? `@${p.username} on Discord` : 'Signed in with Discord')),
            ),
            requested
                ? h('p', {}, "Your request is in. Orlen gets it on the launcher's admin page, and the game unlocks here as soon as he adds you.")
                : [
                      h('p', {}, 'This Discord account is not on the tester list yet. Ask for access and Orlen will see your request.'),
                      h('textarea', {
                          class: 'field',
                          maxlength: 300,
                          rows: 3,
                          placeholder: 'Add a note for Orlen (optional)',
                          'aria-label': 'Note for Orlen',
                          value: state.inviteNote,
                          oninput: (event) => {
                              state.inviteNote = event.target.value;
                          },
                      }),
                  ],
            h(
                'div',
                { class: 'invite-actions' },
                requested ? button('Check again', 'btn solid', checkAccess, false, 'check') : button('Ask for access', 'btn solid', requestAccess, false, 'ask'),
                link('Use a different account', signOut),
            ),
            formError(),
        ),
    );
}

async function signIn() {
    state.signin = { waiting: true, error: '' };
    render();
    try {
        await call('sign_in');
    } catch (err) {
        if (err.signedOut) return;
        state.signin = { waiting: false, error: err.message };
        render();
    }
}

function cancelSignIn() {
    call('cancel_sign_in').catch(() => {});
    state.signin = { waiting: false, error: '' };
    render();
}

function onAuth(event) {
    if (event.ok) {
        state.profile = event.profile;
        routeProfile(event.profile);
        return;
    }
    state.signin = { waiting: false, error: event.cancelled ? '' : event.error || '' };
    if (state.view === 'signin') render();
}

async function requestAccess() {
    try {
        state.profile = await call('request_access', { note: state.inviteNote });
        state.signin.error = '';
    } catch (err) {
        if (err.signedOut) return;
        state.signin.error = err.message;
    }
    render();
}

async function checkAccess() {
    try {
        state.profile = await call('refresh_profile');
    } catch (err) {
        if (err.signedOut) return;
        state.signin.error = err.message;
        render();
        return;
    }
    if (state.profile.tester) {
        toast('You are on the tester list. Welcome aboard.');
        enterMain();
    } else {
        toast('Not yet. Orlen has not approved this account so far.');
    }
}

async function signOut() {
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
    setView('signin');
}

// ---------------------------------------------------------------------------------------------------------------
// Play and notes views.

function renderPlay() {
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
            h('div', { class: 'news-head' }, h('h2', {}, 'News'), link('Patch notes', () => setView('notes'))),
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

function renderNotes() {
    const served = state.channels.filter((c) => c.allowed && c.build);
    let none = null;
    if (!served.length) none = state.offline ? 'Patch notes load when the launcher server can be reached.' : 'Nothing has been published yet.';
    return h(
        'div',
        { class: 'scroll' },
        h('h1', { class: 'page-title' }, 'Patch notes'),
        h('p', { class: 'page-lede' }, 'What changed in the build each channel serves right now, and news from the team.'),
        served.map((entry) =>
            h(
                'section',
                { key: entry.id, class: cls('notes-channel', entry.id) },
                h('div', { class: 'notes-head' }, pill(entry.id, entry.label), h('h2', {}, `Build ${entry.build.id}`), h('span', { class: 'muted' }, notesLine(entry))),
                h('div', { class: 'notes-text' }, entry.build.notes || 'No notes for this build.'),
            ),
        ),
        none && h('p', { class: 'page-lede' }, none),
        state.news.length > 0 &&
            h(
                'section',
                { class: 'notes-news' },
                h('h2', { class: 'page-title' }, 'News'),
                state.news.map((item) =>
                    h(
                        'article',
                        { key: item.id, class: cls('news-item', item.tag || 'update') },
                        h('div', { class: 'news-when' }, dateLong(item.at)),
                        h('h3', { class: 'news-title' }, item.title),
                        h('p', { class: 'news-body' }, item.body),
                    ),
                ),
            ),
    );
}

// ---------------------------------------------------------------------------------------------------------------
// Launch bar: the job's and the game's life as the page sees it.

// The fill's width as last drawn, in percent. Without GPU compositing each frame of the fill's glide repaints the
// bar: a tick's move of a few pixels (any download slower than about 500 MB/s of a 10 GB build) is drawn at once,
// and only a visible jump glides.
let drawnWidth = 0;
const GLIDE_FROM_PX = 24;

const DOTS = 'M3 8a1.2 1.2 0 1 0 0.01 0M8 8a1.2 1.2 0 1 0 0.01 0M13 8a1.2 1.2 0 1 0 0.01 0';

function renderLaunchbar() {
    const bar = regions.launchbar;
    if (!isMain()) {
        bar.hidden = true;
        return;
    }
    bar.hidden = false;
    const entry = current();
    const status = describe(entry);
    const mode = status.track.mode;
    const width = mode === 'none' ? 0 : status.track.percent;
    const wide = typeof innerWidth === 'number' ? innerWidth : 1280;
    const still = Math.abs(width - drawnWidth) * wide < GLIDE_FROM_PX * 100;
    drawnWidth = width;
    const trackFill = h('div', {
        class: cls('track-fill', mode === 'busy' && 'busy', (mode === 'idle' || mode === 'none') && 'idle', still && 'still'),
        style: `width: ${width}%`,
    });
    const items = moreMenuItems(entry);
    // A progress tick changes the track and the numbers only: the switcher and the buttons drawn from the same
    // state are left as they are on the screen.
    patching = bar.firstChild !== null;
    const switcher = memo('div', 'channels', switcherSig(), renderSwitcher);
    const actions = memo('div', 'actions', JSON.stringify([entry, items, state.menu, status.action]), () => renderActions(entry, items, status));
    patching = false;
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
    render();
    saveSettings({ channel: id }, false);
}

// The job's events and the answers to the page's calls arrive in any order: a job that fails at once can send its
// "job-done" before `start_job` has answered, and its progress before either. The page's idea of the job follows
// the events: `jobEnds` counts "job-done" events, so an answer that comes after its job has ended records
// nothing; `endedChannel` is the channel of the job that ended last, whose late progress is not a new job.
let jobEnds = 0;
let jobEvents = 0;
let endedChannel = null;
// A running job answers "Stop" with "job-done" soon and sends its progress four times a second until then; a job
// the page holds that stays silent this long after a stop had ended unheard.
const STOP_SILENCE_MS = 3000;

async function startJob(channel, kind) {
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
    renderLaunchbar();
}

async function launch(channel) {
    delete state.errors[channel];
    try {
        await call('launch', { channel });
        state.game = channel;
    } catch (err) {
        if (!err.signedOut) state.errors[channel] = err.message;
    }
    renderLaunchbar();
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

function stopJob() {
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

function onJob(tick) {
    jobEvents++;
    if (tick.channel === endedChannel) return;
    if (!state.job) state.job = { channel: tick.channel, kind: tick.kind };
    state.tick = tick;
    renderLaunchbar();
}

async function onJobDone(done) {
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

function onGame(event) {
    state.game = event.running ? event.channel : null;
    if (!event.running && event.code !== null && event.code !== undefined && event.code !== 0) {
        toast(`Halcyra closed with code ${event.code}. If it crashed, the log is in the game folder under Halcyra/Saved/Logs.`, 'error');
    }
    renderLaunchbar();
}

function maybeAutoUpdate() {
    if (state.autoUpdated || !state.settings || !state.settings.autoUpdate) return;
    if (state.job || state.game || state.offline) return;
    const entry = current();
    if (entry.state !== 'update') return;
    state.autoUpdated = true;
    toast(`Updating ${entry.label} to build ${entry.build ? entry.build.id : ''}`);
    startJob(entry.id, 'install');
}

// ---------------------------------------------------------------------------------------------------------------
// Settings view.

function setting(label, help, control) {
    return h(
        'div',
        { class: 'setting' },
        h('div', { class: 'setting-text' }, h('div', { class: 'setting-label' }, label), help && h('div', { class: 'setting-help' }, help)),
        h('div', { class: 'setting-control' }, control),
    );
}

function select(value, options, onchange, label) {
    return h(
        'select',
        { class: 'field', 'aria-label': label, onchange: (event) => onchange(event.target.value) },
        options.map(([v, text]) => h('option', { value: String(v), selected: String(v) === String(value) }, text)),
    );
}

function toggle(checked, onchange, label) {
    return h('button', { class: 'switch', type: 'button', role: 'switch', 'aria-checked': checked ? 'true' : 'false', 'aria-label': label, onclick: () => onchange(!checked) });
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

function renderSettings() {
    const s = state.settings || {};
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

async function loadFreeSpace() {
    if (!state.settings) return;
    try {
        const free = await call('free_space', { path: state.settings.library });
        state.freeSpace = typeof free === 'number' ? free : null;
    } catch {
        state.freeSpace = null;
    }
    if (state.view === 'settings') renderView();
}

async function toggleLogs() {
    if (state.logs) {
        state.logs = null;
    } else {
        try {
            state.logs = await call('log_tail');
        } catch {
            state.logs = [];
        }
    }
    renderView();
}

// ---------------------------------------------------------------------------------------------------------------
// Administrator page.

async function adminCall(method, path, body, done) {
    let answer;
    try {
        answer = await call('admin', { method, path, body: body === undefined ? null : body });
    } catch (err) {
        if (!err.signedOut) toast(err.message, 'error');
        return undefined;
    }
    if (answer && typeof answer === 'object' && !Array.isArray(answer) && 'testers' in answer) state.admin = answer;
    if (done) toast(done);
    render();
    return answer;
}

function takeNews(answer) {
    if (answer && Array.isArray(answer.news)) {
        state.news = answer.news;
        render();
    }
}

const ADMIN_TABS = [
    ['testers', 'Testers'],
    ['requests', 'Requests'],
    ['builds', 'Builds'],
    ['news', 'News'],
];

function renderAdmin() {
    const a = state.admin;
    const count = (key) => (key === 'news' ? state.news.length : a && Array.isArray(a[key]) ? a[key].length : 0);
    const content = { testers: adminTesters, requests: adminRequests, builds: adminBuilds, news: adminNews }[state.adminTab] || adminTesters;
    return h(
        'div',
        { class: 'scroll' },
        h('h1', { class: 'page-title' }, 'Admin'),
        h('p', { class: 'page-lede' }, 'Who can play, which build each channel serves, and the news on the Play page.'),
        h(
            'div',
            { class: 'subtabs' },
            ADMIN_TABS.map(([key, text]) =>
                h(
                    'button',
                    {
                        key,
                        class: 'tab',
                        type: 'button',
                        'aria-current': state.adminTab === key ? 'page' : null,
                        onclick: () => {
                            if (state.adminTab === key) return;
                            state.adminTab = key;
                            render();
                            // Another tab is another page: it opens at its top.
                            const scroll = regions.view.querySelector('.scroll');
                            if (scroll) scroll.scrollTop = 0;
                        },
                    },
                    `${text} ${count(key)}`,
                ),
            ),
        ),
        a ? content(a) : h('p', { key: 'loading', class: 'empty' }, 'Loading'),
    );
}

// What is typed into the add row and the news form: kept while the page is drawn again (answers, polling), so
// nothing typed is lost, and emptied when the administrator page is entered and once it has been sent.
function newDrafts() {
    return { tester: { id: '', name: '', channels: ['live'] }, post: { title: '', body: '', tag: 'update' } };
}

let drafts = newDrafts();

// Draws the view region again even when the administrator page's answers are unchanged (a draft was emptied).
function redrawView() {
    if (drawn) drawn.key = null;
    renderView();
}

// A long table shows the rows a window can show (and at least as many as it already shows) with its view and draws
// the rest in slices just after, each its own task added to the table on the screen, so no answer holds the page
// for many frames. Only the newest table's slices run.
const ROWS_AT_ONCE = 15;
let rowSlices = null;
let patching = false;

function rowsInSlices(body, items, drawRow, onScreen) {
    const screen = patching ? onScreen() : null;
    let next = Math.max(ROWS_AT_ONCE, screen ? screen.childNodes.length : 0);
    append(body, items.slice(0, next).map(drawRow));
    if (next >= items.length) return body;
    const job = {
        step() {
            if (rowSlices !== job) return;
            const live = onScreen();
            if (!live) {
                rowSlices = null;
                return;
            }
            append(live, items.slice(next, next + ROWS_AT_ONCE).map(drawRow));
            next += ROWS_AT_ONCE;
            if (next >= items.length) rowSlices = null;
            else setTimeout(job.step, 0);
        },
    };
    rowSlices = job;
    setTimeout(job.step, 0);
    return body;
}

function chip(id, pressed, onclick) {
    return h('button', { class: cls('chip', id), type: 'button', 'aria-pressed': pressed ? 'true' : 'false', onclick }, labelOf(id));
}

function adminTesters(a) {
    const draft = drafts.tester;
    // A chip press redraws only the chips, in the row the press came from.
    const drawChips = (into) =>
        fill(
            into,
            CHANNEL_IDS.map((id) =>
                chip(id, draft.channels.includes(id), (event) => {
                    draft.channels = toggled(draft.channels, id);
                    drawChips(event.target.closest('.chips'));
                }),
            ),
        );
    const chips = h('div', { class: 'chips' });
    drawChips(chips);
    const add = async () => {
        const id = draft.id.trim();
        if (!validDiscordId(id)) {
            toast('Enter the Discord user ID: the long number from Copy User ID.', 'error');
            return;
        }
        const answer = await adminCall('POST', '/api/admin/testers', { discordId: id, name: draft.name, channels: draft.channels }, 'Tester added');
        if (answer === undefined || drafts.tester !== draft) return;
        drafts.tester = newDrafts().tester;
        redrawView();
    };
    const testers = Array.isArray(a.testers) ? a.testers : [];
    const admins = Array.isArray(a.admins) ? a.admins.length : 0;
    return [
        h(
            'div',
            { key: 'add', class: 'add-row' },
            h('input', {
                class: 'field',
                type: 'text',
                inputmode: 'numeric',
                placeholder: 'Discord user ID',
                'aria-label': 'Discord user ID',
                value: draft.id,
                oninput: (e) => (draft.id = e.target.value),
            }),
            h('input', { class: 'field', type: 'text', placeholder: 'Name (optional)', 'aria-label': 'Name', value: draft.name, oninput: (e) => (draft.name = e.target.value) }),
            chips,
            button('Add tester', 'btn solid', add),
        ),
        h('p', { key: 'hint', class: 'muted hint' }, `In Discord, turn on Developer Mode, right-click the person and choose Copy User ID. Admins always have both channels (${admins}).`),
        testers.length
            ? h(
                  'table',
                  { key: 'testers', class: 'table testers' },
                  h('thead', {}, h('tr', {}, ['Pilot', 'Discord ID', 'Channels', 'Installed', 'Last seen', ''].map((t) => h('th', {}, t)))),
                  rowsInSlices(h('tbody'), testers, testerRow, () => regions.view.querySelector('.table.testers tbody')),
              )
            : h('p', { key: 'none', class: 'page-lede' }, 'No testers yet. Add someone above, or approve a request.'),
    ];
}

function testerRow(t) {
    const seen = when(t.lastSeen) || 'never';
    return memo('tr', t.discordId, `${JSON.stringify(t)}${seen}`, () => drawTesterRow(t, seen));
}

function drawTesterRow(t, seen) {
    const channels = Array.isArray(t.channels) ? t.channels : [];
    const remove = async () => {
        const answer = await confirmDialog({
            title: t.name ? `Remove ${t.name}?` : 'Remove this tester?',
            text: 'They keep what is installed but can no longer download or patch the game.',
            action: 'Remove',
            danger: true,
        });
        if (answer.ok) adminCall('DELETE', `/api/admin/testers/${t.discordId}`, null, t.name ? `${t.name} removed` : 'Tester removed');
    };
    return h(
        'tr',
        { key: t.discordId },
        h(
            'td',
            {},
            h(
                'div',
                { class: 'person' },
                avatar(avatarUrl(t.discordId, t.avatar, 64), t.name || t.username),
                h('div', {}, h('b', {}, t.name || 'Tester'), h('div', { class: 'muted' }, t.username ? `@${t.username}` : 'has not signed in yet')),
            ),
        ),
        h('td', { class: 'muted' }, t.discordId),
        h(
            'td',
            {},
            h(
                'div',
                { class: 'chips' },
                CHANNEL_IDS.map((id) => chip(id, channels.includes(id), () => adminCall('POST', '/api/admin/testers', { discordId: t.discordId, channels: toggled(channels, id) }))),
            ),
        ),
        h('td', { class: 'muted' }, testerInstalled(t)),
        h('td', { class: 'muted' }, seen),
        h('td', { class: 'end' }, button('Remove', 'btn small danger', remove)),
    );
}

function adminRequests(a) {
    const requests = Array.isArray(a.requests) ? a.requests : [];
    if (!requests.length) return h('p', { key: 'none', class: 'page-lede' }, 'No one is waiting. People who sign in without access can ask for it, and their requests land here.');
    const approve = (r, channels, done) => adminCall('POST', '/api/admin/testers', { discordId: r.discordId, channels }, done);
    return requests.map((r) =>
        h(
            'div',
            { key: r.discordId, class: 'request' },
            avatar(avatarUrl(r.discordId, r.avatar, 128), r.name || r.username, true),
            h(
                'div',
                { class: 'request-text' },
                h('div', {}, h('b', {}, r.name), ' ', h('span', { class: 'muted' }, `${r.username ? `@${r.username}, ` : ''}${when(r.at)}`)),
                r.note && h('blockquote', { class: 'request-note' }, r.note),
            ),
            h(
                'div',
                { class: 'buttons' },
                button('Approve for Live', 'btn small solid', () => approve(r, ['live'], `${r.name} can play Live`)),
                button('Live and Test', 'btn small', () => approve(r, ['live', 'test'], `${r.name} can play Live and Test`)),
                button('Deny', 'btn small danger', () => adminCall('POST', `/api/admin/requests/${r.discordId}/deny`, null, 'Request denied')),
            ),
        ),
    );
}

function adminBuilds(a) {
    const builds = Array.isArray(a.builds) ? a.builds : [];
    const put = async (b, channel) => {
        const Label = labelOf(channel);
        const answer = await confirmDialog({
            title: `Put ${b.id} on ${Label}?`,
            text: `Everyone on ${Label} gets this build the next time their launcher checks. Moving a channel back to an older build is how a rollback works.`,
            action: `Put on ${Label}`,
        });
        if (!answer.ok) return;
        await adminCall('POST', `/api/admin/channels/${channel}`, { build: b.id }, `${Label} now serves ${b.id}`);
        await refreshLibrary(false);
    };
    const cleanUp = async () => {
        const answer = await adminCall('POST', '/api/admin/gc', null);
        if (answer === undefined) return;
        const removed = answer && Array.isArray(answer.buildsRemoved) ? answer.buildsRemoved.length : 0;
        toast(`Removed ${counted(removed, 'old build', 'old builds')} and freed ${bytes(answer && answer.bytesFreed)}`);
        loadAdmin();
    };
    return [
        builds.length
            ? builds.map((b) => {
                  const serves = Array.isArray(b.channels) ? b.channels : [];
                  return h(
                      'div',
                      { key: b.id, class: 'build-row' },
                      h(
                          'div',
                          {},
                          h('div', { class: 'build-name' }, h('b', {}, b.id), h('span', { class: 'tags' }, serves.map((id) => pill(id, labelOf(id))))),
                          h('div', { class: 'muted' }, buildLine(b)),
                      ),
                      h('div', { class: 'buttons' }, CHANNEL_IDS.map((id) => button(`Put on ${labelOf(id)}`, 'btn small', () => put(b, id), serves.includes(id)))),
                  );
              })
            : h('p', { key: 'none', class: 'page-lede' }, 'No builds yet. The package script publishes each tested build here.'),
        h(
            'div',
            { key: 'storage', class: 'build-row' },
            h('div', {}, h('div', { class: 'build-name' }, h('b', {}, 'Storage')), h('div', { class: 'muted' }, 'Keeps the newest 8 builds and anything a channel serves, and deletes pieces nothing uses anymore.')),
            h('div', { class: 'buttons' }, button('Clean up old builds', 'btn small', cleanUp)),
        ),
    ];
}

function adminNews() {
    const post = drafts.post;
    const send = async () => {
        if (!post.title.trim() || !post.body.trim()) {
            toast('News needs a title and some text.', 'error');
            return;
        }
        const answer = await adminCall('POST', '/api/admin/news', { title: post.title, body: post.body, tag: post.tag }, 'Posted to the Play page');
        takeNews(answer);
        if (answer === undefined || drafts.post !== post) return;
        drafts.post = newDrafts().post;
        redrawView();
    };
    const remove = async (item) => {
        const answer = await confirmDialog({ title: 'Delete this post?', text: `"${item.title}" disappears from every launcher.`, action: 'Delete', danger: true });
        if (answer.ok) takeNews(await adminCall('DELETE', `/api/admin/news/${item.id}`, null, 'Post deleted'));
    };
    return [
        h(
            'div',
            { key: 'compose', class: 'compose' },
            h(
                'div',
                { class: 'compose-row' },
                h('input', { class: 'field', type: 'text', placeholder: 'Title', maxlength: 120, 'aria-label': 'News title', value: post.title, oninput: (e) => (post.title = e.target.value) }),
                select(
                    post.tag,
                    [
                        ['update', 'Update'],
                        ['event', 'Event'],
                        ['notice', 'Notice'],
                    ],
                    (v) => (post.tag = v),
                    'News kind',
                ),
                button('Post', 'btn solid', send),
            ),
            h('textarea', {
                class: 'field',
                rows: 5,
                placeholder: 'What should testers know?',
                maxlength: 4000,
                'aria-label': 'News text',
                value: post.body,
                oninput: (e) => (post.body = e.target.value),
            }),
        ),
        state.news.length
            ? state.news.map((item) =>
                  h(
                      'div',
                      { key: item.id, class: 'build-row' },
                      h(
                          'div',
                          {},
                          h('div', { class: 'build-name' }, h('b', {}, item.title)),
                          h('div', { class: 'muted' }, item.by ? `${dateLong(item.at)}, ${item.by}` : dateLong(item.at)),
                          h('p', { class: 'news-body' }, item.body),
                      ),
                      h('div', { class: 'buttons' }, button('Delete', 'btn small danger', () => remove(item))),
                  ),
              )
            : h('p', { key: 'none', class: 'page-lede' }, 'No posts yet.'),
    ];
}

const VIEWS = {
    boot: renderBoot,
    signin: renderSignin,
    invite: renderInvite,
    play: renderPlay,
    notes: renderNotes,
    settings: renderSettings,
    admin: renderAdmin,
};

// ---------------------------------------------------------------------------------------------------------------
// Start.

function bindRegions() {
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

async function start() {
    bindRegions();
    document.addEventListener('click', onDocumentClick);
    document.addEventListener('keydown', onDocumentKey);
    document.addEventListener('visibilitychange', onVisibility);
    setInterval(poll, POLL_MS);
    // The brand and the window buttons are there from the first frame, so a launcher whose server hangs can
    // still be moved and closed.
    render();
    try {
        const listeners = [
            ['auth', onAuth],
            ['job', onJob],
            ['job-done', onJobDone],
            ['game', onGame],
        ];
        // Asked for all at once (each answer is a round trip through the shell), and all in place before boot, so
        // no event between boot's snapshot and a listener is lost.
        await Promise.all(listeners.map(([event, handler]) => window.hyshell.listen(event, handler)));
        const booting = call('boot');
        watchMaximized();
        const snap = await booting;
        state.version = snap.version;
        state.selftest = snap.selftest || '';
        state.server = snap.server;
        state.settings = snap.settings;
        state.selected = snap.settings.channel;
        state.profile = snap.profile || null;
        state.job = snap.job || null;
        state.game = snap.game || null;
        if (!snap.signedIn) {
            state.signin = { waiting: false, error: snap.message || '' };
            setView('signin');
        } else if (snap.offline) {
            state.offline = true;
            state.offlineMessage = snap.message || '';
            setView('play');
            refreshLibrary(false);
        } else {
            routeProfile(state.profile);
        }
        if (state.selftest && (state.view === 'signin' || state.view === 'invite')) selftest({});
        checkLauncherUpdate(false);
    } catch (err) {
        regions.view.replaceChildren(h('div', { class: 'boot' }, `The launcher could not start: ${rejectionText(err)}`));
    }
}

if (typeof module === 'object' && module.exports) {
    module.exports = {
        bytes,
        duration,
        when,
        dateLong,
        describe,
        moreMenuItems,
        pickSelected,
        selftestReport,
        accountHelp,
        serverName,
        avatarUrl,
        validDiscordId,
        toggled,
        testerInstalled,
        newState,
        entryFor,
        initials,
        counted,
        cssUrl,
        buildLine,
        start,
        render,
        get state() {
            return state;
        },
    };
} else {
    start();
}
