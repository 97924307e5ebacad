#pragma once

#include <clocale>
#include <cstdio>
#include <iostream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>

#include <locale.h>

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
// is composed first and written whole under one lock, so lines never mix.
// Lines are composed by hand into a buffer that keeps its capacity; a line
// whose pieces need the stream, or while std::cout has another locale than the
// classic one, goes through one composing stream that serves every such line,
// because making a stream per line costs more than the line itself.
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
        if (AllComposedByHand<Pieces...>::value && target == std::locale::classic()) {
            const int inOrder[] = {0, (compose(pieces), 0)...};
            static_cast<void>(inOrder);
        } else {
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

    void compose(const std::string& piece) MK7_REQUIRES(logLock()) { buffer_.text.append(piece); }
    // A null text writes nothing, where the stream would stop writing at all.
    void compose(const char* piece) MK7_REQUIRES(logLock()) {
        if (piece != nullptr) buffer_.text.append(piece);
    }
    template <typename Integer>
    typename std::enable_if<std::is_integral<Integer>::value && ComposedByHand<Integer>::value>::type compose(
        Integer piece) MK7_REQUIRES(logLock()) {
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
        buffer_.text.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    // As the stream does: the number as a double through "%.*g" with six
    // digits, in the C locale whatever the process's own.
    void compose(double piece) MK7_REQUIRES(logLock()) {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        char digits[64];
        const locale_t previous = uselocale(classic);
        const int length = std::snprintf(digits, sizeof digits, "%.*g", 6, piece);
        uselocale(previous);
        if (length > 0) buffer_.text.append(digits, static_cast<std::size_t>(length));
    }
    void compose(float piece) MK7_REQUIRES(logLock()) { compose(static_cast<double>(piece)); }
    // Never called: a line with such a piece goes through the stream.
    template <typename Other>
    typename std::enable_if<!ComposedByHand<Other>::value>::type compose(const Other&) {}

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
