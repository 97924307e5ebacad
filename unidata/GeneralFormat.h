#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace unidata {

// printf's "%.<precision>g" without printf, for the numbers a round writes.
//
// Every float of a round goes into a log line with six digits or into a host
// text with nine, and printf's conversion (multi-precision arithmetic for every
// number) cost more than the rest of a signal's check. This writes the same
// characters from the number's bits with integer arithmetic alone, for the
// numbers that arithmetic holds exactly (2^-60 up to 2^64, which takes in every
// float a sensor reports) in the rounding mode that printf reads: to nearest,
// ties to even. Anything else it leaves to printf, so the text is printf's in
// every case.
class GeneralFormat {
public:
    // The most characters written: a sign, 17 digits, a point, "e-308".
    static const std::size_t kMaxLength = 32;

    // Writes the text of `value` with `precision` (1 to 17) significant digits
    // into `out`, "." as the decimal point, and returns its length; returns 0
    // and writes nothing where printf is left to do it: infinities, NaNs,
    // numbers outside that range, precisions outside 1 to 17, and a rounding
    // mode other than to nearest.
    static std::size_t write(double value, int precision, char* out) {
        if (precision < 1 || precision > 17) return 0;
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        const bool negative = (bits >> 63) != 0;
        const int biased = static_cast<int>((bits >> 52) & 0x7FF);
        std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
        char* at = out;
        if (negative) *at++ = '-';
        if (biased == 0 && mantissa == 0) {
            *at++ = '0';
            return static_cast<std::size_t>(at - out);
        }
        if (biased == 0 || biased == 0x7FF || !roundsToNearest()) return 0;
        mantissa |= std::uint64_t(1) << 52;
        int exponent = biased - 1075;
        const int zeros = trailingZeros(mantissa);
        mantissa >>= zeros;
        exponent += zeros;

        // value = whole + fraction / 2^fractionBits, each held exactly.
        std::uint64_t whole = 0;
        std::uint64_t fraction = 0;
        int fractionBits = 0;
        if (exponent >= 0) {
            if (exponent > 64 - bitLength(mantissa)) return 0;
            whole = mantissa << exponent;
        } else {
            // Ten times the fraction must stay within 64 bits.
            if (-exponent > 60) return 0;
            fractionBits = -exponent;
            whole = mantissa >> fractionBits;
            fraction = mantissa & ((std::uint64_t(1) << fractionBits) - 1);
        }
        const std::uint64_t fractionMask = fractionBits == 0 ? 0 : (std::uint64_t(1) << fractionBits) - 1;

        char digits[20];  // the significant digits, as numbers 0 to 9
        int count = 0;
        int decimalExponent = 0;
        // What follows the last digit kept: 0 nothing, 1 less than half of a
        // unit of it, 2 exactly half, 3 more.
        int rest = 0;
        // Whether the digits after the first whole ones come from the fraction.
        bool fromFraction = true;
        if (whole != 0) {
            char reversed[20];
            int length = 0;
            appendReversedDigits(whole, reversed, length);
            decimalExponent = length - 1;
            const int taken = length < precision ? length : precision;
            for (int i = 0; i < taken; ++i) digits[count++] = reversed[length - 1 - i];
            if (length > precision) {
                fromFraction = false;
                const int next = reversed[length - 1 - precision];
                bool beyond = fraction != 0;
                for (int i = 0; i < length - 1 - precision && !beyond; ++i) beyond = reversed[i] != 0;
                rest = next > 5 ? 3 : next == 5 ? (beyond ? 3 : 2) : (next != 0 || beyond) ? 1 : 0;
            }
        } else {
            decimalExponent = -1;
            for (;;) {
                fraction *= 10;
                const int digit = static_cast<int>(fraction >> fractionBits);
                fraction &= fractionMask;
                if (digit != 0) {
                    digits[count++] = static_cast<char>(digit);
                    break;
                }
                --decimalExponent;
            }
        }
        if (fromFraction) {
            while (count < precision) {
                fraction *= 10;
                digits[count++] = static_cast<char>(fraction >> fractionBits);
                fraction &= fractionMask;
            }
            if (fraction != 0) {
                const std::uint64_t half = std::uint64_t(1) << (fractionBits - 1);
                rest = fraction < half ? 1 : fraction == half ? 2 : 3;
            }
        }
        if (rest == 3 || (rest == 2 && (digits[count - 1] & 1) != 0)) {
            int i = count - 1;
            while (i >= 0 && digits[i] == 9) digits[i--] = 0;
            if (i >= 0) {
                ++digits[i];
            } else {
                digits[0] = 1;
                ++decimalExponent;
            }
        }

        // %g: the exponent form below 10^-4 and from 10^precision on; no
        // trailing zeros after the point, and no point without digits after it.
        if (decimalExponent < -4 || decimalExponent >= precision) {
            *at++ = static_cast<char>('0' + digits[0]);
            at = writeFractionDigits(digits + 1, digits + count, at);
            *at++ = 'e';
            int magnitude = decimalExponent;
            if (magnitude < 0) {
                *at++ = '-';
                magnitude = -magnitude;
            } else {
                *at++ = '+';
            }
            if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
            *at++ = static_cast<char>('0' + magnitude / 10 % 10);
            *at++ = static_cast<char>('0' + magnitude % 10);
        } else if (decimalExponent >= 0) {
            for (int i = 0; i <= decimalExponent; ++i) *at++ = static_cast<char>('0' + digits[i]);
            at = writeFractionDigits(digits + decimalExponent + 1, digits + count, at);
        } else {
            // The first digit is not 0: there is always a point.
            *at++ = '0';
            *at++ = '.';
            for (int i = -1; i > decimalExponent; --i) *at++ = '0';
            const char* end = trimZeros(digits, digits + count);
            for (const char* d = digits; d != end; ++d) *at++ = static_cast<char>('0' + *d);
        }
        return static_cast<std::size_t>(at - out);
    }

private:
    // The rounding mode that glibc's printf reads: the x87 control word on
    // x86, the FPSCR on ARM. Elsewhere the answer is "not known", and printf
    // is left every number.
    static bool roundsToNearest() {
#if defined(__x86_64__) || defined(__i386__)
        unsigned short control;
        __asm__ __volatile__("fnstcw %0" : "=m"(control));
        return (control & 0x0C00) == 0;
#elif defined(__arm__) && defined(__VFP_FP__) && !defined(__SOFTFP__)
        unsigned status;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(status));
        return (status & 0x00C00000u) == 0;
#elif defined(__aarch64__)
        std::uint64_t control;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(control));
        return (control & 0x00C00000u) == 0;
