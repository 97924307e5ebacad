// devhost read: one object's properties, each read once and shown as the
// device sent it.
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>

#include <json/value.h>

#include "bacnet/BacnetNames.h"
#include "devhost/app/CommissionCommands.h"
#include "devhost/app/CommissionOptions.h"
#include "devhost/app/Options.h"
#include "sim/BoundedInteger.h"

namespace devhost {
namespace {

const char kReadUsage[] =
    "usage: devhost read ADDRESS[:PORT] OBJECT-TYPE INSTANCE [PROPERTY...] [--json] [--timeout-ms MS]\n"
    "                    [--local-port N] [--trace FILE.pcap]\n"
    "  OBJECT-TYPE: analog-input, binary-input, device, ... or a number. PROPERTY: present-value (the\n"
    "  default), object-name, description, units, status-flags, reliability, out-of-service,\n"
    "  event-state, object-type, vendor-name, model-name, firmware-revision, ... or a number.\n";

// JSON has no literal for NaN or the infinities, so these come out as strings; a reader of "value"
// must accept either type.
Json::Value jsonNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return value;
}

// The value in JSON: its own form, and the text a person reads.
void putValue(Json::Value& line, std::uint32_t objectType, std::uint32_t property,
              const bacnet::PropertyValue& v) {
    // Both keys are filled before the switch because its default case copies line["text"] into
    // "value".
    line["datatype"] = bacnet::applicationTagName(v.tag);
    line["text"] = bacnet::valueText(objectType, property, v);
    // The labels are BACnet application tag numbers: 0 null, 1 boolean, 2 unsigned, 3 signed, 4
    // real, 5 double, 7 character string, 8 bit string, 9 enumerated, 12 object identifier.
    switch (v.tag) {
        case 0:
            line["value"] = Json::Value::null;
            break;
        case 1:
            line["value"] = v.boolean;
            break;
        case 2:
        case 9:
            // Beyond 64 bits no JSON number holds it exactly: its decimal text.
            line["value"] =
                v.beyond64Bits ? Json::Value(bacnet::wholeNumberText(v)) : Json::UInt64(v.unsignedValue);
            break;
        case 3:
            line["value"] =
                v.beyond64Bits ? Json::Value(bacnet::wholeNumberText(v)) : Json::Int64(v.signedValue);
            break;
        case 4: {
            // Nine significant digits read back to the same float.
            std::ostringstream text;
            // A float widened straight to double would show digits it never had: 0.1f prints as
            // 0.100000001 here, and parsing that text gives a double with just those digits.
            text << std::setprecision(9) << v.real;
            line["value"] = std::isfinite(v.real) ? Json::Value(std::stod(text.str())) : jsonNumber(v.real);
            break;
        }
        case 5:
            line["value"] = jsonNumber(v.doubleValue);
            break;
        case 7:
            // The string is put out as stored in octets with no conversion here, so the character
            // set is named beside it.
            line["value"] = v.octets;
            line["characterSet"] = bacnet::characterSetName(v.characterSet);
            break;
        case 8: {
            // Created as an array, so that a bit string without bits gives [] and not null.
            Json::Value bits(Json::arrayValue);
            for (const bool bit : v.bits) bits.append(bit);
            line["value"] = bits;
            break;
        }
        case 12:
            line["value"] = bacnet::objectTypeName(v.objectType) + " " + std::to_string(v.instance);
            break;
        default:
            // Tags without a form of their own, such as dates and times, repeat the text, so
            // "value" is present for each tag.
            line["value"] = line["text"];
            break;
    }
}

}  // namespace

