/*
 * Each execute() call turns its action into a Seen and appends it to the recorder of the plug-in's
 * table entry, then lets that recorder's behaviour, if set, choose the result. Tests reach the
 * same recorders through recorder(), to script a reply beforehand and read the calls afterwards.
 * The recorders are globals that nothing here clears, so records and behaviours last until a test
 * resets them.
 */
#include "test_plugin.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vantorix::ofx::testing {

namespace {

std::array<Recorder, 4> g_recorders;

template <class A>
Seen seen_of(const A& a, std::size_t index) {
    Seen s{action_debug(Action(a)), index};
    // An action type that lacks one of these members leaves its field at the null default.
    if constexpr (requires { a.handle; }) s.effect = a.handle.effect;
    if constexpr (requires { a.in_args; }) s.in_args = a.in_args.props.handle;
    if constexpr (requires { a.out_args; }) s.out_args = a.out_args.props.handle;
    return s;
}

class TestPlugin final : public Plugin {
public:
    explicit TestPlugin(std::size_t entry) : entry_(entry) {}
    ActionResult execute(const PluginContext& context, const Action& action) override {
        Seen s = std::visit([&](const auto& a) { return seen_of(a, action.index()); }, action);
        s.suites = context.suites.get();
        s.host_props = context.host.handle;
        Recorder& r = g_recorders[entry_];
        // Recorded before the behaviour runs, so a call whose behaviour throws is still listed.
        r.seen.push_back(s);
        if (r.behaviour) return r.behaviour(context, action);
        return kOfxStatOK;
    }

private:
    std::size_t entry_;
};

// Gives each table entry its own argument-free factory: create<2> makes a plug-in that records
// into g_recorders[2].
template <std::size_t I>
std::unique_ptr<Plugin> create() {
    return std::make_unique<TestPlugin>(I);
}

constexpr std::array<PluginDefinition, 4> kDefinitions{{
    {"test::main", "org.example.main", 1, 2, &create<0>},
    {"test::fresh_a", "org.example.fresh_a", 1, 0, &create<1>},
    {"test::fresh_b", "org.example.fresh_b", 1, 0, &create<2>},
    {"test::fresh_c", "org.example.fresh_c", 1, 0, &create<3>},
}};

std::vector<log::CaptureSink::Entry> g_registration;

// Builds the registry before any test runs, with a capture, so the one-time records can be read.
class RegistrationCapture : public ::testing::Environment {
public:
    void SetUp() override {
        // Must exist before the registry is built, as it collects only while it lives.
        log::CaptureSink capture;
        (void)number_of_plugins(kDefinitions);
        g_registration = capture.entries();
    }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RegistrationCapture);

}  // namespace

Recorder& recorder(std::size_t entry) { return g_recorders[entry]; }
int test_number_of_plugins() { return number_of_plugins(kDefinitions); }
OfxPlugin* test_get_plugin(int nth) { return get_plugin(kDefinitions, nth); }
const std::vector<log::CaptureSink::Entry>& registration_records() { return g_registration; }

}  // namespace vantorix::ofx::testing
