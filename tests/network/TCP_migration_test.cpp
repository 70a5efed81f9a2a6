// Moves of the server: handed over by the server's caller, and made by the clients when their server is killed.
// Each participant runs in a process of its own on an address of its own in 127/8, since the old server keeps its
// listening socket until Free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Agent.h"
#include "NetworkTest.h"
#include "network/TCP.h"

namespace {

std::string Init(Agent& a, const char* server, const char* bind, int port) {
	return a.Ask(std::string("init ") + server + " " + bind + " " + std::to_string(port) + " 0");
}

// A server on 127.0.0.1 at a port the system picks, and clients on 127.0.0.2 upwards, each knowing every
// address; *port is the session's port.
void StartSession(Agent& server, std::vector<Agent*> clients, int* port) {
	*port = 0;
	ASSERT_EQ(Init(server, "-", "127.0.0.1", 0), "ok");
	*port = ListenPort(server);
	ASSERT_GT(*port, 0);
	std::string addresses = "127.0.0.1";
	for (size_t i = 0; i < clients.size(); i++) {
		std::string bind = "127.0.0." + std::to_string(i + 2);
		addresses += "," + bind;
		ASSERT_EQ(Init(*clients[i], "127.0.0.1", bind.c_str(), *port), "ok");
		ASSERT_EQ(clients[i]->Ask("wait number " + std::to_string(i + 1)), "ok");
	}
	for (Agent* c : clients) {
		std::string state;
		ASSERT_TRUE(WaitField(*c, "addresses", addresses, &state)) << state;
	}
}

// The agent has become the server of a session of `count` participants.
void ExpectNewServer(Agent& a, int count) {
	std::string state = a.Ask("state");
	EXPECT_EQ(Field(state, "server"), "1") << state;
	EXPECT_EQ(Field(state, "own"), "0") << state;
	EXPECT_EQ(Field(state, "count"), std::to_string(count)) << state;
	EXPECT_EQ(Field(state, "events"), "666") << state;
}

TEST(Migration, ParticipantOneIsToldFirst) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	PeerProcess one(server->port, {"login", "until:3:1:30000"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 2; }); }));
	PeerProcess two(server->port, {"login", "until:5:1:30000"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 3; }); }));
	PeerProcess three(server->port, {"login", "until:5:1:30000"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 4; }); }));
	server->Migration();
	std::vector<PeerFrame> moved = FramesOf(one.Lines(), SERVER_MIGRATED_HERE);
	std::vector<PeerFrame> told2 = FramesOf(two.Lines(), NEWSERVER), told3 = FramesOf(three.Lines(), NEWSERVER);
	ASSERT_EQ(moved.size(), 1u);
	ASSERT_EQ(told2.size(), 1u);
	ASSERT_EQ(told3.size(), 1u);
	EXPECT_EQ(moved[0].data, HexText("127.0.0.1"));
	EXPECT_EQ(told2[0].data, HexText("127.0.0.1")) << "participant 1's address";
	EXPECT_LT(moved[0].ms, told2[0].ms);
	EXPECT_LT(moved[0].ms, told3[0].ms);
	server->Free();
	delete server;
}

