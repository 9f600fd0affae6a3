"use strict";
// The built-in setup page in a real engine: Debian's headless Chromium, driven over its DevTools
// pipe, loads the four files from a loopback server that sends the shell's content security
// policy. A stub of the shell's bridge, injected at document start as the shell injects the real
// one, records each command call and lets a case settle it when it wants, so the states while a
// call is on its way can be looked at too.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const SETUP_DIR = path.join(__dirname, "..", "..", "setup");
const CHROMIUM = "/usr/bin/chromium";
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TEXTS = {
  de: {
    title: "Mit QEN verbinden",
    lead: "Ein anderer QEN als der, mit dem die App kommt: die Adresse, unter der Sie ihn im Browser öffnen.",
    label: "Adresse",
    connect: "Verbinden",
    useDefault: "Standardserver verwenden",
    cancel: "Abbrechen",
    invalid: "Das ist keine gültige Adresse.",
    insecure: "Die Adresse muss mit https:// beginnen.",
    failed: "Die Verbindung ist fehlgeschlagen.",
  },
  en: {
    title: "Connect to QEN",
    lead: "Another QEN than the one the app comes with: the address you open it at in your browser.",
    label: "Address",
    connect: "Connect",
    useDefault: "Use the default server",
    cancel: "Cancel",
    invalid: "That is not a valid address.",
    insecure: "The address must start with https://.",
    failed: "Could not connect.",
  },
};

const DEFAULT_ORIGIN = "https://qen.tavu.app";
const ON_DEFAULT = { origin: DEFAULT_ORIGIN, defaultOrigin: DEFAULT_ORIGIN, isDefault: true };
const ON_OTHER = { origin: "https://docs.example.org", defaultOrigin: DEFAULT_ORIGIN, isDefault: false };

// Runs before any script of the page. `language` is set only to emulate an empty language tag,
// which the DevTools language override cannot express.
const STUB = `
window.__qen_calls = [];
window.__qen_violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.__qen_violations.push(e.violatedDirective + " " + e.blockedURI);
});
window.qen = {
  invoke(command, args) {
    return new Promise((resolve, reject) => {
      window.__qen_calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), resolve, reject });
    });
  },
};
if (sessionStorage.getItem("qen-empty-language")) {
  Object.defineProperty(Navigator.prototype, "language", { get: () => "" });
}
`;

// --- the loopback server -------------------------------------------------------------------

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function start_server() {
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, "http://x").pathname;
    if (name === "/" || name === "/before.html") {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(`<!doctype html><title>${name}</title>`);
      return;
    }
    const file = path.join(SETUP_DIR, path.basename(name));
    if (!/^\/[a-z]+\.[a-z]+$/.test(name) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {
      "content-type": TYPES[path.extname(file)] || "application/octet-stream",
      "content-security-policy": CSP,
      "cache-control": "no-store",
    });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// --- the browser ---------------------------------------------------------------------------

