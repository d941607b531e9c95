// The record layout as the two kernel languages see it (clang's OpenCL front end and an npm WGSL
// parser compute the offsets themselves), and the matrix conventions of the frame path.

#include "oracle.hpp"

#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/core/stabilization/row_matrix.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

// One row of the expected record layout: member name, byte offset and byte size. The same rows
// become static assertions for the OpenCL declaration and the expected values for the WGSL
// parser's output, so a member that moves in the record has to move here too.
struct Field {
    const char* name;
    int offset;
    int size;
};
// Offsets as the kernels' record is documented; the WGSL record splits `k` into three vec4.
const std::vector<Field> kOpenClFields = {
    {"width", 0, 4}, {"height", 4, 4}, {"stride", 8, 4}, {"output_width", 12, 4}, {"output_height", 16, 4},
    {"output_stride", 20, 4}, {"matrix_count", 24, 4}, {"interpolation", 28, 4}, {"background_mode", 32, 4},
    {"flags", 36, 4}, {"bytes_per_pixel", 40, 4}, {"pix_element_count", 44, 4}, {"background", 48, 16},
    {"f", 64, 8}, {"c", 72, 8}, {"k", 80, 48}, {"fov", 128, 4}, {"r_limit", 132, 4},
    {"lens_correction_amount", 136, 4}, {"input_vertical_stretch", 140, 4}, {"input_horizontal_stretch", 144, 4},
    {"background_margin", 148, 4}, {"background_margin_feather", 152, 4}, {"canvas_scale", 156, 4},
    {"input_rotation", 160, 4}, {"output_rotation", 164, 4}, {"translation2d", 168, 8}, {"translation3d", 176, 16},
    {"source_rect", 192, 16}, {"output_rect", 208, 16}, {"digital_lens_params", 224, 16},
    {"safe_area_rect", 240, 16}, {"max_pixel_value", 256, 4}, {"reserved1", 260, 4}, {"reserved2", 264, 4},
    {"pixel_value_limit", 268, 4}};

#if VANTORIX_ORACLE_TESTS
// Keeps the order of the OpenCL table, because the WGSL test reads members by position. The 48
// bytes of `k` at 80 become 16 each at 80, 96 and 112, which ends at 128, where `fov` starts.
std::vector<Field> wgsl_fields() {
    std::vector<Field> out;
    for (const Field& f : kOpenClFields) {
        if (std::string(f.name) == "k") {
            out.push_back({"k1", 80, 16});
            out.push_back({"k2", 96, 16});
            out.push_back({"k3", 112, 16});
        } else {
            out.push_back(f);
        }
    }
    return out;
}
#endif

