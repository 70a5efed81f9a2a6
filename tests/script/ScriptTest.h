// The state every script test starts from and leaves behind: the debug log on and empty, no fault, no
// program running, and the program it reads deleted.
#pragma once

#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <gtest/gtest.h>

struct ScriptTest : ::testing::Test {
	Program* p = nullptr;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
	}
	void TearDown() override {
		if (p) DeleteScriptProgram(p);
		p = nullptr;
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
};
