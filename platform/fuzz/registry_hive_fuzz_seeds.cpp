// Writes the seed hives of the registry hive fuzz target into a folder: the settings key with
// values of every storage form (inline, one cell, big-data segments), and subkeys in each kind of
// list, the index root included.

#include "vantorix/platform/registry_hive.hpp"
#include "vantorix/platform/testing/hive_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vantorix::platform;
using namespace vantorix::platform::testing;

namespace {

HiveWriterKey named(std::string name) {
    HiveWriterKey k;
    k.name = std::move(name);
    return k;
}

// Each key is finished before it is added to its parent, because push_back stores a copy and later
// changes to the local would be lost. Only the subkeys of Many depend on kind and leaf_size; big
// adds one value to the settings key.
HiveWriterKey tree(HiveListKind kind, std::size_t leaf_size, int subkeys, bool big) {
    HiveWriterKey settings = named("Vantorix");
    settings.values.push_back({"lastProject", kRegSz, utf16le(u"C:\\Users\\me\\clip 1.vantorix"), false});
    settings.values.push_back({"exeLocation", kRegExpandSz, utf16le(u"%ProgramFiles%\\Vantorix\\vantorix.exe"), true});
    settings.values.push_back({"n", kRegDword, {1, 0, 0, 0}, false});
    settings.values.push_back({"", kRegSz, utf16le(u"A"), false});
    // 20000 bytes exceed the 16344 that one data segment of the format holds, so the value spans
    // two: 16344 + 3656.
    if (big) settings.values.push_back({"big", kRegSz, std::vector<std::uint8_t>(20000, 'b'), false});
    HiveWriterKey vantorix = named("Vantorix");
    vantorix.subkeys.push_back(settings);
    HiveWriterKey software = named("Software");
    software.subkeys.push_back(vantorix);
    HiveWriterKey many = named("Many");
    many.list_kind = kind;
    many.leaf_size = leaf_size;
    for (int i = 0; i < subkeys; ++i) {
        // Odd numbers get K, even ones Key, which yields the K7 and Key140 that the fuzz target
        // looks up. K7 needs at least 8 subkeys, Key140 at least 141, a count only ri.dat reaches.
        HiveWriterKey k = named((i % 2 ? "K" : "Key") + std::to_string(i));
        // Every third key, so both prefixes occur with and without the flag: Key0 and K3 have it,
        // K1 and Key2 do not.
        k.utf16_name = i % 3 == 0;
        k.values.push_back({"n", kRegSz, utf16le(u"x"), false});
        many.subkeys.push_back(k);
    }
    HiveWriterKey root = named("ROOT");
    root.subkeys.push_back(software);
    root.subkeys.push_back(many);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: registry_hive_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    struct Seed {
        const char* name;
        HiveListKind kind;
        std::size_t leaf_size;
        int subkeys;
        bool big;
    } seeds[] = {
        {"li.dat", HiveListKind::Li, 0, 8, false},
        {"lf.dat", HiveListKind::Lf, 0, 20, false},
        {"lh_big.dat", HiveListKind::Lh, 0, 8, true},
        {"ri.dat", HiveListKind::Lh, 6, 160, false},
    };
    for (const auto& s : seeds) {
        const auto bytes = write_hive(tree(s.kind, s.leaf_size, s.subkeys, s.big));
        std::ofstream out(dir / s.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Catches a failed open too, since writing to an unopened stream sets its error state.
        // Seeds already written stay in the folder.
        if (!out) return 1;
    }
    return 0;
}