TEST(KernelParams, DefaultsAndReservedIntegers) {
    KernelParams p;
    std::int32_t r1 = 0, r2 = 0;
    // Copying the raw bytes shows the stored integer whatever type the members are declared with;
    // 260 and 264 are the offsets of `reserved1` and `reserved2` in the table.
    std::memcpy(&r1, reinterpret_cast<const char*>(&p) + 260, 4);
    std::memcpy(&r2, reinterpret_cast<const char*>(&p) + 264, 4);
    EXPECT_EQ(r1, 1);  // the integer 1, not the bits of 1.0f (0x3f800000)
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(p.max_pixel_value, 0.0f);
    EXPECT_EQ(p.matrix_count, 0);
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// Nothing is executed on a device: clang only checks the syntax, and each wrong offset or size
// becomes a compile error carrying the field's name, shown through the command's output.
TEST(KernelParams, OpenClDeclarationHasTheSameLayout) {
    VX_REQUIRE_OPENCL_FRONT_END();
    std::ostringstream src;
    src << kernel_params_opencl_declaration();
    // The last member starts at 268 and takes 4 bytes, giving 272, a multiple of 16, so the
    // 16-byte alignment of the vectors adds no tail padding.
    src << "_Static_assert(sizeof(KernelParams) == 272, \"size\");\n";
    for (const Field& f : kOpenClFields) {
        src << "_Static_assert(__builtin_offsetof(KernelParams, " << f.name << ") == " << f.offset << ", \"" << f.name
            << "\");\n";
        // Offsets alone can miss a shrunken member: with `translation2d` at 4 bytes,
        // `translation3d` would still be aligned up from 172 to 176. The null pointer is never
        // followed, since `sizeof` does not evaluate its operand.
        src << "_Static_assert(sizeof(((KernelParams*)0)->" << f.name << ") == " << f.size << ", \"" << f.name
            << " size\");\n";
    }
    test::TempFile file("kernel_params_layout.cl", src.str());
    auto r = test::run_command("clang-16 -x cl -cl-std=CL1.2 -fsyntax-only " + file.path());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->output;
}
#endif  // VANTORIX_ORACLE_TESTS

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST(KernelParams, WgslDeclarationHasTheSameLayout) {
    VX_REQUIRE_WGSL_PARSER();
    std::ostringstream js;
    // `String.raw` keeps backslashes in the declaration as they are. The script prints the struct
    // size first, then one line per member, and the reads below rely on that order.
    js << "import * as W from '" << test::wgsl_reflect_module() << "';\n"
       << "const src = String.raw`" << kernel_params_wgsl_declaration()
       << "\n@group(0) @binding(0) var<uniform> params: KernelParams;`;\n"
       << "const r = new W.WgslReflect(src);\n"
       << "const s = r.structs.find(s => s.name == 'KernelParams');\n"
       << "console.log(s.size);\n"
       << "for (const m of s.members) console.log(m.name, m.offset, m.size);\n";
    test::TempFile file("kernel_params_layout.mjs", js.str());
    auto r = test::run_command("node " + file.path());
    // The result is tested before its fields are used, and the message copes with there being no
    // result.
    ASSERT_TRUE(r && r->ok) << (r ? r->output : "");
    std::istringstream in(r->output);
    int size = 0;
    in >> size;
    EXPECT_EQ(size, 272);
    for (const Field& f : wgsl_fields()) {
        std::string name;
        // If the output ends early, these stay -1, which matches no row of the table.
        int offset = -1, bytes = -1;
        in >> name >> offset >> bytes;
        EXPECT_EQ(name, f.name);
        EXPECT_EQ(offset, f.offset) << f.name;
        EXPECT_EQ(bytes, f.size) << f.name;
    }
}
#endif  // VANTORIX_ORACLE_TESTS

// ---- matrix conventions

TEST(RowMatrix, EveryConversionKeepsRowAndColumn) {
    // Distinct elements, so any transpose or flat-order slip shows.
    Eigen::Matrix3d m;
    // Eigen's comma initialiser fills row by row even though the matrix is stored by columns. The
    // tens digit is the row and the units digit the column, counted from 1.
    m << 11, 12, 13, 21, 22, 23, 31, 32, 33;
    const RowMatrix3f r = RowMatrix3f::from(m);
    EXPECT_EQ(r.v, (std::array<float, 9>{11, 12, 13, 21, 22, 23, 31, 32, 33}));
    EXPECT_EQ(r(0, 2), 13.0f);
    EXPECT_EQ(r(2, 0), 31.0f);
    EXPECT_EQ(r.to_eigen(), m);

    // The nine elements keep their row order in the entry, and the three floats after them must be
    // zero.
    const MatrixEntry e = MatrixEntry::from(r);
    EXPECT_EQ(e(1, 2), 23.0f);
    EXPECT_EQ(e.v[9], 0.0f);
    EXPECT_EQ(e.v[10], 0.0f);
    EXPECT_EQ(e.v[11], 0.0f);
    EXPECT_EQ(e.matrix().v, r.v);

    EXPECT_EQ(mat3_from_rows({{{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}}), m);
    // The same matrix listed down its columns; taken as rows it would give the transpose.
    const std::array<double, 9> columns{11, 21, 31, 12, 22, 32, 13, 23, 33};
    EXPECT_EQ(mat3_from_columns(columns), m);
}

TEST(RowMatrix, EntryMapsAPixelAsTheKernelsDo) {
    // The kernels compute X = x·M[0] + y·M[1] + M[2]: a translation in the last column of the
    // matrix shows up in X, and would not if the entry were stored by columns.
    Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
    m(0, 2) = 5.0;
    m(1, 2) = -7.0;
    const MatrixEntry e = MatrixEntry::from(RowMatrix3f::from(m));
    const float x = 2.0f, y = 3.0f;
    // 2·1 + 3·0 + 5 = 7, and on the next row 2·0 + 3·1 - 7 = -4. Stored by columns, `e.v[2]` would
    // be 0 and X would come out as 2.
    EXPECT_EQ(x * e.v[0] + y * e.v[1] + e.v[2], 7.0f);
    EXPECT_EQ(x * e.v[3] + y * e.v[4] + e.v[5], -4.0f);
    EXPECT_EQ(x * e.v[6] + y * e.v[7] + e.v[8], 1.0f);
    const Eigen::Vector3d ray = m * Eigen::Vector3d(x, y, 1.0);
    EXPECT_EQ(ray.x(), 7.0);

    // Four different values, so a swapped focal length or centre shows; read from the transpose,
    // both centre coordinates would be 0.
    const auto k = PinholeIntrinsics::of(mat3_from_rows({{{1000, 0, 960}, {0, 1010, 540}, {0, 0, 1}}}));
    EXPECT_EQ(k.fx, 1000);
    EXPECT_EQ(k.fy, 1010);
    EXPECT_EQ(k.cx, 960);
    EXPECT_EQ(k.cy, 540);
}

}  // namespace
}  // namespace vantorix::core
