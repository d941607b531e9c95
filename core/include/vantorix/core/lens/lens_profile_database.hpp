#pragma once
// The compiled-in lens-profile database and its lookup.

#include <vantorix/core/lens/embedded_tree.hpp>
#include <vantorix/core/lens/lens_profile.hpp>

#include <map>
#include <string>
#include <string_view>

namespace vantorix::core {

class LensProfileDatabase {
public:
    // By profile key: the profile's `identifier`, else the path of its tree entry. Ordered, so
    // that every walk over it (the path search) gives the same answer on every run.
    using ProfileMap = std::map<std::string, LensProfile, std::less<>>;

    ProfileMap profiles;
    bool loaded = false;

    // Reads the compiled-in tree: parses, expands and checksums every profile, resolves the
    // interpolations, logs, and sets `loaded`. Needs exclusive access.
    void load_all();
    // The same from any tree of that form (tests, benchmarks).
    void load_all(const EmbeddedProfileTree& tree);

    // The profile stored under `id`; else one whose `path_to_file` contains `id` ("\" read as
    // "/"), a whole-file-name match first; else null. An empty id finds nothing. The pointer
    // stays valid while the database is not changed.
    const LensProfile* get_by_id(std::string_view id) const;
    // The exact-key lookup used by `LensProfile::resolve_interpolations`.
    const LensProfile* find(std::string_view key) const;
};

}  // namespace vantorix::core
