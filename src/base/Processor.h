#pragma once
// What the engine reads of the processors it runs on: their count, for every pool that sizes itself by the
// machine, and the features that its choices of code read: a build of a loop for an instruction set extension, or
// the native code a generator writes. Every such choice reads ProcessorFeatures() at the moment it chooses, never
// the processor directly, so that a test can play an older processor on this one.

// Only the extensions beyond baseline x86-64 (whose SSE2 every x86-64 processor has) that some choice needs.
struct CProcessorFeatures {
	bool sse3 = false; // FISTTP, the truncating x87 store of the script's native code
	bool bmi2 = false; // SHLX, SHRX, BZHI: the deflate decoder's faster build of its symbol loop
};

// The features the choices may use: the processor's own (cpuid, read once; none on other machines), less those a
// test took away. Any thread.
const CProcessorFeatures& ProcessorFeatures();

// Tests: from now on the choices see only the features that both the processor and allowed have, so that a test can
// play a processor without a feature but never make the engine run an instruction this one lacks; nullptr gives the
// processor's own again. Main thread, while no choice is being made on another.
void LimitProcessorFeatures(const CProcessorFeatures* allowed);

// The number of processors the calling thread may run on (its affinity set, as taskset or a container's CPU set
// leaves it; a thread started later inherits it), at least 1. Where the set cannot be read, the processors online.
// Any thread.
int AllowedProcessorCount();
