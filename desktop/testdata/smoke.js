// Drives the placeholder page in the window smoke test: every shell command
// and a few plugin commands through invoke, the results shown on the page.
(async () => {
  const calls = [
    ["startup_get_state", {}],
    ["startup_start_host", {}],
    ["get_desktop_shell_config", {}],
    ["check_for_app_update", {}],
    ["install_app_update", { payload: { target_version: "2.6" } }],
    ["card_terminal_check", { config: {} }],
    ["card_terminal_charge", { payload: {} }],
    ["card_terminal_refund", { payload: {} }],
    ["card_terminal_cancel", {}],
    ["open_customer_display", {}],
    ["close_customer_display", {}],
    ["get_customer_display_snapshot", {}],
    ["publish_customer_display_snapshot", { payload: { total: "12.50" } }],
    ["list_customer_display_usb_vfd_ports", {}],
    ["publish_customer_display_usb_vfd_lines", { payload: {} }],
    ["list_device_printers", {}],
    ["execute_device_print", { payload: {} }],
    ["execute_device_html_print", { payload: {} }],
    ["select_fiscal_certificate", {}],
    ["import_fiscal_certificate", { params: { source_path: "/nonexistent.pfx", password: "x" } }],
    ["write_generated_file", {}, { raw: new TextEncoder().encode("a;b\n1;2\n"), headers: { file_name: "smoke.csv" } }],
    ["download_generated_file", { url: "http://127.0.0.1:9/x.csv", fileName: "x.csv" }],
    ["resolve_sub_terminal_connection", { payload: { api_key: "k" } }],
    ["diagnose_sub_terminal_connection", { payload: { target_origin: "http://127.0.0.1:9" } }],
    ["activate_sub_terminal", { payload: { target_origin: "http://127.0.0.1:9", body: { api_key: "k", device_uuid: "d", language: "es" } } }],
    ["plugin:window|title", {}],
    ["plugin:app|version", {}],
    ["plugin:window|set_size", {}],
  ];
  const results = [];
  const list = document.createElement("ol");
  list.style.font = "13px monospace";
  document.body.appendChild(list);
  for (const [command, args, options] of calls) {
    let entry;
    try {
      entry = { command, outcome: "resolve", value: await invoke(command, args, options) };
    } catch (e) {
      entry = { command, outcome: "reject", value: String(e) };
    }
    results.push(entry);
    const item = document.createElement("li");
    item.textContent = command + " → " + entry.outcome + " " + JSON.stringify(entry.value).slice(0, 110);
    list.appendChild(item);
  }
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
  await invoke("plugin:event|emit", { event: "velmora://smoke-done", payload: results });
})();
