// The settings document: the first input byte chooses how the mode is set, the
// rest is the JSON text handed to InitSetting.
//   bits 0-2: 0 the document's own appSetting; 1, 2, 3, 4, 5 force b_mode to
//             "1", "3", "5", the number 5, " 3x"; 6, 7 force an appSetting
//             that is no object
//   bit 3:    load the document a second time, as the host may
// In mode 1 the load reads a fixed, valid signal-map file. A round follows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/reader.h>

#include "FuzzDevice.h"

namespace {

const char kSignalMap[] =
    "[AI]\n"
    "temp = 101001001,Temperature\n"
    "short = 1234,Short id\n"
    "[ALARM]\n"
    "temp = 901001001,extra\n";

bool parse(const char* begin, const char* end, Json::Value& document) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(begin, end, &document, nullptr);
    } catch (const Json::Exception&) {
        return false;  // too deep for the reader: not a document
    }
}

void forceMode(Json::Value& document, unsigned choice) {
    if (choice == 0) return;
    if (!document.isObject()) document = Json::Value(Json::objectValue);
    Json::Value& app = document["appSetting"];
    switch (choice) {
        case 1:
            app = Json::Value(Json::objectValue);
            app["b_mode"] = "1";
            break;
        case 2:
            app = Json::Value(Json::objectValue);
            app["b_mode"] = "3";
            break;
        case 3:
            app = Json::Value(Json::objectValue);
            app["b_mode"] = "5";
            break;
        case 4:
            app = Json::Value(Json::objectValue);
            app["b_mode"] = 5;
            break;
        case 5:
            app = Json::Value(Json::objectValue);
            app["b_mode"] = " 3x";
            break;
        case 6:
            app = "5";
            break;
        default:
            app = Json::Value(Json::arrayValue);
            app.append(5);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzsupport::enterWorkDirectory();
    static const bool mapWritten = [] {
        fuzzsupport::writeFile("ini/" + std::to_string(fuzzsupport::kDataId) + ".ini",
                               reinterpret_cast<const std::uint8_t*>(kSignalMap), sizeof(kSignalMap) - 1);
        return true;
    }();
    (void)mapWritten;

    const unsigned control = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    Json::Value document;
    if (!parse(text, text + (size - 1), document)) return 0;
    forceMode(document, control & 7u);

    fuzzsupport::FuzzDevice device;
    if (fuzzsupport::loadExpectingDocumentedErrors(device, document) && (control & 8u) != 0)
        fuzzsupport::loadExpectingDocumentedErrors(device, document);
    device.completeRound();
    return 0;
}
