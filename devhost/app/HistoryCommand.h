#pragma once

#include <ostream>

namespace devhost {

// devhost history FILE.db [--data-id N] [--since TIME] [--until TIME]
//                 [--csv | --svg OUT.svg [--signal-map FILE.ini]]:
// the history rows decoded to `out`, or drawn into an SVG file. `argv[0]` is
// "history". The file is opened read-only. Returns the exit status: 0, 1 for
// a file that cannot be read or written, 2 for the command line, 3 when no
// row matches; reasons go to `err`.
int runHistoryCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

const char* historyUsageText();

constexpr int kExitNoRows = 3;

}  // namespace devhost
