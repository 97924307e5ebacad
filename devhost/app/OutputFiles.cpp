/*
 * Turns each output into an identity, then compares the identities pair by pair and throws on the
 * first two that match, unless both are standard streams. An output without an identity takes no
 * part.
 */
#include "devhost/app/OutputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <tuple>

namespace devhost {
namespace {

// Device, inode and, for a file not yet there, the name in that directory.
using Identity = std::tuple<dev_t, ino_t, std::string>;

std::optional<Identity> identityOf(const OutputFile& output) {
    struct stat status {};
    if (output.path.empty()) {
        if (::fstat(output.fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return Identity{status.st_dev, status.st_ino, ""};
    }
    if (::stat(output.path.c_str(), &status) == 0)
        return S_ISREG(status.st_mode) ? std::optional<Identity>(Identity{status.st_dev, status.st_ino, ""})
                                       : std::nullopt;
    // A bare name such as "log" has an empty parent path, which stat() would reject; made
    // absolute, its directory can be looked up.
    const std::filesystem::path path = std::filesystem::absolute(output.path);
    struct stat directory {};
    if (::stat(path.parent_path().c_str(), &directory) != 0) return std::nullopt;
    return Identity{directory.st_dev, directory.st_ino, path.filename().string()};
}

bool standardStream(const OutputFile& output) { return output.path.empty(); }

}  // namespace

void refuseSharedOutputs(const std::vector<OutputFile>& outputs) {
    std::vector<std::optional<Identity>> identities;
    for (const OutputFile& output : outputs) identities.push_back(identityOf(output));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            // Two empty optionals compare equal, so without the first test two terminals would
            // count as one file.
            if (!identities[i] || identities[i] != identities[j]) continue;
            if (standardStream(outputs[i]) && standardStream(outputs[j])) continue;
            throw SharedOutputError(outputs[i].what + " and " + outputs[j].what +
                                    " are the same file; give each output a file of its own");
        }
}

}  // namespace devhost
