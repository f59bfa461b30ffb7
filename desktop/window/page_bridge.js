// Gives the shell's pages invoke(name, args, options) and listen(event, cb).
// Injected into top frames only; the per-run token keeps frames of other
// origins, which can reach the message handler but not this closure, out.
(() => {
  if (window.invoke) return;
  const handler = window.webkit.messageHandlers.velmora;
  const token = "@VELMORA_BRIDGE_TOKEN@";
  const listeners = new Map();
  const toBase64 = (bytes) => {
    const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };
  window.invoke = async (command, args = {}, options = {}) => {
    const message = { token, command, args };
    if (options.raw !== undefined) {
      message.raw_base64 = toBase64(options.raw);
      message.headers = options.headers || {};
    }
    if (command === "plugin:event|listen" || command === "plugin:event|unlisten") message.args = args || {};
    const reply = JSON.parse(await handler.postMessage(JSON.stringify(message)));
    if ("reject" in reply) throw reply.reject;
    return "resolve" in reply ? reply.resolve : reply.value;
  };
  window.listen = async (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event).delete(callback);
  };
  window.__velmoraEmit = (event, payload) => {
    for (const cb of listeners.get(event) || []) {
      try { cb({ event, payload }); } catch (e) { console.error(e); }
    }
  };
})();
