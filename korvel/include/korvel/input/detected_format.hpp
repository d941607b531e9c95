#pragma once
// The eighteen formats the telemetry input recognises, in the fixed order of its probe chain, each
// with the state its reader keeps. A format is produced only once its reader exists; the states of
// the others are declared here so the order and the accessors are fixed for every caller.

#include "korvel/blackmagic/blackmagic.hpp"
#include "korvel/camm/camm.hpp"
#include "korvel/phone_apps/phone_apps.hpp"
#include "korvel/kandao/kandao.hpp"
#include "korvel/red/red.hpp"
#include "korvel/dji/dji.hpp"
#include "korvel/gopro/gopro.hpp"
#include "korvel/insta360/insta360.hpp"
#include "korvel/vcsv/vcsv.hpp"
#include "korvel/witmotion/witmotion.hpp"
#include "korvel/sony/sony.hpp"
#include "korvel/vuze/vuze.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

namespace format {

struct GoPro {
    gopro::GoProState source;
};
struct Sony {
    sony::SonyState state;
};
struct Dji {
    dji::DjiState state;  // model "CSV flight log" for the flight-log export
};
struct Insta360 {
    insta360::Insta360State state;
};
using VcsvHeader = vcsv::VcsvHeader;
using Vcsv = vcsv::VcsvLog;  // the header and the log bytes the reader parses
struct BlackBox {
    std::optional<std::string> model;  // the firmware revision
    bool is_csv = false;
};
using Blackmagic = blackmagic::BlackmagicReader;
using Red = red::RedReader;
struct Runcam {
    std::vector<std::uint8_t> csv;
    std::optional<std::string> camera_model;
};
struct WitMotion {
    std::optional<std::string> model;
    witmotion::WitMotionFormat format = witmotion::WitMotionFormat::Binary;
};
using PhoneApps = phone_apps::PhoneAppSource;
struct ArduPilot {
    std::string model;  // ".bin" or ".log"
};
using Vuze = vuze::VuzeReader;
using KanDao = kandao::KandaoReader;
using Camm = camm::CammReader;
struct EspLog {
    std::optional<std::string> model;
};
struct Cooke {
    std::string model;  // "YAML metadata"
};
struct SenseFlow {
    std::optional<std::string> model;
};

}  // namespace format

// In probe order; the variant index is the format's position in the chain.
using DetectedFormat =
    std::variant<format::GoPro, format::Sony, format::Dji, format::Insta360, format::Vcsv, format::BlackBox,
                 format::Blackmagic, format::Red, format::Runcam, format::WitMotion, format::PhoneApps,
                 format::ArduPilot, format::Vuze, format::KanDao, format::Camm, format::EspLog, format::Cooke,
                 format::SenseFlow>;

// "GoPro", "Sony", "Dji", ... : the alternative's name, for tools and logs.
const char* detected_format_name(const DetectedFormat& format);

}  // namespace korvel
