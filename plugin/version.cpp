// The release's version as plain text in the file, for `strings morvak7.so`
// on a unit, and the versions of the jsoncpp and Boost headers it was compiled
// against, taken from those headers themselves: the host process provides
// both libraries, so a unit's must match them. Nothing refers to these texts
// and they have internal linkage, so they add nothing to the dynamic symbol
// table; "used" keeps them from being dropped.
#include <json/version.h>
#include <boost/version.hpp>

#define MORVAK7_TEXT_OF(x) #x
#define MORVAK7_TEXT(x) MORVAK7_TEXT_OF(x)

namespace {
__attribute__((used)) const char kVersionText[] = "morvak7 version " MORVAK7_VERSION_TEXT;
__attribute__((used)) const char kHeadersText[] =
    "morvak7 built against jsoncpp " JSONCPP_VERSION_STRING " and Boost " MORVAK7_TEXT(BOOST_VERSION);
}  // namespace
