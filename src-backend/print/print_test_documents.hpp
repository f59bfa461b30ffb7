/*
 * Builds three fixed thermal documents, two on 58 mm paper and one on 80 mm, as input for
 * rendering tests. Each function sets the paper size on a new document, adds its content through
 * the push helpers and returns it by value, so a test may alter its copy without affecting
 * another. The content is constant, and changing it changes the input of whatever test uses it.
 */
#pragma once

// Representative thermal documents shared by the renderer tests.

#include "print/thermal_document.hpp"

namespace velmora::print::testing {

// A 58 mm drop-off ticket.
inline ThermalDocument ticket_58mm() {
  ThermalDocument doc;
  doc.paper_size = ThermalPaperSize::Mm58;
  push_thermal_title(doc, "TICKET", "A-123");
  push_thermal_text(doc, "Lavandería Sol", ThermalTextAlign::Center, 1, ThermalTextSize::Medium);
  // The two leading spaces are part of the input, and the line mixes them with a non-ASCII letter.
  push_thermal_text(doc, "  Calle Mayor 12, 28001 Madrid, España", ThermalTextAlign::Left, 0,
                    ThermalTextSize::Normal);
  push_thermal_separator(doc);
  push_thermal_key_value(doc, "Fecha", "2026-12-17 10:30", 16, 1, 0, ThermalTextSize::Normal);
  push_thermal_key_value(doc, "Cliente", "Ana García", 10, 1, 0, ThermalTextSize::Normal);
  // Rows and totals have four cells to match the four headers; empty strings keep the sum in the
  // last column. The figures agree: 7.00 + 25.00 = 32.00.
  push_thermal_table_row(doc, ThermalTableStyle::Totals, {"Art", "Ud", "Precio", "Total"},
                         {{"Camisa lavada y planchada", "2", "3.50", "7.00"},
                          {"Edredón nórdico", "1", "25.00", "25.00"}},
                         {{"TOTAL", "", "", "32.00"}});
  push_thermal_key_value(doc, "TOTAL", "32.00 EUR", 10, 1, 1, ThermalTextSize::Large);
  push_thermal_blank_line(doc);
  push_thermal_barcode(doc, "A-123");
  push_thermal_text(doc, "¡Gracias por su visita!", ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  return doc;
}

// An 80 mm thermal invoice with Chinese text and a fiscal QR code.
inline ThermalDocument invoice_80mm() {
  ThermalDocument doc;
  doc.paper_size = ThermalPaperSize::Mm80;
  push_thermal_title(doc, "FACTURA SIMPLIFICADA", "F1-2026-000042");
  push_thermal_text(doc, "NIF B12345678 · Tel. 910 000 000", ThermalTextAlign::Center, 0,
                    ThermalTextSize::Normal);
  // Label and value are both Chinese here, while later lines mix Chinese and Latin text in one
  // string.
  push_thermal_key_value(doc, "客户", "王小明", 12, 1, 0, ThermalTextSize::Normal);
  push_thermal_separator(doc);
  // The amounts add up both ways: 18.00 + 30.00 and 39.67 + 8.33 are each 48.00.
  push_thermal_table_row(doc, ThermalTableStyle::Totals, {"Concepto", "Cant.", "Precio", "Importe"},
                         {{"Traje 2 piezas", "1", "18.00", "18.00"}, {"Abrigo 大衣", "2", "15.00", "30.00"}},
                         {{"Base", "", "", "39.67"}, {"IVA 21%", "", "", "8.33"}});
  push_thermal_key_value(doc, "Total 合计", "48.00 EUR", 12, 1, 1, ThermalTextSize::Medium);
  // The adjacent literals join into one URL. Its number and amount repeat the title and the total
  // above, so change them together.
  push_thermal_qr(doc,
                  "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678"
                  "&numserie=F1-2026-000042&fecha=17-12-2026&importe=48.00");
  push_thermal_text(doc, "Factura verificable en la sede electrónica de la AEAT",
                    ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  return doc;
}

// A small garment tag.
inline ThermalDocument label_58mm() {
  ThermalDocument doc;
  doc.paper_size = ThermalPaperSize::Mm58;
  push_thermal_title(doc, "A-123", "3/5");
  push_thermal_text(doc, "Camisa · Ana García", ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  // The code is the ticket number with the piece number added, matching "3/5" in the title.
  push_thermal_barcode(doc, "A-123-3");
  return doc;
}

}  // namespace velmora::print::testing