class Browser {
  constructor() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), "qen-setup-page-"));
    const args = [
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--user-data-dir=${this.profile}`,
      "--remote-debugging-pipe",
    ];
    // Chromium refuses to start its sandbox as root.
    if (process.getuid() === 0) args.push("--no-sandbox");
    args.push("about:blank");
    this.child = spawn(CHROMIUM, args, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
    this.next_id = 0;
    this.pending = new Map();
    this.listeners = [];
    let buffer = "";
    // The pipe carries one JSON message per NUL-terminated chunk.
    this.child.stdio[4].on("data", (data) => {
      buffer += data.toString("utf8");
      let end;
      while ((end = buffer.indexOf("\0")) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        this.dispatch(message);
      }
    });
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, session_id = undefined) {
    const id = ++this.next_id;
    const message = { id, method, params };
    if (session_id) message.sessionId = session_id;
    this.child.stdio[3].write(JSON.stringify(message) + "\0");
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }

  // Asked to close, the browser ends its helper processes too; a killed main process may leave
  // them writing into the profile while it is removed.
  async close() {
    await this.send("Browser.close").catch(() => this.child.kill());
    await this.exited;
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 5 });
  }
}

class Page {
  static async attach(browser, base) {
    const { targetInfos } = await browser.send("Target.getTargets");
    const target = targetInfos.find((info) => info.type === "page");
    const { sessionId } = await browser.send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
    const page = new Page(browser, sessionId, base);
    await page.send("Page.enable");
    await page.send("Runtime.enable");
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: STUB });
    page.user_agent = (await browser.send("Browser.getVersion")).userAgent;
    return page;
  }

  constructor(browser, session_id, base) {
    this.browser = browser;
    this.session_id = session_id;
    this.base = base;
  }

  send(method, params) {
    return this.browser.send(method, params, this.session_id);
  }

  next_load() {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.sessionId === this.session_id && message.method === "Page.loadEventFired") {
          this.browser.listeners.splice(this.browser.listeners.indexOf(listener), 1);
          resolve();
        }
      };
      this.browser.listeners.push(listener);
    });
  }

  async navigate(url) {
    const loaded = this.next_load();
    await this.send("Page.navigate", { url });
    await loaded;
  }

  // Opens the setup page as the shell would, and waits until it has asked for the server
  // information. `previous` puts another page before it in the history.
  async open({ language = "en-US", scheme = "light", previous = false } = {}) {
    await this.send("Emulation.setUserAgentOverride", {
      userAgent: this.user_agent,
      acceptLanguage: language || "en-US",
    });
    await this.send("Emulation.setEmulatedMedia", {
      features: [{ name: "prefers-color-scheme", value: scheme }],
    });
    await this.navigate(previous ? `${this.base}/before.html` : `${this.base}/`);
    await this.evaluate(
      language === "" ? `sessionStorage.setItem("qen-empty-language", "1")` : `sessionStorage.clear()`,
    );
    await this.navigate(`${this.base}/index.html`);
    await this.wait_for(`window.__qen_calls.length === 1`);
  }

  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description}`);
    return result.value;
  }

  // Waits until the page's event loop has run everything a settled call set off.
  settle() {
    return this.evaluate(`new Promise((resolve) => setTimeout(resolve, 0))`);
  }

  // Polls through navigations, whose destroyed contexts make single evaluations fail.
  async wait_for(condition) {
    for (let attempt = 0; attempt < 1000; ++attempt) {
      try {
        if (await this.evaluate(`(() => { try { return !!(${condition}); } catch { return false; } })()`)) return;
      } catch {
        // The page is between documents.
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`never became true: ${condition}`);
  }

  async reply(index, value) {
    await this.evaluate(`window.__qen_calls[${index}].resolve(${JSON.stringify(value)})`);
    await this.settle();
  }

  async fail(index, text) {
    await this.evaluate(`window.__qen_calls[${index}].reject(${JSON.stringify(text)})`);
    await this.settle();
  }

  async calls() {
    return this.evaluate(`window.__qen_calls.map((call) => [call.command, call.args])`);
  }

  // Real input events at the element's centre, so a disabled button really swallows the click.
  async click(selector) {
    const point = await this.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.send("Input.dispatchMouseEvent", { type, x: point.x, y: point.y, button: "left", clickCount: 1 });
    }
    // A click that navigates takes the page's context away before it can settle.
    await this.settle().catch(() => {});
  }

  async key(key, code, key_code, text = undefined) {
    await this.send("Input.dispatchKeyEvent", { type: "keyDown", key, code, windowsVirtualKeyCode: key_code, text });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: key_code });
    await this.settle();
  }

  // Replaces the field's text the way typing does, with input events.
  async type(text) {
    await this.evaluate(`document.getElementById("url").focus(), document.getElementById("url").select()`);
    await this.key("Backspace", "Backspace", 8);
    if (text !== "") await this.send("Input.insertText", { text });
    await this.settle();
  }

  async press_enter() {
    await this.evaluate(`document.getElementById("url").focus()`);
    await this.key("Enter", "Enter", 13, "\r");
  }

  // What the user sees, found by the page's structure rather than by how the script works.
  view() {
    return this.evaluate(`(() => {
      const $ = (s) => document.querySelector(s);
      const error = $("#error");
      return {
        lang: document.documentElement.lang,
        title: $("h1").textContent,
        lead: $("h1 + p").textContent,
        label: $("label[for=url]").textContent,
        connect: $("form button[type=submit]").textContent,
        useDefault: $("#default").textContent,
        cancel: $("#cancel").textContent,
        field: $("#url").value,
        error: error.hidden ? null : error.textContent,
        enabled: {
          connect: !$("form button[type=submit]").disabled,
          default: !$("#default").disabled,
          cancel: !$("#cancel").disabled,
        },
      };
    })()`);
  }
}

