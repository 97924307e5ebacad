#pragma once

#include <ostream>

// The commissioning commands: each takes its own command line (argv[0] is the
// command's name), writes its findings to `out` and its complaints to `err`,
// and returns the exit status.
namespace devhost {

// devhost read ADDRESS[:PORT] OBJECT-TYPE INSTANCE [PROPERTY...]
int runReadCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
// devhost probe ADDRESS[:PORT] | --devices FILE.json
int runProbeCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
// devhost discover [ADDRESS[:PORT] | --broadcast ADDRESS[:PORT]]
int runDiscoverCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace devhost
