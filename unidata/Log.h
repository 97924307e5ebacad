#pragma once

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <locale.h>

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

#include "unidata/GeneralFormat.h"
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

// One line composed on the stack. Nearly every line fits; one that does not is
// composed again in the log writer's own buffer.
class LineChars {
public:
    static const std::size_t kCapacity = 256;

    void append(const char* text, std::size_t length) {
        if (length > kCapacity - size_) {
            overflowed_ = true;
            return;
        }
        std::memcpy(text_ + size_, text, length);
        size_ += length;
    }
    bool overflowed() const { return overflowed_; }
    const char* data() const { return text_; }
    std::size_t size() const { return size_; }

private:
    char text_[kCapacity];
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

// The log lock: the last lock of all, nothing else is taken while it is
// held. It guards the writer's own buffer and composing stream, and a buffer
// that the host gave std::cout or a stream tied to it, for one line at a time;
// a line composed on the stack for std::cout's own buffer, with nothing tied,
// does not take it. A function, so the
// analysis can name it wherever locks are ordered.
inline Mutex& logLock() {
    static Mutex lock;
    return lock;
}

// Pieces that a line composes by hand, as the standard stream in its classic
// locale and default format writes them: texts, integers in decimal (not the
// character types, which the stream writes as characters, nor bool), floats and
// doubles with six significant digits. Any other piece (a manipulator, say)
// sends its whole line through the stream.
template <typename Piece>
struct ComposedByHand
    : std::integral_constant<
          bool, std::is_same<Piece, std::string>::value ||
                    std::is_same<typename std::decay<Piece>::type, const char*>::value ||
                    std::is_same<typename std::decay<Piece>::type, char*>::value ||
                    std::is_same<Piece, float>::value || std::is_same<Piece, double>::value ||
                    (std::is_integral<Piece>::value && !std::is_same<Piece, bool>::value &&
                     !std::is_same<Piece, char>::value && !std::is_same<Piece, signed char>::value &&
                     !std::is_same<Piece, unsigned char>::value)> {};

template <typename... Pieces>
struct AllComposedByHand;
template <>
struct AllComposedByHand<> : std::true_type {};
template <typename First, typename... Rest>
struct AllComposedByHand<First, Rest...>
    : std::integral_constant<bool, ComposedByHand<First>::value && AllComposedByHand<Rest...>::value> {};

// The sampling thread and the host's threads log at the same time. Each line
// is composed first and handed to std::cout's buffer whole, so lines never mix.
// A line of texts, integers and floats, while std::cout has the classic locale,
// is composed by hand on the stack; when std::cout's buffer is the standard
// one, which writes through the C library's thread-safe stdout, it goes there
// without the log lock. Any other buffer is the host's, and may not be safe
// for two threads: it takes a line at a time under the log lock. A line whose
// pieces need the stream goes through one composing stream, under the log
// lock, that serves every such line, because making a stream per line costs
// more than the line itself.
class LogWriter {
public:
    template <typename... Pieces>
    void write(const Pieces&... pieces) MK7_EXCLUDES(logLock()) {
        // The line must read as the pieces written to std::cout would: in its
        // locale, not in the global one that was in force when this stream
        // was made (a host may install one with digit grouping).
        const bool byHand =
            AllComposedByHand<Pieces...>::value && std::cout.getloc() == std::locale::classic();
        if (byHand) {
            LineChars line;
            const int inOrder[] = {0, (compose(line, pieces), 0)...};
            static_cast<void>(inOrder);
            line.append("\n", 1);
            if (!line.overflowed()) {
                writeWhole(line.data(), line.size());
                return;
            }
        }
        LockGuard<Mutex> guard(logLock());
        buffer_.text.clear();
        if (byHand) {
            const int inOrder[] = {0, (compose(buffer_.text, pieces), 0)...};
            static_cast<void>(inOrder);
        } else {
            const std::locale target = std::cout.getloc();
            if (line_.getloc() != target) line_.imbue(target);
            // A piece may have changed the stream's format; every line starts from the default.
            line_.flags(defaultFlags_);
            line_.precision(6);
            line_.fill(' ');
            // A braced list is evaluated from left to right: the pieces in order.
            const int inOrder[] = {0, (static_cast<void>(line_ << pieces), 0)...};
            static_cast<void>(inOrder);
        }
        buffer_.text.push_back('\n');
        writeAndFlush(std::cout, buffer_.text.data(), buffer_.text.size());
    }

private:
    // A tied stream is the host's too: its flush goes under the log lock.
    static void writeWhole(const char* text, std::size_t size) MK7_EXCLUDES(logLock()) {
        if (std::cout.tie() == nullptr && writesThroughStdio(std::cout.rdbuf())) {
            writeAndFlush(std::cout, text, size);
            return;
        }
        LockGuard<Mutex> guard(logLock());
        writeAndFlush(std::cout, text, size);
    }

