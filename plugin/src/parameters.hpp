#pragma once
// The effect's clips and parameters as the host shows them (DescribeInContext). The names are
// stored in the host's saved projects: they never change.

#include "vantorix/ofx/action.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantorix::plugin {

enum class ParamType : std::uint8_t { Group, String, PushButton, Boolean, Double, Page };

// In which order a parameter's properties are written after its definition.
enum class WriteOrder : std::uint8_t {
    Hidden,        // secret, then script name
    Double,        // default, display min, display max, label, hint, script name, parent
    SingleLine,    // string mode, label, hint, script name, parent
    Status,        // label, hint, enabled 0, parent
    ScriptFirst,   // label, script name, hint, parent
    Plain,         // label, hint, script name, parent, as far as there are
};

struct ParamRow {
    ParamType type;
    std::string_view name;
    std::string_view label;  // empty: not written
    std::string_view hint;
    double default_value = 0.0;  // doubles only
    double display_min = 0.0;
    double display_max = 0.0;
    bool script_name = false;
    std::string_view parent;
    WriteOrder order = WriteOrder::Plain;
};

// Every parameter in definition order; "LoadCurrent" (index 5) only where fuscript is found.
std::span<const ParamRow> parameter_table();
inline constexpr std::size_t kLoadCurrentRow = 5;

// Defines the clips "Output" and "Source" and the parameter table on the descriptor; the
// "LoadCurrent" button only when `with_load_current`.
ofx::ActionResult describe_in_context(const ofx::ImageEffectHandle& descriptor, bool with_load_current);

}  // namespace vantorix::plugin
