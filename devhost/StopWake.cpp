#include "devhost/StopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace devhost {

StopWake::StopWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopWake::~StopWake() {
    if (fd_ >= 0) ::close(fd_);
}

void StopWake::trigger() const {
    triggered_.store(true);
    if (fd_ < 0) return;
    // Never read back: the counter stays nonzero, so every later poll sees it too.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof(one));
}

}  // namespace devhost
