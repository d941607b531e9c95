// Camera identifiers built from telemetry inputs assembled in code.

#include <vantorix/core/lens/camera_identifier.hpp>

#include <korvel/input/telemetry_input.hpp>
#include <korvel/tags/tags.hpp>

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

namespace vantorix::core {
namespace {

using korvel::GroupedTagMap;
using korvel::Json;
using korvel::SampleInfo;
using korvel::TagGroup;
using korvel::TagKey;

// Packs the first letter into the top byte, so EISA gives 0x45495341. The array reference of
// length 5 takes four characters and the terminator. Going through uint8_t first keeps a negative
// char from spreading its sign bits over the other bytes.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

template <typename T>
void put(GroupedTagMap& map, TagGroup group, TagKey key, T value) {
    korvel::insert_tag(map, korvel::TagDescription{group, key, std::nullopt, "",
                                                   korvel::TagValue::decoded<T>([](const T&) { return std::string(); },
                                                                                std::move(value))});
}

Json json_of(const char* text) { return Json::parse(text); }

// One list element becomes one sample, in order. nullopt makes a sample without a tag map, which
// is not the same as a sample whose map is empty. An empty list still gives an input with a sample
// list.
korvel::TelemetryInput input_of(korvel::DetectedFormat format, std::vector<std::optional<GroupedTagMap>> maps) {
    korvel::TelemetryInput in{std::move(format), std::vector<SampleInfo>{}};
    for (auto& m : maps) in.samples->push_back(SampleInfo{std::move(m), 0, 0, 0.0, 0.0});
    return in;
}

korvel::DetectedFormat gopro(const char* model) {
    korvel::format::GoPro g;
    g.source.model = model;
    return g;
}

TEST(CameraIdentifier, RuncamDefaultsToWide) {
    GroupedTagMap lens;
    put<std::string>(lens, TagGroup::Lens, TagKey::Name, "RunCam lens");
    // The brand in front of the detected name is cut off, leaving 5 Orange as the model. The lens
    // tag supplies a name but no lens info, so the fallback wide is used.
    auto in = input_of(korvel::format::Runcam{{}, "Runcam 5 Orange"}, {std::nullopt, lens});
    const auto id = CameraIdentifier::from_metadata(in, 1920, 1080, 60.0);
    EXPECT_EQ(id.brand, "Runcam");
    EXPECT_EQ(id.model, "5 Orange");
    EXPECT_EQ(id.lens_info, "wide");
    EXPECT_EQ(id.lens_model, "");  // not read for the brand "Runcam"
    EXPECT_EQ(id.fps, 60000u);
    // Spaces are removed from the parts, the rate is in thousandths, and the empty lens model
    // leaves no second dash behind.
    EXPECT_EQ(id.identifier, "Runcam-5Orange-wide-1920x1080@60000");

    // The same tag under a brand spelled RunCam (a logger's own header) sets the lens model.
    korvel::format::Vcsv v;
    v.header.vendor = "RunCam";
    v.header.id = "RunCam Thumb";
    auto vin = input_of(v, {lens});
    const auto vid = CameraIdentifier::from_metadata(vin, 1920, 1080, 30.0);
    EXPECT_EQ(vid.model, "Thumb");
    EXPECT_EQ(vid.lens_model, "RunCam lens");
    EXPECT_EQ(vid.lens_info, "wide");
    // The order of parts is brand, model, lens model, lens info, then size and rate. The brand is
    // cut from the model but not from the lens name, which stays RunCamlens.
    EXPECT_EQ(vid.identifier, "RunCam-Thumb-RunCamlens-wide-1920x1080@30000");
}

TEST(CameraIdentifier, GoProStabilisation) {
    // EISA decides unless it is missing or N/A, in which case EISE is read: N/A with N gives
    // NO-EIS, and N/A alone gives nothing. N turns into NO-EIS and Y into EIS-Y, while HS EIS is
    // passed through as it is and wins over an EISE of Y.
    struct Case {
        const char* eisa;  // nullptr: no tag
        const char* eise;
        const char* additional;
    } cases[] = {
        {"N", nullptr, "NO-EIS"}, {"Y", nullptr, "EIS-Y"},  {"N/A", "N", "NO-EIS"}, {nullptr, "Y", "EIS-Y"},
        {"HS EIS", "Y", "HS EIS"}, {"", nullptr, ""},        {"N/A", nullptr, ""},
    };
    for (const auto& c : cases) {
        GroupedTagMap m;
        // A null pointer means leaving the tag out; it must not reach std::string, whose
        // constructor does not accept null.
        if (c.eisa) put<std::string>(m, TagGroup::Default, TagKey::unknown(fourcc("EISA")), c.eisa);
        if (c.eise) put<std::string>(m, TagGroup::Default, TagKey::unknown(fourcc("EISE")), c.eise);
        put<std::string>(m, TagGroup::Default, TagKey::unknown(fourcc("VFOV")), "W");
        auto in = input_of(gopro("HERO11 Black"), {m});
        const auto id = CameraIdentifier::from_metadata(in, 3840, 2160, 59.94);
        EXPECT_EQ(id.additional, c.additional) << (c.eisa ? c.eisa : "-") << "/" << (c.eise ? c.eise : "-");
    }
}

TEST(CameraIdentifier, GoProFieldOfView) {
    // L needs ZFOV to choose between two lenses, and the limit itself belongs to Linear: 79.9 is
    // Narrow, 80.0 is Linear. W with a PRJT of GPMW is Max Wide. A letter with no mapping, such as
    // Q, or text that is already a name comes through unchanged.
    struct Case {
        const char* vfov;
        std::optional<float> zfov;
        const char* prjt;
        const char* lens_info;
    } cases[] = {
        {"L", 79.9f, nullptr, "Narrow"}, {"L", 80.0f, nullptr, "Linear"}, {"W", std::nullopt, "GPMW", "Max Wide"},
        {"H", std::nullopt, nullptr, "Hyper"}, {"X", std::nullopt, "GPRO", "Max"}, {"Q", std::nullopt, nullptr, "Q"},
        {"Wide", std::nullopt, nullptr, "Wide"}, {"", std::nullopt, nullptr, ""},
    };
    for (const auto& c : cases) {
        GroupedTagMap m;
        put<std::string>(m, TagGroup::Default, TagKey::unknown(fourcc("VFOV")), c.vfov);
        if (c.zfov) put<float>(m, TagGroup::Default, TagKey::unknown(fourcc("ZFOV")), *c.zfov);
        if (c.prjt) put<std::string>(m, TagGroup::Default, TagKey::unknown(fourcc("PRJT")), c.prjt);
        auto in = input_of(gopro("HERO11 Black"), {m});
        EXPECT_EQ(CameraIdentifier::from_metadata(in, 3840, 2160, 59.94).lens_info, c.lens_info) << c.vfov;
    }
}

TEST(CameraIdentifier, GoProUsesFirstSampleWithDefaultGroup) {
    GroupedTagMap other, first, later;
    put<float>(other, TagGroup::Lens, TagKey::FocalLength, 3.0f);
    put<std::string>(first, TagGroup::Default, TagKey::unknown(fourcc("VFOV")), "W");
    put<std::string>(first, TagGroup::Default, TagKey::unknown(fourcc("EISA")), "Y");
    put<std::string>(later, TagGroup::Default, TagKey::unknown(fourcc("VFOV")), "N");
    // The first two samples are passed over, one having no map and the other no Default group. The
    // third is then used alone: the later VFOV of N must not replace W.
    auto in = input_of(gopro("GoPro HERO11 Black"), {std::nullopt, other, first, later});
    const auto id = CameraIdentifier::from_metadata(in, 3840, 2160, 59.94);
    EXPECT_EQ(id.model, "HERO11 Black");
    EXPECT_EQ(id.identifier, "GoPro-HERO11Black-Wide-3840x2160@59940-EIS-Y");

    // Without stabilisation tags the identifier ends at the rate, with no dangling dash. The model
    // is given without the brand here and leads to the same HERO11Black.
    GroupedTagMap no_eis;
    put<std::string>(no_eis, TagGroup::Default, TagKey::unknown(fourcc("VFOV")), "W");
    auto plain = input_of(gopro("HERO11 Black"), {no_eis});
    EXPECT_EQ(CameraIdentifier::from_metadata(plain, 3840, 2160, 59.94).identifier, "GoPro-HERO11Black-Wide-3840x2160@59940");
}

TEST(CameraIdentifier, Insta360Metadata) {
    // WideFovType loses its FovType ending and the rounded angle follows after a space, so 150.4
    // gives Wide 150. An angle of 0 is left out. Without a type the space still leads, as in "
    // 120", but it is gone from the identifier. A missing flag adds no stabilisation text.
    // Metadata that is an array yields no identifier, although the model X3 is still set.
    struct Case {
        const char* metadata;
        const char* lens_info;
        const char* additional;
        const char* identifier;
    } cases[] = {
        {R"({"fov_type": "WideFovType", "fov": 150.4, "is_flowstate_online": false})", "Wide 150", "NO-EIS",
         "Insta360-X3-Wide150-5760x2880@30000-NO-EIS"},
        {R"({"fov_type": "UltraWideFovType", "fov": 0})", "UltraWide", "", "Insta360-X3-UltraWide-5760x2880@30000"},
        {R"({"fov": 120, "is_flowstate_online": true})", " 120", "EIS", "Insta360-X3-120-5760x2880@30000-EIS"},
        {R"({"fov": 150.5})", " 150", "", "Insta360-X3-150-5760x2880@30000"},  // a tie goes to the even neighbour
        {R"([1, 2])", "", "", ""},
    };
    for (const auto& c : cases) {
        korvel::format::Insta360 f;
        f.state.camera_type = "Insta360 X3";
        GroupedTagMap m;
        put<Json>(m, TagGroup::Default, TagKey::Metadata, json_of(c.metadata));
        auto in = input_of(f, {m});
        const auto id = CameraIdentifier::from_metadata(in, 5760, 2880, 30.0);
        EXPECT_EQ(id.model, "X3");
        EXPECT_EQ(id.lens_info, c.lens_info) << c.metadata;
        EXPECT_EQ(id.additional, c.additional) << c.metadata;
        EXPECT_EQ(id.identifier, c.identifier) << c.metadata;
    }
}

TEST(CameraIdentifier, SonyFocalLengthAndFingerprint) {
    // The fingerprint is a checksum over JSON text, so number forms count: -3 must stay an integer
    // and 100.0 must keep its fraction, or lens_info changes.
    const char* distortion =
        R"({"focal_length_nm": 24000000, "effective_sensor_height_nm": 15040000, "unk1": [1, -2],
            "coeff_scale": 0.5, "coeffs": [1.25, -3, 100.0]})";
    korvel::format::Sony sony;
    sony.state.model = "ILCE-7SM3";
    {
        GroupedTagMap m;
        put<Json>(m, TagGroup::custom("LensDistortion"), TagKey::Data, json_of(distortion));
        auto in = input_of(sony, {m});
        const auto id = CameraIdentifier::from_metadata(in, 3840, 2160, 25.0);
        // Python: zlib.crc32(json.dumps({"unk1": [24000000, 15040000], "unk2": [1, -2], "unk3": 0.5,
        //                    "unk4": [1.25, -3, 100.0]}, separators=(",", ":")).encode())
        EXPECT_EQ(id.lens_info, "2698543556");
        // A dash inside the model name is kept, so an identifier cannot be split back into its
        // parts at the dashes.
        EXPECT_EQ(id.identifier, "Sony-ILCE-7SM3-2698543556-3840x2160@25000");
    }
    {
        GroupedTagMap m;
        put<float>(m, TagGroup::Lens, TagKey::FocalLength, 24.0f);
        put<Json>(m, TagGroup::custom("LensDistortion"), TagKey::Data, json_of(distortion));
        auto in = input_of(sony, {m});
        const auto id = CameraIdentifier::from_metadata(in, 3840, 2160, 25.0);
        EXPECT_EQ(id.lens_info, "24.00mm");  // the record is ignored once lens_info is set
        EXPECT_EQ(id.focal_length, 24.0);
    }
    {
        GroupedTagMap m;
        // unk1 is not a list and several members are missing; such a record gives no fingerprint
        // instead of one built from partial data.
        put<Json>(m, TagGroup::custom("LensDistortion"), TagKey::Data, json_of(R"({"focal_length_nm": 1, "unk1": 2})"));
        auto in = input_of(sony, {m});
        EXPECT_EQ(CameraIdentifier::from_metadata(in, 3840, 2160, 25.0).lens_info, "");
    }
    {
        // A second sample never counts for Sony.
        GroupedTagMap m;
        put<float>(m, TagGroup::Lens, TagKey::FocalLength, 35.0f);
        // The focal length is valid but sits behind a sample without tags; the Blackmagic input
        // further down does look past its first sample.
        auto in = input_of(sony, {std::nullopt, m});
        EXPECT_EQ(CameraIdentifier::from_metadata(in, 3840, 2160, 25.0).lens_info, "");
    }
    {
        // A model equal to the brand becomes empty, and so does the identifier.
        korvel::format::Sony plain;
        plain.state.model = "Sony";
        GroupedTagMap m;
        // A focal length is present, so the identifier is empty for want of a model, not of lens
        // data.
        put<float>(m, TagGroup::Lens, TagKey::FocalLength, 35.0f);
        auto in = input_of(plain, {m});
        const auto id = CameraIdentifier::from_metadata(in, 3840, 2160, 25.0);
        EXPECT_EQ(id.model, "");
        EXPECT_EQ(id.identifier, "");
    }
}

