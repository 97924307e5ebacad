#pragma once

#include <stdexcept>
#include <string>

#include <json/value.h>

namespace devhost {

class JsonFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings or devices file read whole and strictly: a key given twice or
// anything after the value is refused, since the plug-in would read only one
// of two keys and nothing of the rest. `what` names the file in messages
// ("settings file", "devices file"), `whose` says whose file it is (empty, or
// " of device 2 (data id 7) in devices file F"). Throws JsonFileError with
// the system's reason for a file that cannot be read, or the parser's.
Json::Value readJsonFile(const std::string& path, const std::string& what, const std::string& whose = "");

// A JSON value as its text, for a message: 9223372036854775808, "red", [1,2].
std::string jsonText(const Json::Value& value);

// An IPv4 address in dotted decimal, as the BACnet/IP client takes it.
bool isIpv4Address(const std::string& text);

}  // namespace devhost
