/*
 * Finds the loaded object that holds an address, and fills memory with random bytes from the
 * kernel. The object search hands a Search to dl_iterate_phdr, which calls visit once per object
 * until visit returns nonzero. The random fill repeats getrandom until the request is met or
 * fails.
 */
#include "glibc_compat.hpp"

#include <link.h>
#include <sys/auxv.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace vantorix::plugin::glibc_compat {

namespace {

struct Search {
    std::uintptr_t address;
    dl_find_object* result;
    bool found;
};

int visit(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    bool holds = false;
    // These begin at opposite extremes so that the first PT_LOAD segment replaces both.
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    const ElfW(Phdr)* eh_frame = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_EH_FRAME) eh_frame = &ph;
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t to = from + ph.p_memsz;
        if (search.address >= from && search.address < to) holds = true;
        if (from < start) start = from;
        if (to > end) end = to;
    }
    if (!holds) return 0;
    // The mapping starts at the first segment's page, as the loader maps it.
    const std::uintptr_t page = getauxval(AT_PAGESZ);
    // With 4096-byte pages, a start of 0x1234 becomes 0x1000.
    if (page != 0) start &= ~(page - 1);
    search.result->dlfo_flags = 0;
    search.result->dlfo_map_start = reinterpret_cast<void*>(start);
    search.result->dlfo_map_end = reinterpret_cast<void*>(end);
    search.result->dlfo_link_map = nullptr;
    search.result->dlfo_eh_frame = eh_frame ? reinterpret_cast<void*>(info->dlpi_addr + eh_frame->p_vaddr) : nullptr;
    search.found = true;
    return 1;  // stops the walk
}

}  // namespace

// When no object holds the address, `result` is left unwritten.
int find_object_by_program_headers(void* address, dl_find_object* result) noexcept {
    Search search{reinterpret_cast<std::uintptr_t>(address), result, false};
    dl_iterate_phdr(visit, &search);
    return search.found ? 0 : -1;
}

bool fill_random(void* out, std::size_t size) noexcept {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the loop moves on by what came and asks
        // for the rest. On a failure part of `out` may already be filled.
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vantorix::plugin::glibc_compat
