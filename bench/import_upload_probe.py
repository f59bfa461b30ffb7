#!/usr/bin/env python3
"""Peak memory and staged bytes of large import uploads, through the backend.

usage: import_upload_probe.py <backend program> [scenario ...]
scenarios: cell      a CSV of one 400 MiB cell
           four      four such uploads at once
           workbook  an xlsx of 900,000 rows of one 1,000-character cell

Each scenario starts the backend on a new folder, signs in, uploads to
/api/items/import/raw-preview and prints the answers, the backend's resident
memory before and at its peak (VmHWM), the most bytes the import drafts
folder held while it ran, and the time. Run by hand; it binds the backend's
fixed ports under the ports lock of its network namespace, like the tests.
"""
import http.client
import os
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "fuzz"))
import backend_harness as h  # noqa: E402

MIB = 1 << 20


def cell_csv(path):
    with open(path, "wb") as f:
        f.write(b"nombre;precio\nCamisa;")
        block = b"x" * MIB
        for _ in range(400):
            f.write(block)
        f.write(b"\n")


def tall_xlsx(path, rows=900_000):
    text = "a" * 1000
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="xml" ContentType="application/xml"/></Types>')
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="Hoja" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                   'Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml",
                   '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                   '<si><t>%s</t></si></sst>' % text)
        with z.open("xl/worksheets/sheet1.xml", "w") as sheet:
            sheet.write(b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                        b"<sheetData>")
            for r in range(1, rows + 1):
                sheet.write(b'<row r="%d"><c r="A%d" t="s"><v>0</v></c></row>' % (r, r))
            sheet.write(b"</sheetData></worksheet>")


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.stat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


def upload(shop, path, name, answers):
    headers = shop.headers()
    del headers["X-Operation-ID"]
    headers["Content-Length"] = str(os.path.getsize(path))
    connection = http.client.HTTPConnection("127.0.0.1", h.API_PORT, timeout=600)
    try:
        with open(path, "rb") as body:
            connection.request("POST", "/api/items/import/raw-preview?file_name=" + name, body=body, headers=headers)
            response = connection.getresponse()
            text = response.read()
        answers.append((response.status, text[:160]))
    except OSError as e:
        answers.append((0, str(e).encode()))
    finally:
        connection.close()


def run(program, scenario, source, name, count):
    folder = tempfile.mkdtemp(prefix="velmora-import-probe-")
    backend = h.Backend(program, folder)
    try:
        shop = h.Shop.initialise()
        pid = backend.process.pid
        drafts = os.path.join(backend.data, "items-import-drafts")
        before = status_kib(pid, "VmRSS")
        peak_staged = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak_staged[0] = max(peak_staged[0], folder_bytes(drafts))
                time.sleep(0.05)

        sampler = threading.Thread(target=sample)
        sampler.start()
        answers = []
        start = time.monotonic()
        threads = [threading.Thread(target=upload, args=(shop, source, name, answers)) for _ in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - start
        done.set()
        sampler.join()
        peak = status_kib(pid, "VmHWM")
        after = status_kib(pid, "VmRSS")
        print("%s: %d upload(s) of %.1f MiB in %.1f s" % (scenario, count, os.path.getsize(source) / MIB, seconds))
        for status, text in answers:
            print("  answer %d %s" % (status, text.decode(errors="replace")))
        print("  resident: %.0f MB before, %.0f MB at the peak (+%.0f MB), %.0f MB after" %
              (before / 1024, peak / 1024, (peak - before) / 1024, after / 1024))
        print("  drafts folder at its largest: %.1f MB; now %.1f MB" % (peak_staged[0] / 1e6, folder_bytes(drafts) / 1e6))
    finally:
        backend.stop()
        h.finish(folder, False)


def main():
    program = sys.argv[1]
    scenarios = sys.argv[2:] or ["cell", "four", "workbook"]
    lock = h.PortsLock()
    work = tempfile.mkdtemp(prefix="velmora-import-sources-")
    try:
        csv = os.path.join(work, "celda.csv")
        xlsx = os.path.join(work, "filas.xlsx")
        if "cell" in scenarios or "four" in scenarios:
            cell_csv(csv)
        if "workbook" in scenarios:
            tall_xlsx(xlsx)
        for scenario in scenarios:
            if scenario == "cell":
                run(program, scenario, csv, "celda.csv", 1)
            elif scenario == "four":
                run(program, scenario, csv, "celda.csv", 4)
            elif scenario == "workbook":
                run(program, scenario, xlsx, "filas.xlsx", 1)
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
        lock.release()


if __name__ == "__main__":
    main()
