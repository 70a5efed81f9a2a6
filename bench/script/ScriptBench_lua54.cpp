// The script benchmark programs (ScriptBenchCases.h) on the engine's three roads against Lua 5.4,
// embedded, running the same programs. Lua 5.4 and LuaJIT define the same symbols, so each has its
// own program.
#include <lua.hpp> // Lua 5.4: the peer

#include "ScriptBenchCases.h"

namespace {

struct Register {
	Register() {
		script_bench::RegisterEngineRoads();
		for (const script_bench::Case& c : script_bench::cases)
			benchmark::RegisterBenchmark((std::string(c.name) + "/lua54").c_str(),
			                             [&c](benchmark::State& s) { script_bench::RunLua(s, c); });
	}
} register_cases;

} // namespace
