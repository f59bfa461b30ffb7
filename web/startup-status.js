// The window's start: this till's backend started through the shell, then
// its start-up state followed until it settles, each step shown as a line
// of text with the phase and whatever reason the state gives.
//
//   invoke(command, args) -> Promise of the shell's {data, error}
//   show(text)            -> puts the text on the page
(function (root) {
  "use strict";

  // How often the state is read while the start-up runs.
  const kFollowMs = 250;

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
  // (its success or its failure); every other phase waits for the user.
  function settled(data) {
    return !data || (data.phase !== "checking" && data.phase !== "needs_init");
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
    let started;
    try {
      started = await invoke("startup_start_host", {});
    } catch (e) {
      starting = false;
      const text = "Backend not started: " + e;
      show(text);
      return text;
    }
    starting = false;
    let answer = started;
    for (;;) {
      if (!answer || answer.error) {
        const text = errorText(answer && answer.error);
        show(text);
        return text;
      }
      const text = stateText(answer.data);
      show(text);
      if (settled(answer.data)) return text;
      await wait(kFollowMs);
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
