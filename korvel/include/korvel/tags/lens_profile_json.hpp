#pragma once
// The closing members of a lens profile that a camera reader builds from the file's own
// calibration: the "sync_settings" block and "calibrator_version", in the profile file's order.

#include "korvel/util/json.hpp"

#include <utility>

namespace korvel {

// Appends "sync_settings" (with the given search size and time per sync point; the other settings
// are the fixed ones of camera-made profiles) and "calibrator_version" "---" to `profile`, an
// object.
inline void append_camera_profile_sync(Json& profile, double search_size, double time_per_syncpoint) {
    Json sync = Json::object();
    sync["initial_offset"] = 0;
    sync["initial_offset_inv"] = false;
    sync["search_size"] = search_size;
    sync["max_sync_points"] = 5;
    sync["every_nth_frame"] = 1;
    sync["time_per_syncpoint"] = time_per_syncpoint;
    sync["do_autosync"] = false;
    profile["sync_settings"] = std::move(sync);
    profile["calibrator_version"] = "---";
}

}  // namespace korvel
