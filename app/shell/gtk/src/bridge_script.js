// The page's side of the shell, injected at document start into the built-in page only: window.hyshell with
// invoke and listen, event delivery, and the drag-region presses.
(() => {
  "use strict";
  const post = window.webkit.messageHandlers.hyshell;
  const listeners = new Map();  // event name -> Set of handlers
  let nextListener = 1;

  function call(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return post.postMessage(message).then(
      (text) => (text === undefined || text === null ? null : JSON.parse(text)),
      (error) => { throw error && typeof error.message === "string" ? error.message : String(error); });
  }

  function listen(event, handler) {
    const name = String(event);
    return call("shell:event.listen", { event: name }).then(() => {
      const entry = { id: nextListener++, handler };
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
    });
  }

  function emit(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const clickableRoles = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);
  const clickableTags = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  function clickable(el) {
    if (clickableTags.has(el.tagName) || el.isContentEditable) return true;
    if (el.hasAttribute("tabindex") && el.tabIndex !== -1) return true;
    const role = el.getAttribute("role");
    return role !== null && clickableRoles.has(role.trim().toLowerCase());
  }

  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const path = [];
    let marked = false;
    for (let el = e.target; el instanceof Element; el = el.parentElement) {
      const marker = el.getAttribute("data-hy-drag-region");
      if (marker !== null) marked = true;
      path.push({ marker, clickable: clickable(el) });
    }
    if (!marked) return;
    call("shell:window.drag_press", { path, count: e.detail }).catch(() => {});
  }, true);

  const hyshell = Object.freeze({ invoke: call, listen });
  Object.defineProperty(window, "hyshell", { value: hyshell, enumerable: true });
  Object.defineProperty(window, "__hyshellEmit", { value: emit });
})();
