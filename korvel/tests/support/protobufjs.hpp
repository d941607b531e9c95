#pragma once
// Messages encoded by npm protobufjs and what protobufjs itself decodes from them: a test's
// node script (korvel/tests/<module>/protobuf_oracle.js) prints one line per message,
// "<bytes as hex>\t<decoded message as JSON>".

#include "korvel/util/json.hpp"

#include "../util/run_command.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::testing {

// The npm packages scripts/test installs into the build folder.
inline std::filesystem::path node_modules() {
    return std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules";
}

// True when node and npm protobufjs are there.
inline bool has_protobufjs() {
    return std::filesystem::exists(node_modules() / "protobufjs") && vantorix::testing::has_program("node");
}

struct ProtobufjsMessage {
    std::vector<std::uint8_t> bytes;
    Json decoded;
};

// Runs `node <script> <node_modules> <proto>` (both paths relative to the source tree) and
// returns its messages in the order printed. A line that is not "<hex>\t<JSON>" fails the
// running test and ends the list there.
inline std::vector<ProtobufjsMessage> protobufjs_messages(const std::string& script, const std::string& proto) {
    const std::string source = std::string(VANTORIX_SOURCE_DIR) + "/";
    const std::string out = run_command("node '" + source + script + "' '" + node_modules().string() + "' '" + source +
                                        proto + "'");
    std::vector<ProtobufjsMessage> messages;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab % 2 != 0) {
            ADD_FAILURE() << "not a protobufjs message line: " << line;
            break;
        }
        ProtobufjsMessage m;
        for (std::size_t i = 0; i < tab; i += 2) m.bytes.push_back(std::uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
        m.decoded = Json::parse(line.substr(tab + 1));
        messages.push_back(std::move(m));
    }
    return messages;
}

}  // namespace korvel::testing
