// Halcyra's page: the launcher's whole user interface, loaded as modules from the program's own files. It keeps
// everything in one in-memory state object and reaches the back end only through the shell's `window.hyshell`
// (invoke a command, listen to an event). The modules depend one way, bottom to top: the pure rules (rules.js) and
// the drawing primitives (draw.js); the state with everything that changes it (state.js), which draws nothing and
// says what changed through its change hook; one module per view, none importing another; and this module on top,
// which holds the view table, draws the regions (`render`, `setView`), answers the change hook and starts the page.
// Node's tests load the modules directly; loading this one starts the page.

import { POLL_MS } from './rules.js';
import {
    bindRegions, call, checkLauncherUpdate, loadAdmin, onChange, onDocumentClick, onDocumentKey, onGame, onJob,
    onJobDone, onVisibility, poll, refreshLibrary, regions, rejectionText, routeProfile, selftest, state,
} from './state.js';
import { drawInPlace, h, memoised, patch } from './draw.js';
import { renderBanner, renderTitlebar, watchMaximized, watchPointer } from './titlebar.js';
import { onAuth, renderBoot, renderInvite, renderSignin } from './signin.js';
import { renderLaunchbar, renderPlay } from './play.js';
import { renderNotes } from './notes.js';
import { loadFreeSpace, renderSettings } from './settings.js';
import { adminDrawnFrom, clearDrafts, dropRowSlices, renderAdmin } from './admin.js';

// Each view's drawing by the name `setView` takes, and for a view that is costly to draw, what it is drawn from.
const VIEWS = {
    boot: { draw: renderBoot },
    signin: { draw: renderSignin },
    invite: { draw: renderInvite },
    play: { draw: renderPlay },
    notes: { draw: renderNotes },
    settings: { draw: renderSettings },
    admin: { draw: renderAdmin, drawnFrom: adminDrawnFrom },
};

export function setView(view) {
    if (view === 'admin' && state.view !== 'admin') clearDrafts();
    state.view = view;
    state.menu = null;
    if (drawn) drawn.from = null;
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
// view again patches it, so its scroll position, focus, caret and typed text stay. A view that says what it is
// drawn from is not drawn again while all of that is the same.
let drawn = null;

function renderView() {
    const view = VIEWS[state.view] || VIEWS.boot;
    const from = view.drawnFrom ? view.drawnFrom() : null;
    const same = drawn !== null && drawn.view === state.view && regions.view.firstChild !== null;
    if (same && from && drawn.from && from.every((part, i) => part === drawn.from[i])) return;
    dropRowSlices();
    if (!same) memoised.clear();
    const node = drawInPlace(same, view.draw);
    if (same) patch(regions.view, [node]);
    else regions.view.replaceChildren(node);
    drawn = { view: state.view, from };
}

const REGIONS = { page: render, titlebar: renderTitlebar, banner: renderBanner, view: renderView, launchbar: renderLaunchbar };

onChange({ redraw: (region) => (REGIONS[region] || render)(), showView: setView });

// The page's start: the regions, the document's listeners, the shell's events and the boot snapshot that chooses
// the first view. It runs once, when this module is loaded; asked again, it answers the same start.
let started = null;

export function start() {
    started ||= run();
    return started;
}

async function run() {
    bindRegions();
    document.addEventListener('click', onDocumentClick);
    document.addEventListener('keydown', onDocumentKey);
    document.addEventListener('visibilitychange', onVisibility);
    watchPointer();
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

start();
