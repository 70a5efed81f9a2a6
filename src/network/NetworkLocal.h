// Shared inside the network folder only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "network/TCP.h"

// The list flags: an atomic test-and-set, waiting by yields without a time-out.
void TakeFlag(std::atomic<unsigned char>& flag);
void FreeFlag(std::atomic<unsigned char>& flag);

inline int64_t SteadyMs() {
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// How long one attempt to reach a moved server may go unanswered before a fresh one replaces it.
constexpr int64_t MOVE_ATTEMPT_MS = 1000;

// How long a link to another mesh participant may go unanswered before it counts as failed: a participant that
// is there answers at once, and only a host that is down or drops the request makes it wait.
constexpr int64_t LINK_CONNECT_MS = 10000;

// A non-blocking connection attempt from `from` (0: any address): the socket, -1 when none could be made, 0 when
// the attempt failed at once; *connected when it is already made.
int StartConnect(const sockaddr_in* to, uint32_t from, bool* connected);
// How an attempt stands, without waiting: 1 made, 0 still going, -1 failed.
int ConnectState(int socket);

// Copies text into a buffer of size bytes, cut to fit, always terminated.
void CopyText(char* destination, const char* source, int size);
// The first n bytes of a text, NUL-padded when it is shorter: tags and announced names, not terminated when full.
void CopyPadded(char* destination, const char* source, int n);

// Holds the session's receive flag for a scope, unless this thread holds it already (the network thread in its
// pass, a callback, or a caller between LockReceiveList and UnlockReceiveList).
class ReceiveScope {
public:
	explicit ReceiveScope(TCP* s) : session(s), held(ReceiveHeldHere(s)) {
		if (!held) session->LockReceiveList();
	}
	~ReceiveScope() {
		if (!held) session->UnlockReceiveList();
	}
	ReceiveScope(const ReceiveScope&) = delete;
	ReceiveScope& operator=(const ReceiveScope&) = delete;

private:
	TCP* session;
	bool held;
};
