// A stand-in for the programs the plug-in starts (fuscript, the desktop application, zenity).
// It records its arguments byte for byte, then behaves as the environment asks:
//   VX_FAKE_RECORD       file to append the record to: "argc N\n", then per argument "LEN:BYTES\n"
//   VX_FAKE_STDOUT_FILE  file whose bytes are written to standard output
//   VX_FAKE_STDERR_FILE  file whose bytes are written to standard error
//   VX_FAKE_FLOOD        that many bytes written to standard error before anything else
//   VX_FAKE_SLEEP_MS     milliseconds to sleep before exiting
//   VX_FAKE_EXIT         exit status
//   VX_FAKE_FDS          file to write the numbers of the open descriptors to (checks inheritance)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

const char* env(const char* name) { return std::getenv(name); }

void copy_file_to(const char* path, std::FILE* out) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = env("VX_FAKE_RECORD")) {
        std::ofstream out(record, std::ios::binary | std::ios::app);
        out << "argc " << argc << "\n";
        for (int i = 0; i < argc; ++i) {
            const std::string arg = argv[i];
            out << arg.size() << ":" << arg << "\n";
        }
    }
    if (const char* fds = env("VX_FAKE_FDS")) {
        std::ofstream out(fds, std::ios::binary);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) out << entry.path().filename().string() << "\n";
    }
    if (const char* flood = env("VX_FAKE_FLOOD")) {
        const std::string chunk(4096, 'e');
        for (long left = std::atol(flood); left > 0; left -= static_cast<long>(chunk.size()))
            std::fwrite(chunk.data(), 1, std::min<long>(left, static_cast<long>(chunk.size())), stderr);
    }
    if (const char* path = env("VX_FAKE_STDOUT_FILE")) copy_file_to(path, stdout);
    if (const char* path = env("VX_FAKE_STDERR_FILE")) copy_file_to(path, stderr);
    if (const char* ms = env("VX_FAKE_SLEEP_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    return env("VX_FAKE_EXIT") ? std::atoi(env("VX_FAKE_EXIT")) : 0;
}
