/*
 * Checks that the permission provider reports accessibility as trusted on the test desktop's X
 * server, for both argument values.
 */
#include <gtest/gtest.h>

#include "platform/x11/LinuxPermissionProvider.h"

TEST(LinuxPermissionProviderOnX11, TheTestServerOffersXTestSoAccessibilityIsTrusted)
{
    LinuxPermissionProvider provider([] { return false; });
    EXPECT_TRUE(provider.isAccessibilityTrusted(false));
    EXPECT_TRUE(provider.isAccessibilityTrusted(true));
}
