/*
 * Reads a JSON file into memory and parses it, turning each failure into one JsonFileError line
 * that names the file, with small helpers for showing a value and checking an address.
 */
#include "devhost/app/JsonFile.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace devhost {

Json::Value readJsonFile(const std::string& path, const std::string& what, const std::string& whose) {
    const std::string named = what + " " + path + whose;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw JsonFileError("cannot read " + named + ": " + std::strerror(errno));
    // Tested apart because opening a directory as a stream can succeed, and the later read would
    // give a less clear reason.
    if (S_ISDIR(info.st_mode)) throw JsonFileError("cannot read " + named + ": it is a directory");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf()) || file.bad())
        throw JsonFileError("cannot read " + named + ": " + std::strerror(errno ? errno : EIO));
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream in(text.str());
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
        for (char& c : errors)
            if (c == '\n') c = ' ';
        throw JsonFileError(named + " is not valid JSON: " + errors);
    }
    return root;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool isIpv4Address(const std::string& text) {
    in_addr address{};
    // inet_pton wants all four parts, so a short form such as "10.1" is refused.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace devhost
