#pragma once

#include <string>
#include <vector>

// The lines of one complete pass at 127.0.0.1 that reads the binary states
// 1 0 1 0 and the analog values 21.5, 0.1234567 and -3.25 (the simulated
// device's own values), in table order, with the count line of its round.
inline const std::vector<std::string>& passLines() {
    static const std::vector<std::string> lines = {
        "morvak7::RefreshStatus",
        "127.0.0.1 get 3 10143 value:1",
        "127.0.0.1 get 3 10158 value:0",
        "127.0.0.1 get 3 10152 value:1",
        "127.0.0.1 get 3 10170 value:0",
        "127.0.0.1 get 0 19224 value:21.5",
        "127.0.0.1 get 0 10476 value:0.123457",
        "127.0.0.1 get 0 10473 value:-3.25",
        "rvSize is 0",
    };
    return lines;
}
