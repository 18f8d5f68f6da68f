// A person's hands on the launcher's window, through the X display with xdotool: a click is the pointer moved to
// the element's centre, a press, a 150 ms hold and a release; typing is one key at a time. WebDriver only finds
// where things are drawn and reads the page; it never clicks or types for the person.
'use strict';

const { execFileSync } = require('node:child_process');

const HOLD_S = '0.15';

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 });

// The X key names of the characters a test types; letters and digits are their own names.
const KEYSYMS = {
    ' ': 'space', '!': 'exclam', '"': 'quotedbl', '#': 'numbersign', $: 'dollar', '%': 'percent', '&': 'ampersand',
    "'": 'apostrophe', '(': 'parenleft', ')': 'parenright', '*': 'asterisk', '+': 'plus', ',': 'comma', '-': 'minus',
    '.': 'period', '/': 'slash', ':': 'colon', ';': 'semicolon', '<': 'less', '=': 'equal', '>': 'greater',
    '?': 'question', '@': 'at', '[': 'bracketleft', '\\': 'backslash', ']': 'bracketright', '^': 'asciicircum',
    _: 'underscore', '`': 'grave', '{': 'braceleft', '|': 'bar', '}': 'braceright', '~': 'asciitilde',
};

function keysym(c) {
    if (/^[A-Za-z0-9]$/.test(c)) return c;
    if (!(c in KEYSYMS)) throw new Error(`no key name for ${JSON.stringify(c)}`);
    return KEYSYMS[c];
}

class Person {
    constructor(wd) {
        this.wd = wd;
    }

    // Where the page's (0, 0) is on the screen: the window's position (the page fills the frameless window).
    async origin() {
        const rect = await this.wd.send('GET', this.wd.s('/window/rect'));
        return [rect.x, rect.y];
    }

    // The centre of the element on the screen, brought into view first as a person would scroll to it.
    async centre(element) {
        const [x, y] = await this.origin();
        const r = await this.wd.run(
            'const e = arguments[0]; e.scrollIntoView({ block: "nearest" }); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];',
            { 'element-6066-11e4-a52e-4f735466cecf': element },
        );
        return [Math.round(x + r[0]), Math.round(y + r[1])];
    }

    // (No "--sync" on the move: xdotool would wait for ever for a motion when the pointer is already there.)
    async clickAt(x, y) {
        xdotool('mousemove', x, y, 'sleep', '0.05', 'mousedown', 1, 'sleep', HOLD_S, 'mouseup', 1);
    }

    async click(element) {
        const [x, y] = await this.centre(element);
        await this.clickAt(x, y);
    }

    // Clicks the element matching `css` whose whole text is `text` (found as WebDriver's `findText` finds it).
    async press(css, text) {
        let element = await this.wd.findText(css, text);
        let at;
        try {
            at = await this.centre(element);
        } catch (err) {
            if (!/stale element/.test(err.message)) throw err;
            console.error(`# "${text}" (${css}) was drawn anew between finding it and reading its place`);
            element = await this.wd.findText(css, text);
            at = await this.centre(element);
        }
        await this.clickAt(...at);
    }

    async pressAt(css) {
        await this.click(await this.wd.find(css));
    }

    // Types `text` one key at a time, `delayMs` apart, into whatever has the keyboard focus. (xdotool's own "type"
    // sends keys about twice as fast as its delay says; "key" keeps to it.)
    type(text, delayMs = 40) {
        xdotool('key', '--delay', delayMs, ...Array.from(text, keysym));
    }

    // A person's pause between the last key and reaching for the pointer. (The web view queues keys and pointer
    // presses apart, so a press can overtake keys the page has not yet taken: a page that takes each key at once
    // leaves none waiting.)
    async pause(ms = 500) {
        await new Promise((r) => setTimeout(r, ms));
    }

    key(...names) {
        xdotool('key', '--delay', 40, ...names);
    }

    // Turns the wheel over the element: positive `clicks` scroll down.
    async wheel(element, clicks) {
        const [x, y] = await this.centre(element);
        xdotool('mousemove', x, y, 'sleep', '0.05', 'click', '--repeat', Math.abs(clicks), '--delay', 30, clicks > 0 ? 5 : 4);
    }
}

module.exports = { Person };
