// Drawing primitives: `h` builds elements, `patch` and `fill` draw a region again while keeping what a person is
// using (the keyed redraw), `memo` leaves unchanged elements as they are, and the small shared pieces (icons,
// avatars, buttons, lists and switches). Texts are always text nodes; markup from the back end or the server is
// never parsed. Below everything but the pure rules: it knows nothing of the page's state.

import { initials } from './rules.js';

export function cls(...names) {
    return names.filter(Boolean).join(' ');
}

// Builds an element. `key` names an element among its siblings for `patch` (a button keyed by what it does is
// kept only while it still does that); `on…` props are handlers; `value` and `checked` are properties.
export function h(tag, props, ...children) {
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
// drawing gave it, so a kept element acts on the state it now shows. A field's input or change hands what the
// person typed or chose to the page: from then on it is no longer the person's alone (see `update`).
function on(el, type, handler) {
    const handlers = (el.hyOn ||= {});
    if (!(type in handlers)) {
        el.addEventListener(type, (event) => {
            if ((type === 'input' || type === 'change') && el.hySet) for (const prop of Object.keys(el.hySet)) el.hySet[prop] = el[prop];
            if (handlers[type]) handlers[type](event);
        });
    }
    handlers[type] = handler;
}

// A list shows the option marked selected, or its first one when none is.
function chosenValue(select) {
    const options = [...select.querySelectorAll('option')];
    const shown = options.find((o) => o.hasAttribute('selected')) || options[0];
    return shown ? shown.value : '';
}

// Replaces a region's children; the same child rules as `h`, so a `cond && element` that is false draws nothing.
export function fill(region, ...children) {
    const holder = document.createElement('div');
    append(holder, children);
    patch(region, [...holder.childNodes]);
}

export function append(el, children) {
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
export function patch(parent, fresh) {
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
        if (placed.hySig !== undefined) memoised.set(identity(placed), placed);
        const at = parent.childNodes[i];
        if (at !== placed) parent.insertBefore(placed, at || null);
    });
    for (const extra of [...parent.childNodes].slice(fresh.length)) extra.remove();
}

// The elements drawn through `memo`, by tag and key, as last put on the screen. Whoever draws a region afresh
// (nothing kept) forgets them.
export const memoised = new Map();

// Whether the drawing being built will be patched into the elements on the screen: the only time a memoised
// element may be left as it is. It holds for the length of one `drawInPlace`.
let inPlace = false;

export function drawInPlace(on, build) {
    const outer = inPlace;
    inPlace = on;
    try {
        return build();
    } finally {
        inPlace = outer;
    }
}

export function drawingInPlace() {
    return inPlace;
}

// An element drawn from data that has not changed since it was put on the screen: a drawing in place leaves it as
// it is instead of building it again to compare (`sig` is everything it shows).
export function memo(tag, key, sig, build) {
    const id = `${tag.toUpperCase()}#${key}`;
    const live = memoised.get(id);
    if (inPlace && live && live.hySig === sig && live.isConnected) {
        const mark = document.createElement(tag);
        mark.hyKey = String(key);
        mark.hyKeep = true;
        return mark;
    }
    const el = build();
    el.hySig = sig;
    memoised.set(id, el);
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
    // A kept field shows what the new drawing says, except the one being edited right now: the focused field
    // holding text the page has not taken yet (`hySet` is what the page last gave it or took from it). A value
    // already in the field is not written again, so the caret stays where it is.
    const known = (old.hySet ||= {});
    for (const [prop, value] of Object.entries(fresh.hySet || {})) {
        const editing = old === document.activeElement && old[prop] !== known[prop];
        known[prop] = value;
        if (!editing && old[prop] !== value) old[prop] = value;
    }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function icon(viewBox, d, filled) {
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

export const DISCORD_MARK =
    'M107.7 8.07A105.15 105.15 0 0 0 81.47 0a72.06 72.06 0 0 0-3.36 6.83 97.68 97.68 0 0 0-29.11 0A72.37 72.37 0 0 0 ' +
    '45.64 0a105.89 105.89 0 0 0-26.25 8.09C2.79 32.65-1.71 56.6.54 80.21a105.73 105.73 0 0 0 32.17 16.15 77.7 77.7 ' +
    '0 0 0 6.89-11.11 68.42 68.42 0 0 1-10.85-5.18c.91-.66 1.8-1.34 2.66-2a75.57 75.57 0 0 0 64.32 0c.87.71 1.76 1.39 ' +
    '2.66 2a68.68 68.68 0 0 1-10.87 5.19 77 77 0 0 0 6.89 11.1 105.25 105.25 0 0 0 32.19-16.14c2.64-27.38-4.51-51.11-' +
    '18.9-72.15ZM42.45 65.69C36.18 65.69 31 60 31 53s5-12.74 11.43-12.74S54 46 53.89 53s-5.05 12.69-11.44 12.69Zm42.24 ' +
    '0C78.41 65.69 73.25 60 73.25 53s5-12.74 11.44-12.74S96.23 46 96.12 53s-5.04 12.69-11.43 12.69Z';

// An avatar is the player's initials on the ring with the picture laid over them: a picture that has not loaded,
// or cannot (no network, a stale hash), leaves the initials showing. The picture is a background, which a drawing
// that is only compared and thrown away never asks for, and which a broken link never shows as a broken image.
export function avatar(src, name, large) {
    return h(
        'span',
        { class: cls('avatar', large && 'large'), 'aria-hidden': 'true' },
        h('span', { class: 'initials' }, initials(name)),
        src && h('span', { class: 'picture', style: `background-image: ${cssUrl(src)}` }),
    );
}

// A text as a CSS url(): quoted, with the characters that could end the string or the value escaped.
export function cssUrl(text) {
    return `url("${String(text).replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}

export function pill(id, text) {
    return h('span', { class: cls('pill', id) }, text);
}

export function link(text, onclick) {
    return h('button', { class: 'link', type: 'button', onclick }, text);
}

export function button(text, className, onclick, disabled, key) {
    return h('button', { key, class: className, type: 'button', onclick, disabled: Boolean(disabled) }, text);
}

// A drop-down list of (value, text) options; the option whose value reads as `value` is marked selected. A choice
// is passed on as text.
export function select(value, options, onchange, label) {
    return h(
        'select',
        { class: 'field', 'aria-label': label, onchange: (event) => onchange(event.target.value) },
        options.map(([v, text]) => h('option', { value: String(v), selected: String(v) === String(value) }, text)),
    );
}

// A switch: pressing it passes on the opposite of `checked`.
export function toggle(checked, onchange, label) {
    return h('button', { class: 'switch', type: 'button', role: 'switch', 'aria-checked': checked ? 'true' : 'false', 'aria-label': label, onclick: () => onchange(!checked) });
}
