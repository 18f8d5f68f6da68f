// A person's hands on the launcher's window, through the X display with xdotool: a click is the pointer moved to
// the element's centre, a press, a 150 ms hold and a release; typing is one key at a time. WebDriver only finds
// where things are drawn and reads the page; it never clicks or types for the person.
'use strict';

const { execFileSync } = require('node:child_process');
const { WAIT_MS } = require('./webdriver.js');

const HOLD_S = '0.15';
const KEY_DELAY_MS = 40;

// One xdotool run. Its time limit allows for the keys it may type at their pace (no more than its arguments),
// then the same margin.
const xdotool = (...args) =>
    execFileSync('xdotool', args.map(String), { encoding: 'utf8', timeout: WAIT_MS + args.length * KEY_DELAY_MS });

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

// What the field with the keyboard focus shows (null where the focus is not on a field).
const FIELD_VALUE = '(document.activeElement && "value" in document.activeElement ? document.activeElement.value : null)';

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
    type(text, delayMs = KEY_DELAY_MS) {
        xdotool('key', '--delay', delayMs, ...Array.from(text, keysym));
    }

    // Presses the field and waits until it has the keyboard focus, as a person sees the caret in it before typing:
    // keys sent while the press is still on its way would go to whatever had the focus before.
    async focus(css) {
        await this.pressAt(css);
        await this.sees('document.activeElement === document.querySelector(arguments[0])', `the keyboard focus in ${css}`, css);
    }

    // Types `text` into the focused field and waits until the field shows `shows` (all of what was typed, where it
    // went), as a person does before reaching for the pointer. The web view takes keys and pointer presses in two
    // queues, so a press made while keys are still on their way overtakes them, and they go to what was pressed.
    async typeAndSee(text, shows = text) {
        this.type(text);
        await this.sees(`${FIELD_VALUE} === arguments[0]`, 'the typed text in the field', shows).catch(async (err) => {
            const value = await this.wd.run(`return ${FIELD_VALUE};`).catch(() => null);
            throw new Error(`${err.message}: the field shows ${JSON.stringify(value)}, not ${JSON.stringify(shows)}`);
        });
    }

    // Waits until `expression` (run in the page, with `args` as arguments[0]...) holds: what a person sees.
    async sees(expression, what, ...args) {
        return this.wd.until(`return ${expression};`, what, WAIT_MS, ...args);
    }

    key(...names) {
        xdotool('key', '--delay', KEY_DELAY_MS, ...names);
    }

    // Turns the wheel over the element: positive `clicks` scroll down.
    async wheel(element, clicks) {
        const [x, y] = await this.centre(element);
        xdotool('mousemove', x, y, 'sleep', '0.05', 'click', '--repeat', Math.abs(clicks), '--delay', 30, clicks > 0 ? 5 : 4);
    }
}

module.exports = { Person };
