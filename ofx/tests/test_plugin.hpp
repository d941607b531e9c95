#pragma once
// A recording plug-in registered in-process, so the binding's dispatch and log records can be
// observed. Four entries: entry 0 is shared by most tests; 1 to 3 each belong to one test that
// needs an entry no earlier call has touched.

#include "vantorix/host/host.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/log.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vantorix::ofx::testing {

struct Seen {
    std::string action;  // debug form
    std::size_t index;   // variant index
    const void* effect = nullptr;
    OfxPropertySetHandle in_args = nullptr;
    OfxPropertySetHandle out_args = nullptr;
    const HostSuites* suites = nullptr;
    OfxPropertySetHandle host_props = nullptr;
};

struct Recorder {
    std::vector<Seen> seen;
    // When set, decides the result; otherwise the plug-in answers 0.
    std::function<ActionResult(const PluginContext&, const Action&)> behaviour;
};

Recorder& recorder(std::size_t entry);
int test_number_of_plugins();
OfxPlugin* test_get_plugin(int nth);

// The registration records, captured when the registry was built at start-up.
const std::vector<log::CaptureSink::Entry>& registration_records();

}  // namespace vantorix::ofx::testing
