// The page's start: the regions, the document's listeners, the shell's events and the boot snapshot that chooses
// the first view.

import { POLL_MS } from './rules.js';
import {
    bindRegions, call, onDocumentClick, onDocumentKey, onVisibility, poll, refreshLibrary, regions, rejectionText,
    render, routeProfile, selftest, setView, state,
} from './state.js';
import { h } from './draw.js';
import { checkLauncherUpdate, watchMaximized, watchPointer } from './titlebar.js';
import { onAuth } from './signin.js';
import { onGame, onJob, onJobDone } from './play.js';

export async function start() {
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
