// Test-only runner of generated code (NativeTestRun.h).
#include "NativeTestRun.h"

#include <capstone/capstone.h> // cs_disasm: the disassembly the tests compare with their lists

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// native_trampoline(code, out): out[0] control word, [1] status before; out[2..7] rbx, rbp, r12..r15
// after; out[8] rdi after; out[9] rax; out[10] control word, [11] status after. Called with the usual
// alignment, so the code sees rsp = 8 mod 16 at its entry, as any function does.
extern "C" void native_trampoline(const void* code, uint64_t* out);
// Eight pushes on an entry rsp of 8 mod 16 leave it at 8 mod 16, so the extra 8 bytes align it for
// the call. The code pointer moves to rax because rdi receives a sentinel too. The out pointer is
// read back from 8(%rsp) after the call, since the code may change rsi; rdi's saved value lies
// below it.
asm(R"(
	.text
	.globl native_trampoline
	.type native_trampoline, @function
native_trampoline:
	push %rbx
	push %rbp
	push %r12
	push %r13
	push %r14
	push %r15
	push %rsi
	push %rdi
	fnstcw (%rsi)
	fnstsw 8(%rsi)
	mov %rdi, %rax
	movabs $0x5B5B5B5B5B5B5B01, %rbx
	movabs $0x5B5B5B5B5B5B5B02, %rbp
	movabs $0x5B5B5B5B5B5B5B03, %r12
	movabs $0x5B5B5B5B5B5B5B04, %r13
	movabs $0x5B5B5B5B5B5B5B05, %r14
	movabs $0x5B5B5B5B5B5B5B06, %r15
	movabs $0x5B5B5B5B5B5B5B07, %rdi
	sub $8, %rsp
	call *%rax
	add $8, %rsp
	mov 8(%rsp), %rsi
	mov %rbx, 16(%rsi)
	mov %rbp, 24(%rsi)
	mov %r12, 32(%rsi)
	mov %r13, 40(%rsi)
	mov %r14, 48(%rsi)
	mov %r15, 56(%rsi)
	mov %rdi, 64(%rsi)
	mov %rax, 72(%rsi)
	fnstcw 80(%rsi)
	fnstsw 88(%rsi)
	pop %rdi
	pop %rsi
	pop %r15
	pop %r14
	pop %r13
	pop %r12
	pop %rbp
	pop %rbx
	ret
	.size native_trampoline, .-native_trampoline
)");

// The assembly below reaches these three variables by their plain symbol names, so they rely on
// the C linkage and external visibility the header gives them.
uint64_t aligned_probe_rsp = 0;
int aligned_probe_calls = 0;
// Must be set before either probe is called, since the probe jumps through it without a null
// check.
const void* aligned_probe_body = nullptr;
// One code under both names: eax or xmm0 comes back from the body as it is.
asm(R"(
	.text
	.globl AlignedIntProbe
	.type AlignedIntProbe, @function
	.globl AlignedFloatProbe
	.type AlignedFloatProbe, @function
AlignedIntProbe:
AlignedFloatProbe:
	sub $24, %rsp
	mov %rsp, aligned_probe_rsp(%rip)
	addl $1, aligned_probe_calls(%rip)
	movaps %xmm0, (%rsp)
	call *aligned_probe_body(%rip)
	add $24, %rsp
	ret
	.size AlignedIntProbe, .-AlignedIntProbe
	.size AlignedFloatProbe, .-AlignedFloatProbe
)");

namespace {

// Returns null on failure. Otherwise the caller owns the mapping and must unmap length + 1 bytes,
// the extra byte being the appended return.
void* MapCode(const unsigned char* code, int length) {
	const size_t size = (size_t)length + 1;
	void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (area == MAP_FAILED) return nullptr;
	std::memcpy(area, code, (size_t)length);
	((unsigned char*)area)[length] = 0xC3;
	// Write permission goes as execute permission comes, so the copy and the final byte must be in
	// place before this.
	if (mprotect(area, size, PROT_READ | PROT_EXEC) != 0) {
		munmap(area, size);
		return nullptr;
	}
	return area;
}

// TOP sits in bits 11 to 13 of the status word: 0x3800 gives 7.
int TopOf(uint64_t status) {
	return (int)((status >> 11) & 7);
}

} // namespace

int X87Top() {
	uint16_t status = 0;
	asm volatile("fnstsw %0" : "=m"(status));
	return TopOf(status);
}

void PopX87(int n) {
	// Storing st(0) onto itself changes no value and pops one; a zero or negative n does nothing.
	for (int i = 0; i < n; i++) asm volatile("fstp %st(0)");
}

