// Drives the placeholder page in the window's card-exit test: once the
// backend runs, a charge goes to the bridge (silent) and is left waiting.
(async () => {
  const started = await invoke("startup_start_host");
  const status = document.createElement("p");
  status.textContent = "startup_start_host → " + JSON.stringify(started).slice(0, 110);
  document.body.appendChild(status);
  const config = { provider: "redsys_tpvpc", merchant_code: "999008881", terminal: "1", signing_key: "k" };
  invoke("card_terminal_charge", { payload: { config, amount: "12.50", reference: "salida-1" } });
})();
