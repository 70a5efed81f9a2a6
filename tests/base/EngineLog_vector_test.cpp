/*
 * Checks the vector form of EngineLog by logging two messages in a temporary folder and comparing
 * the whole file.
 */
#include "base/EngineLog.h"
#include "base/Vector.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(EngineLogVector, FormatsThreeComponentsAndCutsLongText) {
	char old[PATH_MAX];
	ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
	char tmpl[] = "/tmp/engine_log_vec_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	ASSERT_EQ(chdir(tmpl), 0);
	EngineLogFirst = true;

	CVector v;
	v.x = 1.5f;
	v.y = -2.0f;
	v.z = 0.25f;
	EngineLog("pos", v);
	std::string big(2000, 'V');
	// The cut applies to name and numbers together: a 2000-character name fills all 1023
	// characters, so no component is written, but the newline still follows.
	EngineLog(big.c_str(), v);

	std::ifstream f("engine_log.txt", std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	EXPECT_EQ(s.str(), "pos:1.500000,-2.000000,0.250000\n" + std::string(1023, 'V') + "\n");

	std::remove("engine_log.txt");
	ASSERT_EQ(chdir(old), 0);
	rmdir(tmpl);
}

} // namespace
