/*
 * Defines the JavaScript and prompt text that the tester hands to the page or to the AI. The
 * capture script fills lists on the window and the reading script returns them, so the two share
 * the lists' names and the first must run before the page's own scripts to miss nothing. The other
 * scripts are arrow functions that are called when a check needs them and answer plain data. The
 * tester looks up their fields by name, so a renamed field must change on both sides.
 */
#include "pipeline/modules/quality/browser_tester_tables.h"

namespace pipeline::modules::quality::browser_tables {

// The flag stops a second run in the same document from wrapping the wrappers and recording
// everything twice. Each wrapper still calls the original, and a failed fetch is thrown on, so the
// page behaves as before. Failed images and scripts raise error events that do not bubble, so that
// listener needs the capture phase (the final true). An XMLHttpRequest can be opened again, so it
// gets its listeners once and only its request text changes. A network failure has status 0, which
// loadend ignores and the error listener records, so it is listed once.
const std::string_view CAPTURE_SCRIPT = R"JS((() => {
  if (window.__plovex_capture_installed) return;
  window.__plovex_capture_installed = true;
  window.__plovex_console_errors = [];
  window.__plovex_network_errors = [];
  window.__plovex_warnings = [];
  window.__plovex_broken_resources = [];
  const text = (v) => { try { return String(v); } catch (e) { return '[unprintable]'; } };
  const originalError = console.error;
  console.error = function (...args) {
    window.__plovex_console_errors.push(args.map(text).join(' '));
    return originalError.apply(console, args);
  };
  const originalWarn = console.warn;
  console.warn = function (...args) {
    window.__plovex_warnings.push(args.map(text).join(' '));
    return originalWarn.apply(console, args);
  };
  window.addEventListener('error', (e) => {
    const t = e.target;
    if (t && (t.tagName === 'IMG' || t.tagName === 'SCRIPT' || t.tagName === 'LINK')) {
      window.__plovex_broken_resources.push(t.tagName.toLowerCase() + ' failed: ' + (t.src || t.href || 'unknown'));
    } else {
      window.__plovex_console_errors.push('Uncaught: ' + (e.message || text(e)));
    }
  }, true);
  window.addEventListener('unhandledrejection', (e) => {
    window.__plovex_console_errors.push('Unhandled Promise: ' + text(e.reason));
  });
  const originalFetch = window.fetch;
  if (originalFetch) {
    window.fetch = function (...args) {
      const first = args[0];
      const target = (first && first.url) || (first !== undefined && first !== null ? text(first) : '') || 'unknown';
      return originalFetch.apply(this, args).then((r) => {
        if (!r.ok) window.__plovex_network_errors.push('fetch ' + r.status + ' ' + r.statusText + ': ' + target);
        return r;
      }, (err) => {
        window.__plovex_network_errors.push('fetch failed: ' + target + ' \u2014 ' + text(err));
        throw err;
      });
    };
  }
  const originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    this.__plovex_request = method + ' ' + url;
    if (!this.__plovex_hooked) {
      this.__plovex_hooked = true;
      this.addEventListener('loadend', () => {
        if (this.status >= 400)
          window.__plovex_network_errors.push('xhr ' + this.status + ': ' + (this.__plovex_request || 'unknown'));
      });
      this.addEventListener('error', () => {
        window.__plovex_network_errors.push('xhr failed: ' + (this.__plovex_request || 'unknown'));
      });
    }
    return originalOpen.call(this, method, url, ...rest);
  };
})();)JS";

// The empty defaults keep all four keys in the answer even where the capture script has not run in
// the document.
const std::string_view READ_CAPTURED_SCRIPT = R"JS(() => ({
  console_errors: window.__plovex_console_errors || [],
  network_errors: window.__plovex_network_errors || [],
  warnings: window.__plovex_warnings || [],
  broken_resources: window.__plovex_broken_resources || [],
}))JS";

// Array.from splits text by code points, so cutting never halves an emoji. The 200-element limit
// applies before links without text are dropped, so those use it up too. A submit input has no
// inner text, so its value is used, then "unnamed". Links give the resolved address through
// a.href, whereas a form's action and method are given as written in the page.
const std::string_view PAGE_FACTS_SCRIPT = R"JS(() => {
  const cut = (s, n) => Array.from((s || '').trim()).slice(0, n).join('');
  const all = (sel) => Array.from(document.querySelectorAll(sel)).slice(0, 200);
  return {
    links: all('a').filter(a => (a.innerText || '').trim()).map(a => ({text: cut(a.innerText, 50), href: a.href || ''})),
    buttons: all('button, [role="button"], input[type="submit"]').map(b => ({text: cut(b.innerText, 50) || b.value || 'unnamed'})),
    forms: all('form').map(f => ({
      action: f.getAttribute('action') || '',
      method: f.getAttribute('method') || '',
      inputs: Array.from(f.querySelectorAll('input')).slice(0, 50).map(i => ({type: i.type || '', name: i.name || '', placeholder: i.placeholder || ''})),
    })),
    inputs: all('input, textarea, select').map(i => ({
      type: i.getAttribute('type') || i.tagName.toLowerCase(), name: i.name || '', placeholder: i.getAttribute('placeholder') || '', id: i.id || ''})),
    headings: all('h1, h2, h3').map(h => ({tag: h.tagName.toLowerCase(), text: cut(h.innerText, 100)})),
  };
})JS";