TEST(Migration, HandedOverToParticipantOne) {
	int port = 0;
	Agent s, c1, c2, c3;
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
	StartSession(s, {&c1, &c2, &c3}, &port);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	ASSERT_EQ(c2.Ask("wait number 1"), "ok");
	ASSERT_EQ(c3.Ask("wait number 2"), "ok");
	ExpectNewServer(c1, 3);
	for (Agent* c : {&c2, &c3}) {
		EXPECT_EQ(c->Ask("wait event 555"), "ok");
		EXPECT_EQ(Field(c->Ask("state"), "events"), "555");
	}
	// the two reconnect in either order, each link numbered once its RE_LOGIN is handled
	std::string peers;
	EXPECT_TRUE(WaitFor([&] {
		peers = Field(c1.Ask("state"), "peers");
		return peers == "1,2" || peers == "2,1";
	})) << peers;
	// the session carries data again, through its new server
	ASSERT_EQ(c2.Ask("sendall AFTER moved"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
	ASSERT_EQ(c3.Ask("wait messages 1"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "1:AFTER:moved");
	EXPECT_EQ(c3.Ask("messages"), "0:AFTER:moved");
	for (Agent* a : {&c1, &c2, &c3, &s}) EXPECT_EQ(a->Ask("free"), "ok");
}

TEST(Migration, Edges) {
	Agent alone, s, c, s2, leaving;
	ASSERT_TRUE(alone.Start() && s.Start() && c.Start() && s2.Start() && leaving.Start());
	// a server without links has nobody to hand over to
	ASSERT_EQ(Init(alone, "-", "127.0.0.5", 0), "ok");
	EXPECT_EQ(alone.Ask("migrate"), "ok 0");
	EXPECT_EQ(Field(alone.Ask("state"), "server"), "1");
	// one client: it alone is told, and becomes the server of a session of one
	int port = 0;
	StartSession(s, {&c}, &port);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c.Ask("wait event 666"), "ok");
	ExpectNewServer(c, 1);
	// a client leaving fast returns with its LOGOUT still queued: its network thread is held meanwhile
	ASSERT_EQ(Init(s2, "-", "127.0.0.6", 0), "ok");
	const int port2 = ListenPort(s2);
	ASSERT_GT(port2, 0);
	ASSERT_EQ(Init(leaving, "127.0.0.6", "127.0.0.7", port2), "ok");
	ASSERT_EQ(leaving.Ask("wait number 1"), "ok");
	ASSERT_EQ(leaving.Ask("lock"), "ok");
	EXPECT_EQ(leaving.Ask("fast"), "ok 1");
	ASSERT_EQ(leaving.Ask("unlock"), "ok");
	EXPECT_EQ(s2.Ask("wait event 1"), "ok");
	for (Agent* a : {&alone, &s, &c, &s2, &leaving}) EXPECT_EQ(a->Ask("free"), "ok");
}

// Participant 1 stops reading, so its stream fills and the move's packet cannot be written: the move gives up
// after its bounded wait and closes that link, instead of waiting for ever.
TEST(Migration, AWaitOnAStalledLinkEnds) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	// it sleeps longer than any test may last, so it reads nothing however slow the steps before the move are
	PeerProcess stalled("small:" + std::to_string((unsigned short)server->port), {"login", "sleep:300000"});
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->participantCount == 2; }); }));
	// small system buffers at both ends, which do not grow: the stream is full after a few kilobytes
	int small = 4096;
	ASSERT_EQ(Locked(*server, [&] { return setsockopt(server->links[0].socket, SOL_SOCKET, SO_SNDBUF, &small, 4); }),
	          0);
	std::vector<char> data(PAQUET_MAX_LENGTH, 'z');
	server->LockReceiveList();
	for (int i = 0; i < 400; i++) server->SendTo(1, data.data(), nullptr, PAQUET_MAX_LENGTH);
	server->UnlockReceiveList();
	// the link takes what the system buffers hold, then packets stay queued
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->links[0].pending.size() >= 60000; }); }));
	server->Migration();
	EXPECT_EQ(Locked(*server, [&] { return server->links[0].socket; }), 0);
	EXPECT_TRUE(server->Status());
	stalled.Kill();
	server->Free();
	delete server;
}

// Participant 1 is held, so it notices the loss only long after participant 2 was told of the move and its first
// tries found nobody listening: participant 2 goes on trying and reaches the new server once it listens.
TEST(Migration, AClientToldBeforeTheNewServerListensReachesItLater) {
	int port = 0;
	Agent s, c1, c2;
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start());
	StartSession(s, {&c1, &c2}, &port);
	ASSERT_FALSE(HasFatalFailure());
	ASSERT_EQ(c1.Ask("lock"), "ok");
	s.Kill();
	// the event comes after the first tries of the same pass
	ASSERT_EQ(c2.Ask("wait event 555"), "ok");
	ASSERT_EQ(c1.Ask("unlock"), "ok");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	ASSERT_EQ(c1.Ask("wait links 1"), "ok");
	ASSERT_EQ(c2.Ask("sendto 0 HELLO late"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "1:HELLO:late");
	EXPECT_EQ(Field(c1.Ask("state"), "peers"), "1");
	for (Agent* a : {&c1, &c2}) EXPECT_EQ(a->Ask("free"), "ok");
}

TEST(Migration, AKilledServerIsReplacedByParticipantOne) {
	int runs = 5;
	if (const char* n = getenv("ENGINE_MIGRATION_RUNS")) runs = atoi(n);
	for (int run = 0; run < runs; run++) {
		SCOPED_TRACE(run);
		int port = 0;
		Agent s, c1, c2;
		ASSERT_TRUE(s.Start() && c1.Start() && c2.Start());
		StartSession(s, {&c1, &c2}, &port);
		ASSERT_FALSE(HasFatalFailure());
		s.Kill();
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		ASSERT_EQ(c2.Ask("wait event 555"), "ok");
		ASSERT_EQ(c2.Ask("wait number 1"), "ok") << "participant 2 reconnected to participant 1";
		ASSERT_EQ(c1.Ask("wait links 1"), "ok");
		ASSERT_EQ(c2.Ask("sendto 0 HELLO new"), "ok");
		ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
		EXPECT_EQ(c1.Ask("messages"), "1:HELLO:new");
		for (Agent* a : {&c1, &c2}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

} // namespace
