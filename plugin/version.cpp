// The release's version as plain text in the file, for `strings morvak7.so`
// on a unit. Nothing refers to it and it has internal linkage, so it adds
// nothing to the dynamic symbol table; "used" keeps it from being dropped.
namespace {
__attribute__((used)) const char kVersionText[] = "morvak7 version " MORVAK7_VERSION_TEXT;
}  // namespace
