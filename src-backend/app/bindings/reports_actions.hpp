#pragma once

// Registers the handlers of the reports/* actions.

namespace velmora::app {

void register_reports_actions();

}  // namespace velmora::app