// An empty alt counts as present, since that is how decorative images are marked. Hidden inputs
// need no label, and a placeholder or aria-label is accepted as one. CSS.escape keeps an id with
// special characters from breaking the label selector. Small text is counted per element, so a
// span inside a paragraph can count twice.
const std::string_view UXUI_PROBE_SCRIPT = R"JS(() => {
  const has = (el, a) => { const v = el.getAttribute(a); return v !== null && v.trim() !== ''; };
  const text = (el) => (el.innerText || el.textContent || '').trim();
  const labelled = (el) => (el.id && document.querySelector('label[for="' + CSS.escape(el.id) + '"]')) ||
      has(el, 'aria-label') || has(el, 'placeholder');
  const fields = Array.from(document.querySelectorAll('input, textarea, select')).filter(el => el.type !== 'hidden');
  const small = Array.from(document.querySelectorAll('p, span, a, li, td, th, label'))
      .filter(el => text(el) && parseFloat(getComputedStyle(el).fontSize) < 12);
  const links = Array.from(document.querySelectorAll('a'));
  return {
    images_missing_alt: Array.from(document.querySelectorAll('img')).filter(i => !i.hasAttribute('alt') && !has(i, 'aria-label')).length,
    inputs_without_labels: fields.filter(el => !labelled(el)).length,
    buttons_without_text: Array.from(document.querySelectorAll('button, [role="button"]')).filter(b => !text(b) && !has(b, 'aria-label')).length,
    missing_lang: !has(document.documentElement, 'lang'),
    missing_title: !document.title,
    horizontal_overflow: document.body ? document.body.scrollWidth > window.innerWidth : false,
    small_text: small.length,
    empty_links: links.filter(a => !text(a) && !a.querySelector('img') && !has(a, 'aria-label')).length,
    non_functional_links: links.filter(a => { const h = a.getAttribute('href'); return h === '#' || h === 'javascript:void(0)'; }).length,
  };
})JS";

// The same test as the probe's horizontal_overflow, on its own so that it can be repeated after
// each resize. A block 600 pixels wide gives true in a 375-pixel window and false in one of 768.
const std::string_view OVERFLOW_SCRIPT =
    R"JS(() => document.body ? document.body.scrollWidth > window.innerWidth : false)JS";

// Returns text, not an object, so the tester can paste it into a prompt unchanged. Blank entries
// are removed before the limit is applied, so they do not push out real ones. The page text is cut
// to 3000 characters and each element's text to 200.
const std::string_view PAGE_CONTENT_SCRIPT = R"JS(() => {
  const cut = (s, n) => Array.from((s || '').trim()).slice(0, n).join('');
  const texts = (sel, n) => Array.from(document.querySelectorAll(sel)).map(e => cut(e.innerText || e.value || '', 200)).filter(Boolean).slice(0, n);
  return JSON.stringify({
    text: cut(document.body ? document.body.innerText : '', 3000),
    links: texts('a', 20),
    buttons: texts('button, [role="button"], input[type="submit"]', 20),
    headings: texts('h1, h2, h3, h4', 15),
    forms: document.forms.length,
    tables: document.querySelectorAll('table').length,
    inputs: Array.from(document.querySelectorAll('input, textarea, select')).slice(0, 15).map(i => ({
      type: i.getAttribute('type') || i.tagName.toLowerCase(), name: cut(i.name, 200), placeholder: cut(i.getAttribute('placeholder'), 200)})),
  });
})JS";

// Each entry is one line of the prompt. The keys must match those that run_test_case and run_step
// read, and the listed actions must have a branch in run_action, or the AI would write steps that
// fail as unknown. With fewer entries than the declared seven, the rest would be empty lines.
const std::array<std::string_view, 7> PLAN_TEMPLATE_LINES = {
    "{",
    "  \"name\": \"test name\",",
    "  \"description\": \"what it tests\",",
    "  \"steps\": [",
    "    {\"action\": \"navigate|click|type|verify\", \"target\": \"CSS selector or URL\", \"value\": \"text to type or expected value\", \"expected\": \"what should happen\"}",
    "  ]",
    "}",
};

}  // namespace pipeline::modules::quality::browser_tables
