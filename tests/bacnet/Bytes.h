#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// "81 0a 00 11" and the like, as the byte tables write datagrams.
inline std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string octet;
    while (in >> octet) out.push_back(static_cast<std::uint8_t>(std::stoul(octet, nullptr, 16)));
    return out;
}

inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char octet[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(octet, sizeof(octet), out.empty() ? "%02x" : " %02x", byte);
        out += octet;
    }
    return out;
}

// A BVLC Original-Unicast-NPDU around `rest` (NPDU and APDU), with `declared`
// as its length field, or the true length when negative.
inline std::vector<std::uint8_t> unicast(const std::string& rest, long declared = -1) {
    std::vector<std::uint8_t> body = hexBytes(rest);
    const std::size_t length = declared < 0 ? body.size() + 4 : static_cast<std::size_t>(declared);
    std::vector<std::uint8_t> out(body.size() + 4);
    out[0] = 0x81;
    out[1] = 0x0A;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < body.size(); ++i) out[i + 4] = body[i];
    return out;
}
