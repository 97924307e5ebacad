#pragma once

#include <iostream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>

#include "unidata/Locks.h"
#include "unidata/ThreadSafety.h"

namespace unidata {

// Collects one line's characters in a string that keeps its capacity from
// line to line.
class LineBuffer : public std::streambuf {
public:
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

// The log lock: the last lock of all, nothing else is taken while it is
// held. A function, so the analysis can name it wherever locks are ordered.
inline Mutex& logLock() {
    static Mutex lock;
    return lock;
}

// The sampling thread and the host's threads log at the same time. Each line
// is composed first and written whole under one lock, so lines never mix. One
// composing stream serves every line, because making a stream per line costs
// more than the line itself.
class LogWriter {
public:
    template <typename... Pieces>
    void write(const Pieces&... pieces) MK7_EXCLUDES(logLock()) {
        LockGuard<Mutex> guard(logLock());
        buffer_.text.clear();
        // The line must read as the pieces written to std::cout would: in its
        // locale, not in the global one that was in force when this stream
        // was made (a host may install one with digit grouping).
        const std::locale target = std::cout.getloc();
        if (line_.getloc() != target) line_.imbue(target);
        // A piece may have changed the stream's format; every line starts from the default.
        line_.flags(defaultFlags_);
        line_.precision(6);
        line_.fill(' ');
        // A braced list is evaluated from left to right: the pieces in order.
        const int inOrder[] = {0, (static_cast<void>(line_ << pieces), 0)...};
        static_cast<void>(inOrder);
        buffer_.text.push_back('\n');
        writeAndFlush(std::cout, buffer_.text);
    }

private:
    // What out.write(text) and out.flush() do, straight to the stream's buffer:
    // their two sentries cost as much as the rest of a short line. As with
    // them, a stream in error takes nothing, a tied stream is flushed first,
    // and a buffer that fails marks the stream bad.
    static void writeAndFlush(std::ostream& out, const std::string& text) {
        if (std::ostream* tied = out.tie()) tied->flush();
        std::streambuf* sink = out.rdbuf();
        if (!out.good() || sink == nullptr) {
            out.setstate(std::ios_base::failbit);
            return;
        }
        const auto size = static_cast<std::streamsize>(text.size());
        if (sink->sputn(text.data(), size) != size || sink->pubsync() == -1)
            out.setstate(std::ios_base::badbit);
    }

    LineBuffer buffer_ MK7_GUARDED_BY(logLock());
    std::ostream line_ MK7_GUARDED_BY(logLock()){&buffer_};
    const std::ios_base::fmtflags defaultFlags_ = line_.flags();
};

inline LogWriter& logWriter() {
    static LogWriter writer;
    return writer;
}

// Writes the pieces one after another as the standard stream formats them by
// default (six significant digits for floats), then ends and flushes the line.
template <typename... Pieces>
void logLine(const Pieces&... pieces) MK7_EXCLUDES(logLock()) {
    logWriter().write(pieces...);
}

}  // namespace unidata
