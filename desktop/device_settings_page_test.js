// The pages' device-settings save (web/device-settings.js) under Node, with
// the backend and the shell as recorded stand-ins.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { saveDeviceSettings } = require("../web/device-settings.js");

const config = {
  provider: "redsys_tpvpc", merchant_code: "999008881", terminal: "1", signing_key: "k", port: null,
  protocol_version: null,
};
const forbidden = { code: "FORBIDDEN", message: "no", reason: "no", status: 403 };

// Answers by action or command name; every call is recorded.
function stand_ins(answers, inShell = true) {
  const calls = [];
  const answer = (name, args) => {
    calls.push([name, args]);
    const a = answers[name];
    return typeof a === "function" ? a() : Promise.resolve(a);
  };
  return { calls, backend: answer, invoke: inShell ? answer : undefined };
}

const saved = { data: null, error: null };
const read = { data: config, error: null };
const ready = { data: { outcome: "ready" }, error: null };

const cases = [
  {
    name: "a save is followed by a check with the saved configuration",
    answers: { "settings/terminal_update": saved, "settings/card_terminal_read": read, card_terminal_check: ready },
    result: { saved: true, check: { outcome: "ready" }, error: null },
    calls: ["settings/terminal_update", "settings/card_terminal_read", "card_terminal_check"],
  },
  {
    name: "a typed signing key is saved before the check",
    key: "sq7HjrUOBf",
    answers: {
      "settings/terminal_update": saved, "settings/card_terminal_signing_key_update": saved,
      "settings/card_terminal_read": read, card_terminal_check: ready,
    },
    result: { saved: true, check: { outcome: "ready" }, error: null },
    calls: ["settings/terminal_update", "settings/card_terminal_signing_key_update", "settings/card_terminal_read",
            "card_terminal_check"],
  },
  {
    name: "a refused save runs no check",
    answers: { "settings/terminal_update": { data: null, error: forbidden } },
    result: { saved: false, check: null, error: forbidden },
    calls: ["settings/terminal_update"],
  },
  {
    name: "a refused signing key runs no check",
    key: "k",
    answers: { "settings/terminal_update": saved, "settings/card_terminal_signing_key_update": { data: null, error: forbidden } },
    result: { saved: false, check: null, error: forbidden },
    calls: ["settings/terminal_update", "settings/card_terminal_signing_key_update"],
  },
  {
    name: "outside the shell nothing is checked",
    inShell: false,
    answers: { "settings/terminal_update": saved },
    result: { saved: true, check: null, error: null },
    calls: ["settings/terminal_update"],
  },
  {
    name: "a configuration that cannot be read is not checked",
    answers: { "settings/terminal_update": saved, "settings/card_terminal_read": { data: null, error: forbidden } },
    result: { saved: true, check: null, error: forbidden },
    calls: ["settings/terminal_update", "settings/card_terminal_read"],
  },
  {
    name: "a terminal that is not ready is the check's answer",
    answers: {
      "settings/terminal_update": saved, "settings/card_terminal_read": read,
      card_terminal_check: { data: { outcome: "failed", code: "CARD_TERMINAL_CREDENTIALS_REJECTED" }, error: null },
    },
    result: { saved: true, check: { outcome: "failed", code: "CARD_TERMINAL_CREDENTIALS_REJECTED" }, error: null },
    calls: ["settings/terminal_update", "settings/card_terminal_read", "card_terminal_check"],
  },
  {
    name: "a call the shell refuses is an error",
    answers: {
      "settings/terminal_update": saved, "settings/card_terminal_read": read,
      card_terminal_check: () => Promise.reject("invalid args `config` for command `card_terminal_check`"),
    },
    result: {
      saved: true, check: null,
      error: { code: "COMMAND_FAILED", message: "invalid args `config` for command `card_terminal_check`" },
    },
    calls: ["settings/terminal_update", "settings/card_terminal_read", "card_terminal_check"],
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const s = stand_ins(c.answers, c.inShell !== false);
    const settings = { redsys_tpvpc_merchant_code: "999008881" };
    assert.deepStrictEqual(await saveDeviceSettings(s, settings, c.key), c.result);
    assert.deepStrictEqual(s.calls.map(([name]) => name), c.calls);
    assert.deepStrictEqual(s.calls[0][1], settings);
    for (const [name, args] of s.calls) {
      if (name === "card_terminal_check") assert.deepStrictEqual(args, { config });
      if (name === "settings/card_terminal_signing_key_update") assert.deepStrictEqual(args, { signing_key: c.key });
    }
  });
}
