#pragma once

#include <atomic>
#include <ostream>

#include "devhost/app/Options.h"

namespace devhost {

// One run of the development host: load the plug-in, set one device up, poll
// until the rounds or the time are reached or `stop` turns true, then tear it
// down. Returns the process exit status; every failure is one line on `err`.
int runSession(const Options& options, std::ostream& err, const std::atomic<bool>& stop);

}  // namespace devhost