    // The buffer that std::cout has from the start while it is synchronised
    // with stdio: each write is one fwrite to stdout, which holds stdout's own
    // lock for the whole line.
    static bool writesThroughStdio(std::streambuf* sink) {
#if defined(__GLIBCXX__)
        return sink != nullptr && typeid(*sink) == typeid(__gnu_cxx::stdio_sync_filebuf<char>);
#else
        static_cast<void>(sink);
        return false;
#endif
    }

    // What out.write(text) and out.flush() do, straight to the stream's buffer:
    // their two sentries cost as much as the rest of a short line. As with
    // them, a stream in error takes nothing, a tied stream is flushed first,
    // and a buffer that fails marks the stream bad.
    static void writeAndFlush(std::ostream& out, const char* text, std::size_t length) {
        if (std::ostream* tied = out.tie()) tied->flush();
        std::streambuf* sink = out.rdbuf();
        if (!out.good() || sink == nullptr) {
            out.setstate(std::ios_base::failbit);
            return;
        }
        const auto size = static_cast<std::streamsize>(length);
        if (sink->sputn(text, size) != size || sink->pubsync() == -1) out.setstate(std::ios_base::badbit);
    }

    // Into a LineChars or a std::string.
    template <typename Out>
    static void compose(Out& out, const std::string& piece) {
        out.append(piece.data(), piece.size());
    }
    // A null text writes nothing, where the stream would stop writing at all.
    template <typename Out>
    static void compose(Out& out, const char* piece) {
        if (piece != nullptr) out.append(piece, std::strlen(piece));
    }
    template <typename Out, typename Integer>
    static typename std::enable_if<std::is_integral<Integer>::value && ComposedByHand<Integer>::value>::type
    compose(Out& out, Integer piece) {
        typedef typename std::make_unsigned<Integer>::type Magnitude;
        const bool negative = isNegative(piece, std::is_signed<Integer>());
        // The magnitude of the most negative number too, without overflow.
        Magnitude magnitude = negative ? static_cast<Magnitude>(0u - static_cast<Magnitude>(piece))
                                       : static_cast<Magnitude>(piece);
        char digits[24];
        char* first = digits + sizeof digits;
        do {
            *--first = static_cast<char>('0' + magnitude % 10u);
            magnitude = static_cast<Magnitude>(magnitude / 10u);
        } while (magnitude != 0);
        if (negative) *--first = '-';
        out.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    // As the stream does: the number as a double through "%.*g" with six
    // digits, in the C locale whatever the process's own.
    template <typename Out>
    static void compose(Out& out, double piece) {
        char digits[64];
        std::size_t length = GeneralFormat::write(piece, 6, digits);
        if (length == 0) {
            static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            const locale_t previous = uselocale(classic);
            const int printed = std::snprintf(digits, sizeof digits, "%.*g", 6, piece);
            uselocale(previous);
            length = printed > 0 ? static_cast<std::size_t>(printed) : 0u;
        }
        out.append(digits, length);
    }
    template <typename Out>
    static void compose(Out& out, float piece) {
        compose(out, static_cast<double>(piece));
    }
    // Never called: a line with such a piece goes through the stream.
    template <typename Out, typename Other>
    static typename std::enable_if<!ComposedByHand<Other>::value>::type compose(Out&, const Other&) {}

    template <typename Integer>
    static bool isNegative(Integer piece, std::true_type) {
        return piece < 0;
    }
    template <typename Integer>
    static bool isNegative(Integer, std::false_type) {
        return false;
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
