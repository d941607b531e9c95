// What PrivateFile does the same way on every system; opening, writing and closing are the
// system's (posix/, win32/).

#include "vantorix/platform/private_file.hpp"

#include <utility>

namespace vantorix::platform {

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PrivateFile::~PrivateFile() { close(); }

}  // namespace vantorix::platform
