// A small stand-in for the browser's document, enough for the page's drawing and event handling to run in Node:
// elements with attributes, children, listeners, bubbling clicks and simple class/tag selectors. No layout.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

class Node {
    constructor() {
        this.parentNode = null;
        this.childNodes = [];
    }

    get textContent() {
        return this.childNodes.map((c) => c.textContent).join('');
    }

    get isConnected() {
        let top = this;
        while (top.parentNode) top = top.parentNode;
        return top.tagName === 'BODY';
    }

    remove() {
        if (!this.parentNode) return;
        const siblings = this.parentNode.childNodes;
        siblings.splice(siblings.indexOf(this), 1);
        this.parentNode = null;
    }
}

class Text extends Node {
    constructor(text) {
        super();
        this.nodeType = 3;
        this.nodeName = '#text';
        this.data = text;
    }

    get textContent() {
        return this.data;
    }
}

class Element extends Node {
    constructor(tag, doc) {
        super();
        this.nodeType = 1;
        this.tagName = tag.toUpperCase();
        this.nodeName = this.tagName;
        this.ownerDocument = doc;
        this.attributes = new Map();
        this.listeners = {};
        this.style = {};
        this.value = '';
        this.checked = false;
    }

    setAttribute(name, value) {
        this.attributes.set(name, String(value));
        if (name === 'value') this.value = String(value);
    }

    getAttribute(name) {
        return this.attributes.has(name) ? this.attributes.get(name) : null;
    }

    hasAttribute(name) {
        return this.attributes.has(name);
    }

    removeAttribute(name) {
        this.attributes.delete(name);
    }

    getAttributeNames() {
        return [...this.attributes.keys()];
    }

    get className() {
        return this.getAttribute('class') || '';
    }

    set className(value) {
        this.setAttribute('class', value);
    }

    get classes() {
        return this.className.split(/\s+/).filter(Boolean);
    }

    get hidden() {
        return this.hasAttribute('hidden');
    }

    set hidden(on) {
        if (on) this.setAttribute('hidden', '');
        else this.removeAttribute('hidden');
    }

    get disabled() {
        return this.hasAttribute('disabled');
    }

    get children() {
        return this.childNodes.filter((c) => c.nodeType === 1);
    }

    get firstChild() {
        return this.childNodes[0] || null;
    }

    appendChild(child) {
        child.remove();
        child.parentNode = this;
        this.childNodes.push(child);
        return child;
    }

    insertBefore(child, before) {
        if (before === null) return this.appendChild(child);
        child.remove();
        child.parentNode = this;
        this.childNodes.splice(this.childNodes.indexOf(before), 0, child);
        return child;
    }

    replaceChildren(...nodes) {
        for (const c of [...this.childNodes]) c.remove();
        for (const n of nodes) this.appendChild(typeof n === 'string' ? new Text(n) : n);
    }

    addEventListener(type, fn) {
        (this.listeners[type] ||= []).push(fn);
    }

    removeEventListener(type, fn) {
        this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
    }

    // Like the browser: a disabled button ignores clicks.
    click() {
        if (this.disabled) return;
        this.ownerDocument.dispatch(this, 'click');
    }

    focus() {
        this.ownerDocument.activeElement = this;
    }

    // No layout here: the request is only recorded.
    scrollIntoView(options) {
        this.scrolledIntoView = options || {};
    }

    matches(selector) {
        return selector.split(',').some((one) => matchChain(this, one.trim().split(/\s+/)));
    }

    closest(selector) {
        for (let el = this; el && el.nodeType === 1; el = el.parentNode) if (el.matches(selector)) return el;
        return null;
    }

    querySelectorAll(selector) {
        const found = [];
        const walk = (el) => {
            for (const child of el.children) {
                if (child.matches(selector)) found.push(child);
                walk(child);
            }
        };
        walk(this);
        return found;
    }

    querySelector(selector) {
        return this.querySelectorAll(selector)[0] || null;
    }
}

