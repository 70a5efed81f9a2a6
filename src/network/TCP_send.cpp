// Sending user data, and handing the server role over before leaving. Any of the caller's threads, or a receive
// callback on the network thread; the caller must not hold sendListBusy. The link table is read under
// receiveListBusy (taken here unless the calling thread already holds it).
#include <cstring>

#include "network/NetworkLocal.h"
#include "network/TCP.h"


// Data that does not fit one packet is cut to what does: the wire never carries more than 1023 bytes.
static int Fit(int length, int room) { return length < 0 ? 0 : (length > room ? room : length); }

// While participants of a move are not all back (awaited), a server's own data goes as what it relays goes: a
// link that has not logged in yet may be one of them on its way, and gets its copy from what is held for it once
// its RE_LOGIN says who it is; one not linked yet gets it when it is.
void TCP::SendToAll(const char* data, const char* tag, int length) {
	if (!active) return;
	ReceiveScope scope(this);
	int type = protocol == 1 ? DATAS : MSG_DATAS_CSC;
	int n = Fit(length, PAQUET_MAX_LENGTH);
	for (int i = 0; i < linkCount; i++)
		if (!awaited || LoggedIn(i)) Queue(i, type, data, tag, n, false);
	if (awaited) HoldForAwaited(type, data, tag, n, ~uint64_t(0));
}

void TCP::SendToAll_First(const char* data, const char* tag, int length) {
	if (!active) return;
	ReceiveScope scope(this);
	int type = protocol == 1 ? DATAS : MSG_DATAS_CSC;
	int n = Fit(length, PAQUET_MAX_LENGTH);
	for (int i = 0; i < linkCount; i++)
		if (!awaited || LoggedIn(i)) Queue(i, type, data, tag, n, true);
	if (awaited) HoldForAwaited(type, data, tag, n, ~uint64_t(0));
}

// The number, then the data: what a client asks its server to forward.
static int WithNumber(char* out, int number, const char* data, int length) {
	int n = Fit(length, PAQUET_MAX_LENGTH - 4);
	int v = byteorder4(number);
	memcpy(out, &v, 4);
	if (data)
		memcpy(out + 4, data, n);
	else
		memset(out + 4, 0, n);
	return n + 4;
}

void TCP::SendTo(int number, const char* data, const char* tag, int length) {
	if (!active) return;
	ReceiveScope scope(this);
	int n = Fit(length, PAQUET_MAX_LENGTH);
	if (protocol == 1 || isServer) {
		// a link that has not logged in holds no number, and no number is outside 0 to 63
		for (int i = 0; i < linkCount && number >= 0 && number < TCP_MAX_LINKS; i++)
			if (links[i].peerNumber == number) {
				Queue(i, protocol == 1 ? DATAS : MSG, data, tag, n, false);
				return;
			}
		if (awaited && number >= 0 && number < TCP_MAX_LINKS) HoldForAwaited(MSG, data, tag, n, uint64_t(1) << number);
		return;
	}
	if (linkCount == 0) return; // a client that gave up on its server
	if (number == 0) {
		Queue(0, MSG, data, tag, n, false);
		return;
	}
	char packet[PAQUET_MAX_LENGTH];
	Queue(0, MSGTO, packet, tag, WithNumber(packet, number, data, length), false);
}

void TCP::SendToAllExcept(int number, const char* data, const char* tag, int length) {
	if (!active) return;
	ReceiveScope scope(this);
	int n = Fit(length, PAQUET_MAX_LENGTH);
	if (protocol == 1) {
		int skip = -1;
		for (int i = 0; i < linkCount && skip < 0; i++)
			if (links[i].peerNumber == number) skip = i;
		for (int i = 0; i < linkCount; i++)
			if (i != skip) Queue(i, DATAS, data, tag, n, false);
		return;
	}
	if (isServer) {
		for (int i = 0; i < linkCount; i++)
			if (links[i].peerNumber != number && (!awaited || LoggedIn(i))) Queue(i, MSG, data, tag, n, false);
		if (awaited)
			HoldForAwaited(MSG, data, tag, n,
			               number >= 0 && number < TCP_MAX_LINKS ? ~(uint64_t(1) << number) : ~uint64_t(0));
		return;
	}
	if (linkCount == 0) return; // a client that gave up on its server
	char packet[PAQUET_MAX_LENGTH];
	Queue(0, MSG_EXCEPT, packet, tag, WithNumber(packet, number, data, length), false);
}

// [SECTION] Server migration

// How long a move waits for its packets to be written before it gives up on the links that hold them.
constexpr int MIGRATION_WAIT_MS = 3000;

static bool Drained(TCP* s) {
	ReceiveScope scope(s);
	return s->linkCount == 0 || s->Status();
}

void TCP::Migrate(bool wait) {
	if (!active) return;
	{
		ReceiveScope scope(this);
		// The role goes to participant 1 on whichever link it logged in (after a move the others come back in
		// any order). While it has none there is nobody to hand over to: the session goes on as it was, and
		// TCP_Error says the move could not be made.
		if (isServer && linkCount > 0 && LinkOfNumber(1) < 0) {
			TCP_Error = 2;
			return;
		}
		errorHandling = 0;
	}
	ClearLists();
	bool server, none;
	int one;
	char text[128];
	{
		ReceiveScope scope(this);
		server = isServer;
		none = linkCount == 0;
		one = LinkOfNumber(1);
		CopyText(text, addressTexts[1], 128);
	}
	int length = (int)strlen(text) + 1;
	if (server) {
		if (none || one < 0) return;
		Queue(one, SERVER_MIGRATED_HERE, text, nullptr, length, false);
		bool written = WaitWritten();
		ReceiveScope scope(this);
		if (written && linkCount >= 2)
			for (int i = 0; i < linkCount; i++)
				if (links[i].peerNumber != 1 || !LoggedIn(i)) Queue(i, NEWSERVER, text, nullptr, length, false);
	} else {
		ReceiveScope scope(this);
		// A client that has no link (its server logged out, or it gave up on a moved one) has nobody to tell.
		if (linkCount == 0) return;
		// A mesh link that is dead or not made yet could never write its LOGOUT: the leave would only wait on it.
		// Its peer sees the link end, which is a departure all the same.
		if (protocol == 1) {
			for (int i = 0; i < linkCount; i++)
				if (links[i].socket > 0) Queue(i, LOGOUT, nullptr, nullptr, 0, false);
		} else {
			Queue(0, LOGOUT, nullptr, nullptr, 0, false);
		}
	}
	if (wait) WaitWritten();
}

// Waits until everything queued is written or no link is left. false when no link is left, or when the wait ran
// out: the links still holding packets are then closed, with what they held.
bool TCP::WaitWritten() {
	for (int waited = 0; waited < MIGRATION_WAIT_MS; waited++) {
		if (Drained(this)) {
			ReceiveScope scope(this);
			return linkCount > 0;
		}
		Waiting(1);
	}
	ReceiveScope scope(this);
	for (int i = 0; i < linkCount; i++) {
		TakeFlag(sendListBusy);
		bool queued = existepaquettosend(i) != nullptr;
		FreeFlag(sendListBusy);
		if (queued || !links[i].pending.empty()) {
			ReleaseStream(i);
			DropSendFor(i);
		}
	}
	return false;
}

void TCP::Migration() { Migrate(true); }

void TCP::MigrationFast() { Migrate(false); }
