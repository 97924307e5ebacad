#pragma once

#include <ostream>

namespace devhost {

// devhost history FILE.db [--data-id N] [--since TIME] [--csv | --svg OUT.svg]:
// the history rows decoded to `out`, or drawn into an SVG file. `argv[0]` is
// "history". Returns the exit status: 0, 1 for a file that cannot be read or
// written, 2 for the command line; reasons go to `err`.
int runHistoryCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace devhost
