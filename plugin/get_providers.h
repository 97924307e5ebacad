#pragma once

#include <memory>
#include <vector>

#include "host/Provider.h"

// The plug-in's one entry point, found by the host under its plain name.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" KVX_HOST_API std::vector<std::shared_ptr<Provider>> get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
