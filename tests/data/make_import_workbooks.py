#!/usr/bin/env python3
"""Small workbooks for the import reader tests, made at test time.

usage: make_import_workbooks.py <kind> <output file>
kinds: cells-xlsx   one sheet "Datos" with the typed cells of one row, a
                    blank row and a second sheet that is never read
       cells-ods    the same row as an OpenDocument sheet whose last row
                    repeats empty up to the sheet's end
       wide-xlsx    one row of 1001 values
       doctype-xlsx a sheet whose XML declares a document type
       tall-ods     one valued row repeated 1,000,001 times
       long-cell-xlsx  a text cell of 32,769 characters at C3
       bomb-xlsx    cells-xlsx whose sheet member declares 1.25 GiB inflated
       cell-kinds-xlsx  hand-written members: an error as the file stores
                    #DATA!, an inline string in runs with blanks between them,
                    a boolean, an ISO date, numbers
       cell-kinds-ods   an error result as LibreOffice writes it, a boolean
                    written 1, a time, a percentage
"""
import datetime
import sys
import zipfile


def cells_xlsx(path, sheet_xml_hook=None):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Datos"
    ws["B2"] = 3.0
    ws["C2"] = 1.5e21
    ws["D2"] = True
    ws["E2"] = datetime.datetime(2024, 1, 15)
    ws["F2"] = "#N/A"
    ws["G2"] = "  Camisa  "
    ws["B4"] = "fin"
    other = wb.create_sheet("Otra")
    other["A1"] = "no"
    wb.save(path)


def wide_xlsx(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["v%d" % i for i in range(1001)])
    wb.save(path)


def doctype_xlsx(path):
    cells_xlsx(path)
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    sheet = members["xl/worksheets/sheet1.xml"].decode("utf-8")
    doctype = '<!DOCTYPE worksheet [<!ENTITY e "boom">]>'
    if sheet.startswith("<?xml"):
        head, rest = sheet.split("?>", 1)
        sheet = head + "?>" + doctype + rest
    else:
        sheet = doctype + sheet
    members["xl/worksheets/sheet1.xml"] = sheet.replace("<v>3</v>", "<v>&e;</v>").encode("utf-8")
    with zipfile.ZipFile(path, "w") as z:
        for n, data in members.items():
            z.writestr(n, data)


def long_cell_xlsx(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "nombre"
    ws["C3"] = "x" * 100
    wb.save(path)
    # openpyxl cuts a cell at 32,767 characters: the sheet is written again.
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    sheet = "xl/worksheets/sheet1.xml"
    members[sheet] = members[sheet].replace(b"x" * 100, b"x" * 32769)
    with zipfile.ZipFile(path, "w") as z:
        for n, data in members.items():
            z.writestr(n, data)


def bomb_xlsx(path):
    cells_xlsx(path)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    name = b"xl/worksheets/sheet1.xml"
    declared = (0x50000000).to_bytes(4, "little")
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        length = int.from_bytes(data[at + 28:at + 30], "little")
        if data[at + 46:at + 46 + length] == name:
            data[at + 24:at + 28] = declared
            local = int.from_bytes(data[at + 42:at + 46], "little")
            data[local + 22:local + 26] = declared
        at = data.find(b"PK\x01\x02", at + 4)
    with open(path, "wb") as f:
        f.write(data)


ODS_CONTENT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">
<office:body><office:spreadsheet>
<table:table table:name="Datos">
<table:table-column table:number-columns-repeated="1024"/>
<table:table-row>
<table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="1.5E+21"><text:p>1,5E+21</text:p></table:table-cell>
<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>VERDADERO</text:p></table:table-cell>
<table:table-cell office:value-type="date" office:date-value="2024-01-15"><text:p>15/01/24</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>#N/A</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>  Camisa<text:s text:c="2"/></text:p></table:table-cell>
<table:table-cell table:number-columns-repeated="1018"/>
</table:table-row>
<table:table-row table:number-rows-repeated="1048575"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Otra"><table:table-row><table:table-cell office:value-type="string"><text:p>no</text:p></table:table-cell></table:table-row></table:table>
</office:spreadsheet></office:body></office:document-content>
"""


def cells_ods(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", ODS_CONTENT)
        z.writestr("META-INF/manifest.xml", """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">
<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
""")


def tall_ods(path):
    content = ODS_CONTENT.split("<table:table-row>", 1)[0] + (
        '<table:table-row table:number-rows-repeated="1000001"><table:table-cell office:value-type="string">'
        '<text:p>x</text:p></table:table-cell></table:table-row></table:table>'
        "</office:spreadsheet></office:body></office:document-content>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)


CELL_KINDS_SHEET = """<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
  <sheetData>
    <row r="1">
      <c r="A1" t="e"><v>#GETTING_DATA</v></c>
      <c r="B1" t="inlineStr">
        <is>
          <r><t>Ca</t></r>
          <r><rPr><b/></rPr><t>misa</t></r>
        </is>
      </c>
      <c r="C1" t="b"><v>0</v></c>
      <c r="D1" t="d"><v>2024-01-15T10:30:00</v></c>
      <c r="E1"><v>0.1</v></c>
      <c r="F1"><v>-2</v></c>
    </row>
  </sheetData>
</worksheet>
"""


def cell_kinds_xlsx(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?>'
                   '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
                   ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="Datos" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/worksheets/sheet1.xml", CELL_KINDS_SHEET)


CELL_KINDS_ODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.2">
<office:body><office:spreadsheet>
<table:table table:name="Datos">
<table:table-row>
<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
<table:table-cell office:value-type="boolean" office:boolean-value="1"><text:p>VERDADERO</text:p></table:table-cell>
<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"><text:p>12:30</text:p></table:table-cell>
<table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>
</table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document-content>
"""


def cell_kinds_ods(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", CELL_KINDS_ODS)


KINDS = {"cell-kinds-xlsx": cell_kinds_xlsx, "cell-kinds-ods": cell_kinds_ods, "tall-ods": tall_ods, "cells-xlsx": cells_xlsx, "cells-ods": cells_ods, "wide-xlsx": wide_xlsx, "doctype-xlsx": doctype_xlsx,
         "long-cell-xlsx": long_cell_xlsx, "bomb-xlsx": bomb_xlsx}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.stderr.write(__doc__)
        sys.exit(2)
    KINDS[sys.argv[1]](sys.argv[2])
