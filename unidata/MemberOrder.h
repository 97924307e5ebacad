#pragma once

#include <cstring>
#include <string>

#include <json/value.h>

namespace unidata {

// A current-value member's name beside a key, byte by byte: the order of the
// current-value object's members, of the signal map and of the threshold
// tables alike, so one walk through two of them finds each key's member.
inline int compareMemberName(const Json::ValueIteratorBase& member, const std::string& key) {
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    const std::size_t length = static_cast<std::size_t>(end - name);
    const int order = std::memcmp(name, key.data(), length < key.size() ? length : key.size());
    if (order != 0) return order;
    return length < key.size() ? -1 : length > key.size() ? 1 : 0;
}

}  // namespace unidata
