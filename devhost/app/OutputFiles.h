#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace devhost {

// An output of the run: a file named on the command line, or a standard stream.
struct OutputFile {
    std::string what;  // "--records FILE", "standard output", ...
    std::string path;  // empty for a standard stream
    int fd = -1;       // a standard stream's descriptor
};

class SharedOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SharedOutputError naming both when two of `outputs` are one regular
// file (the same device and inode, whatever the names; a file not yet there
// by its directory and name), since one would overwrite the other. Standard
// output and standard error may share one: `>log 2>&1` appends both.
// Terminals, pipes and /dev/null are not compared.
void refuseSharedOutputs(const std::vector<OutputFile>& outputs);

}  // namespace devhost