NativeRunResult RunNative(const unsigned char* code, int length) {
	NativeRunResult r;
	void* area = MapCode(code, length);
	if (!area) return r;
	uint64_t out[12] = {};
	native_trampoline(area, out);
	munmap(area, (size_t)length + 1);
	r.ran = true;
	r.eax = out[9];
	r.registersKept = true;
	// The slots from out[2] follow the order of the sentinels, so i = 6 compares out[8], rdi, with
	// the one ending in 07.
	for (int i = 0; i < 7; i++)
		if (out[2 + i] != 0x5B5B5B5B5B5B5B01ull + (uint64_t)i) r.registersKept = false;
	r.controlBefore = (uint16_t)out[0];
	r.controlAfter = (uint16_t)out[10];
	// TOP counts down as values are pushed
	r.depthChange = ((TopOf(out[1]) - TopOf(out[11])) + 8) % 8;
	// The difference is known only modulo 8, so it is read as -3 to 4. TOP going from 0 to 7 gives
	// 1, one push; from 7 to 0 gives 7, which becomes -1, one pop.
	if (r.depthChange > 4) r.depthChange -= 8;
	// Values left behind would use up the eight x87 registers over later runs.
	if (r.depthChange > 0) PopX87(r.depthChange);
	return r;
}

bool NoWritableExecutableMapping(std::string* offender) {
	std::ifstream maps("/proc/self/maps");
	std::string line;
	bool any = false;
	while (std::getline(maps, line)) {
		any = true;
		const size_t space = line.find(' ');
		// The permissions are the four characters after the first space, such as "r-xp"; a line
		// too short to hold them is skipped.
		if (space == std::string::npos || space + 4 >= line.size()) continue;
		const std::string perms = line.substr(space + 1, 4);
		if (perms[1] == 'w' && perms[2] == 'x') {
			if (offender) *offender = line;
			return false;
		}
	}
	// If no line could be read the answer is false, so an unreadable list does not pass as
	// success.
	return any;
}

bool WriteIntoCodeKillsChild(const unsigned char* code, int length) {
	void* area = MapCode(code, length);
	if (!area) return false;
	// The write happens in a child so that the fault ends that process and not the test run.
	const pid_t child = fork();
	if (child == 0) {
		// the default action, past any handler a sanitizer installed, so that the fault kills
		struct KernelAction {
			void* handler;
			unsigned long flags;
			void* restorer;
			uint64_t mask;
		} action = {};
		// The raw system call takes the kernel's own structure, and its last argument is the size
		// of the signal mask, 8 bytes. The zeroed handler means SIG_DFL.
		syscall(SYS_rt_sigaction, SIGSEGV, &action, nullptr, sizeof(uint64_t));
		*(volatile unsigned char*)area = 0x90;
		// Reached only if the write succeeded; the parent then sees a normal exit and returns
		// false. _exit skips the exit handlers and buffered output inherited from the parent.
		_exit(0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	munmap(area, (size_t)length + 1);
	return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

std::vector<std::string> Disassemble(const unsigned char* code, int length) {
	std::vector<std::string> lines;
	csh handle;
	if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return lines;
	cs_insn* insn = nullptr;
	// Address 0 makes branch targets read as offsets from the start of the code, and count 0 asks
	// for every instruction.
	const size_t n = cs_disasm(handle, code, (size_t)length, 0, 0, &insn);
	size_t covered = 0;
	for (size_t i = 0; i < n; i++) {
		std::string text = insn[i].mnemonic;
		if (insn[i].op_str[0]) text += std::string(" ") + insn[i].op_str;
		lines.push_back(text);
		covered += insn[i].size;
	}
	// Capstone stops at the first bytes it cannot decode, so a shortfall in the summed sizes shows
	// that the listing is incomplete.
	if (covered != (size_t)length) lines.push_back("<undecoded bytes>");
	cs_free(insn, n);
	cs_close(&handle);
	return lines;
}

std::vector<std::string> BeyondBaselineAndSse3(const unsigned char* code, int length) {
	std::vector<std::string> beyond;
	csh handle;
	// An empty list would read as "nothing beyond the baseline", so failure to open Capstone
	// returns an entry instead.
	if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return {"<no disassembler>"};
	// Needed before cs_disasm, as the groups read below exist only with detail switched on.
	cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
	cs_insn* insn = nullptr;
	const size_t n = cs_disasm(handle, code, (size_t)length, 0, 0, &insn);
	// extensions Capstone puts in no group of their own
	static const char* const ungrouped[] = {"popcnt", "lzcnt",  "movbe",  "cmpxchg16b", "lahf",  "sahf",
	                                        "rdrand", "rdseed", "rdtscp", "rdpid",      "xgetbv", "prefetchw"};
	size_t covered = 0;
	for (size_t i = 0; i < n; i++) {
		covered += insn[i].size;
		bool needs = false;
		const cs_detail* d = insn[i].detail;
		for (int g = 0; g < d->groups_count; g++) {
			const unsigned group = d->groups[g];
			// the general groups (jumps, calls, returns) say what an instruction does, not what it needs
			if (group < X86_GRP_VM) continue;
			// One group outside this list is enough to report the instruction, even if its other
			// groups are accepted.
			needs |= group != X86_GRP_MODE64 && group != X86_GRP_FPU && group != X86_GRP_CMOV &&
			         group != X86_GRP_MMX && group != X86_GRP_SSE1 && group != X86_GRP_SSE2 &&
			         group != X86_GRP_SSE3;
		}
		for (const char* m : ungrouped) needs |= std::strcmp(insn[i].mnemonic, m) == 0;
		if (needs) beyond.push_back(std::string(insn[i].mnemonic) + " " + insn[i].op_str);
	}
	if (covered != (size_t)length) beyond.push_back("<undecoded bytes>");
	cs_free(insn, n);
	cs_close(&handle);
	return beyond;
}
