/*
 * Gathers text written to std::cout and sends it to the descriptor at a flush or once 64 KiB is
 * waiting. The stream buffer's entry points take the lock, and syncLocked, which writes, relies on
 * it being held. Write errors are recorded in flags and `failure`, while sync still returns 0, so
 * std::cout itself does not turn bad.
 */
#include "devhost/app/StdoutSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace devhost {

StdoutSink::int_type StdoutSink::overflow(int_type c) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize StdoutSink::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.append(s, static_cast<std::size_t>(n));
    // A line that is never flushed still goes out before the buffer grows large.
    if (pending_.size() >= 64 * 1024) syncLocked();
    return n;
}

int StdoutSink::sync() {
    std::lock_guard<std::mutex> guard(mutex_);
    return syncLocked();
}

int StdoutSink::syncLocked() {
    std::string text;
    // Emptied before the flags are checked, so that dropped text does not pile up.
    text.swap(pending_);
    if (readerGone_ || broken_) return 0;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written > 0) {
            // A write may take only part of the text; the loop goes on with the rest.
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) {
            readerGone_ = true;
            return 0;
        }
        broken_ = true;
        failure_->fail(std::string("cannot write standard output: ") +
                       (written < 0 ? std::strerror(errno) : "nothing was written"));
        return 0;
    }
    return 0;
}

StdoutRedirect::StdoutRedirect(std::shared_ptr<RunFailure> failure)
    : sink_(STDOUT_FILENO, std::move(failure)), was_(std::cout.rdbuf()) {
    // Sends earlier text through the old buffer first, which keeps the order.
    std::cout.flush();
    std::cout.rdbuf(&sink_);
}

StdoutRedirect::~StdoutRedirect() {
    // Must come before the old buffer returns, while the sink still receives the flush.
    std::cout.flush();
    std::cout.rdbuf(was_);
}

}  // namespace devhost
