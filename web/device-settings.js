// Saving a till's device settings. The backend keeps them; inside the
// desktop shell the card terminal is then checked with the saved
// configuration, and a "ready" answer makes the shell keep that
// configuration for this till's charges and refunds (no page reads the
// signing key again).
//
//   backend(action, body) -> Promise of the backend's {data, error}
//   invoke(command, args) -> Promise of the shell's {data, error}, or null
//                            outside the shell
(function (root) {
  "use strict";

  function failure(error) {
    return error || { code: "COMMAND_FAILED", message: "no answer", reason: null, status: null };
  }

  // `settings` is the body of settings/terminal_update; `signingKey`, when
  // the user typed one, is saved through its own action.
  // Answers {saved, check, error}: `check` is the shell's TerminalOutcome
  // ({outcome: "ready"} and so on), null when no check ran.
  async function saveDeviceSettings({ backend, invoke }, settings, signingKey) {
    const saved = await backend("settings/terminal_update", settings);
    if (!saved || saved.error) return { saved: false, check: null, error: failure(saved && saved.error) };
    if (typeof signingKey === "string" && signingKey !== "") {
      const key = await backend("settings/card_terminal_signing_key_update", { signing_key: signingKey });
      if (!key || key.error) return { saved: false, check: null, error: failure(key && key.error) };
    }
    if (typeof invoke !== "function") return { saved: true, check: null, error: null };
    const config = await backend("settings/card_terminal_read", {});
    if (!config || config.error) return { saved: true, check: null, error: failure(config && config.error) };
    let answer;
    try {
      answer = await invoke("card_terminal_check", { config: config.data });
    } catch (refused) {
      return { saved: true, check: null, error: failure({ code: "COMMAND_FAILED", message: String(refused) }) };
    }
    if (!answer || answer.error) return { saved: true, check: null, error: failure(answer && answer.error) };
    return { saved: true, check: answer.data, error: null };
  }

  const api = { saveDeviceSettings };
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.VelmoraDeviceSettings = api;
})(globalThis);