let server;
let browser;
let page;
let base;

before(async () => {
  server = await start_server();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = new Browser();
  page = await Page.attach(browser, base);
});

after(async () => {
  server.closeAllConnections();
  server.close();
  await browser.close();
});

// --- language ------------------------------------------------------------------------------

for (const [language, expected] of [
  ["de-AT", "de"],
  ["de", "de"],
  ["en-US", "en"],
  ["fr-FR", "en"],
  ["", "en"],
]) {
  test(`language "${language}" shows the ${expected} texts`, async () => {
    await page.open({ language });
    const view = await page.view();
    assert.equal(view.lang, expected);
    for (const key of ["title", "lead", "label", "connect", "useDefault", "cancel"]) {
      assert.equal(view[key], TEXTS[expected][key], key);
    }
  });
}

test("the markup holds the German texts before the script runs", async () => {
  const markup = fs.readFileSync(path.join(SETUP_DIR, "index.html"), "utf8");
  assert.match(markup, /<html lang="de">/);
  for (const key of ["title", "lead", "label", "connect", "useDefault", "cancel"]) {
    assert.ok(markup.includes(`>${TEXTS.de[key]}<`), key);
  }
});

// --- the field's shown form ----------------------------------------------------------------

for (const [origin, shown] of [
  ["https://docs.example.org", "docs.example.org"],
  ["https://docs.example.org:8443", "docs.example.org:8443"],
  ["https://xn--bcher-kva.example", "xn--bcher-kva.example"],
  ["http://127.0.0.1:8080", "http://127.0.0.1:8080"],
  ["http://[::1]:3000", "http://[::1]:3000"],
  ["http://localhost", "http://localhost"],
]) {
  test(`current server ${origin} shows "${shown}" in the field`, async () => {
    await page.open();
    await page.reply(0, { origin, defaultOrigin: DEFAULT_ORIGIN, isDefault: false });
    assert.equal((await page.view()).field, shown);
  });
}

// --- the default button's state ------------------------------------------------------------

