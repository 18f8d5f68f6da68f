// The display tests' page: checks what the shell gives a page (bridge, events, policy) and reports it to the
// probe program with the "probe_report" command.
"use strict";


function settle(promise) {
  return promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
}

function imageLoaded(img) {
  if (img.complete) return Promise.resolve(img.naturalWidth > 0);
  return new Promise((resolve) => {
    img.addEventListener("load", () => resolve(true), { once: true });
    img.addEventListener("error", () => resolve(false), { once: true });
  });
}

function rect(id) {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

// As the launcher's title bar does: the window's maximised state, asked whenever the page's size changes. The
// size is logged too: the test knows from it that the launcher has taken the window's new size.
window.addEventListener("resize", () => {
  window.hyshell.invoke("probe_log", { line: `size ${window.innerWidth}x${window.innerHeight}` });
  window.hyshell.invoke("shell:window.is_maximized").then(
    (maximized) => window.hyshell.invoke("probe_log", { line: `maximized ${maximized}` }));
});

// Every release of the button the page sees, and where: the test knows from it that the press and the moves
// before it have been handled.
document.addEventListener("mouseup", (e) => {
  window.hyshell.invoke("probe_log", { line: `released at ${e.clientX} ${e.clientY}` });
});

document.getElementById("clicker").addEventListener("click", () => {
  document.getElementById("clicked").textContent = "clicked";
  window.hyshell.invoke("probe_clicked", {});
});

// Which load of the page this is, painted as a coloured band so that a screenshot shows a page that came back; a
// call that stays in flight until the test has it answered; and, on the test's word, a value deep enough to end the
// page's process, posted straight to the shell.
async function boot() {
  const hy = window.hyshell;
  const n = await hy.invoke("probe_boot", {});
  const band = document.getElementById("boot");
  band.textContent = `boot ${n}`;
  band.style.background = ["#c03030", "#30c030", "#3030c0", "#c0c030"][(n - 1) % 4];
  hy.invoke("probe_hold", { tag: `boot ${n}` }).then(
    (tag) => hy.invoke("probe_log", { line: `held call of boot ${n} answered: ${tag}` }));
  await hy.listen("probe-crash", () => {
    let deep = [];
    for (let i = 0; i < 30000; i++) deep = [deep];
    window.webkit.messageHandlers.hyshell.postMessage(deep);
  });
}

async function run() {
  // A test may send the probe to another of its pages first.
  const plan = await window.hyshell.invoke("probe_plan", {});
  if (plan.page) {
    location.replace(plan.page);
    return;
  }
  await boot();
  const report = { hyshell: typeof window.hyshell, origin: location.origin, secure: window.isSecureContext };
  report.inlineScriptRan = window.inlineScriptRan === true;
  report.inlineStyle = getComputedStyle(document.getElementById("styled")).color;
  report.localImage = await imageLoaded(document.getElementById("local-image"));
  report.outsideImage = await imageLoaded(document.getElementById("outside-image"));

  const hy = window.hyshell;
  report.echo = await settle(hy.invoke("echo", { text: "h\u00e9llo \"q\" \u2603" }));
  report.noArgs = await settle(hy.invoke("echo"));
  report.later = await settle(hy.invoke("later", {}));
  report.rejected = await settle(hy.invoke("fail", {}));
  report.notFound = await settle(hy.invoke("Echo", {}));
  report.dropped = await settle(hy.invoke("dropped", {}));
  report.refused = await settle(hy.invoke("shell:dialog.open", {}));
  report.badArgs = await settle(hy.invoke("echo", 5));

  const ticks = [];
  const other = [];
  const unlisten = await hy.listen("tick", (payload) => ticks.push(payload));
  await hy.listen("tock", (payload) => other.push(payload));
  // Events arrive in the order they were sent: each "tock" comes after the ticks sent before it.
  const tocks = (n) => new Promise((resolve) => {
    const check = () => (other.length >= n ? resolve() : setTimeout(check, 20));
    check();
  });
  await hy.invoke("emit_ticks", { count: 3 });
  await tocks(1);
  unlisten();
  await hy.invoke("emit_ticks", { count: 1 });
  await tocks(2);
  report.ticks = ticks;
  report.tocks = other.length;

  report.violations = window.violations;
  report.rects = { brand: rect("brand"), plain: rect("plain"), button: rect("button"), deep: rect("deep-child"),
                   clicker: rect("clicker"), link: rect("outside-link"), choice: rect("choice") };
  report.startedAt = performance.timeOrigin;
  await hy.invoke("probe_report", { report });
}

run();