#else
        return false;
#endif
    }

    // Of a number that is not 0, in 32-bit halves: each half is one or two
    // instructions on the unit's core, where the 64-bit forms would import a
    // routine of the compiler's runtime library.
    static int trailingZeros(std::uint64_t value) {
        const std::uint32_t low = static_cast<std::uint32_t>(value);
        return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<std::uint32_t>(value >> 32));
    }
    static int bitLength(std::uint64_t value) {
        const std::uint32_t high = static_cast<std::uint32_t>(value >> 32);
        return high != 0 ? 64 - __builtin_clz(high) : 32 - __builtin_clz(static_cast<std::uint32_t>(value));
    }

    // 32-bit division where the number allows: on a 32-bit ARM core a 64-bit
    // one is a library call.
    static void appendReversedDigits(std::uint64_t value, char* reversed, int& length) {
        while (value > 0xFFFFFFFFu) {
            reversed[length++] = static_cast<char>(value % 10);
            value /= 10;
        }
        std::uint32_t small = static_cast<std::uint32_t>(value);
        while (small != 0) {
            reversed[length++] = static_cast<char>(small % 10);
            small /= 10;
        }
    }

    static const char* trimZeros(const char* first, const char* last) {
        while (last != first && last[-1] == 0) --last;
        return last;
    }

    static char* writeFractionDigits(const char* first, const char* last, char* at) {
        last = trimZeros(first, last);
        if (first == last) return at;
        *at++ = '.';
        while (first != last) *at++ = static_cast<char>('0' + *first++);
        return at;
    }
};

}  // namespace unidata
