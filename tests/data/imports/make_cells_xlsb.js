// Writes cells.xlsb: the typed cells of make_import_workbooks.py's
// cells-xlsx row as a binary workbook. Run once with Debian's nodejs and the
// npm package xlsx 0.18.5 on NODE_PATH; the output is committed.
//   NODE_PATH=<dir>/node_modules node make_cells_xlsb.js cells.xlsb
const XLSX = require("xlsx");
if (XLSX.version !== "0.18.5") throw new Error("xlsx 0.18.5 expected, found " + XLSX.version);
const out = process.argv[2];
const datos = {
  "!ref": "B2:G4",
  B2: { t: "n", v: 3.0 },
  C2: { t: "n", v: 1.5e21 },
  D2: { t: "b", v: true },
  E2: { t: "n", v: 45306, z: "yyyy-mm-dd" },  // 2024-01-15
  F2: { t: "e", v: 0x2a },  // #N/A
  G2: { t: "s", v: "  Camisa  " },
  B4: { t: "s", v: "fin" },
};
const otra = { "!ref": "A1", A1: { t: "s", v: "no" } };
const wb = { SheetNames: ["Datos", "Otra"], Sheets: { Datos: datos, Otra: otra } };
XLSX.writeFile(wb, out, { bookType: "xlsb", bookSST: true });
