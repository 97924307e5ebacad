#include "plugin/get_providers.h"

#include "plugin/morvak7Provider.h"

// C linkage with a C++ result is intended: the host and the plug-in share one
// standard library, and the host looks the entry up by its plain name.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
std::vector<std::shared_ptr<Provider>> get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    std::shared_ptr<Provider> provider = std::make_shared<morvak7Provider>();
    providers.push_back(std::move(provider));
    return providers;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
