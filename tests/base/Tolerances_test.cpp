// The shared tolerances and their two precision sets.
#include <gtest/gtest.h>

#include "base/Tolerances.h"

namespace {

TEST(Tolerances, StartNormalAndSwitchAsOneSet) {
	EXPECT_EQ(SMALLF, 1e-5f);
	EXPECT_EQ(SMALLF2, 1e-3f);
	EXPECT_EQ(SMALLF3, 1e-2f);
	SetHighTolerances();
	EXPECT_EQ(SMALLF, 1e-6f);
	EXPECT_EQ(SMALLF2, 1e-5f);
	EXPECT_EQ(SMALLF3, 1e-3f);
	SetNormalTolerances();
	EXPECT_EQ(SMALLF, 1e-5f);
	EXPECT_EQ(SMALLF2, 1e-3f);
	EXPECT_EQ(SMALLF3, 1e-2f);
}

} // namespace
