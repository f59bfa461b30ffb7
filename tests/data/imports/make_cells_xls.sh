#!/usr/bin/env bash
# Writes cells.xls: make_import_workbooks.py's cells-xlsx workbook converted
# to BIFF8 by LibreOffice headless (Debian libreoffice-calc-nogui). Run once;
# the output is committed.   usage: make_cells_xls.sh <output dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(cd "${1:-$here}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../make_import_workbooks.py" cells-xlsx "$work/cells.xlsx"
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xls --outdir "$work" "$work/cells.xlsx" >/dev/null
cp "$work/cells.xls" "$out/cells.xls"
