// The boot, sign-in and invite views, signing in and asking for access.

import { GAME, GAME_LEDE } from './rules.js';
import { call, enterMain, redraw, routeProfile, signOut, state, toast } from './state.js';
import { DISCORD_MARK, avatar, button, h, icon, link } from './draw.js';

export function renderBoot() {
    return h('div', { class: 'boot' }, 'Connecting to the launcher server');
}

export function renderSignin() {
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

export function renderInvite() {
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
    redraw();
    try {
        await call('sign_in');
    } catch (err) {
        if (err.signedOut) return;
        state.signin = { waiting: false, error: err.message };
        redraw();
    }
}

function cancelSignIn() {
    call('cancel_sign_in').catch(() => {});
    state.signin = { waiting: false, error: '' };
    redraw();
}

export function onAuth(event) {
    if (event.ok) {
        state.profile = event.profile;
        routeProfile(event.profile);
        return;
    }
    state.signin = { waiting: false, error: event.cancelled ? '' : event.error || '' };
    if (state.view === 'signin') redraw();
}

async function requestAccess() {
    try {
        state.profile = await call('request_access', { note: state.inviteNote });
        state.signin.error = '';
    } catch (err) {
        if (err.signedOut) return;
        state.signin.error = err.message;
    }
    redraw();
}

async function checkAccess() {
    try {
        state.profile = await call('refresh_profile');
    } catch (err) {
        if (err.signedOut) return;
        state.signin.error = err.message;
        redraw();
        return;
    }
    if (state.profile.tester) {
        toast('You are on the tester list. Welcome aboard.');
        enterMain();
    } else {
        toast('Not yet. Orlen has not approved this account so far.');
    }
}

function formError() {
    return state.signin.error ? h('p', { class: 'form-error', role: 'alert' }, state.signin.error) : null;
}
