#pragma once

// Probe actions of the pipeline tests: a recorded write and a read under the
// cash register ids, registered in the action table's place.

#include <atomic>

namespace velmora::app::testing {

// Registers both probes; `handler_runs` counts the write's runs. Each answer
// carries one after-commit effect (removing "photo.jpg").
void register_pipeline_probe_actions(std::atomic<int>& handler_runs);
void unregister_pipeline_probe_actions();

}  // namespace velmora::app::testing
