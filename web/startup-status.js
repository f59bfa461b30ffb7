// The window's start: this till's backend started through the shell, then
// its start-up state followed for as long as the window is open, each change
// shown as a line of text with the phase and whatever reason the state gives
// (a failed set-up, a damaged page met while serving).
//
//   invoke(command, args) -> Promise of the shell's {data, error}
//   show(text)            -> puts the text on the page
(function (root) {
  "use strict";

  // How often the state is read while the start-up runs, and once it has
  // settled (a failure put right, a restart, a damaged page met later).
  const kFollowMs = 250;
  const kWatchMs = 1000;

  // "Backend started: failed (DB_NEWER_THAN_APP: …)": the phase, then the
  // state's reason code and message when it gives them.
  function stateText(data) {
    const phase = (data && data.phase) || "unknown";
    const reason = [data && data.reason_code, data && data.message].filter((p) => typeof p === "string" && p !== "");
    return "Backend started: " + phase + (reason.length ? " (" + reason.join(": ") + ")" : "");
  }

  function errorText(error) {
    return "Backend: " + ((error && error.message) || (error && error.code) || "no answer");
  }

  // "checking" moves on by itself, and "needs_init" with the shop's set-up
  // (its success or its failure): read often; every other phase less often.
  function moving(data) {
    return !!data && (data.phase === "checking" || data.phase === "needs_init");
  }

  async function followStartup({ invoke, show }) {
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    show("Starting the backend…");
    // While the backend starts, what the start-up state says of it (a wait
    // for another backend on this folder).
    let starting = true;
    (async () => {
      while (starting) {
        await wait(kFollowMs);
        if (!starting) return;
        let r;
        try {
          r = await invoke("startup_get_state", {});
        } catch (_) {
          continue;
        }
        if (starting && r && r.error && /^waiting /.test(r.error.message || "")) {
          show("Starting the backend… " + r.error.message);
        }
      }
    })();
    const start = async () => {
      try {
        return { answer: await invoke("startup_start_host", {}) };
      } catch (e) {
        return { text: "Backend not started: " + e };
      }
    };
    let started = await start();
    starting = false;
    // A start the shell could not make or this folder's backend refused:
    // nothing of this window's runs to follow.
    if (started.text || !started.answer || started.answer.error) {
      const text = started.text || errorText(started.answer && started.answer.error);
      show(text);
      return text;
    }
    let answer = started.answer;
    let last = null;
    for (;;) {
      const text = started.text || (!answer || answer.error ? errorText(answer && answer.error) : stateText(answer.data));
      if (text !== last) show(text);
      last = text;
      await wait(moving(answer && answer.data) ? kFollowMs : kWatchMs);
      // A backend started anew on this folder waits for its start.
      if (answer && answer.data && answer.data.phase === "idle") {
        started = await start();
        answer = started.answer;
        continue;
      }
      started = {};
      try {
        answer = await invoke("startup_get_state", {});
      } catch (e) {
        answer = { error: { message: String(e) } };
      }
    }
  }

  const api = { followStartup, stateText };
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.VelmoraStartupStatus = api;
})(globalThis);
