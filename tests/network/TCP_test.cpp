// The TCP session against a raw Python peer and against itself, on loopback only: the frame on the wire, framing
// however the stream splits it, failed links, and the life cycle of the network thread.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "NetworkTest.h"
#include "network/TCP.h"

namespace {

// What the server's callback received, in order.
struct Delivered {
	std::mutex lock;
	std::vector<std::pair<int, std::string>> messages; // sender, data
};
Delivered delivered;

bool Record(TCPMessage* m) {
	std::lock_guard<std::mutex> g(delivered.lock);
	delivered.messages.emplace_back(m->sender, std::string(m->data, m->length));
	return true;
}

// A server on 127.0.0.1 whose callback records what it is given.
TCP* RecordingServer() {
	delivered.messages.clear();
	TCP* server = NewSession();
	server->onMessage = Record;
	return server;
}

std::string PatternHex(int n) {
	std::string s;
	for (int i = 0; i < n; i++) {
		unsigned char b = (unsigned char)(i & 255);
		s += Hex(&b, 1);
	}
	return s;
}

std::string Pattern(int n) {
	std::string s;
	for (int i = 0; i < n; i++) s += (char)(i & 255);
	return s;
}

TEST(TCPSession, WireFormatSeenByARawPeer) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	EXPECT_STREQ(server->addressTexts[0], "127.0.0.1");
	// the peer reads until it has the empty packet and a few keep-alives, however slowly the passes come
	PeerProcess peer(server->port, {"login", "until:20:2:30000", "until:19:1:30000", "keep:4:30000"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 2; }); }));
	// a packet without data still goes out as a whole 12-byte frame
	server->AddDatas(0, MSG, nullptr, "EMPTYTAG", 0);
	auto start = std::chrono::steady_clock::now();
	std::vector<std::string> lines = peer.Lines();
	double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines[0], "FIRST 66fd") << "a new link gets a keep-alive at its first read";
	std::vector<PeerFrame> number = FramesOf(lines, GETSET_CONNECTION_NUMBER);
	ASSERT_EQ(number.size(), 1u);
	EXPECT_EQ(number[0].length, 8);
	EXPECT_EQ(number[0].data, HexInt(1) + HexInt(0));
	EXPECT_EQ(number[0].tag, std::string(16, '0'));
	std::vector<PeerFrame> count = FramesOf(lines, GETSET_NUMBER_OF_CONNECTED);
	ASSERT_EQ(count.size(), 1u);
	EXPECT_EQ(count[0].data, HexInt(2));
	std::vector<PeerFrame> ip = FramesOf(lines, IP_ADDRESS);
	ASSERT_EQ(ip.size(), 2u);
	EXPECT_EQ(ip[0].data, HexInt(0) + HexText("127.0.0.1"));
	EXPECT_EQ(ip[1].data, HexInt(1) + HexText("127.0.0.1"));
	EXPECT_EQ(ip[1].length, 14);
	std::vector<PeerFrame> empty = FramesOf(lines, MSG);
	ASSERT_EQ(empty.size(), 1u);
	EXPECT_EQ(empty[0].length, 0);
	EXPECT_EQ(empty[0].tag, Hex("EMPTYTAG", 8));
	// one keep-alive per 20 reads, three reads a pass, a pass at least 1 ms: never more often than every 6.6 ms
	int keepAlives = 0;
	for (const std::string& l : lines) keepAlives += l == "K";
	EXPECT_GE(keepAlives, 4);
	EXPECT_LE(keepAlives, 2 + ms * 3 / 20);
	server->Free();
	delete server;
}

