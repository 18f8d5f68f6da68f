// The notes view: every channel's build notes.

import { dateLong, notesLine } from './rules.js';
import { state } from './state.js';
import { cls, h, pill } from './draw.js';

export function renderNotes() {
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
