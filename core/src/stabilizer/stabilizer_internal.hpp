#pragma once
// Helpers shared by the Stabilizer's operations.

#include <vantorix/core/lens/camera_identifier.hpp>
#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/platform/rw_lock.hpp>

#include <string>

namespace vantorix::core::detail {

// The database key of a camera: its identifier with "hero12" read as "hero11", then
// "hero11blackmini" as "hero11black" (those models share their lenses).
std::string lens_lookup_key(const CameraIdentifier& camera);

// Loads the compiled-in profiles once: tests `loaded` under the shared lock, loads under the
// exclusive one (testing again, since another thread may have loaded it in between). The caller
// holds no lock of the database.
void ensure_database_loaded(platform::RwLocked<LensProfileDatabase>& db);

}  // namespace vantorix::core::detail
