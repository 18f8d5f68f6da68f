// The administrator page: testers, access requests, builds and news. Long tables are drawn in slices.

import {
    CHANNEL_IDS, avatarUrl, buildLine, bytes, counted, dateLong, labelOf, testerInstalled, toggled, validDiscordId,
    when,
} from './rules.js';
import { call, confirmDialog, loadAdmin, redraw, refreshLibrary, regions, state, toast } from './state.js';
import { append, avatar, button, cls, drawingInPlace, fill, h, memo, pill, select } from './draw.js';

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
    redraw();
    return answer;
}

function takeNews(answer) {
    if (answer && Array.isArray(answer.news)) {
        state.news = answer.news;
        redraw();
    }
}

const ADMIN_TABS = [
    ['testers', 'Testers'],
    ['requests', 'Requests'],
    ['builds', 'Builds'],
    ['news', 'News'],
];

export function renderAdmin() {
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
                            redraw();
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
// Counts the changes to the drafts that the page must show (a sent draft emptied), which no answer carries.
let draftsEmptied = 0;

export function clearDrafts() {
    drafts = newDrafts();
}

// The administrator page can hold hundreds of rows, so it is not even drawn again while everything it is drawn
// from is the same: the same answers, the same tab, the same drafts, the same minute (relative dates).
export function adminDrawnFrom() {
    return [state.admin, state.adminTab, state.news, drafts, draftsEmptied, Math.floor(Date.now() / 60000)];
}

// Once a draft has been sent, each part of it that still holds what was sent starts empty again; a part the
// person changed while the request was on its way keeps the change.
function sentDraft(draft, sent, empty) {
    for (const [key, value] of Object.entries(sent)) if (JSON.stringify(draft[key]) === JSON.stringify(value)) draft[key] = empty[key];
}

// A sent draft is emptied: the view region shows it, although the answers it is drawn from may be unchanged.
function showEmptied() {
    draftsEmptied++;
    redraw('view');
}

// A long table shows the rows a window can show (and at least as many as it already shows) with its view and draws
// the rest in slices just after, each its own task added to the table on the screen, so no answer holds the page
// for many frames. Only the newest table's slices run.
const ROWS_AT_ONCE = 15;
export let rowSlices = null;

export function dropRowSlices() {
    rowSlices = null;
}

function rowsInSlices(body, items, drawRow, onScreen) {
    const screen = drawingInPlace() ? onScreen() : null;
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
        const sent = { ...draft };
        const answer = await adminCall('POST', '/api/admin/testers', { discordId: id, name: draft.name, channels: draft.channels }, 'Tester added');
        if (answer === undefined || drafts.tester !== draft) return;
        sentDraft(draft, sent, newDrafts().tester);
        showEmptied();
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
        const sent = { ...post };
        const answer = await adminCall('POST', '/api/admin/news', { title: post.title, body: post.body, tag: post.tag }, 'Posted to the Play page');
        takeNews(answer);
        if (answer === undefined || drafts.post !== post) return;
        sentDraft(post, sent, newDrafts().post);
        showEmptied();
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
