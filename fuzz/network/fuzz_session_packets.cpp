// Fuzz target: the handlers of session packets, on frames from a peer. The first byte picks the session (a star
// client, whose link 0 is its server, or a star server with three accepted links, logged in as participants 1 to 3
// or never logged in) and the link; the rest is a stream of frames, cut by the reassembler. No socket is open and no move can name an address, so nothing leaves
// the process: a move to a new server is taken only when it names the second participant's address, which an
// address packet can set, so that address is emptied again after every packet, and a link that holds a socket
// stops the run. After every packet the tables must stay within their bounds, and every queued packet must fit a
// frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "network/Paquet.h"
#include "network/TCP.h"

namespace {
int NoLookup(const char*, uint32_t*, int) { return 0; }

void Check(TCP& t) {
	if (t.linkCount < 0 || t.linkCount >= TCP_MAX_LINKS) std::abort();
	if (t.participantCount < 0 || t.participantCount > TCP_MAX_LINKS) std::abort();
	if (t.eventCount < 0 || t.eventCount > 64) std::abort();
	for (int i = 0; i < TCP_MAX_LINKS; i++) {
		if (!memchr(t.names[i].name, 0, sizeof t.names[i].name)) std::abort();
		if (!memchr(t.addressTexts[i], 0, sizeof t.addressTexts[i])) std::abort();
	}
	for (CElement<PAQUET>* e = t.sendList.First; e; e = e->next)
		if (e->value.length < 0 || e->value.length > PAQUET_MAX_LENGTH) std::abort();
	for (int i = 0; i < TCP_MAX_LINKS; i++)
		if (t.links[i].socket > 0) std::abort();
}

void Prepare(TCP& t, bool server, bool loggedIn) {
	t.Reset();
	t.LockReceiveList();
	for (int i = 0; i < TCP_MAX_LINKS; i++) strcpy(t.names[i].name, TCP_UNKNOWN_NAME);
	strcpy(t.addressTexts[0], "127.0.0.1");
	t.addressTexts[1][0] = 0; // no move can match it
	t.active = 1;
	if (server) {
		t.isServer = 1;
		t.participantCount = loggedIn ? 4 : 1;
		t.linkCount = 3;
		for (int i = 0; i < 3; i++) {
			t.links[i].accepted = true;
			t.links[i].loggedIn = loggedIn;
			t.links[i].peerNumber = t.links[i].loginNumber = loggedIn ? i + 1 : -1;
		}
	} else {
		t.linkCount = 1;
		t.participantCount = 3;
		t.links[0].localNumber = 2;
		t.numberAssigned = 1;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 1) return 0;
	NetworkResolver = NoLookup;
	static TCP* session = new TCP;
	TCP& t = *session;
	bool server = data[0] & 1;
	Prepare(t, server, data[0] & 2);
	int link = server ? (data[0] >> 2) % 3 : 0;
	static CFrameReader reader;
	reader.Clear();
	size_t at = 1;
	while (at < size) {
		int taken = reader.Feed(data + at, (int)(size - at));
		at += (size_t)taken;
		PAQUET p;
		CFrameReader::Result r;
		while ((r = reader.Next(&p)) == CFrameReader::PACKET) {
			p.connection = (short)link;
			t.HandlePacket(&p);
			t.addressTexts[1][0] = 0;
			Check(t);
		}
		if (r == CFrameReader::ERROR || taken == 0) break;
	}
	t.UnlockReceiveList();
	t.ClearLists();
	t.active = 0;
	return 0;
}
