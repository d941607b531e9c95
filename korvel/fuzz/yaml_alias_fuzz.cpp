// Hostile text through the YAML reader, aliases above all: once with the text's own budget, and
// once cut in two pieces that draw on one file budget, as a reader of several records does.
// Seeded with alias shapes that once grew a few kilobytes into gigabytes.

#include "korvel/util/decode_budget.hpp"
#include "korvel/util/yaml.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)korvel::yaml::documents_to_json(text);
    korvel::DecodeBudget budget(size);
    korvel::yaml::Limits limits;
    limits.budget = &budget;
    const std::size_t cut = text.find("\n\n");
    (void)korvel::yaml::documents_to_json(text.substr(0, cut), limits);
    if (cut != std::string_view::npos) (void)korvel::yaml::documents_to_json(text.substr(cut + 2), limits);
    return 0;
}
