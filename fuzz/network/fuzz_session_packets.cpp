// Fuzz target: the handlers of session packets, on frames from a peer. The first byte picks the session and the
// link the frames come in on; the rest is a stream of frames, cut by the reassembler.
//   bit 0   the participant that numbers the session (a star server, the first participant of a mesh) with three
//           accepted links, or a client (a star client with its link 0 to the server; a mesh client with links to
//           the first participant and to one other it made, and two accepted, one of them never logged in)
//   bit 1   the numbering participant's links are logged in as participants 1 to 3, or never logged in
//   bit 7   the mesh protocol, else the star protocol
//   bits 2-5  the link, among the session's
// No socket opens and nothing leaves the process: the session makes its links and listens from an address that no
// interface of this host holds, so every bind fails before anything is sent, and names are never looked up. So a
// move can be taken: the address of the second participant is put back after every packet, and a peer that names
// it moves the server there, and the session goes on as one that has moved. A link that holds a socket stops the
// run. After every packet the tables must stay within their bounds, and every queued packet must fit a frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/Paquet.h"
#include "network/TCP.h"

namespace {
// TEST-NET addresses, held by no interface of a host that is not set up to bind what it does not hold
const char* const NOWHERE = "192.0.2.1";
const char* const PARTICIPANT1 = "192.0.2.2";

int NoLookup(const char*, uint32_t*, int) { return 0; }

// The run is sound only where a bind to NOWHERE fails.
bool BindFails() {
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0) return true;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = inet_addr(NOWHERE);
	bool fails = bind(s, (sockaddr*)&a, sizeof a) != 0;
	close(s);
	return fails;
}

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
	if (t.listenSocket >= 0) std::abort();
}

void Prepare(TCP& t, bool numbering, bool loggedIn, bool mesh) {
	t.Reset();
	t.LockReceiveList();
	t.SetProtocol(mesh ? 1 : 0);
	t.bindAddress = inet_addr(NOWHERE);
	for (int i = 0; i < TCP_MAX_LINKS; i++) strcpy(t.names[i].name, TCP_UNKNOWN_NAME);
	strcpy(t.addressTexts[0], "127.0.0.1");
	strcpy(t.addressTexts[1], PARTICIPANT1);
	t.active = 1;
	if (numbering) {
		t.isServer = 1;
		t.participantCount = loggedIn ? 4 : 1;
		t.linkCount = 3;
		for (int i = 0; i < 3; i++) {
			t.links[i].accepted = true;
			t.links[i].loggedIn = loggedIn;
			t.links[i].peerNumber = t.links[i].loginNumber = loggedIn ? i + 1 : -1;
		}
	} else if (mesh) {
		// participant 2: linked to the first participant and to participant 1, and linked to by 3 and a stranger
		t.participantCount = 4;
		t.ownNumber = 2;
		t.numberAssigned = 1;
		t.linkCount = 4;
		const int peers[4] = {0, 1, 3, -1};
		for (int i = 0; i < 4; i++) {
			t.links[i].accepted = i >= 2;
			t.links[i].loggedIn = i == 2;
			t.links[i].peerNumber = peers[i];
			t.links[i].localNumber = i == 3 ? -1 : 2;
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
	static const bool sound = BindFails();
	if (!sound) {
		fprintf(stderr, "fuzz_session_packets: this host binds %s, so links could leave the process\n", NOWHERE);
		std::abort();
	}
	NetworkResolver = NoLookup;
	static TCP* session = new TCP;
	TCP& t = *session;
	const bool numbering = data[0] & 1, mesh = data[0] & 0x80;
	Prepare(t, numbering, data[0] & 2, mesh);
	int link = ((data[0] >> 2) & 15) % t.linkCount;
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
			strcpy(t.addressTexts[1], PARTICIPANT1);
			Check(t);
		}
		if (r == CFrameReader::ERROR || taken == 0) break;
	}
	t.UnlockReceiveList();
	t.ClearLists();
	t.active = 0;
	return 0;
}
