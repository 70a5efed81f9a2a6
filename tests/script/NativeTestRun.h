// Test-only runner of generated code: copies the code into a fresh read-write mapping, makes it
// read+execute, and calls it with sentinels in the registers the code must keep, recording the x87
// control word and stack top around the call. Also the host functions that check the stack generated
// code calls them on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NativeRunResult {
	bool ran = false;
	uint64_t eax = 0;           // rax after the call
	bool registersKept = false; // rbx, rbp, r12-r15 and rdi hold their sentinels afterwards
	uint16_t controlBefore = 0, controlAfter = 0;
	int depthChange = 0; // x87 values pushed (negative: popped) by the code
};

// The code as emitted (without its final 0xC3, which the runner appends). The x87 stack is emptied
// of what the code left on it after the figures are taken, except for keep values (the caller's).
NativeRunResult RunNative(const unsigned char* code, int length);
inline NativeRunResult RunNative(const std::vector<unsigned char>& code) {
	return RunNative(code.data(), (int)code.size());
}
// pops n values from the x87 stack
void PopX87(int n);
// the x87 stack top (0..7) now
int X87Top();
// true when /proc/self/maps shows no mapping both writable and executable
bool NoWritableExecutableMapping(std::string* offender = nullptr);
// Maps the code read+execute as RunNative does and, in a child process, writes into it; true when
// the child dies of SIGSEGV.
bool WriteIntoCodeKillsChild(const unsigned char* code, int length);
// the instructions as "mnemonic operands" lines (Capstone, Intel syntax)
std::vector<std::string> Disassemble(const unsigned char* code, int length);
// The instructions that need an extension beyond baseline x86-64 (x87, MMX, SSE, SSE2, CMOV) and SSE3, which
// the native road asks of the processor, by Capstone's groups: "mnemonic operands" lines, and a last
// "<undecoded bytes>" when the code does not decode to the end.
std::vector<std::string> BeyondBaselineAndSse3(const unsigned char* code, int length);

// [SECTION] Host functions that check their stack
// Each takes a 24-byte frame, keeps rsp in aligned_probe_rsp, and stores xmm0 there with movaps, which
// faults unless the caller made the call with rsp 16-byte aligned (so rsp = 8 mod 16 at the entry, and 0
// after the frame) as the ABI requires; then it calls aligned_probe_body (an int or float host function, as
// the probe is) with the same argument, rdi untouched, and returns the body's result. A host function of the optimised build may keep SSE values on its stack like
// that whenever it likes; a measurement of rsp from C++ would depend on the frame the compiler laid out.
struct Variable;
extern "C" {
extern uint64_t aligned_probe_rsp;     // rsp inside the last probe called, after its frame
extern int aligned_probe_calls;        // probes called since the last reset
extern const void* aligned_probe_body;
int AlignedIntProbe(Variable* params);
float AlignedFloatProbe(Variable* params);
}
