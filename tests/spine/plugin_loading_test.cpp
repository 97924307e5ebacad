// Loads the built morvak7.so as the host does and checks what its entry hands out.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "devhost/PluginLoader.h"
#include "host/KVXSocketDevice.h"

namespace {

// Drives the plug-in through devhost::LoadedPlugin: a provider list comes from the plug-in, a
// provider from the list, and devices from the provider's create(). The fixture loads the plug-in
// anew for each test. A test body's locals are destroyed before the fixture, so its providers and
// devices are gone before the plug-in object is. The last test expects loading itself to fail.
std::string pluginPath() { return MORVAK7_PLUGIN_PATH; }

std::string dynamicTypeName(const Provider& provider) {
    int status = 0;
    // With a null buffer the demangler allocates the name with malloc, so it is copied into a
    // string and then freed. On failure status is nonzero and the pointer null, which free
    // accepts.
    char* name = abi::__cxa_demangle(typeid(provider).name(), nullptr, nullptr, &status);
    std::string result = status == 0 ? name : typeid(provider).name();
    std::free(name);
    return result;
}

class PluginLoading : public ::testing::Test {
protected:
    devhost::LoadedPlugin plugin{pluginPath()};
};

TEST_F(PluginLoading, EntryReturnsOneMorvak7Provider) {
    const auto providers = plugin.providers();
    // Fatal on purpose: with an empty list, the index below would read out of bounds.
    ASSERT_EQ(providers.size(), 1u);
    ASSERT_NE(providers[0], nullptr);
    EXPECT_EQ(dynamicTypeName(*providers[0]), "morvak7Provider");
    EXPECT_NE(std::dynamic_pointer_cast<KVXSocketDeviceProvider>(providers[0]), nullptr);
}

TEST_F(PluginLoading, EveryCallMakesANewProvider) {
    const auto first = plugin.providers();
    const auto second = plugin.providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    // The list element is the one owner expected here; a reference held elsewhere would make the
    // count 2.
    EXPECT_EQ(first[0].use_count(), 1) << "the plug-in keeps no reference to its providers";
}

TEST_F(PluginLoading, CreateMakesSeparateMorvak7Devices) {
    auto provider = plugin.socketDeviceProvider();
    // create() hands back a raw pointer that the caller owns, hence the immediate unique_ptr.
    std::unique_ptr<KVXSocketDevice> first(provider->create());
    std::unique_ptr<KVXSocketDevice> second(provider->create());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->DeviceType(), "morvak7");
    EXPECT_EQ(second->DeviceType(), "morvak7");
}

TEST_F(PluginLoading, DeviceOutlivesItsDroppedProvider) {
    std::weak_ptr<Provider> watch;
    std::unique_ptr<KVXSocketDevice> device;
    {
        auto providers = plugin.providers();
        // A weak_ptr adds no owner. The list and the cast pointer both own the provider, and both
        // end with this block.
        watch = providers[0];
        auto provider = std::dynamic_pointer_cast<KVXSocketDeviceProvider>(providers[0]);
        device.reset(provider->create());
    }
    EXPECT_TRUE(watch.expired()) << "dropping the list destroys the provider";
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "morvak7");
    EXPECT_TRUE(device->GetAllChildVDevices().empty());
    EXPECT_EQ(device->RefreshStatus(), 0);
}

TEST(PluginLoadingErrors, MissingFileAndMissingEntryAreReported) {
    EXPECT_THROW(devhost::LoadedPlugin("/nonexistent/morvak7.so"), devhost::PluginError);
    // A loadable library without the entry: the stand-in host library itself.
    try {
        devhost::LoadedPlugin notAPlugin(std::string(MORVAK7_BUILD_DIR) + "/libkvxhost.so");
        FAIL() << "a library without get_providers was accepted";
    } catch (const devhost::PluginError& error) {
        // The message must name the missing symbol, which tells this failure apart from a file
        // that could not be opened.
        EXPECT_NE(std::string(error.what()).find("get_providers"), std::string::npos);
    }
}

}  // namespace
