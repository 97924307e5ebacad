// The signal-map file: the input is the whole content of ./ini/<data id>.ini,
// read by the mode-1 load, after which a round checks every mapped signal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::enterWorkDirectory();
    const std::string path = "ini/" + std::to_string(fuzzsupport::kDataId) + ".ini";
    fuzzsupport::writeFile(path, data, size);

    fuzzsupport::FuzzDevice device;
    const Json::Value settings(Json::objectValue);  // no appSetting: mode 1, the default
    if (fuzzsupport::loadExpectingDocumentedErrors(device, settings)) {
        // A second load of the same file replaces every entry by key.
        fuzzsupport::loadExpectingDocumentedErrors(device, settings);
    }
    device.completeRound();
    return 0;
}
