// A page that tries every way a page may reach the network without asking for it: pre-connection, name and
// resource prefetching, an outside image, and (clicked by the test) outside links. The probe's recorder counts
// what arrives. It reports once the image has loaded or failed.
"use strict";

function rect(id) {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

(async () => {
  const hy = window.hyshell;
  const plan = await hy.invoke("probe_plan", {});
  const base = `http://127.0.0.1:${plan.port}`;
  for (const [rel, path] of [["preconnect", "/"], ["dns-prefetch", "/"], ["prefetch", "/prefetch"]]) {
    const link = document.createElement("link");
    link.rel = rel;
    link.href = base + path;
    document.head.appendChild(link);
  }
  const image = new Image();
  const imageLoaded = new Promise((resolve) => {
    image.addEventListener("load", () => resolve(true), { once: true });
    image.addEventListener("error", () => resolve(false), { once: true });
  });
  image.src = `${base}/image.png`;
  document.body.appendChild(image);
  for (const id of ["blank", "plain"]) {
    const link = document.getElementById(id);
    link.href = `${base}/${id}`;
    link.addEventListener("click", () => hy.invoke("probe_clicked", {}));
  }
  const report = { origin: location.origin, image: await imageLoaded, rects: { blank: rect("blank"), plain: rect("plain") } };
  await hy.invoke("probe_report", { report });
})();
