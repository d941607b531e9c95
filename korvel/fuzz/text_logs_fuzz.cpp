// Hostile text through the telemetry input as the text logs arrive: the first byte picks the
// file name (its extension gates the probes), the rest is the file. Reaches the vcsv probe and
// reader, both WitMotion text layouts and the CSV reader under them; the CSV reader is also run
// directly with option sets chosen by the second byte.

#include "korvel/util/csv.hpp"

#include "input_fuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr std::string_view kNames[] = {"log.vcsv", "log.txt", "log.bin", "log"};
    const std::string_view name = kNames[data[0] % 4];
    const std::uint8_t options = data[1];
    std::vector<std::uint8_t> file(data + 2, data + size);

    MemoryStream stream(file);
    auto input = TelemetryInput::parse_telemetry_stream(stream, file.size(), name, nullptr, nullptr);
    if (input && input->samples) fuzzing::decode_values(*input->samples);

    csv::Options o;
    static constexpr char kDelims[] = {',', '\t', ' ', ';'};
    o.delimiter = kDelims[options & 3];
    o.trim = static_cast<csv::Trim>((options >> 2) % 3);
    o.encoding = (options & 0x10) ? csv::Encoding::Bytes : csv::Encoding::Utf8;
    o.flexible = (options & 0x20) == 0;
    o.has_header = (options & 0x40) != 0;
    o.quoting = (options & 0x80) == 0;
    o.buffer_size = 7;
    MemoryStream csv_stream(file);
    csv::Reader reader(csv_stream, o);
    csv::Record record;
    for (int i = 0; i < 100000; ++i) {
        auto got = reader.read(record);
        if (!got || !*got) break;
        for (std::string_view f : record) (void)f.size();
    }
    return 0;
}
