// The title bar under a window manager: a double press maximises the window, and Restore brings it back.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { mainViews, openLauncher, shot, storyStore, until, windowManager } = require('./story.js');

test('a double press on the title bar maximises the window without selecting text', async (t) => {
    await windowManager(t);
    const { wd, person } = await openLauncher(t, await storyStore(), 'ada');
    await mainViews(wd, person);
    await person.press('.tab', 'Settings');
    await until(wd, 'state.view === "settings"', 'the settings view');

    // A person's double press on the title bar's free space, the second press held while the window grows under
    // it (as it does under a slow window manager): the window maximises, and the view's heading is not selected.
    const [x, y] = await person.centre(await wd.find('.titlebar .drag'));
    await wd.run('window.__overTitlebar = false; document.addEventListener("mousemove", (e) => { window.__overTitlebar = e.target.closest(".titlebar .drag") !== null; });');
    execFileSync('xdotool', ['mousemove', String(x - 2), String(y), 'mousemove', String(x), String(y)]);
    await until(wd, 'window.__overTitlebar', 'the pointer over the title bar');
    assert.equal(await wd.run('return innerWidth === screen.width && innerHeight === screen.height;'), false, 'the window is not maximised yet');
    execFileSync('xdotool', ['mousedown', 1, 'sleep', '0.15', 'mouseup', 1, 'sleep', '0.08', 'mousedown', 1].map(String));
    await until(wd, 'innerWidth === screen.width && innerHeight === screen.height', 'the maximised window').finally(() => execFileSync('xdotool', ['mouseup', '1']));
    await until(wd, 'document.querySelector(".winbutton[aria-label=Restore]") !== null', 'the restore button');
    await shot(wd, 'settings-maximised');
    assert.equal(await wd.run('return getSelection().toString();'), '', 'no text is selected');
    await person.pressAt('.winbutton[aria-label=Restore]');
    await until(wd, 'innerWidth < screen.width', 'the window restored');
});