// Descendant chains ("a .b") of simple selectors: the last must match the element, the others some ancestors in order.
function matchChain(el, parts) {
    if (!matchOne(el, parts[parts.length - 1])) return false;
    let rest = parts.slice(0, -1);
    for (let up = el.parentNode; up && up.nodeType === 1 && rest.length; up = up.parentNode) {
        if (matchOne(up, rest[rest.length - 1])) rest = rest.slice(0, -1);
    }
    return rest.length === 0;
}

// "tag", ".a.b", "tag.a" and "[attr]" / "[attr=value]" forms.
function matchOne(el, selector) {
    const m = /^([a-z0-9-]*)((?:\.[\w-]+)*)((?:\[[\w-]+(?:="[^"]*")?\])*)$/i.exec(selector);
    if (!m) throw new Error(`selector not supported by the test document: ${selector}`);
    const [, tag, classes, attrs] = m;
    if (tag && el.tagName !== tag.toUpperCase()) return false;
    for (const c of classes.split('.').filter(Boolean)) if (!el.classes.includes(c)) return false;
    for (const a of attrs.match(/\[[^\]]+\]/g) || []) {
        const [, name, value] = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(a);
        if (!el.hasAttribute(name)) return false;
        if (value !== undefined && el.getAttribute(name) !== value) return false;
    }
    return true;
}

class Document {
    constructor() {
        this.listeners = {};
        this.visibilityState = 'visible';
        this.activeElement = null;
        this.body = this.createElement('body');
    }

    createElement(tag) {
        return new Element(tag, this);
    }

    createElementNS(ns, tag) {
        return new Element(tag, this);
    }

    createTextNode(text) {
        return new Text(text);
    }

    getElementById(id) {
        if (this.body.getAttribute('id') === id) return this.body;
        return this.body.querySelectorAll('[id]').find((el) => el.getAttribute('id') === id) || null;
    }

    addEventListener(type, fn) {
        (this.listeners[type] ||= []).push(fn);
    }

    removeEventListener(type, fn) {
        this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
    }

    // Bubbles from the target through its ancestors to the document, as a click or key press does.
    dispatch(target, type, extra = {}) {
        let stopped = false;
        const event = { type, target, ...extra, stopPropagation: () => (stopped = true), preventDefault() {} };
        for (let el = target; el && !stopped; el = el.parentNode) {
            for (const fn of [...(el.listeners?.[type] || [])]) fn(event);
        }
        if (!stopped) for (const fn of [...(this.listeners[type] || [])]) fn(event);
        return event;
    }

    key(key) {
        return this.dispatch(this.activeElement || this.body, 'keydown', { key });
    }
}

// The page's own skeleton: the body of index.html, read with a parser for the little HTML it uses (elements,
// attributes, text, comments, void and self-closed elements).
const VOID = new Set(['img', 'meta', 'link', 'br', 'input']);

function parseInto(doc, parent, html) {
    const open = [parent];
    const top = () => open[open.length - 1];
    const token = /<!--[\s\S]*?-->|<\/([a-zA-Z0-9]+)\s*>|<([a-zA-Z0-9]+)((?:\s+[^\s=/>]+(?:="[^"]*")?)*)\s*(\/?)>|([^<]+)/g;
    for (const [whole, close, tag, attrs, selfClosed, text] of html.matchAll(token)) {
        if (whole.startsWith('<!--')) continue;
        if (text !== undefined) {
            top().appendChild(doc.createTextNode(text.replace(/&amp;/g, '&')));
        } else if (close) {
            if (top().tagName !== close.toUpperCase()) throw new Error(`</${close}> closes <${top().tagName}>`);
            open.pop();
        } else {
            const el = doc.createElement(tag);
            for (const [, name, value] of attrs.matchAll(/([^\s=/>]+)(?:="([^"]*)")?/g)) el.setAttribute(name, value ?? '');
            top().appendChild(el);
            if (!selfClosed && !VOID.has(tag.toLowerCase())) open.push(el);
        }
    }
}

function pageDocument() {
    const doc = new Document();
    const html = fs.readFileSync(path.join(__dirname, '..', 'index.html'), 'utf8');
    parseInto(doc, doc.body, /<body>([\s\S]*)<\/body>/.exec(html)[1]);
    return doc;
}

module.exports = { pageDocument };
