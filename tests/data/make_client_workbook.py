#!/usr/bin/env python3
"""The client list workbook of the client import tests, made at test time.

usage: make_client_workbook.py <output file>
One sheet: a header row, then phone, tax id, name and e-mail per client; the
second row repeats the first one's phone written with hyphens.
"""
import sys


def main():
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Clientes"
    ws.append(["Telefono", "NIF", "Nombre", "Email"])
    ws.append(["600 123 456", "x1234567l", "Ana", None])
    ws.append(["600-123-456", None, "Ana otra vez", "ana@correo.es"])
    ws.append(["611 000 111", "12345678A", "Luis", None])
    ws.append(["622000222", None, None, None])
    wb.save(sys.argv[1])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main()
