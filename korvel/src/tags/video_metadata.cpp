#include "korvel/tags/video_metadata.hpp"

#include "korvel/util/float_text.hpp"

#include <fmt/format.h>

namespace korvel {

std::string VideoMetadata::debug_text() const {
    return fmt::format("VideoMetadata {{ width: {}, height: {}, fps: {}, duration_s: {}, rotation: {} }}", width,
                       height, format_f64_debug(fps), format_f64_debug(duration_s), rotation);
}

}  // namespace korvel
