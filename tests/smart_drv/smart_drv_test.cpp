#include <gtest/gtest.h>

#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"

TEST(Placeholder, Builds) { EXPECT_EQ(sizeof(smart_drv::TReplyArea), 3090u); }
