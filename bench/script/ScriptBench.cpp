// Script programs run by the engine, interpreted, with the native road and as byte code, against
// LuaJIT running the same programs (ScriptBenchCases.h): a loop of float assignments, int and float
// arithmetic, table reads and writes, structure fields, and host function calls. Each run executes the
// function once (its loop inside).
#include <lua.hpp> // LuaJIT: the peer

#include "ScriptBenchCases.h"

namespace {

struct Register {
	Register() {
		script_bench::RegisterEngineRoads();
		for (const script_bench::Case& c : script_bench::cases)
			benchmark::RegisterBenchmark((std::string(c.name) + "/luajit").c_str(),
			                             [&c](benchmark::State& s) { script_bench::RunLua(s, c); });
	}
} register_cases;

} // namespace
