#!/bin/sh
# The real window under Xvfb: the placeholder page runs the commands
# through invoke; the results and a screenshot are kept in the build folder.
#   window_smoke.sh <program> <source dir> <output folder>
set -eu
program="$1" src="$2" out="$3"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$out" "$home/resources"
rm -f "$out/window-smoke.png" "$out/window-smoke.png.json"
env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$home" \
  VELMORA_DESKTOP_DATA_DIR="$home/data" VELMORA_DESKTOP_DOWNLOAD_DIR="$home/Downloads" \
  VELMORA_DESKTOP_CREDENTIALS="$home/credentials.json" VELMORA_DESKTOP_RESOURCE_DIR="$home/resources" \
  VELMORA_CONTROL_PLANE_ORIGIN="http://127.0.0.1:9" VELMORA_DESKTOP_UPDATE_ENDPOINT="https://127.0.0.1:9/latest.json" \
  VELMORA_DESKTOP_DIALOG_PATH="/home/cajero/certificado.pfx" \
  VELMORA_DESKTOP_SMOKE_SCRIPT="$src/desktop/testdata/smoke.js" VELMORA_DESKTOP_SMOKE_SHOT="$out/window-smoke.png" \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$program"
python3 - "$out/window-smoke.png" "$home/Downloads" <<'PY'
import json, os, sys
shot, downloads = sys.argv[1], sys.argv[2]
results = json.load(open(shot + ".json"))
names = [r["command"] for r in results]
shell = [r for r in results if not r["command"].startswith("plugin:")]
assert len(shell) == 25, names
refused = [r["command"] for r in shell if "not allowed by ACL" in json.dumps(r["value"])]
assert not refused, refused
by = {r["command"]: r for r in results}
assert by["write_generated_file"]["value"]["data"]["file_name"] == "smoke.csv", by["write_generated_file"]
assert open(os.path.join(downloads, "smoke.csv")).read() == "a;b\n1;2\n"
assert by["get_desktop_shell_config"]["value"]["data"]["local_entry_origin"] == "velmora://localhost"
assert by["select_fiscal_certificate"]["value"]["data"]["file_path"] == "/home/cajero/certificado.pfx"
assert by["open_customer_display"]["value"]["error"]["code"] == "CUSTOMER_DISPLAY_MONITOR_MISSING"
assert by["install_app_update"]["value"]["error"]["status"] == 400
assert by["plugin:window|title"] == {"command": "plugin:window|title", "outcome": "resolve", "value": "Velmora POS"}
assert by["plugin:window|set_size"]["value"] == "Command plugin:window|set_size not allowed by ACL"
assert open(shot, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
print("window smoke: %d calls answered, screenshot %s" % (len(results), shot))
PY
