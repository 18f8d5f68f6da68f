// Closed to the tray and shown again by a second start: the window's buttons look as the pointer says.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { WAIT_MS } = require('./webdriver.js');
const { mainViews, openLauncher, shot, storyStore, until } = require('./story.js');

// The window's look is the CSS hover state WebKit keeps, so it is read where it is drawn.
const closeLook = (wd) => wd.run('return getComputedStyle(document.querySelector(".winbutton.close")).backgroundColor;');
const CLOSE_LIT = 'rgb(196, 43, 28)';

test('back from the tray no window button is lit until the pointer comes to it', async (t) => {
    const { wd, person } = await openLauncher(t, await storyStore(), 'ada');
    await mainViews(wd, person);
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');

    // Closed to the tray with the pointer on Close, shown again by a second start while the pointer is elsewhere:
    // Close is not lit. The pointer's next move over it lights it as before.
    assert.equal(await wd.run('return state.settings.closeToTray;'), false);
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === true', 'the tray switch on');
    assert.equal(await wd.run('return document.visibilityState;'), 'visible');
    await person.pressAt('.winbutton.close');
    await until(wd, 'document.visibilityState === "hidden"', 'the window hidden to the tray');
    const rect = await wd.send('GET', wd.s('/window/rect'));
    const [width, height] = await wd.run('return [screen.width, screen.height];');
    const away = [rect.x + rect.width + 40 < width ? width - 2 : 2, rect.y + rect.height + 40 < height ? height - 2 : 2];
    assert.ok(away[0] < rect.x || away[0] > rect.x + rect.width || away[1] < rect.y || away[1] > rect.y + rect.height, 'the pointer rests outside the window');
    execFileSync('xdotool', ['mousemove', ...away].map(String));
    execFileSync(process.env.HY_LAUNCHER, [], { timeout: WAIT_MS });
    await until(wd, 'document.visibilityState === "visible"', 'the window shown again');
    await shot(wd, 'shown-again');
    assert.equal(await closeLook(wd), 'rgba(0, 0, 0, 0)', 'Close is not lit');
    const [cx, cy] = await person.centre(await wd.find('.winbutton.close'));
    execFileSync('xdotool', ['mousemove', cx - 3, cy, 'sleep', '0.1', 'mousemove', cx, cy].map(String));
    await until(wd, `getComputedStyle(document.querySelector(".winbutton.close")).backgroundColor === "${CLOSE_LIT}"`, 'Close lit under the pointer');
    await person.pressAt('button.switch[aria-label="Keep running in the tray"]');
    await until(wd, 'state.settings.closeToTray === false', 'the tray switch off');
});