TEST(TCPSession, FramesArriveWholeWhileOthersFlow) {
	TCP* server = RecordingServer();
	ASSERT_TRUE(server->Init(nullptr));
	// the first peer starts once the second has logged in (two IP packets for its own login, three for the other's)
	PeerProcess a(server->port, {"login", "until:20:5:30000", "send:19:" + PatternHex(1023), "raw:66fd",
	                             "send:19:aa", "split:19:300:3:30", "hold"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 2; }); }));
	std::vector<std::string> steps = {"login", "until:20:3:30000"};
	for (int k = 0; k < 25; k++) {
		steps.push_back("many:19:100:2");
		steps.push_back("sleep:6");
	}
	steps.push_back("finish");
	PeerProcess b(server->port, steps);
	bool all = WaitFor([&] {
		std::lock_guard<std::mutex> g(delivered.lock);
		return delivered.messages.size() >= 53;
	});
	std::vector<std::string> bl = b.Lines();
	a.Kill();
	server->Free();
	ASSERT_TRUE(all) << delivered.messages.size();
	std::vector<std::string> fromA;
	int bCount = 0, bBetween = 0, lastIndex = -1;
	bool ordered = true;
	for (auto& [sender, data] : delivered.messages) {
		if (sender == 1) {
			fromA.push_back(data);
			continue;
		}
		EXPECT_EQ(sender, 2);
		EXPECT_EQ(data.size(), 100u);
		int index;
		memcpy(&index, data.data(), 4);
		ordered = ordered && index == lastIndex + 1 - (index == 0 && lastIndex == 1 ? 2 : 0);
		lastIndex = index;
		bCount++;
		if (fromA.size() == 2) bBetween++;
	}
	ASSERT_EQ(fromA.size(), 3u);
	EXPECT_EQ(fromA[0], Pattern(1023));
	EXPECT_EQ(fromA[1], "\xaa");
	EXPECT_EQ(fromA[2], Pattern(300)) << "delivered once and intact";
	EXPECT_EQ(bCount, 50);
	EXPECT_GT(bBetween, 0) << "the second peer's frames went on while the first one's frame was half there";
	delete server;
}

TEST(TCPSession, ALengthNoFrameMayHaveClosesThatLink) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	PeerProcess peer(server->port, {"login", "until:20:2:30000", "raw:00041300" + std::string(16, '0'), "read:20000"});
	std::vector<std::string> lines = peer.Lines();
	EXPECT_TRUE(HasLine(lines, "EOF"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->eventCount == 1; }); }));
	EXPECT_EQ(server->events[0], 1);
	EXPECT_EQ(Locked(*server, [&] { return server->linkCount; }), 0);
	server->Free();
	delete server;
}

TEST(TCPSession, APeerThatClosesAtOnceLosesNothing) {
	TCP* server = RecordingServer();
	ASSERT_TRUE(server->Init(nullptr));
	PeerProcess peer(server->port, {"login", "until:20:2:30000", "many:19:100:30", "finish"});
	peer.Lines();
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->eventCount == 1; }); }));
	server->Free();
	std::lock_guard<std::mutex> g(delivered.lock);
	ASSERT_EQ(delivered.messages.size(), 30u) << "every frame that arrived whole is handled before the logout";
	for (int i = 0; i < 30; i++) {
		int index;
		memcpy(&index, delivered.messages[i].second.data(), 4);
		EXPECT_EQ(index, i);
	}
	delete server;
}

TEST(TCPSession, AKilledPeerLogsOutAtOnce) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	PeerProcess peer(server->port, {"login", "hold"});
	ASSERT_TRUE(peer.WaitLine("HOLD"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 2; }); }));
	peer.Kill();
	auto dead = std::chrono::steady_clock::now();
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->eventCount == 1; }); }));
	// The server notices at its next read, a pass later (1 ms and its work); a loaded machine stretches a pass, so
	// the bound leaves room, while a server that waited for a keep-alive or a time-out would take seconds.
	double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dead).count();
	EXPECT_LT(ms, 500.0);
	EXPECT_EQ(server->events[0], 1);
	EXPECT_EQ(Locked(*server, [&] { return server->participantCount; }), 1);
	server->Free();
	delete server;
}

TEST(TCPSession, AClientWithoutItsServer) {
	int threads = ThreadCount(), fds = DescriptorCount();
	TCP* client = NewSession(FreePort());
	EXPECT_FALSE(client->Init("127.0.0.1"));
	EXPECT_EQ(TCP_Error, 2);
	EXPECT_EQ(client->active, 0);
	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(DescriptorCount(), fds);
	ASSERT_EQ(client->sendList.nb, 1);
	EXPECT_EQ(client->sendList.First->value.type, LOGIN);
	EXPECT_EQ(client->GetConnectionNumber(), -1);
	client->Free();
	client->ClearLists();
	delete client;
}

