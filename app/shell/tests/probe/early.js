// Loaded before anything else on the probe page, so the policy's refusals are all seen.
"use strict";
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});
