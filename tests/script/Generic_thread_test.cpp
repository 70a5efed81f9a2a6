// The pool of generic temporaries belongs to each thread: a parallel function's statements and its
// caller's do not share one.
#include "script/ScGeneric.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <gtest/gtest.h>

#include <thread>

TEST(GenericPool, EachThreadHasItsOwn) {
	ScriptClearFault();
	float v[3] = {1, 2, 3};
	ScGeneric a;
	a.kind = SC_GENERIC_VECTOR;
	a.values = v;
	pos_temp_sc_generic = 0;
	ScGeneric mine = a + a; // the main thread's live temporary at pool floats 0..2
	int otherStart = -1, otherEnd = -1;
	float otherFirst = 0;
	std::thread t([&] {
		otherStart = pos_temp_sc_generic;
		ScGeneric r = a * ScGenericScalar(10);
		otherFirst = r.values[0];
		otherEnd = pos_temp_sc_generic;
	});
	t.join();
	EXPECT_EQ(otherStart, 0);
	EXPECT_EQ(otherEnd, 3);
	EXPECT_EQ(otherFirst, 10);
	EXPECT_EQ(pos_temp_sc_generic, 3);
	EXPECT_EQ(mine.values[0], 2); // not overwritten by the other thread's 10
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);
}