TEST(TCPSession, TheSixtyFourthConnectionIsClosedAtOnce) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons((uint16_t)server->port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::vector<int> sockets;
	for (int i = 0; i < 64; i++) {
		int s = socket(AF_INET, SOCK_STREAM, 0);
		ASSERT_EQ(connect(s, (sockaddr*)&to, sizeof to), 0);
		sockets.push_back(s);
		// one at a time: the listening backlog is 5, and a dropped connection attempt is retried only a second later
		if (i < 63) {
			ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == i + 1; }); }));
		}
	}
	// the last one reads its end (after, at most, nothing): the others get keep-alives and stay open
	timeval wait{5, 0};
	setsockopt(sockets[63], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
	char b[2];
	EXPECT_EQ(recv(sockets[63], b, 2, 0), 0);
	EXPECT_EQ(recv(sockets[0], b, 2, 0), 2);
	EXPECT_EQ(Locked(*server, [&] { return server->linkCount; }), 63);
	for (int s : sockets) close(s);
	server->Free();
	delete server;
}

// A client's link leaves its address and port in TIME_WAIT once it is closed; a participant that later listens
// there (a client that becomes the server, a mesh peer) still binds.
TEST(TCPSession, AClosedLinkLeavesItsPortFreeForAListener) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	TCP* client = NewSession(server->port);
	ASSERT_TRUE(client->SetListenAddress("127.0.0.2"));
	ASSERT_TRUE(client->Init("127.0.0.1"));
	ASSERT_TRUE(WaitFor([&] { return client->GetConnectionNumber() == 1; }));
	sockaddr_in own{};
	socklen_t n = sizeof own;
	ASSERT_EQ(Locked(*client, [&] { return getsockname(client->links[0].socket, (sockaddr*)&own, &n); }), 0);
	// the client closes first, so its end is the one left waiting
	client->Free();
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 0; }); }));
	TCP* listener = NewSession(ntohs(own.sin_port));
	ASSERT_TRUE(listener->SetListenAddress("127.0.0.2"));
	EXPECT_TRUE(listener->Init(nullptr)) << "error " << TCP_Error;
	listener->Free();
	server->Free();
	delete listener;
	delete client;
	delete server;
}

TEST(TCPSession, StartsAndStopsLeaveNothingBehind) {
	TCP* server = NewSession();
	// the first thread a process starts may bring one of the runtime's own (ThreadSanitizer's) for the process's
	// life: the count is taken after one start and stop, so the test holds in any order
	server->port = 0;
	ASSERT_TRUE(server->Init(nullptr));
	server->Free();
	int threads = ThreadCount(), fds = DescriptorCount();
	for (int i = 0; i < 200; i++) {
		server->port = 0;
		ASSERT_TRUE(server->Init(nullptr)) << i;
		server->Free();
	}
	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(DescriptorCount(), fds);
	delete server;
}

TEST(TCPSession, ThreeClientsAndTheirServer) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	ASSERT_TRUE(server->SetName("server"));
	TCP* clients[3];
	const char* names[3] = {"one", "two", "three"};
	for (int i = 0; i < 3; i++) {
		clients[i] = NewSession(server->port);
		ASSERT_TRUE(clients[i]->Init("127.0.0.1"));
		ASSERT_TRUE(WaitFor([&] { return clients[i]->GetConnectionNumber() == i + 1; }));
		EXPECT_TRUE(clients[i]->SetName(names[i]));
	}
	for (TCP* c : clients)
		ASSERT_TRUE(WaitFor([&] { return Locked(*c, [&] { return c->allConnected == 1 && c->participantCount == 4; }); }));
	for (TCP* c : clients)
		for (int j = 0; j < 3; j++) EXPECT_TRUE(WaitFor([&] { return c->GetClientNumber(names[j]) == j + 1; })) << j;
	for (TCP* c : clients) {
		c->Free();
		delete c;
	}
	server->Free();
	delete server;
}

} // namespace
