#pragma once
// The compiled-in lens-profile database and its lookup.

#include <vantorix/core/lens/embedded_tree.hpp>
#include <vantorix/core/lens/lens_profile.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantorix::core {

class LensProfileDatabase {
public:
    // By profile key: the profile's `identifier`, else the path of its tree entry. Ordered, so
    // that every walk over it (the path search) gives the same answer on every run.
    using ProfileMap = std::map<std::string, LensProfile, std::less<>>;

    // The stored profiles. A profile whose interpolation positions the tree keeps apart (a
    // ".positions" entry beside its ".json", as the collection's zooms have) is stored without
    // them: `find` and `get_by_id` give it whole, with its `interpolations` and
    // `parsed_interpolations` filled.
    ProfileMap profiles;
    bool loaded = false;

    LensProfileDatabase() = default;
    LensProfileDatabase(const LensProfileDatabase& other);
    LensProfileDatabase& operator=(const LensProfileDatabase& other);

    // Reads the compiled-in tree: parses, expands and checksums every profile, resolves the
    // interpolations, logs, and sets `loaded`. Needs exclusive access.
    void load_all();
    // The same from any tree of that form (tests, benchmarks). A tree that keeps positions apart
    // must outlive the database, which reads them from it on lookup (compiled-in trees do).
    void load_all(const EmbeddedProfileTree& tree);

    // The profile stored under `id`; else one whose `path_to_file` contains `id` ("\" read as
    // "/"), a whole-file-name match first; else null. An empty id finds nothing. The pointer
    // stays valid while the database is not changed.
    const LensProfile* get_by_id(std::string_view id) const;
    // The exact-key lookup used by `LensProfile::resolve_interpolations`.
    const LensProfile* find(std::string_view key) const;

private:
    // Where a stored profile's positions are: its file, which of the file's expanded profiles it
    // is, and the positions' text (all views into the tree).
    struct PositionsSource {
        std::string_view path;
        std::string_view profile_text;
        std::string_view positions_text;
        std::size_t expansion_index = 0;
    };
    std::map<std::string, PositionsSource, std::less<>> positions_;
    // Profiles given whole once looked up, by key; readers share the database, so the cache
    // has its own lock. Entries stay until the database is loaded again.
    mutable std::mutex whole_mutex_;
    mutable std::map<std::string, std::unique_ptr<const LensProfile>, std::less<>> whole_;

    const LensProfile* whole(const std::string& key, const LensProfile& stored) const;
};

}  // namespace vantorix::core
