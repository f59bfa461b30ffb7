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
// (an envelope, or {reject}; a list of them for later starts in turn, the
// last one kept) given once startup_get_state was asked `startAfterStates`
// times; startup_get_state's answers in turn, the last one kept. Answers the
// texts shown, the commands called and the waits the page asked for.
async function runPage({ start, states = [], startAfterStates = 0 }) {
  const shown = [];
  const calls = [];
  const waits = [];
  let stateCalls = 0;
  let startCalls = 0;
  let startDone = null;
  let stopped = false;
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
      const starts = Array.isArray(start) ? start : [start];
      const a = starts[Math.min(startCalls, starts.length - 1)];
      startCalls += 1;
      if (stateCalls >= startAfterStates) return answer(a);
      return new Promise((r) => { startDone = r; }).then(() => answer(a));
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
    setTimeout: (f, ms) => {
      if (stopped) return null;
      waits.push({ ms, after: shown[shown.length - 1] });
      const t = setImmediate(f);
      timers.add(t);
      return t;
    },
    clearTimeout: (t) => clearImmediate(t),
    setInterval: (f) => { const t = setInterval(f, 1); timers.add(t); return t; },
    clearInterval: (t) => clearInterval(t),
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  const context = vm.createContext(sandbox);
  for (const [name, source] of pageScripts()) vm.runInContext(source, context, { filename: name });
  // Settled: nothing more shown for a good while (the page goes on reading
  // the state as long as it runs).
  let quiet = 0;
  let last = 0;
  for (let i = 0; i < 5000 && quiet < 200; i++) {
    await turn();
    quiet = shown.length === last ? quiet + 1 : 0;
    last = shown.length;
  }
  stopped = true;
  for (const t of timers) { clearInterval(t); clearImmediate(t); }
  return { shown, calls, waits, final: shown[shown.length - 1] };
}

const ok = (data) => ({ data, error: null });
const checking = ok({ phase: "checking", migration_progress: null });
const needsInit = ok({ phase: "needs_init", migration_progress: null });
const retry = "数据库暂不可用，请重试";
const newer = "database schema version 99 is newer than supported target 12";
const missing = "pos.db is missing: this data folder holds a shop's db-crypto-source.json but not its database";
const setUpFull = "shop set-up failed: not enough free disk space under the data folder: the shop is not set up; " +
  "free some disk there, then set it up again";
const startFull = "not enough free disk space under the data folder: the shop's database cannot start; free some " +
  "disk there, then start the backend again";
const damaged = "pos.db is damaged: a page of it failed its check while the shop was serving; stop the backend and " +
  "put back the last whole backup (pos.db with its db-crypto-source.json)";
const login = ok({ phase: "login", migration_progress: null });
const failedMissing = ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: missing });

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
    name: "a folder without pos.db: the start's own answer names it, and the state is still read",
    start: failedMissing,
    states: [failedMissing],
    final: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + missing + ")",
    statesAfterStart: true,
  },
  {
    name: "a failed start-up is followed on: its file put back and a start asked, the line reaches login",
    start: failedMissing,
    states: [failedMissing, failedMissing, checking, login],
    shows: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + missing + ")",
    final: "Backend started: login",
  },
  {
    name: "a backend gone then started anew: its idle state gets a start and the line follows it to login",
    start: [failedMissing, checking],
    states: [failedMissing, { data: null, error: { code: "BACKEND_NOT_READY", message: "nothing listens" } },
      ok({ phase: "idle", migration_progress: null }), checking, login],
    shows: "Backend: nothing listens",
    final: "Backend started: login",
    starts: 2,
  },
  {
    name: "a set-up that failed for a full disk: the line names it, then follows the next set-up to login",
    start: needsInit,
    states: [needsInit, ok({ phase: "needs_init", message: setUpFull, migration_progress: null }),
      ok({ phase: "needs_init", message: setUpFull, migration_progress: null }), checking, login],
    shows: "Backend started: needs_init (" + setUpFull + ")",
    final: "Backend started: login",
  },
  {
    name: "a set-up that failed: its reason stays on the line",
    start: needsInit,
    states: [needsInit, ok({ phase: "needs_init", message: setUpFull, migration_progress: null })],
    final: "Backend started: needs_init (" + setUpFull + ")",
  },
  {
    name: "a good shop started on a full disk: the line names it, then login once a start finds room",
    start: checking,
    states: [ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: startFull }),
      ok({ phase: "failed", reason_code: "DB_RUNTIME_UNAVAILABLE", message: startFull }), checking, login],
    shows: "Backend started: failed (DB_RUNTIME_UNAVAILABLE: " + startFull + ")",
    final: "Backend started: login",
  },
  {
    name: "a damaged page met while serving: the line names it after login",
    start: checking,
    states: [checking, login, login, login, ok({ phase: "login", message: damaged, migration_progress: null })],
    shows: "Backend started: login",
    final: "Backend started: login (" + damaged + ")",
    readsWithin: 1000,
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
    name: "a state that fails while the start-up runs shows its error and the state is still read",
    start: checking,
    states: [checking, { data: null, error: { code: "BACKEND_NOT_READY", message: "nothing listens" } }],
    final: "Backend: nothing listens",
    statesAfterStart: true,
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
    assert.strictEqual(r.calls.filter((command) => command === "startup_start_host").length, c.starts || 1);
    // Each state read once in service comes soon enough for the line to name
    // what it then says.
    if (c.readsWithin) {
      const late = r.waits.filter((w) => w.after === "Backend started: login" && !(w.ms <= c.readsWithin));
      assert.deepStrictEqual(late, []);
    }
  });
}
