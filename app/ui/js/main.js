// Halcyra's page: the launcher's whole user interface, loaded as modules from the program's own files. It keeps
// everything in one in-memory state object (state.js), draws whole regions from it with a redraw that keeps what a
// person is using (draw.js), one module per view, and reaches the back end only through the shell's
// `window.hyshell` (invoke a command, listen to an event). The pure rules (rules.js) need no DOM: Node's tests load
// the modules directly and start the page themselves.
import { start } from './start.js';

start();
