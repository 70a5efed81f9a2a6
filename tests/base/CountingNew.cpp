// The counting replacement of the global operator new (CountingNew.h). A counter shared by every thread: a
// thread that allocates while armed is counted wherever it runs.
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> count{0};

void Note() {
	if (armed.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

namespace countingnew {

void Arm() {
	count.store(0, std::memory_order_relaxed);
	armed.store(true, std::memory_order_seq_cst);
}

long Disarm() {
	armed.store(false, std::memory_order_seq_cst);
	return count.load(std::memory_order_relaxed);
}

} // namespace countingnew

// Every new is a malloc and every delete a free; at -O2 GCC inlines a replaced new into its caller and then takes
// the free below for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
	Note();
	if (void* p = std::malloc(n ? n : 1)) return p;
	throw std::bad_alloc();
}
void* operator new[](size_t n) {
	return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
	Note();
	return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
	return operator new(n, t);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
	std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
	std::free(p);
}
void operator delete(void* p) noexcept {
	std::free(p);
}
void operator delete[](void* p) noexcept {
	std::free(p);
}
void operator delete(void* p, size_t) noexcept {
	std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
	std::free(p);
}
#pragma GCC diagnostic pop
