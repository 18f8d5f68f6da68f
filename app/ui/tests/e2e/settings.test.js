// A tester's settings: switches and typed text saved to settings.json and drawn from what the back end stored, the
// place in the view and the focus kept across redraws, the log, the system's drop-down list, the patch notes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {
    TYPED, chooseChannel, colours, launcherWindows, mainViews, openLauncher, savedSettings, seen, shot, shots,
    storyStore, until,
} = require('./story.js');

// Presses a switch of the settings view and waits for the setting it saves, which read otherwise before.
async function toggle(wd, person, label, key, to) {
    assert.equal(await wd.run(`return state.settings.${key};`), !to, `${key} before the press`);
    await person.pressAt(`button.switch[aria-label="${label}"]`);
    await until(wd, `state.settings.${key} === ${to}`, `${label} saved ${to ? 'on' : 'off'}`);
}

test('a tester changes settings: each is saved, drawn from what was stored and read back', async (t) => {
    const { wd, person } = await openLauncher(t, await storyStore(), 'tess');
    await mainViews(wd, person);
    // The channel chosen on the play view stays chosen through the saves of the settings view.
    await chooseChannel(wd, person, 'test', 'Test');

    // Settings: a change is saved to settings.json and drawn from what the back end stored; the log shows.
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');
    await toggle(wd, person, 'Update automatically', 'autoUpdate', false);

    // 200 characters typed at 40 ms a key, then a click elsewhere once the field shows them all: what is saved is
    // exactly what was typed. The page here takes each key 60 ms late, as on a machine loaded many times over, so
    // keys are still on their way when the last one is sent.
    await person.focus('input[aria-label="Extra launch options"]');
    await wd.run('window.__lag = () => { const t = Date.now(); while (Date.now() - t < 60); }; addEventListener("keydown", window.__lag, true);');
    person.key('ctrl+a', 'BackSpace');
    await person.typeAndSee(TYPED);
    await wd.run('removeEventListener("keydown", window.__lag, true);');
    assert.notEqual(await wd.run('return state.settings.extraArgs;'), TYPED);
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, `state.settings.extraArgs === ${JSON.stringify(TYPED)} && state.settings.autoUpdate === true`, 'the typed launch options, saved').catch(async (err) => {
        throw new Error(`${err.message}; saved ${JSON.stringify(await wd.run('return state.settings;'))}`);
    });
    assert.equal(savedSettings().extraArgs, TYPED);

    // The field keeps the focus, the caret and what is typed while the view is drawn again around it (a save's
    // answer, a finished job and the periodic refresh all draw it again): with a redraw every 50 ms, keys typed
    // after moving the caret land where the caret is.
    // The page here takes pointer moves 400 ms late, as on a loaded machine: the press on the field waits behind
    // its move, and keys sent before it lands would overtake it.
    const EDITED = `${TYPED.slice(0, -5)} -vsync${TYPED.slice(-5)}`;
    await wd.run('window.__lag = () => { const t = Date.now(); while (Date.now() - t < 400); }; addEventListener("mousemove", window.__lag, true);');
    await person.focus('input[aria-label="Extra launch options"]');
    await wd.run('removeEventListener("mousemove", window.__lag, true);');
    person.key('End', 'Left', 'Left', 'Left', 'Left', 'Left');
    await person.sees('document.activeElement.selectionStart === arguments[0] && document.activeElement.selectionEnd === arguments[0]', 'the caret five characters before the end', TYPED.length - 5);
    await wd.run('window.__redraws = setInterval(render, 50);');
    await person.typeAndSee(' -vsync', EDITED);
    const field = await wd.run('clearInterval(window.__redraws); const f = document.activeElement; return [f.getAttribute("aria-label"), f.value, f.selectionStart];');
    assert.deepEqual(field, ['Extra launch options', EDITED, EDITED.length - 5]);
    await person.pressAt('button.switch[aria-label="Update automatically"]');
    await until(wd, `state.settings.extraArgs === ${JSON.stringify(EDITED)} && state.settings.autoUpdate === false`, 'the edited launch options, saved');
    await toggle(wd, person, 'Update automatically', 'autoUpdate', true);

    // The place in the view stays across the redraws of a change at its foot.
    const scroller = await wd.find('.view .scroll');
    await person.wheel(scroller, 15);
    // At the foot and at rest: the wheel's scrolling glides, so a place read while it still moves is a pixel short.
    // Two reads a poll apart (at least 100 ms) that agree say it has stopped.
    const atBottom = '(() => { const s = document.querySelector(".view .scroll"); const top = s.scrollTop; const rest = top > 0 && top + s.clientHeight >= s.scrollHeight - 1 && window.__lastTop === top; window.__lastTop = top; return rest && top; })()';
    const bottom = await until(wd, atBottom, 'the settings scrolled to the bottom');
    await toggle(wd, person, 'Keep running in the tray', 'closeToTray', true);
    assert.equal(await wd.run('return document.querySelector(".view .scroll").scrollTop;'), bottom, 'the view kept its place');
    assert.equal(await wd.run('return document.activeElement.getAttribute("aria-label");'), 'Keep running in the tray', 'and the switch its focus');
    await toggle(wd, person, 'Keep running in the tray', 'closeToTray', false);
    assert.equal(await wd.run('return document.querySelector(".log");'), null, 'the log is not shown yet');
    await person.press('.btn', 'Show');
    await until(wd, 'document.querySelector(".log") && document.querySelector(".log").textContent.includes("started, server")', 'the log');
    // The log opens at the view's foot, below what it showed: it is brought into sight.
    await until(wd, '(() => { const l = document.querySelector(".log").getBoundingClientRect(); const s = document.querySelector(".view .scroll").getBoundingClientRect(); return l.top >= s.top && l.bottom <= s.bottom; })()', 'the log in sight');
    await shot(wd, 'settings-bottom');

    // Away and back: the view drawn anew reads what was stored.
    await person.press('.tab', 'Play');
    await until(wd, 'state.view === "play"', 'the play view');
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings" && document.querySelector(\'button.switch[aria-label="Update automatically"]\').getAttribute("aria-checked") === "true"', 'the switch read back');
    assert.equal(await wd.run('return document.querySelector(\'input[aria-label="Extra launch options"]\').value;'), EDITED);
    const saved = savedSettings();
    assert.equal(saved.autoUpdate, true);
    assert.equal(saved.channel, 'test');
    await shots(wd, 'settings');

    // A drop-down list opens as the system's menu over the page, and Escape closes it (while it is open, it takes
    // the pointer: a press elsewhere would only close it).
    const shown = launcherWindows();
    await person.pressAt('select[aria-label="Parallel downloads"]');
    const list = await seen(() => launcherWindows().find((id) => !shown.includes(id) && colours(id) > 16), 'the open list, drawn');
    await shot(wd, 'settings-dropdown');
    person.key('Escape');
    await seen(() => !launcherWindows().includes(list), 'the list closed');
    await person.press('.tab', 'Patch notes');
    await until(wd, 'document.querySelectorAll(".notes-channel").length === 2', 'both channels\' notes');
    await shots(wd, 'notes');
});
