// The window's page (web/index.html with the scripts it loads) under Node:
// its start of the backend and what it shows until the start-up settles,
// with the shell as a recorded stand-in and timers run at once.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const web = path.join(__dirname, "..", "web");

// The page's scripts in order: [name, source].
function pageScripts() {
  const html = fs.readFileSync(path.join(web, "index.html"), "utf8");
  const scripts = [];
  for (const m of html.matchAll(/<script(?: src="([^"]+)")?>([\s\S]*?)<\/script>/g)) {
    scripts.push(m[1] ? [m[1], fs.readFileSync(path.join(web, m[1]), "utf8")] : ["index.html", m[2]]);
  }
  return scripts;
}

const turn = () => new Promise((r) => setImmediate(r));

// Runs the page with `answers` for the shell: startup_start_host's answer
// (an envelope, or {reject}) given once startup_get_state was asked
// `startAfterStates` times; startup_get_state's answers in turn, the last
// one kept. Answers the texts shown and the commands called.
async function runPage({ start, states = [], startAfterStates = 0 }) {
  const shown = [];
  const calls = [];
  let stateCalls = 0;
  let startDone = null;
  const answer = (a) => ("reject" in a ? Promise.reject(a.reject) : Promise.resolve(a));
  const invoke = (command) => {
    calls.push(command);
    if (command === "startup_get_state") {
      const a = states[Math.min(stateCalls, states.length - 1)] || { data: null, error: { message: "no state" } };
      stateCalls += 1;
      if (startDone && stateCalls >= startAfterStates) startDone();
      return answer(a);
    }
    if (command === "startup_start_host") {
      if (stateCalls >= startAfterStates) return answer(start);
      return new Promise((r) => { startDone = r; }).then(() => answer(start));
    }
    return Promise.reject("Command " + command + " not allowed by ACL");
  };
  const status = {
    set textContent(text) { shown.push(text); },
    get textContent() { return shown[shown.length - 1]; },
  };
  const timers = new Set();
  const sandbox = {
    invoke, console,
    document: { getElementById: (id) => (id === "status" ? status : null) },
    setTimeout: (f) => { const t = setImmediate(f); timers.add(t); return t; },
    clearTimeout: (t) => clearImmediate(t),
    setInterval: (f) => { const t = setInterval(f, 1); timers.add(t); return t; },
    clearInterval: (t) => clearInterval(t),
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  const context = vm.createContext(sandbox);
  for (const [name, source] of pageScripts()) vm.runInContext(source, context, { filename: name });
  // Settled: nothing more shown or called for a good while.
  let quiet = 0;
  let last = "";
  for (let i = 0; i < 5000 && quiet < 200; i++) {
    await turn();
    const now = shown.length + "/" + calls.length;
    quiet = now === last ? quiet + 1 : 0;
    last = now;
  }
  for (const t of timers) { clearInterval(t); clearImmediate(t); }
  return { shown, calls, final: shown[shown.length - 1] };
}

const ok = (data) => ({ data, error: null });
const checking = ok({ phase: "checking", migration_progress: null });
const needsInit = ok({ phase: "needs_init", migration_progress: null });
const retry = "数据库暂不可用，请重试";
const newer = "database schema version 99 is newer than supported target 12";
const missing = "pos.db is missing: this data folder holds a shop's db-crypto-source.json but not its database";

const cases = [
  {
    name: "a newer build's file: the start-up's refusal and its reason once it settles",
    start: checking,
    states: [checking, checking, ok({ phase: "failed", reason_code: "DB_NEWER_THAN_APP", message: newer })],
    final: "Backend started: failed (DB_NEWER_THAN_APP: " + newer + ")",
  },
  {
    name: "a restore without its key source: failed with the state's reason",
    start: checking,
    states: [ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: retry })],
    final: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + retry + ")",
  },
  {
    name: "a reason the page does not know is shown as the state gives it",
    start: checking,
    states: [checking, ok({ phase: "failed", reason_code: "SOME_NEW_REASON", message: "said by the state" })],
    final: "Backend started: failed (SOME_NEW_REASON: said by the state)",
  },
  {
    name: "a folder without pos.db: the start's own answer names it",
    start: ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: missing }),
    final: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + missing + ")",
    noStateAfterStart: true,
  },
  {
    name: "a message without a code",
    start: checking,
    states: [ok({ phase: "failed", message: "only a message" })],
    final: "Backend started: failed (only a message)",
  },
  {
    name: "a good shop reaches login",
    start: checking,
    states: [checking, checking, checking, ok({ phase: "login", migration_progress: null })],
    final: "Backend started: login",
  },
  {
    name: "a new folder's line follows its set-up to login",
    start: needsInit,
    states: [needsInit, needsInit, checking, ok({ phase: "login", migration_progress: null })],
    final: "Backend started: login",
  },
  {
    name: "a set-up that leaves part of a shop shows the state's reason",
    start: needsInit,
    states: [needsInit, ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: missing })],
    final: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + missing + ")",
  },
  {
    name: "a folder not yet set up keeps its line and goes on reading the state",
    start: needsInit,
    states: [needsInit],
    final: "Backend started: needs_init",
    statesAfterStart: true,
  },
  {
    name: "a start the shell refuses says why",
    start: { data: null, error: { code: "BACKEND_NOT_READY", message: "another backend holds http://127.0.0.1:41888" } },
    final: "Backend: another backend holds http://127.0.0.1:41888",
    noStateAfterStart: true,
  },
  {
    name: "a start the shell could not make",
    start: { reject: "backend exited with status 101" },
    final: "Backend not started: backend exited with status 101",
    noStateAfterStart: true,
  },
  {
    name: "a state that fails while the start-up runs ends the following with its error",
    start: checking,
    states: [checking, { data: null, error: { code: "BACKEND_NOT_READY", message: "nothing listens" } }],
    final: "Backend: nothing listens",
  },
  {
    name: "the wait for another backend is shown while the shell starts",
    start: checking,
    startAfterStates: 2,
    states: [
      { data: null, error: { code: "BACKEND_NOT_READY", message: "waiting for another backend on data folder /d (pid 7)" } },
      { data: null, error: { code: "BACKEND_NOT_READY", message: "waiting for another backend on data folder /d (pid 7)" } },
      ok({ phase: "login" }),
    ],
    shows: "Starting the backend… waiting for another backend on data folder /d (pid 7)",
    final: "Backend started: login",
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const r = await runPage(c);
    assert.strictEqual(r.shown[0], "Starting the backend…");
    assert.strictEqual(r.final, c.final);
    if (c.shows) assert.ok(r.shown.includes(c.shows), JSON.stringify(r.shown));
    const afterStart = r.calls.slice(r.calls.indexOf("startup_start_host") + 1);
    if (c.noStateAfterStart) assert.deepStrictEqual(afterStart, []);
    if (c.statesAfterStart) assert.ok(afterStart.filter((command) => command === "startup_get_state").length > 1);
    assert.strictEqual(r.calls.filter((command) => command === "startup_start_host").length, 1);
  });
}