// The whole command line is checked before a trace or socket is opened, so a usage error sends
// nothing. After that each property is read in the order given, and the exit status tells whether
// a read failed.
int runReadCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CommissionOptions options;
    sockaddr_in device{};
    bacnet::ReadRequest object;
    std::vector<std::uint32_t> properties;
    try {
        options = parseCommissionOptions(argc, argv, false);
        // Tested before the word count, so that help can be asked for without an address.
        if (options.help) {
            err << kReadUsage;
            return kCommissionDone;
        }
        const std::vector<std::string>& words = options.words;
        // This check comes first because words[0] to words[2] are indexed below without further
        // tests.
        if (words.size() < 3) throw UsageError("read needs ADDRESS[:PORT] OBJECT-TYPE INSTANCE");
        if (!parseEndpoint(words[0], device))
            throw UsageError("\"" + words[0] + "\" is not an IPv4 address with an optional :PORT");
        const auto type = bacnet::objectTypeFromName(words[1]);
        if (!type) throw UsageError("\"" + words[1] + "\" is not an object type");
        const auto instance = parseBoundedInteger(words[2], 0, bacnet::kMaxInstance);
        if (!instance) throw UsageError("\"" + words[2] + "\" is not an object instance (0 to 4194303)");
        object.objectType = *type;
        object.instance = static_cast<std::uint32_t>(*instance);
        // All names are resolved before the first request, so a misspelt last property stops the
        // command before anything is read. A property named twice is read twice.
        for (std::size_t i = 3; i < words.size(); ++i) {
            const auto property = bacnet::propertyFromName(words[i]);
            if (!property) throw UsageError("\"" + words[i] + "\" is not a property");
            properties.push_back(*property);
        }
        if (properties.empty()) properties.push_back(bacnet::kPresentValue);
    } catch (const UsageError& error) {
        err << "devhost: " << error.what() << "\n" << kReadUsage;
        return kCommissionUsage;
    }

    int status = kCommissionDone;
    try {
        // The client settings carry a plain PcapTrace pointer. The trace is therefore declared
        // before the client, and being destroyed in reverse order it outlives it.
        const std::unique_ptr<PcapTrace> trace = openTrace(options);
        PropertyClient client(device, options.client);
        const std::string objectText = bacnet::pointName(object);
        for (const std::uint32_t property : properties) {
            // Each request starts as a copy of the object's type and instance, and only the
            // property differs.
            bacnet::ReadRequest request = object;
            request.property = property;
            // A failed answer comes back in the result, so the loop goes on to the next property;
            // an exception ends the whole command instead.
            const PropertyClient::Result result = client.read(request);
            const std::string propertyText = bacnet::propertyName(property);
            if (result.answer.kind == bacnet::AnswerKind::Value) {
                if (options.json) {
                    Json::Value line;
                    line["object"] = objectText;
                    line["property"] = propertyText;
                    putValue(line, object.objectType, property, result.answer.value);
                    line["responseUs"] = Json::Int64(result.elapsed.count());
                    out << jsonLine(line) << "\n";
                } else {
                    const bacnet::PropertyValue& value = result.answer.value;
                    // For an enumerated value, tag 9, the plain number follows the tag name in the
                    // brackets, since the text before it can be a name.
                    out << objectText << " " << propertyText << ": "
                        << bacnet::valueText(object.objectType, property, value) << " ("
                        << bacnet::applicationTagName(value.tag)
                        << (value.tag == 9 ? " " + bacnet::wholeNumberText(value) : "") << ")\n";
                }
                continue;
            }
            const std::string reason = bacnet::describeFailure(result.answer.failure);
            // The failure goes to the error stream in both modes. With JSON a line with "failure"
            // in place of "value" is written as well, so each property asked still has its line in
            // the output.
            err << "devhost: read failed at " << objectText << " " << propertyText << ": " << reason << "\n";
            if (options.json) {
                Json::Value line;
                line["object"] = objectText;
                line["property"] = propertyText;
                line["failure"] = reason;
                out << jsonLine(line) << "\n";
            }
            // The first failure settles the exit status: once it differs from kCommissionDone,
            // neither a later failure nor a later success changes it.
            if (status == kCommissionDone) status = exitFor(result.answer.failure);
        }
        // The counts cover all reads of this client, so they are printed once after the loop, and
        // on the error stream to keep JSON output parseable.
        for (const auto& [why, count] : client.ignored())
            err << "devhost: " << count << " datagram" << (count == 1 ? "" : "s") << " ignored: " << why
                << "\n";
    } catch (const std::exception& error) {
        // Lines printed for earlier properties stay in the output; the remaining ones are not
        // read.
        err << "devhost: " << error.what() << "\n";
        return kCommissionError;
    }
    return status;
}

}  // namespace devhost
