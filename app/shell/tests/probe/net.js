// A page that tries every way a page may reach the network without asking for it: pre-connection, name and
// resource prefetching, an outside image, and (clicked by the test) outside links. The probe's recorder counts
// what arrives; a name server of the test's own hears what is looked up. It reports once the outside image has
// loaded or failed.
"use strict";

function rect(id) {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

(async () => {
  const hy = window.hyshell;
  const plan = await hy.invoke("probe_plan", {});
  const base = `http://127.0.0.1:${plan.port}`;
  const hints = [["preconnect", `${base}/`], ["dns-prefetch", `${base}/`], ["prefetch", `${base}/prefetch`]];
  // A name only a resolver can answer: the recorder's address is no name to look up.
  if (plan.host) hints.push(["dns-prefetch", `http://${plan.host}/`], ["preconnect", `http://${plan.host}/`]);
  for (const [rel, href] of hints) {
    const link = document.createElement("link");
    link.rel = rel;
    link.href = href;
    document.head.appendChild(link);
  }
  const image = new Image();
  const imageLoaded = new Promise((resolve) => {
    image.addEventListener("load", () => resolve(true), { once: true });
    image.addEventListener("error", () => resolve(false), { once: true });
  });
  image.src = `${base}/image.png`;
  document.body.appendChild(image);
  // Last, an image from the one host the page may reach: its address is looked up after everything above.
  if (plan.imageHost) {
    const avatar = new Image();
    avatar.src = `https://${plan.imageHost}/avatars/probe.png`;
    document.body.appendChild(avatar);
  }
  for (const id of ["blank", "plain"]) {
    const link = document.getElementById(id);
    link.href = `${base}/${id}`;
    link.addEventListener("click", () => hy.invoke("probe_clicked", {}));
  }
  const report = { origin: location.origin, image: await imageLoaded, rects: { blank: rect("blank"), plain: rect("plain") } };
  await hy.invoke("probe_report", { report });
})();
