#pragma once

#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include "devhost/app/RunFailure.h"

namespace devhost {

// Standard output under std::cout while the devices run: the plug-in's lines,
// each written whole with write(2), so that devhost sees why one could not be
// written. A reader that went away (EPIPE, `devhost ... | head -1`) ends that
// output and nothing else: later lines are dropped and the run goes on. Any
// other error ends the run through `failure`, naming standard output. The
// plug-in writes its lines under its log lock, but devhost's standard error
// is tied to std::cout and flushes it from any thread: the sink has a lock of
// its own, taken alone.
class StdoutSink : public std::streambuf {
public:
    StdoutSink(int fd, std::shared_ptr<RunFailure> failure) : fd_(fd), failure_(std::move(failure)) {}
    ~StdoutSink() override { sync(); }
    // True once the reader went away.
    bool readerGone() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return readerGone_;
    }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    int syncLocked();

    mutable std::mutex mutex_;
    int fd_;
    std::shared_ptr<RunFailure> failure_;
    std::string pending_;
    bool readerGone_ = false;
    bool broken_ = false;
};

// std::cout on a StdoutSink for as long as it lives, then as it was.
class StdoutRedirect {
public:
    explicit StdoutRedirect(std::shared_ptr<RunFailure> failure);
    ~StdoutRedirect();
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;
    bool readerGone() const { return sink_.readerGone(); }

private:
    StdoutSink sink_;
    std::streambuf* was_;
};

}  // namespace devhost
