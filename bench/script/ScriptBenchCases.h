// The programs of the script benchmarks, each in the engine's language and in Lua, and how each side
// runs one: the engine on a chosen road, and an embedded Lua (whichever lua.hpp the including file
// took: LuaJIT and Lua 5.4 give the same API for this and cannot share one executable).
#pragma once

#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace script_bench {

constexpr int ITERATIONS = 1000;

struct Case {
	const char* name;
	const char* declarations; // the engine's
	const char* body;         // the engine's loop body
	const char* lua;          // the same program for Lua
	const char* functions;    // the engine's script functions beside LOOP
};

inline float Host(Variable* params) {
	return params[0].floatValue * 0.5f + 1.0f;
}
// the same host function for Lua, a C function through the Lua C API as an embedding application
// binds one: the global half
inline int LuaHost(lua_State* L) {
	lua_pushnumber(L, (float)lua_tonumber(L, 1) * 0.5f + 1.0f);
	return 1;
}
inline TranslationVars host_vars[] = {{-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
                                      {2, "float half(float v)", nullptr, nullptr, nullptr, Host, nullptr, 0},
                                      {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}};

// Each Lua program is the engine's transcribed statement for statement, so both sides do the same
// work: every element and field reached through its table as the engine reaches it (no element kept
// in a local), and the host function a C function on both sides. An int division is Lua 5.4's integer
// division (//: the same quotient, its operands here never negative); LuaJIT has no integer type nor
// //, so there it is one float division, with no rounding call added.
#ifdef LUAJIT_VERSION
#define SCRIPT_BENCH_INT_DIVISION "/"
#else
#define SCRIPT_BENCH_INT_DIVISION "//"
#endif
inline const Case cases[] = {
    {"float_assignments", "float x;\r\nfloat y;\r\nfloat z;\r\nfloat w;\r\nint i;\r\n",
     "x = x * 0.5 + 1;\r\ny = y + x;\r\nz = z * 0.99 + y;\r\nw = y - z * 0.5;\r\n",
     "local x, y, z, w = 0, 0, 0, 0 for i = 0, 999 do x = x * 0.5 + 1 y = y + x z = z * 0.99 + y w = y - z * 0.5 end "
     "return w",
     nullptr},
    {"arithmetic", "int n;\r\nint k;\r\nfloat x;\r\nint i;\r\n",
     "n = n + i * 3 - k / 7;\r\nk = i % 13 + n / 5;\r\nx = x + n * 0.25 - k;\r\n",
     "local n, k, x = 0, 0, 0 for i = 0, 999 do n = n + i * 3 - k " SCRIPT_BENCH_INT_DIVISION " 7 k = i % 13 + n "
     SCRIPT_BENCH_INT_DIVISION " 5 x = x + n * 0.25 - k end return x",
     nullptr},
    {"tables", "float t[64];\r\nint u[64];\r\nint i;\r\nfloat x;\r\n",
     "t[i % 64] = t[(i + 1) % 64] + 0.5;\r\nu[i % 64] = u[(i + 3) % 64] + 1;\r\nx = x + t[i % 64] + u[i % 64];\r\n",
     "local t, u, x = {}, {}, 0 for k = 0, 63 do t[k] = 0 u[k] = 0 end for i = 0, 999 do t[i % 64] = t[(i + 1) % 64] + "
     "0.5 u[i % 64] = u[(i + 3) % 64] + 1 x = x + t[i % 64] + u[i % 64] end return x",
     nullptr},
    {"fields", "vector v[8];\r\nint i;\r\nfloat x;\r\n",
     "v[i % 8].x = v[(i + 1) % 8].y + 0.5;\r\nv[i % 8].y = v[i % 8].x * 0.5;\r\nx = x + v[i % 8].y;\r\n",
     "local v, x = {}, 0 for k = 0, 7 do v[k] = {x = 0, y = 0, z = 0} end for i = 0, 999 do v[i % 8].x = "
     "v[(i + 1) % 8].y + 0.5 v[i % 8].y = v[i % 8].x * 0.5 x = x + v[i % 8].y end return x",
     nullptr},
    // a host function in an expression and as a statement
    {"host_calls", "float x;\r\nint i;\r\n", "x = half(x) + 1;\r\nhalf(x);\r\n",
     "local half = half local x = 0 for i = 0, 999 do x = half(x) + 1 half(x) end return x",
     nullptr},
    // a script function in an expression and as a statement
    {"script_calls", "float x;\r\nint i;\r\n", "x = halve(x) + 1;\r\nbump(x);\r\n",
     "local h = 0 local halve = function(v) return v * 0.5 + 1 end local bump = function(v) h = h + v end local x = "
     "0 for i = 0, 999 do x = halve(x) + 1 bump(x) end return x + h",
     "float h;\r\nfloat halve(float v)\r\n{\r\nreturn v * 0.5 + 1;\r\n}\r\nvoid bump(float v)\r\n{\r\nh = h + "
     "v;\r\n}\r\n"},
};

enum class EngineRoad { Native, Interpreted, ByteCode };

// the engine's program of a case, prepared with its host function on the chosen road
struct Engine {
	Program* program = nullptr;
	VirtualTextFile file;
	Fonction* Load(const Case& c, EngineRoad road) {
		program = NewScriptProgram();
		std::string text = std::string("{\r\n") + (c.functions ? c.functions : "") + "void LOOP()\r\n{\r\n" +
		                   c.declarations + "for (i = 0; i < " + std::to_string(ITERATIONS) + "; i++)\r\n{\r\n" +
		                   c.body + "}\r\n}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		if (!program->ReadProgramFromFile(&file) || !program->LOOP) return nullptr;
		const uint8_t native = SCRIPT_PROG_USE_NATIVE, byteCode = SCRIPT_PROG_USE_BYTECODE;
		SCRIPT_PROG_USE_NATIVE = road == EngineRoad::Native ? 1 : 0;
		SCRIPT_PROG_USE_BYTECODE = road == EngineRoad::ByteCode ? 1 : 0;
		const bool prepared = program->Prepare(host_vars, nullptr);
		SCRIPT_PROG_USE_NATIVE = native;
		SCRIPT_PROG_USE_BYTECODE = byteCode;
		return prepared ? program->LOOP : nullptr;
	}
	~Engine() {
		if (program) DeleteScriptProgram(program);
	}
};

inline void RunEngine(benchmark::State& state, const Case& c, EngineRoad road) {
	Engine e;
	Fonction* f = e.Load(c, road);
	if (!f) {
		state.SkipWithError("the program did not compile");
		return;
	}
	for (auto _ : state) benchmark::DoNotOptimize(f->intExecute(nullptr, nullptr));
	state.SetItemsProcessed(state.iterations() * ITERATIONS);
}

inline void RunLua(benchmark::State& state, const Case& c) {
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	lua_register(L, "half", LuaHost);
	if (luaL_loadstring(L, c.lua) != 0) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_close(L);
		return;
	}
	const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
	for (auto _ : state) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
		lua_call(L, 0, 1);
		benchmark::DoNotOptimize(lua_tonumber(L, -1));
		lua_pop(L, 1);
	}
	state.SetItemsProcessed(state.iterations() * ITERATIONS);
	lua_close(L);
}

inline void RegisterEngineRoads() {
	for (const Case& c : cases) {
		benchmark::RegisterBenchmark((std::string(c.name) + "/native").c_str(),
		                             [&c](benchmark::State& s) { RunEngine(s, c, EngineRoad::Native); });
		benchmark::RegisterBenchmark((std::string(c.name) + "/interpreted").c_str(),
		                             [&c](benchmark::State& s) { RunEngine(s, c, EngineRoad::Interpreted); });
		benchmark::RegisterBenchmark((std::string(c.name) + "/bytecode").c_str(),
		                             [&c](benchmark::State& s) { RunEngine(s, c, EngineRoad::ByteCode); });
	}
}

} // namespace script_bench