TEST(CameraIdentifier, GenericSamplesAndMetadata) {
    korvel::format::Blackmagic bm;
    bm.model = "Pocket Cinema Camera 6K";
    GroupedTagMap second, third;
    put<float>(second, TagGroup::Lens, TagKey::FocalLength, 24.0f);
    put<std::string>(second, TagGroup::Lens, TagKey::Name, "Sigma 18-35");
    put<float>(third, TagGroup::Lens, TagKey::FocalLength, 50.0f);
    // The empty first sample is passed over, and the 24 mm of the second wins over the 50 mm of
    // the third.
    auto in = input_of(bm, {GroupedTagMap{}, second, third});
    const auto id = CameraIdentifier::from_metadata(in, 6144, 3456, 23.976);
    EXPECT_EQ(id.lens_info, "24.00mm");
    EXPECT_EQ(id.lens_model, "Sigma 18-35");
    EXPECT_EQ(id.fps, 23976u);
    EXPECT_EQ(id.identifier, "Blackmagic-PocketCinemaCamera6K-Sigma18-35-24.00mm-6144x3456@23976");

    // Text in focal_length is shown as written, but the space in "4.5 mm" keeps the number from
    // being read. A numeric 12.345 is shown with two decimals as 12.35mm while the field keeps its
    // full value. lens_type fills the lens model and resolution_format_name the camera setting. A
    // lens_info that is a number is ignored.
    struct Case {
        const char* metadata;
        const char* lens_info;
        std::optional<double> focal_length;
        const char* lens_model;
        const char* setting;
    } cases[] = {
        {R"({"focal_length": "4.5mm"})", "4.5mm", 4.5, "", ""},
        {R"({"focal_length": "4.5 mm"})", "4.5 mm", std::nullopt, "", ""},
        {R"({"focal_length": 12.345})", "12.35mm", 12.345, "", ""},
        {R"({"lens_info": "wide", "lens_type": "Zeiss", "resolution_format_name": "4K DCI"})", "wide", std::nullopt,
         "Zeiss", "4K DCI"},
        {R"({"lens_info": 5})", "", std::nullopt, "", ""},
        {"null", "", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        GroupedTagMap m;
        put<Json>(m, TagGroup::Default, TagKey::Metadata, json_of(c.metadata));
        auto cin = input_of(bm, {m});
        const auto cid = CameraIdentifier::from_metadata(cin, 1920, 1080, 25.0);
        EXPECT_EQ(cid.lens_info, c.lens_info) << c.metadata;
        EXPECT_EQ(cid.focal_length, c.focal_length) << c.metadata;
        EXPECT_EQ(cid.lens_model, c.lens_model) << c.metadata;
        EXPECT_EQ(cid.camera_setting, c.setting) << c.metadata;
    }
}

TEST(CameraIdentifier, RedAndFrameRates) {
    GroupedTagMap m;
    put<Json>(m, TagGroup::Default, TagKey::Metadata, json_of(R"({"lens_info": "35mm"})"));
    auto in = input_of(korvel::format::Red{"RED KOMODO 6K "}, {m});
    const auto id = CameraIdentifier::from_metadata(in, 6144, 3240, 24.0);
    EXPECT_EQ(id.brand, "RED");
    EXPECT_EQ(id.model, "KOMODO 6K");
    EXPECT_EQ(id.fps, 24000u);
    // The rate inside this identifier is 0 even though the fps field holds 24000.
    EXPECT_EQ(id.identifier, "RED-KOMODO6K-35mm-6144x3240@0");

    // Rates are multiplied by 1000 and rounded to nearest, so 0.0005 becomes 0.5 and then 1.
    // Negative and NaN rates have to become 0 before the conversion to an unsigned integer, which
    // C++ leaves undefined for them.
    const std::pair<double, std::uint64_t> rates[] = {{23.976, 23976}, {29.97, 29970}, {0.0, 0}, {-5.0, 0},
                                                      {std::nan(""), 0}, {0.0005, 1}};
    for (const auto& [fps, expected] : rates)
        EXPECT_EQ(CameraIdentifier::from_metadata(in, 1, 1, fps).fps, expected) << fps;
}

TEST(CameraIdentifier, LogsItsDebugForm) {
    // The sink has to exist before the call, since it is the call itself that logs, one Info
    // record for the identifier it builds.
    log::CaptureSink sink;
    auto in = input_of(korvel::format::Runcam{{}, "Runcam 5 Orange"}, {});
    (void)CameraIdentifier::from_metadata(in, 1920, 1080, 60.0);
    const auto records = sink.filter(log::Level::Info, "vantorix_core::camera_identifier");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "CameraIdentifier {\n    brand: \"Runcam\",\n    model: \"5 Orange\",\n    lens_model: \"\",\n"
              "    lens_info: \"wide\",\n    focal_length: None,\n    camera_setting: \"\",\n    fps: 60000,\n"
              "    video_width: 1920,\n    video_height: 1080,\n    additional: \"\",\n"
              "    identifier: \"Runcam-5Orange-wide-1920x1080@60000\",\n}");
}

TEST(CameraIdentifier, AssemblyCollapsesDashes) {
    CameraIdentifier id;
    id.brand = "A B";
    id.model = "-M-";
    id.lens_info = "--L";
    id.video_width = 10;
    id.video_height = 20;
    id.fps = 1;
    id.additional = "- ";
    // Joined without spaces, the parts give AB--M-----L-10x20@1 and then more dashes from
    // additional. The two passes take 2 to 1 and 5 to 3 to 2, and what is left at the end is
    // trimmed.
    id.assemble_identifier();
    // Two passes: runs of up to four dashes become one; the run of five between M and L leaves two.
    EXPECT_EQ(id.identifier, "AB-M--L-10x20@1");
    id.lens_info = "L";
    // The identifier is rebuilt from the fields, not from its former text. With lens info L the
    // run is three dashes, which two passes bring to one.
    id.assemble_identifier();
    EXPECT_EQ(id.identifier, "AB-M-L-10x20@1");
}

}  // namespace
}  // namespace vantorix::core
