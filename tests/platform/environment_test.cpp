// The test hooks' variables: a build made for the tests reads them, any other build ignores
// them. ctest runs this in a build made for the tests, the sanitizer run in one that is not, and
// scripts/check-layers.sh keeps every reading of a hook behind test_override.
#include "platform/environment.hpp"

#include "build_config.hpp"

#include <gtest/gtest.h>

namespace pw::platform {
namespace {

TEST(PlatformEnvironment, TestHooksAreReadOnlyByABuildForTheTests) {
    for (const char* name : {"PELLWICK_DIALOG_SCRIPT", "PELLWICK_DIALOG_LOG", "PELLWICK_OPEN_LOG", "PELLWICK_UPDATER_PUBKEY"}) {
        SCOPED_TRACE(name);
        set_environment_variable(name, "/tmp/hook");
        const std::optional<std::string> read_by_tests_only =
            build::kTestOverrides ? std::optional<std::string>("/tmp/hook") : std::nullopt;
        EXPECT_EQ(test_override(name), read_by_tests_only);
        set_environment_variable(name, "");  // an empty value is no value
        EXPECT_EQ(test_override(name), std::nullopt);
    }
}

}  // namespace
}  // namespace pw::platform
