// The ExtraMetadata schema as one field table per message: number, name, the member it fills
// and, for enumerations, the names of their values. Decoding and the JSON form both walk these
// tables.

#include "korvel/insta360/extra_info.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <variant>

namespace korvel::insta360 {

namespace {

using protobuf::Field;
using protobuf::FieldKind;
using protobuf::FieldSpec;
using protobuf::MessageSpec;
using protobuf::Result;
using Bytes = std::vector<std::uint8_t>;

// Pairs a wire value with its JSON name. name_of searches by value, so a table may have gaps and
// its order does not matter.
struct EnumName {
    std::int32_t value;
    std::string_view name;
};

constexpr EnumName kLogoType[] = {{0, "UnknownLogoType"}, {1, "NoLogo"}, {2, "InstaLogo"}};
constexpr EnumName kOffsetConvertState[] = {{0, "WaterProof"}, {1, "DivingWater"}, {2, "DivingAir"}, {3, "StitchOptimization"},
                                            {4, "Protect"}, {5, "SphereProtect"}, {6, "FpvProtect"}};
constexpr EnumName kHdrState[] = {{0, "NotHdr"}, {1, "WaitingProcess"}, {2, "Processed"}};
constexpr EnumName kTriggerSource[] = {{0, "Unknown"}, {1, "CameraButton"}, {2, "RemoteControl"}, {3, "Usb"}, {4, "BtRemote"}};
constexpr EnumName kFileGroupType[] = {
    {0, "VideoNormal"}, {1, "VideoBullettime"}, {2, "VideoTimelapse"}, {3, "PhotoNormal"}, {4, "PhotoHdr"},
    {5, "PhotoIntervalshooting"}, {6, "VideoHdr"}, {7, "PhotoBurst"}, {8, "VideoStaticTimelapse"}, {9, "VideoTimeshift"},
    {10, "PhotoAebNightMode"}, {11, "VideoSuperNormal"}, {12, "VideoLooprecording"}, {13, "PhotoStarlapse"},
    {14, "PhotoPanoMode"}, {15, "VideoFpv"}, {16, "VideoMovie"}, {17, "VideoSlowmotion"}};
constexpr EnumName kEvoStatusMode[] = {{0, "UnknownStatusMode"}, {1, "Degree180"}, {2, "Degree360"}};
constexpr EnumName kGpsSource[] = {{0, "Gsv"}, {1, "Dashboard"}, {2, "Remote"}};
constexpr EnumName kBatteryType[] = {{0, "Thick"}, {1, "Thin"}, {2, "Vertical"}};
constexpr EnumName kCamPosture[] = {{0, "CameraRotate0"}, {1, "CameraRotate90"}, {2, "CameraRotate180"}, {3, "CameraRotate270"}};
// Values 8 to 16 have placeholder names, so 8 appears in the JSON as the text "Unknown8", whereas
// 17 has no entry and appears as the number 17.
constexpr EnumName kFovType[] = {
    {0, "FovTypeUnknown"}, {1, "FovTypeWide"}, {2, "FovTypeLinear"}, {3, "FovTypeUltrawide"}, {4, "FovTypeNarrow"},
    {5, "FovTypePov"}, {6, "FovTypeLinearPlus"}, {7, "FovTypeLinearHorizon"}, {8, "Unknown8"}, {9, "Unknown9"},
    {10, "Unknown10"}, {11, "Unknown11"}, {12, "Unknown12"}, {13, "Unknown13"}, {14, "Unknown14"}, {15, "Unknown15"},
    {16, "Unknown16"}};
constexpr EnumName kGyroFilterType[] = {{0, "Unknown"}, {1, "Brute"}, {2, "Akf"}};
constexpr EnumName kGyroType[] = {{0, "InsdevImuType20948"}, {1, "InsdevImuType40609"}};
// The values are not consecutive: 2, 4, 5 and 7 have no name, so the table cannot be indexed by
// value and has to be searched.
constexpr EnumName kMediaDataRotateAngle[] = {{0, "MediaDataRotateUnknown"}, {1, "MediaDataRotateAngle0"},
                                              {3, "MediaDataRotateAngle180"}, {6, "MediaDataRotateAngle90"},
                                              {8, "MediaDataRotateAngle270"}};
constexpr EnumName kFocusSensor[] = {{0, "Unknown"}, {1, "Front"}, {2, "Rear"}, {3, "All"}};
constexpr EnumName kExpectOutputType[] = {{0, "Default"}, {1, "InstaPano"}, {2, "MultiCamera"}, {3, "OneTake"}};
constexpr EnumName kAudioMode[] = {{0, "AudioModeUnknown"}, {1, "AudioModeFocus"}, {2, "AudioModeStereo"},
                                   {3, "AudioMode360"}, {4, "RsStereo"}, {5, "Reserve1"}, {6, "Reserve2"}};

// The member a field fills; its type decides the wire kind and the JSON form. An int32 member
// with names is an enumeration, a list of int32 always a repeated enumeration.
template <typename M>
using Member = std::variant<std::string M::*, Bytes M::*, std::uint64_t M::*, std::int64_t M::*, std::uint32_t M::*,
                            std::int32_t M::*, bool M::*, double M::*, std::vector<std::int32_t> M::*,
                            std::vector<float> M::*, std::optional<ExtraUserOptions> M::*, std::optional<Vector2> M::*,
                            std::optional<GyroIndex> M::*, std::optional<FileGroupInfo> M::*,
                            std::optional<WindowCropInfo> M::*, std::optional<GyroConfigInfo> M::*>;

// One row of a message table. The same row drives decoding, through the number and the member, and
// the JSON form, through the name and the member, so the two cannot drift apart.
template <typename M>
struct Desc {
    // Must be unique within its table, since merge stops at the first row with a matching number.
    std::uint32_t number;
    std::string_view name;
    // A pointer to member, not a value: it is applied to whichever message object is being filled
    // or printed.
    Member<M> member;
    // Left empty for plain numbers. A list of int32 needs a table here, because its JSON form
    // keeps only the elements that have a name.
    std::span<const EnumName> names = {};
};

// Takes the position of the active alternative in Member, so the two must change together. A
// double sits at 7 and gives Fixed64; a vector of float sits at 9 and gives PackedFixed32. A new
// scalar type appended to Member would fall into the default and be declared as Len until it gets
// a case.
constexpr FieldKind kind_of(std::size_t member_index) {
    switch (member_index) {
        case 2: case 3: case 4: case 5: case 6: return FieldKind::Varint;
        case 7: return FieldKind::Fixed64;
        case 8: return FieldKind::PackedVarint;
        case 9: return FieldKind::PackedFixed32;
        default: return FieldKind::Len;  // strings, bytes, sub-messages
    }
}

using EM = ExtraMetadata;
// To support another field, add the member to ExtraMetadata and a row here; decoding and JSON then
// both handle it. The names are the JSON keys exactly as spelled, "media_data_rotate_angel"
// included, so correcting one changes the output for its consumers.
constexpr Desc<EM> kExtraFields[] = {
    {1, "serial_number", &EM::serial_number}, {2, "camera_type", &EM::camera_type}, {3, "fw_version", &EM::fw_version},
    {4, "file_type", &EM::file_type}, {5, "offset", &EM::offset}, {6, "ip", &EM::ip},
    {7, "creation_time", &EM::creation_time}, {8, "export_time", &EM::export_time}, {9, "file_size", &EM::file_size},
    {10, "total_time", &EM::total_time}, {11, "gps", &EM::gps}, {12, "orientation", &EM::orientation},
    {13, "user_options", &EM::user_options}, {14, "gyro", &EM::gyro}, {15, "hdr_state", &EM::hdr_state, kHdrState},
    {16, "hdr_identifier", &EM::hdr_identifier}, {17, "original_offset", &EM::original_offset},
    {18, "trigger_source", &EM::trigger_source, kTriggerSource}, {19, "dimension", &EM::dimension},
    {20, "frame_rate", &EM::frame_rate}, {21, "image_translate", &EM::image_translate}, {22, "gamma_mode", &EM::gamma_mode},
    {23, "thumbnail_gyro_index", &EM::thumbnail_gyro_index}, {24, "first_frame_timestamp", &EM::first_frame_timestamp},
    {25, "rolling_shutter_time", &EM::rolling_shutter_time}, {26, "file_group_info", &EM::file_group_info},
    {27, "window_crop_info", &EM::window_crop_info}, {28, "gyro_timestamp", &EM::gyro_timestamp},
    {29, "is_has_gyro_timestamp", &EM::is_has_gyro_timestamp}, {30, "timelapse_interval", &EM::timelapse_interval},
    {31, "gyro_calib", &EM::gyro_calib}, {32, "evo_status_mode", &EM::evo_status_mode, kEvoStatusMode},
    {33, "evo_status_id", &EM::evo_status_id}, {34, "original_offset_3d", &EM::original_offset_3d},
    {35, "gps_sources", &EM::gps_sources, kGpsSource}, {36, "first_gps_timestamp", &EM::first_gps_timestamp},
    {37, "orientation_calib", &EM::orientation_calib}, {38, "is_collected", &EM::is_collected},
    {39, "recycle_time", &EM::recycle_time}, {40, "total_frames", &EM::total_frames}, {41, "is_selfie", &EM::is_selfie},
    {42, "is_flowstate_online", &EM::is_flowstate_online}, {43, "is_dewarp", &EM::is_dewarp},
    {44, "resolution_size", &EM::resolution_size}, {45, "battery_type", &EM::battery_type, kBatteryType},
    {46, "cam_posture", &EM::cam_posture, kCamPosture}, {47, "fov_type", &EM::fov_type, kFovType},
    {48, "distance", &EM::distance}, {49, "fov", &EM::fov}, {50, "gyro_filter_type", &EM::gyro_filter_type, kGyroFilterType},
    {51, "gyro_type", &EM::gyro_type, kGyroType},
    {52, "media_data_rotate_angel", &EM::media_data_rotate_angel, kMediaDataRotateAngle},
    {53, "offset_v2", &EM::offset_v2}, {54, "offset_v3", &EM::offset_v3}, {55, "original_offset_v2", &EM::original_offset_v2},
    {56, "original_offset_v3", &EM::original_offset_v3}, {57, "focus_sensor", &EM::focus_sensor, kFocusSensor},
    {58, "expect_output_type", &EM::expect_output_type, kExpectOutputType},
    {59, "timelapse_interval_in_millisecond", &EM::timelapse_interval_in_millisecond}, {60, "photo_rot", &EM::photo_rot},
    {61, "audio_mode", &EM::audio_mode, kAudioMode}, {62, "is_raw_gyro", &EM::is_raw_gyro},
    {63, "raw_capture_type", &EM::raw_capture_type}, {64, "pts_type", &EM::pts_type}, {65, "gyro_cfg_info", &EM::gyro_cfg_info},
};
using UO = ExtraUserOptions;
constexpr Desc<UO> kUserOptionsFields[] = {
    {1, "filter", &UO::filter}, {2, "befilter", &UO::befilter}, {3, "euler", &UO::euler}, {4, "rm_purple", &UO::rm_purple},
    {5, "gyro_calibrate_mode", &UO::gyro_calibrate_mode}, {6, "euler_enable", &UO::euler_enable},
    {7, "logo_type", &UO::logo_type, kLogoType}, {8, "adjust_filters", &UO::adjust_filters}, {9, "lut_filter", &UO::lut_filter},
    {10, "offset_convert_states", &UO::offset_convert_states, kOffsetConvertState},
};
constexpr Desc<Vector2> kVector2Fields[] = {{1, "x", &Vector2::x}, {2, "y", &Vector2::y}};
constexpr Desc<GyroIndex> kGyroIndexFields[] = {{1, "index", &GyroIndex::index}, {2, "timestamp", &GyroIndex::timestamp}};
constexpr Desc<FileGroupInfo> kFileGroupFields[] = {{1, "type", &FileGroupInfo::type, kFileGroupType},
                                                    {2, "index", &FileGroupInfo::index},
                                                    {3, "identify", &FileGroupInfo::identify},
                                                    {4, "total", &FileGroupInfo::total}};
constexpr Desc<WindowCropInfo> kCropFields[] = {{1, "src_width", &WindowCropInfo::src_width},
                                                {2, "src_height", &WindowCropInfo::src_height},
                                                {3, "dst_width", &WindowCropInfo::dst_width},
                                                {4, "dst_height", &WindowCropInfo::dst_height}};
constexpr Desc<GyroConfigInfo> kGyroConfigFields[] = {{1, "acc_range", &GyroConfigInfo::acc_range},
                                                      {2, "gyro_range", &GyroConfigInfo::gyro_range}};

// The wire decoder's view of a table.
template <typename M, std::size_t N>
constexpr std::array<FieldSpec, N> wire_specs(const Desc<M> (&table)[N]) {
    // N comes from the table itself, so there is one spec per row in the same order. The wire kind
    // is derived from the member's type and cannot disagree with it.
    std::array<FieldSpec, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {table[i].number, table[i].name, kind_of(table[i].member.index())};
    return out;
}

// Declared without a definition, so using a message type that has no table stops the build.
template <typename M> struct Schema;
// Ties a message type to its rows and decoder specs. wire is declared before spec because spec is
// built from it, and both are static so that they outlive any decoding call.
#define VX_INSTA360_SCHEMA(Type, message_name, table)                       \
    template <> struct Schema<Type> {                                       \
        static constexpr std::span<const Desc<Type>> fields = table;        \
        static constexpr auto wire = wire_specs(table);                     \
        static constexpr MessageSpec spec{message_name, wire};              \
    };
// Each type used as a sub-message needs a line here as well, since store looks up its Schema when
// it meets one.
VX_INSTA360_SCHEMA(ExtraMetadata, "ExtraMetadata", kExtraFields)
VX_INSTA360_SCHEMA(ExtraUserOptions, "ExtraUserOptions", kUserOptionsFields)
VX_INSTA360_SCHEMA(Vector2, "Vector2", kVector2Fields)
VX_INSTA360_SCHEMA(GyroIndex, "GyroIndex", kGyroIndexFields)
VX_INSTA360_SCHEMA(FileGroupInfo, "FileGroupInfo", kFileGroupFields)
VX_INSTA360_SCHEMA(WindowCropInfo, "WindowCropInfo", kCropFields)
VX_INSTA360_SCHEMA(GyroConfigInfo, "GyroConfigInfo", kGyroConfigFields)
#undef VX_INSTA360_SCHEMA

template <typename M>
Result<void> merge(M& m, const Field& f);

// The store overloads are picked by the member's type. Reading text can fail, so the result is
// checked before the member is touched; on an error the old value stays and the error travels back
// to the decoder.
Result<void> store(std::string& v, const Field& f) {
    auto s = f.string();
    if (!s) return std::unexpected(std::move(s.error()));
    v = std::move(*s);
    return {};
}
// assign replaces the content, so when a bytes field occurs twice the last occurrence wins.
Result<void> store(Bytes& v, const Field& f) {
    v.assign(f.bytes().begin(), f.bytes().end());
    return {};
}
// The scalar overloads overwrite too: for a repeated occurrence the last value stands.
Result<void> store(std::uint64_t& v, const Field& f) { v = f.u64(); return {}; }
Result<void> store(std::int64_t& v, const Field& f) { v = f.i64(); return {}; }
Result<void> store(std::uint32_t& v, const Field& f) { v = f.u32(); return {}; }
Result<void> store(std::int32_t& v, const Field& f) { v = f.i32(); return {}; }
Result<void> store(bool& v, const Field& f) { v = f.boolean(); return {}; }
Result<void> store(double& v, const Field& f) { v = f.f64(); return {}; }
// Lists append instead of replacing, so elements spread over several occurrences of the field are
// gathered in the order they arrive.
Result<void> store(std::vector<std::int32_t>& v, const Field& f) { return f.append_varints_as(v); }
Result<void> store(std::vector<float>& v, const Field& f) { return f.append_f32s(v); }
template <typename S>
Result<void> store(std::optional<S>& v, const Field& f) {
    // The object is created before its content is decoded, so a sub-message that is present but
    // empty is still shown as an object in the JSON and not as null.
    if (!v) v.emplace();  // a later occurrence merges into the first
    // Decodes the nested bytes with the sub-message's own specs and returns to merge for each
    // field found, so nesting follows the tables. An error inside is returned to the outer
    // message.
    return f.message(Schema<S>::spec, [&](const Field& g) { return merge(*v, g); });
}

template <typename M>
Result<void> merge(M& m, const Field& f) {
    // Finds the row by number, then visits its member pointer. Inside the lambda m.*member has the
    // member's real type, which selects the store overload. For ExtraMetadata, number 20 leads to
    // frame_rate.
    for (const Desc<M>& d : Schema<M>::fields)
        if (d.number == f.number()) return std::visit([&](auto member) { return store(m.*member, f); }, d.member);
    return {};  // the decoder hands over declared fields only
}

// Declared ahead because the two call each other: value() for an optional sub-message calls
// to_json, which calls value() for each row.
template <typename M>
Json to_json(const M& m);

// Gives nullopt for a value without a name. The callers treat that differently: a single value
// falls back to its number, a list element is left out.
std::optional<std::string_view> name_of(std::span<const EnumName> names, std::int32_t v) {
    for (const EnumName& n : names)
        if (n.value == v) return n.name;
    return std::nullopt;
}
// JSON has no notation for NaN or infinity, so those become null.
Json finite(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The names are unused in most of these overloads; the parameter is there so that to_json can make
// the same call for every member type.
Json value(const std::string& v, std::span<const EnumName>) { return v; }
Json value(const Bytes& v, std::span<const EnumName>) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(v.size() * 2);
    // Writes two lower-case digits per byte, high half first: 175 gives 10 and 15, hence "af", and
    // 10 gives "0a". An empty array gives an empty string.
    for (std::uint8_t b : v) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}
Json value(std::uint64_t v, std::span<const EnumName>) { return v; }
Json value(std::int64_t v, std::span<const EnumName>) { return v; }
Json value(std::uint32_t v, std::span<const EnumName>) { return v; }
// The result may be text or a number, and consumers must accept both: with kHdrState, 1 becomes
// "WaitingProcess" while 9 stays 9.
Json value(std::int32_t v, std::span<const EnumName> names) {
    if (names.empty()) return v;
    if (auto n = name_of(names, v)) return std::string(*n);
    return v;
}
Json value(bool v, std::span<const EnumName>) { return v; }
Json value(double v, std::span<const EnumName>) { return finite(v); }
// Unnamed elements are dropped, so the array can be shorter than the list: 0, 9, 2 with kGpsSource
// gives "Gsv" and "Remote".
Json value(const std::vector<std::int32_t>& v, std::span<const EnumName> names) {
    Json a = Json::array();
    for (std::int32_t e : v)
        if (auto n = name_of(names, e)) a.push_back(std::string(*n));
    return a;
}
// A non-finite element becomes null and is not skipped, so the length and the position of each
// element are preserved.
Json value(const std::vector<float>& v, std::span<const EnumName>) {
    Json a = Json::array();
    for (float e : v) a.push_back(finite(e));
    return a;
}
template <typename S>
Json value(const std::optional<S>& v, std::span<const EnumName>) {
    return v ? to_json(*v) : Json(nullptr);
}

// Each row produces a key, even if the input never contained that field. Such a field shows the
// value its member already had, or null for an absent sub-message, so the output alone does not
// prove that a field was present.
template <typename M>
Json to_json(const M& m) {
    Json o = Json::object();
    for (const Desc<M>& d : Schema<M>::fields)
        o[std::string(d.name)] = std::visit([&](auto member) { return value(m.*member, d.names); }, d.member);
    return o;
}

}  // namespace

// Merges into out without clearing it first, so pass a fresh object unless adding to earlier
// content is intended; lists would otherwise grow with each call. Fields are stored as they are
// decoded, so after an error out may already hold those that came before the failing one.
protobuf::Result<void> decode_extra_metadata(std::span<const std::uint8_t> bytes, ExtraMetadata& out) {
    protobuf::Decoder decoder(protobuf::MismatchPolicy::Fail);
    return decoder.read_message(bytes, Schema<ExtraMetadata>::spec, [&](const Field& f) { return merge(out, f); });
}

Json extra_metadata_to_json(const ExtraMetadata& meta) { return to_json(meta); }

}  // namespace korvel::insta360