for (const c of [
  { name: "no reply", fail: "no bridge", typed: null, field: "", enabled: false },
  { name: "a reply that is no object", reply: null, typed: null, field: "", enabled: false },
  { name: "on the default server", reply: ON_DEFAULT, typed: null, field: "qen.tavu.app", enabled: false },
  { name: "on the default, its host typed with blanks", reply: ON_DEFAULT, typed: "  qen.tavu.app ", enabled: false },
  { name: "on the default, another text typed", reply: ON_DEFAULT, typed: "qen.tavu.ap", enabled: true },
  { name: "on the default, the field emptied", reply: ON_DEFAULT, typed: "", enabled: true },
  { name: "on another server", reply: ON_OTHER, typed: null, field: "docs.example.org", enabled: true },
  { name: "on another server, the default's host typed", reply: ON_OTHER, typed: "qen.tavu.app", enabled: true },
  {
    name: "on a plain-http default",
    reply: { origin: "http://127.0.0.1:8080", defaultOrigin: "http://127.0.0.1:8080", isDefault: true },
    typed: null,
    field: "http://127.0.0.1:8080",
    enabled: false,
  },
]) {
  test(`default button, ${c.name}: ${c.enabled ? "enabled" : "disabled"}`, async () => {
    await page.open();
    assert.equal((await page.view()).enabled.default, false, "before the reply");
    if (c.fail !== undefined) await page.fail(0, c.fail);
    else await page.reply(0, c.reply);
    if (c.typed !== null) await page.type(c.typed);
    const view = await page.view();
    if (c.field !== undefined) assert.equal(view.field, c.field);
    assert.equal(view.enabled.default, c.enabled);
    assert.equal(view.enabled.connect, true);
    assert.equal(view.enabled.cancel, true);
  });
}

test("on the default server, the default button only puts the default host back", async () => {
  await page.open();
  await page.reply(0, ON_DEFAULT);
  await page.type("elsewhere.example.org");
  assert.equal((await page.view()).enabled.default, true);
  await page.click("#default");
  const view = await page.view();
  assert.equal(view.field, "qen.tavu.app");
  assert.equal(view.enabled.default, false);
  assert.deepEqual(await page.calls(), [["server_info", {}]]);
});

test("on another server, the default button calls reset_server", async () => {
  await page.open();
  await page.reply(0, ON_OTHER);
  await page.click("#default");
  assert.deepEqual(await page.calls(), [
    ["server_info", {}],
    ["reset_server", {}],
  ]);
});

// --- running a command ---------------------------------------------------------------------

for (const [language, run, reason, expected] of [
  ["en-US", "connect", "invalid", "invalid"],
  ["en-US", "connect", "insecure", "insecure"],
  ["en-US", "connect", "Could not resolve host: docs.example.org", "failed"],
  ["en-US", "connect", "Invalid", "failed"],
  ["en-US", "connect", "toString", "failed"],
  ["de-AT", "connect", "invalid", "invalid"],
  ["de-AT", "connect", "insecure", "insecure"],
  ["de-AT", "connect", "Permission denied", "failed"],
  ["en-US", "default", "Permission denied", "failed"],
  ["de-AT", "default", "insecure", "insecure"],
]) {
  test(`${run} failing with "${reason}" in ${language} shows the ${expected} text`, async () => {
    await page.open({ language });
    await page.reply(0, ON_OTHER);
    await page.type("docs.example.net");
    if (run === "connect") await page.click("form button[type=submit]");
    else await page.click("#default");
    await page.fail(1, reason);
    const view = await page.view();
    assert.equal(view.error, TEXTS[language.slice(0, 2)][expected]);
    assert.equal(view.field, "docs.example.net");
    assert.deepEqual(view.enabled, { connect: true, default: true, cancel: true });
  });
}

test("while a command runs all three buttons are disabled and nothing more is sent", async () => {
  await page.open();
  await page.reply(0, ON_OTHER);
  await page.type("docs.example.net");
  await page.click("form button[type=submit]");
  assert.deepEqual((await page.view()).enabled, { connect: false, default: false, cancel: false });
  await page.click("form button[type=submit]");
  await page.press_enter();
  await page.click("#default");
  await page.type("docs.example.com");
  assert.deepEqual((await page.view()).enabled, { connect: false, default: false, cancel: false });
  assert.deepEqual(await page.calls(), [
    ["server_info", {}],
    ["set_server", { url: "docs.example.net" }],
  ]);
  await page.fail(1, "insecure");
  await page.type("docs.example.com");
  await page.click("form button[type=submit]");
  assert.equal((await page.view()).error, null, "the error line is hidden while the next command runs");
  await page.reply(2, null);
  // Connecting: only Cancel works, and the page says where it connects to.
  assert.deepEqual((await page.view()).enabled, { connect: false, default: false, cancel: true });
  assert.equal(await page.evaluate("document.getElementById('connecting').textContent"),
               "Connecting to docs.example.com …");
  assert.equal(await page.evaluate("location.href"), `${base}/index.html`);
});

