// The Khronos OpenCL headers' values of what our own declarations name (the headers are the
// oracle; nothing of the product includes them).

#if VANTORIX_ORACLE_TESTS

#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <CL/cl_gl.h>
#include <GLES3/gl3.h>

#include "opencl_value_names.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vantorix::gpu {

std::vector<std::pair<std::string, long long>> khronos_values() {
#define VX_THEIRS(name) {#name, static_cast<long long>(name)},
    return {VX_OPENCL_VALUE_NAMES(VX_THEIRS)};
#undef VX_THEIRS
}

}  // namespace vantorix::gpu

#endif  // VANTORIX_ORACLE_TESTS
