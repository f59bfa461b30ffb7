#pragma once

// The spreadsheet export family: its members, in route order, and their routes.

#include <vector>

#include "app/routes/export_routes.hpp"

namespace velmora::app {

// The family's members, in route order.
const std::vector<ExportMember>& export_members();
std::vector<Route> export_routes();

}  // namespace velmora::app