test("a reply the engine cuts off as the window leaves for the server counts as connecting", async () => {
  await page.open();
  await page.reply(0, ON_OTHER);
  await page.type("docs.example.net");
  await page.click("form button[type=submit]");
  await page.fail(1, "Load failed");
  const view = await page.view();
  assert.equal(view.error, null);
  assert.deepEqual(view.enabled, { connect: false, default: false, cancel: true });
  assert.equal(await page.evaluate("document.getElementById('connecting').textContent"),
               "Connecting to docs.example.net …");
});

test("a command that fails before the server information arrives keeps the default button disabled", async () => {
  await page.open();
  await page.type("docs.example.net");
  await page.click("form button[type=submit]");
  await page.fail(1, "insecure");
  assert.deepEqual((await page.view()).enabled, { connect: true, default: false, cancel: true });
  await page.reply(0, ON_OTHER);
  const view = await page.view();
  assert.equal(view.field, "docs.example.net", "what was typed stays");
  assert.equal(view.enabled.default, true);
});

// --- connect -------------------------------------------------------------------------------

for (const [name, typed, submit] of [
  ["the button", "  docs.example.org/path ", "click"],
  ["Enter in the field", "\thttp://127.0.0.1:9000", "enter"],
]) {
  test(`connect by ${name} sends the text as typed and does not submit the form`, async () => {
    await page.open();
    await page.reply(0, ON_DEFAULT);
    await page.evaluate(`document.getElementById("url").value = ${JSON.stringify(typed)}`);
    if (submit === "click") await page.click("form button[type=submit]");
    else await page.press_enter();
    assert.deepEqual((await page.calls())[1], ["set_server", { url: typed }]);
    assert.equal(await page.evaluate("location.href"), `${base}/index.html`);
  });
}

test("connect with an empty field is stopped by the required flag", async () => {
  await page.open();
  await page.fail(0, "no bridge");
  await page.click("form button[type=submit]");
  await page.press_enter();
  assert.deepEqual(await page.calls(), [["server_info", {}]]);
});

// --- cancel --------------------------------------------------------------------------------

test("cancel before the server information arrives goes back in the history", async () => {
  await page.open({ previous: true });
  await page.click("#cancel");
  await page.wait_for(`location.pathname === "/before.html"`);
});

test("cancel after a failed server_info goes back in the history", async () => {
  await page.open({ previous: true });
  await page.fail(0, "refused");
  await page.click("#cancel");
  await page.wait_for(`location.pathname === "/before.html"`);
});

test("cancel with a known server replaces the page with that server", async () => {
  await page.open({ previous: true });
  await page.reply(0, { origin: base, defaultOrigin: DEFAULT_ORIGIN, isDefault: false });
  await page.click("#cancel");
  await page.wait_for(`location.href === ${JSON.stringify(`${base}/`)}`);
  // The setup page left no history entry behind: one step back is the page before it.
  await page.evaluate("history.back()");
  await page.wait_for(`location.pathname === "/before.html"`);
});

// --- load and look -------------------------------------------------------------------------

