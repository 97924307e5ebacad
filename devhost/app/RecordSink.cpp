/*
 * Writes whole lines under one lock and flushes each, so the first stream fault surfaces at once
 * and stops later writes.
 */
#include "devhost/app/RecordSink.h"

#include <cerrno>
#include <cstring>

namespace devhost {

void RecordSink::writeLine(const std::string& json) {
    const std::string line = json + "\n";
    std::lock_guard<std::mutex> guard(mutex_);
    if (broken_) return;
    // Cleared so that a stale errno is not reported as this write's cause.
    errno = 0;
    out_ << line << std::flush;
    if (out_) return;
    const int error = errno;
    broken_ = true;
    if (failure_)
        failure_->fail("cannot write " + name_ + ": " + (error ? std::strerror(error) : "the stream failed"));
}

}  // namespace devhost
