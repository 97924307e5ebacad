/*
 * Sizes a sampling thread's stack by walking the loaded objects, summing their thread-local
 * segments onto the fixed reserve and rounding up to whole pages.
 */
#include "driver/SamplingStack.h"

#include <link.h>
#include <unistd.h>

#include <limits>

namespace {

const std::size_t kMostBytes = std::numeric_limits<std::size_t>::max() / 2;

// Adds without wrapping: a figure that large fails the thread's start anyway.
std::size_t addBounded(std::size_t sum, std::size_t more) {
    // Comparing by subtraction cannot overflow, as sum stays at or below kMostBytes.
    return more > kMostBytes - sum ? kMostBytes : sum + more;
}

int addTlsSegments(struct dl_phdr_info* object, std::size_t, void* total) {
    std::size_t& sum = *static_cast<std::size_t*>(total);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_TLS) continue;
        const std::size_t alignment = segment.p_align > 1 ? static_cast<std::size_t>(segment.p_align) : 1u;
        sum = addBounded(sum, static_cast<std::size_t>(segment.p_memsz));
        sum = addBounded(sum, alignment - 1);
    }
    // Zero continues the walk; any other value would end it with a partial sum.
    return 0;
}

// Page sizes are powers of two.
std::size_t wholePages(std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t size = page > 0 ? static_cast<std::size_t>(page) : 4096u;
    // With 4096-byte pages, 70000 + 4095 = 74095 is masked down to 73728, 18 pages.
    return addBounded(bytes, size - 1) & ~(size - 1);
}

}  // namespace

std::size_t processStaticTlsBytes() {
    std::size_t total = 0;
    dl_iterate_phdr(&addTlsSegments, &total);
    return total;
}

std::size_t samplingThreadStackBytes() {
    static const std::size_t bytes = wholePages(addBounded(kSamplingThreadStack, processStaticTlsBytes()));
    return bytes;
}