test("the page loads its own files under the policy and focuses the field", async () => {
  await page.open();
  await page.wait_for(`document.querySelector("img").complete`);
  const facts = await page.evaluate(`(() => {
    const img = document.querySelector("img");
    const field = document.getElementById("url");
    return {
      title: document.title,
      icon: [img.getAttribute("src"), img.naturalWidth > 0, img.alt, img.width, img.height],
      field: [field.name, field.type, field.inputMode, field.autocomplete, field.required],
      placeholder: field.placeholder,
      focused: document.activeElement === field,
      violations: window.__qen_violations,
      error: [document.getElementById("error").getAttribute("role"), document.getElementById("error").hidden],
      classes: [document.getElementById("default").className, document.getElementById("cancel").className],
      module: document.querySelector('script[src="setup.js"]').type,
      inline: [...document.scripts].filter((s) => !s.src).length,
    };
  })()`);
  assert.deepEqual(facts.icon, ["icon.svg", true, "", 56, 56]);
  assert.deepEqual(facts.field, ["url", "text", "url", "url", true]);
  // A reserved name, so it can never be someone's real server; and no scheme.
  assert.match(facts.placeholder, /^[a-z0-9.-]+\.(example|test|invalid|example\.(org|com|net))$/);
  assert.equal(facts.title, "QEN");
  assert.equal(facts.focused, true);
  assert.deepEqual(facts.violations, []);
  assert.deepEqual(facts.error, ["alert", true]);
  assert.deepEqual(facts.classes, ["secondary", "secondary"]);
  assert.equal(facts.module, "module");
  assert.equal(facts.inline, 0);
});

const COLOURS = {
  light: { background: "#f8fafc", card: "#ffffff", text: "#0f172a", muted: "#64748b", border: "#cbd5e1", primary: "#0369a1", onPrimary: "#ffffff", error: "#dc2626" },
  dark: { background: "#0f172a", card: "#1e293b", text: "#f1f5f9", muted: "#94a3b8", border: "#334155", primary: "#38a3e0", onPrimary: "#0f172a", error: "#f87171" },
};

for (const scheme of ["light", "dark"]) {
  test(`the ${scheme} colours`, async () => {
    await page.open({ scheme });
    await page.reply(0, ON_OTHER);
    await page.click("form button[type=submit]");
    await page.fail(1, "invalid");
    const seen = await page.evaluate(`(() => {
      const style = (s) => getComputedStyle(document.querySelector(s));
      const hex = (c) => "#" + c.match(/\\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
      return {
        background: hex(style("body").backgroundColor),
        card: hex(style("main").backgroundColor),
        text: hex(style("h1").color),
        muted: hex(style("h1 + p").color),
        border: hex(style("main").borderTopColor),
        primary: hex(style("form button[type=submit]").backgroundColor),
        onPrimary: hex(style("form button[type=submit]").color),
        error: hex(style("#error").color),
      };
    })()`);
    assert.deepEqual(seen, COLOURS[scheme]);
  });
}

test("the measures", async () => {
  await page.open();
  await page.reply(0, ON_DEFAULT);
  const seen = await page.evaluate(`(() => {
    const style = (s) => getComputedStyle(document.querySelector(s));
    const card = style("main");
    const body = style("body");
    return {
      card: [card.maxWidth, card.paddingTop, card.paddingLeft, card.borderTopWidth, card.borderTopLeftRadius],
      centred: [body.display, body.alignItems, body.justifyContent, body.paddingTop, body.paddingLeft],
      heading: style("h1").fontSize,
      lead: [style("h1 + p").fontSize, style("h1 + p").marginBottom],
      label: style("label").fontSize,
      form: [style("form").flexDirection, style("form").rowGap],
      disabled: style("#default").opacity,
      secondary: [style("#cancel").backgroundColor, style("#cancel").borderTopStyle],
      connect: style("form button[type=submit]").color,
      outline: [style("#url").outlineStyle, style("#url").outlineWidth],
    };
  })()`);
  assert.deepEqual(seen, {
    card: ["400px", "32px", "32px", "1px", "12px"],
    centred: ["flex", "center", "center", "16px", "16px"],
    heading: "20px",
    lead: ["14px", "24px"],
    label: "14px",
    form: ["column", "8px"],
    disabled: "0.6",
    secondary: ["rgba(0, 0, 0, 0)", "solid"],
    connect: "rgb(255, 255, 255)",
    outline: ["solid", "2px"],
  });
});
