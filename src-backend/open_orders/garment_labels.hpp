#pragma once

// Garment labels of a ticket: one 50 x 25 mm HTML page per label, for the
// terminal's label printer (a printer of the operating system).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/reads/order_projection_steps.hpp"
#include "print/print_command.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct GarmentLabelLine {
  std::string name;
  std::vector<std::string> attributes;       // printable texts, in order
  std::vector<std::int64_t> label_numbers;  // the numbers that may print, in order
};

struct GarmentLabelData {
  std::string created_at;  // stored UTC timestamp text
  std::vector<GarmentLabelLine> lines;
  std::optional<std::string> client_name;
  std::optional<std::string> delivery_date;  // "YYYY-MM-DD" as stored
  std::int64_t ticket_number = 0;
  std::int64_t label_total = 0;
  bool is_home_delivery = false;
};

// The labels command and the terminal that drives the label printer.
struct GarmentLabelJob {
  std::string execution_terminal_id;
  print::PrintCommand command;  // "dialog" or "html"
};

// The sections of the labels, concatenated in order.
std::string render_label_sections(const std::vector<GarmentLabel>& labels);

// The 13 rules of the labels page.
std::string_view garment_label_style();

// The labels page of the kept labels; INVALID_INPUT "label {n} does not
// exist" (0 when none was requested) and "delivery_date is invalid: {text}".
Result<std::string> build_garment_label_page(const GarmentLabelData& data, std::optional<std::uint32_t> number,
                                             std::string_view received_date);

// The labels job on the label printer of `terminal_id`: none when it has no
// label printer and labels were not requested; a tcp label printer is
// INVALID_INPUT "garment labels require a system printer".
Result<std::optional<GarmentLabelJob>> print_garment_labels(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                           std::string_view terminal_id, const GarmentLabelData& data,
                                                           std::optional<std::uint32_t> number, bool labels_requested);

}  // namespace velmora::orders
