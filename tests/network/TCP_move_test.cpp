// A star session while its server moves: a new server that never answers a connection, the order in which the
// others link to the new server, what they broadcast meanwhile, and what the old server sends after it handed
// over. Each participant runs in a process of its own on an address of its own in 127/8, but for one old server
// run in the test process; the raw peers and the silent host are sockets of the test process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Agent.h"
#include "NetworkTest.h"
#include "RawPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// The agent joins, from `bind`, a session whose server is the raw peer, as participant 2 of three; participant 1
// is at `moved`.
void JoinAsParticipantTwo(Agent& client, RawPeer& server, int port, const std::string& bind, const std::string& moved) {
	ASSERT_EQ(client.Ask("init 127.0.0.1 " + bind + " " + std::to_string(port) + " 0"), "ok");
	ASSERT_TRUE(server.Accept());
	ASSERT_TRUE(server.UntilFrame(1)) << "LOGIN";
	server.Send(7, Le32(2) + Le32(0));
	server.Send(9, Le32(3));
	server.Send(20, Le32(0) + Text("127.0.0.1"));
	server.Send(20, Le32(1) + Text(moved));
	server.Send(20, Le32(2) + Text(bind));
	ASSERT_EQ(client.Ask("wait number 2"), "ok");
	std::string state;
	ASSERT_TRUE(WaitField(client, "addresses", "127.0.0.1," + moved + "," + bind, &state)) << state;
}

// The raw server tells its client that the server moved to `moved`; returns once the client has left it.
void TellMoved(RawPeer& server, const std::string& moved) {
	server.Send(5, Text(moved));
	ASSERT_TRUE(server.UntilClosed()) << "the client leaves its old server for the new one";
}

// The agent answers the command within a bound that only a call held by a connection attempt breaks.
void AnswersPromptly(Agent& client, const std::string& command, const char* expected = nullptr) {
	const Clock::time_point start = Clock::now();
	const std::string answer = client.Ask(command, 10000);
	EXPECT_FALSE(answer.empty()) << command << " did not return";
	if (expected) {
		EXPECT_EQ(answer, expected) << command;
	}
	EXPECT_LT(SecondsSince(start), 10.0) << command;
}

TEST(MoveToASilentHost, NoCallWaitsOnTheAttemptAndFreeReturnsAtOnce) {
	RawPeer server;
	const int port = server.Listen();
	ASSERT_GT(port, 0);
	SilentHost silent;
	ASSERT_TRUE(silent.Open("127.0.0.9", port)) << "a connection to a full queue was answered";
	Agent client;
	ASSERT_TRUE(client.Start());
	JoinAsParticipantTwo(client, server, port, "127.0.0.3", "127.0.0.9");
	ASSERT_FALSE(HasFatalFailure());
	TellMoved(server, "127.0.0.9");
	ASSERT_FALSE(HasFatalFailure());
	// the client keeps trying the silent host meanwhile; each call reads or queues under the receive flag
	AnswersPromptly(client, "state");
	AnswersPromptly(client, "sendall DURING move", "ok");
	AnswersPromptly(client, "sendto 0 DURING move", "ok");
	AnswersPromptly(client, "client nobody", "-2");
	AnswersPromptly(client, "name TWO", "ok");
	const std::string state = client.Ask("state", 10000);
	EXPECT_EQ(Field(state, "events"), "555") << state;
	EXPECT_EQ(Field(state, "server"), "0") << state;
	EXPECT_EQ(Field(state, "number"), "1") << state;
	AnswersPromptly(client, "free", "ok");
}

// The client tries the new server for a minute, then reports the loss of its server as the session reports a lost
// link, and keeps nothing for it. The optimised build waits out the minute a session is given; the sanitized ones,
// whose other tests are slower, check the same give-up after a window of a few seconds set on the session.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double GIVE_UP_SECONDS = 6.0, GIVE_UP_BOUND = 40.0;
#else
constexpr double GIVE_UP_SECONDS = 60.0, GIVE_UP_BOUND = 150.0;
#endif
TEST(MoveGiveUp, AClientThatGivesUpOnItsMovedServerSaysSoAndStopsQueueing) {
	RawPeer server;
	const int port = server.Listen();
	ASSERT_GT(port, 0);
	SilentHost silent;
	ASSERT_TRUE(silent.Open("127.0.0.9", port)) << "a connection to a full queue was answered";
	Agent client;
	ASSERT_TRUE(client.Start());
	if (GIVE_UP_SECONDS != 60.0) {
		ASSERT_EQ(client.Ask("retry " + std::to_string(int(GIVE_UP_SECONDS * 1000)), 10000), "ok");
	}
	JoinAsParticipantTwo(client, server, port, "127.0.0.4", "127.0.0.9");
	ASSERT_FALSE(HasFatalFailure());
	const Clock::time_point told = Clock::now();
	TellMoved(server, "127.0.0.9");
	ASSERT_FALSE(HasFatalFailure());
	// queued during the move, for the new server once it is reached
	AnswersPromptly(client, "sendall DURING move", "ok");
	EXPECT_NE(client.Ask("queued", 10000), "0");
	bool gaveUp = false;
	for (int i = 0; i < 6 && !gaveUp; i++) gaveUp = client.Ask("wait event 0", 40000) == "ok";
	const double tried = SecondsSince(told);
	ASSERT_TRUE(gaveUp) << client.Ask("state", 10000);
	EXPECT_GE(tried, GIVE_UP_SECONDS) << "the window of tries is the window set (a minute unless set)";
	EXPECT_LT(tried, GIVE_UP_BOUND);
	std::string state = client.Ask("state", 10000);
	EXPECT_EQ(Field(state, "events"), "555,0") << state;
	EXPECT_EQ(Field(state, "number"), "-1") << state;
	EXPECT_EQ(Field(state, "links"), "0") << state;
	EXPECT_EQ(client.Ask("error", 10000), "2");
	EXPECT_EQ(client.Ask("queued", 10000), "0") << "nothing is kept for a server that cannot be reached";
	for (const char* call : {"sendall AFTER given", "first AFTER given", "sendto 0 AFTER given", "sendto 1 AFTER given",
	                         "except 1 AFTER given"})
		AnswersPromptly(client, call, "ok");
	EXPECT_EQ(client.Ask("status", 10000), "ok");
	EXPECT_EQ(client.Ask("queued", 10000), "0");
	// nor a LOGOUT, which no link could take: a leave has nobody to tell
	AnswersPromptly(client, "fast", "ok 0");
	AnswersPromptly(client, "migrate", "ok 0");
	EXPECT_EQ(client.Ask("queued", 10000), "0");
	AnswersPromptly(client, "free", "ok");
}

// The old server's frames that follow its word of the move, read in the same pass: they speak of the numbers
// before the move, and are not taken for the new server's.
TEST(MoveHandover, WhatTheOldServerSaysAfterTheMoveIsNotTakenForTheNewServers) {
	RawPeer server;
	const int port = server.Listen();
	ASSERT_GT(port, 0);
	Agent client;
	ASSERT_TRUE(client.Start());
	JoinAsParticipantTwo(client, server, port, "127.0.0.3", "127.0.0.9");
	ASSERT_FALSE(HasFatalFailure());
	server.Send(8, Le32(0), "S");
	server.Send(8, Le32(1), "ONE");
	ASSERT_EQ(client.Ask("name TWO"), "ok");
	std::string state;
	ASSERT_TRUE(WaitField(client, "names", "S,ONE,TWO", &state)) << state;
	// nobody listens where the server moved: the client goes on trying meanwhile
	auto frame = [](int type, const std::string& data, const std::string& tag) {
		std::string t = tag;
		t.resize(8, '\0');
		const int n = (int)data.size();
		return std::string{(char)(n & 255), (char)(n >> 8), (char)type, 0} + t + data;
	};
	server.SendBytes(frame(5, Text("127.0.0.9"), "") + frame(8, Le32(1), "STALE") + frame(9, Le32(7), ""));
	ASSERT_TRUE(server.UntilClosed());
	ASSERT_EQ(client.Ask("wait event 555"), "ok");
	state = client.Ask("state");
	EXPECT_EQ(Field(state, "names"), "ONE,TWO") << state;
	EXPECT_EQ(Field(state, "count"), "2") << state;
	EXPECT_EQ(client.Ask("free"), "ok");
}

// Participant 1 closes its end once it has the server's role: what the old server still writes to it can never
// be written, and is not waited for (a move that waits for its packets would otherwise wait out its limit and
// leave the other participants untold).
TEST(MoveHandover, TheOldServerDoesNotWaitForAStreamThatIsGone) {
	TCP* server = NewSession();
	ASSERT_TRUE(server->Init(nullptr));
	RawPeer one;
	ASSERT_TRUE(one.Connect((unsigned short)server->port, "127.0.0.2"));
	ASSERT_EQ(one.LogIn("127.0.0.2"), 1);
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return std::string(server->addressTexts[1]); }) ==
	                                  "127.0.0.2"; }));
	server->MigrationFast();
	ASSERT_TRUE(one.UntilFrame(SERVER_MIGRATED_HERE));
	one.Close();
	// every read of it fails from now on; a keep-alive goes every 20 reads, and the ones after the first fail too
	EXPECT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->links[0].failures >= 100; }); }));
	EXPECT_TRUE(WaitFor([&] { return server->Status(); }, 10000)) << "bytes of a broken stream still counted";
	server->Free();
	delete server;
}

std::string Init(Agent& a, const char* server, const std::string& bind, int port) {
	return a.Ask(std::string("init ") + server + " " + bind + " " + std::to_string(port) + " 0");
}

// A star session of four agents on the loopback addresses the reconnection tests name: the server on 127.0.0.5,
// participants 1 to 3 on .1, .3 and .4 (participant 1 where a raw peer reaches it once it is the server), each
// holding the whole address table. The server's port in *port.
void StartFour(Agent& s, Agent& c1, Agent& c2, Agent& c3, int* port) {
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
	ASSERT_EQ(Init(s, "-", "127.0.0.5", 0), "ok");
	*port = ListenPort(s);
	ASSERT_GT(*port, 0);
	ASSERT_EQ(Init(c1, "127.0.0.5", "127.0.0.1", *port), "ok");
	ASSERT_EQ(c1.Ask("wait number 1"), "ok");
	ASSERT_EQ(Init(c2, "127.0.0.5", "127.0.0.3", *port), "ok");
	ASSERT_EQ(c2.Ask("wait number 2"), "ok");
	ASSERT_EQ(Init(c3, "127.0.0.5", "127.0.0.4", *port), "ok");
	ASSERT_EQ(c3.Ask("wait number 3"), "ok");
	std::string state;
	for (Agent* c : {&c1, &c2, &c3})
		ASSERT_TRUE(WaitField(*c, "addresses", "127.0.0.5,127.0.0.1,127.0.0.3,127.0.0.4", &state)) << state;
}

// A server on 127.0.0.1 and clients on 127.0.0.2 upwards, numbered in that order, each named and knowing every
// address.
void StartNamedSession(Agent& server, const std::vector<Agent*>& clients, const std::vector<std::string>& names) {
	ASSERT_EQ(Init(server, "-", "127.0.0.1", 0), "ok");
	const int port = ListenPort(server);
	ASSERT_GT(port, 0);
	ASSERT_EQ(server.Ask("name " + names[0]), "ok");
	std::string addresses = "127.0.0.1";
	for (size_t i = 0; i < clients.size(); i++) {
		const std::string bind = "127.0.0." + std::to_string(i + 2);
		addresses += "," + bind;
		ASSERT_EQ(Init(*clients[i], "127.0.0.1", bind, port), "ok");
		ASSERT_EQ(clients[i]->Ask("wait number " + std::to_string(i + 1)), "ok");
		ASSERT_EQ(clients[i]->Ask("name " + names[i + 1]), "ok");
	}
	std::string all = names[0];
	for (size_t i = 1; i < names.size(); i++) all += "," + names[i];
	for (Agent* c : clients) {
		std::string state;
		ASSERT_TRUE(WaitField(*c, "addresses", addresses, &state)) << state;
		ASSERT_TRUE(WaitField(*c, "names", all, &state)) << state;
	}
}

// Participants 1 and 2 (of the moved session) link to the new server in either order; its tables follow their
// numbers, not the order of their links, and its own move hands over to participant 1, or says it could not while
// participant 1 is not back.
TEST(MoveReconnection, TheNewServerFollowsNumbersWhateverTheOrder) {
	for (bool twoFirst : {false, true}) {
		SCOPED_TRACE(twoFirst ? "participant 2 back first" : "participant 1 back first");
		Agent s, c1, c2, c3;
		ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
		StartNamedSession(s, {&c1, &c2, &c3}, {"S", "ONE", "TWO", "THREE"});
		ASSERT_FALSE(HasFatalFailure());
		// after the move c2 is participant 1 and c3 participant 2
		Agent& early = twoFirst ? c3 : c2;
		Agent& late = twoFirst ? c2 : c3;
		ASSERT_EQ(late.Ask("lock"), "ok");
		ASSERT_EQ(s.Ask("migrate"), "ok 0");
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		ASSERT_EQ(early.Ask("wait event 555"), "ok");
		std::string state;
		ASSERT_TRUE(WaitField(c1, "peers", twoFirst ? "2" : "1", &state)) << state;
		if (twoFirst) {
			// participant 1 is not back: there is nobody to hand over to, and the session goes on as it was
			ASSERT_EQ(c1.Ask("migrate").rfind("ok", 0), 0u);
			EXPECT_EQ(c1.Ask("error"), "2");
			state = c1.Ask("state");
			EXPECT_EQ(Field(state, "server"), "1") << state;
			EXPECT_EQ(Field(state, "peers"), "2") << state;
		}
		ASSERT_EQ(late.Ask("unlock"), "ok");
		ASSERT_TRUE(WaitField(c1, "peers", twoFirst ? "2,1" : "1,2", &state)) << state;
		EXPECT_TRUE(WaitField(c1, "addresses", "127.0.0.2,127.0.0.3,127.0.0.4", &state)) << state;
		EXPECT_EQ(Field(state, "names"), "ONE,TWO,THREE") << state;
		EXPECT_EQ(Field(state, "count"), "3") << state;
		for (Agent* c : {&c2, &c3}) {
			EXPECT_TRUE(WaitField(*c, "addresses", "127.0.0.2,127.0.0.3,127.0.0.4", &state)) << state;
			EXPECT_EQ(Field(state, "names"), "ONE,TWO,THREE") << state;
		}
		EXPECT_EQ(c2.Ask("wait number 1"), "ok");
		EXPECT_EQ(c3.Ask("wait number 2"), "ok");
		EXPECT_EQ(s.Ask("free"), "ok");
		// the new server's own move reaches the real participant 1, and the other follows it
		ASSERT_EQ(c1.Ask("migrate"), "ok 0");
		ASSERT_EQ(c2.Ask("wait event 666"), "ok");
		ASSERT_EQ(c3.Ask("wait number 1"), "ok");
		EXPECT_TRUE(WaitField(c2, "peers", "1", &state)) << state;
		EXPECT_EQ(Field(state, "server"), "1") << state;
		EXPECT_EQ(Field(state, "count"), "2") << state;
		EXPECT_EQ(Field(state, "names"), "TWO,THREE") << state;
		EXPECT_EQ(Field(state, "addresses"), "127.0.0.3,127.0.0.4") << state;
		state = c3.Ask("state");
		EXPECT_EQ(Field(state, "events"), "555,555") << state;
		EXPECT_EQ(Field(state, "names"), "TWO,THREE") << state;
		for (Agent* a : {&c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

// A broadcast that participant 1 (of the moved session) queues during the move reaches the new server and
// participant 2 once, whether participant 2 links to the new server after the sender or before.
TEST(MoveReconnection, ABroadcastDuringTheMoveReachesEveryoneOnce) {
	for (bool senderFirst : {true, false}) {
		SCOPED_TRACE(senderFirst ? "the sender back first" : "the other back first");
		Agent s, c1, c2, c3;
		ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
		StartNamedSession(s, {&c1, &c2, &c3}, {"S", "ONE", "TWO", "THREE"});
		ASSERT_FALSE(HasFatalFailure());
		Agent& held = senderFirst ? c3 : c2;
		ASSERT_EQ(held.Ask("lock"), "ok");
		ASSERT_EQ(s.Ask("migrate"), "ok 0");
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		if (senderFirst) {
			ASSERT_EQ(c2.Ask("wait event 555"), "ok");
			ASSERT_EQ(c2.Ask("sendall DURING move"), "ok");
			ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
			ASSERT_EQ(c3.Ask("unlock"), "ok");
		} else {
			ASSERT_EQ(c3.Ask("wait event 555"), "ok");
			std::string state;
			ASSERT_TRUE(WaitField(c1, "peers", "2", &state)) << state;
			ASSERT_EQ(c2.Ask("unlock"), "ok");
			ASSERT_EQ(c2.Ask("wait event 555"), "ok");
			ASSERT_EQ(c2.Ask("sendall DURING move"), "ok");
			ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
		}
		std::string state;
		ASSERT_TRUE(WaitField(c1, "peers", senderFirst ? "1,2" : "2,1", &state)) << state;
		// a mark sent once both are back: whatever came before it came once
		ASSERT_EQ(c2.Ask("sendall AFTER mark"), "ok");
		ASSERT_EQ(c1.Ask("wait messages 2"), "ok");
		ASSERT_EQ(c3.Ask("wait messages 2"), "ok");
		EXPECT_EQ(c1.Ask("messages"), "1:DURING:move 1:AFTER:mark");
		EXPECT_EQ(c3.Ask("messages"), "0:DURING:move 0:AFTER:mark");
		EXPECT_EQ(c2.Ask("messages"), "-");
		for (Agent* a : {&s, &c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

// Participant 2 (of the moved session) links to the new server but has not said who it is when participant 1's
// data comes: the new server gives it none of it yet, and all of it once its RE_LOGIN is handled, once, in order:
// a broadcast, data sent to it alone and data sent to all but the sender. Participant 2 is a raw peer here,
// speaking for the agent that held that number and never comes back.
TEST(MoveReconnection, AParticipantOnItsWayBackGetsWhatWasRelayedOnce) {
	Agent s, c1, c2, c3;
	// participant 1 on 127.0.0.1, where the raw peer reaches it once it is the server
	int port = 0;
	StartFour(s, c1, c2, c3, &port);
	ASSERT_FALSE(HasFatalFailure());
	std::string state;
	ASSERT_EQ(c3.Ask("lock"), "ok");
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	ASSERT_EQ(c2.Ask("wait event 555"), "ok");
	ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
	RawPeer two;
	ASSERT_TRUE(two.Connect(port, "127.0.0.6"));
	ASSERT_TRUE(WaitField(c1, "links", "2", &state)) << state;
	ASSERT_EQ(c2.Ask("sendall DURING move"), "ok");
	ASSERT_EQ(c2.Ask("sendto 2 DIRECT two"), "ok");
	ASSERT_EQ(c2.Ask("except 1 EXCEPT all"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 2"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "1:DURING:move 1:EXCEPT:all");
	two.Send(6, Le32(-1) + Le32(2)); // RE_LOGIN: participant 2, the server's own number
	ASSERT_TRUE(two.UntilFrame(7)) << "its number";
	EXPECT_EQ(two.Of(7)[0].data, Le32(2) + Le32(0));
	ASSERT_TRUE(WaitField(c1, "peers", "1,2", &state)) << state;
	ASSERT_EQ(c2.Ask("sendall AFTER mark"), "ok");
	const std::string mark = "mark";
	ASSERT_TRUE(two.UntilFrame(19, &mark));
	std::vector<std::string> got;
	for (const RawPeer::Frame& f : two.Of(19)) got.push_back(f.tag.substr(0, f.tag.find('\0')) + ":" + f.data);
	EXPECT_EQ(got, (std::vector<std::string>{"DURING:move", "DIRECT:two", "EXCEPT:all", "AFTER:mark"}));
	EXPECT_EQ(c3.Ask("unlock"), "ok");
	for (Agent* a : {&s, &c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
}

// Participant 1 (of the moved session) comes back to the new server, broadcasts, and leaves while participants 2
// and 3 are still on their way, who come back after it in either order: they take the numbers the departure left
// them, learn of it as those linked did, and each gets each broadcast once and only what was sent to it.
TEST(MoveReconnection, ADepartureBeforeTheOthersAreBackMovesTheirNumbers) {
	for (bool threeFirst : {false, true}) {
		SCOPED_TRACE(threeFirst ? "participant 3 back first" : "participant 2 back first");
		Agent s, c1, c2, c3, c4;
		ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start() && c4.Start());
		StartNamedSession(s, {&c1, &c2, &c3, &c4}, {"S", "ONE", "TWO", "THREE", "FOUR"});
		ASSERT_FALSE(HasFatalFailure());
		// after the move c1 is the server, c2 participant 1, c3 participant 2 and c4 participant 3
		ASSERT_EQ(c3.Ask("lock"), "ok");
		ASSERT_EQ(c4.Ask("lock"), "ok");
		ASSERT_EQ(s.Ask("migrate"), "ok 0");
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		ASSERT_EQ(c2.Ask("wait event 555"), "ok");
		std::string state;
		ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
		ASSERT_EQ(c2.Ask("sendall DURING move"), "ok");
		ASSERT_EQ(c2.Ask("sendto 3 FOR four"), "ok");
		ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
		// a leave empties the lists first: what is still queued then is never sent
		ASSERT_EQ(c2.Ask("status"), "ok");
		ASSERT_EQ(c2.Ask("migrate").rfind("ok", 0), 0u);
		ASSERT_EQ(c1.Ask("wait event 1"), "ok");
		ASSERT_TRUE(WaitField(c1, "count", "3", &state)) << state;
		EXPECT_EQ(Field(state, "names"), "ONE,THREE,FOUR") << state;
		EXPECT_EQ(c2.Ask("free"), "ok");
		Agent& early = threeFirst ? c4 : c3;
		Agent& late = threeFirst ? c3 : c4;
		const int earlyNumber = threeFirst ? 2 : 1, lateNumber = threeFirst ? 1 : 2;
		ASSERT_EQ(early.Ask("unlock"), "ok");
		ASSERT_EQ(early.Ask("wait number " + std::to_string(earlyNumber)), "ok");
		// sent by the one back to the other by its number now, and to all: the other gets both once it is back
		ASSERT_EQ(early.Ask("sendto " + std::to_string(lateNumber) + " DIRECT late"), "ok");
		ASSERT_EQ(early.Ask("sendall WHILE away"), "ok");
		ASSERT_EQ(c1.Ask("wait messages 2"), "ok");
		ASSERT_EQ(late.Ask("unlock"), "ok");
		ASSERT_EQ(late.Ask("wait number " + std::to_string(lateNumber)), "ok");
		ASSERT_TRUE(WaitField(c1, "peers", threeFirst ? "2,1" : "1,2", &state)) << state;
		EXPECT_EQ(Field(state, "count"), "3") << state;
		EXPECT_EQ(Field(state, "addresses"), "127.0.0.2,127.0.0.4,127.0.0.5") << state;
		for (Agent* c : {&c3, &c4}) {
			EXPECT_TRUE(WaitField(*c, "addresses", "127.0.0.2,127.0.0.4,127.0.0.5", &state)) << state;
			EXPECT_EQ(Field(state, "count"), "3") << state;
			EXPECT_EQ(Field(state, "names"), "ONE,THREE,FOUR") << state;
		}
		// a mark sent once both are back: whatever came before it came once
		ASSERT_EQ(late.Ask("sendall AFTER mark"), "ok");
		// c4 alone has what was sent to participant 3 before the departure
		const std::string three = threeFirst ? "0:DURING:move 0:DIRECT:late 0:WHILE:away" : "0:DURING:move 0:AFTER:mark";
		const std::string four = threeFirst ? "0:DURING:move 0:FOR:four 0:AFTER:mark"
		                                    : "0:DURING:move 0:FOR:four 0:DIRECT:late 0:WHILE:away";
		ASSERT_EQ(c1.Ask("wait messages 3"), "ok");
		ASSERT_EQ(c3.Ask("wait messages " + std::to_string(Words(three).size())), "ok");
		ASSERT_EQ(c4.Ask("wait messages " + std::to_string(Words(four).size())), "ok");
		const std::string e = std::to_string(earlyNumber), l = std::to_string(lateNumber);
		EXPECT_EQ(c1.Ask("messages"), "1:DURING:move " + e + ":WHILE:away " + l + ":AFTER:mark");
		EXPECT_EQ(c3.Ask("messages"), three);
		EXPECT_EQ(c4.Ask("messages"), four);
		for (Agent* a : {&s, &c1, &c3, &c4}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

// Participant 2 (of the moved session, a raw peer here) has linked to the new server but not said who it is when
// participant 1 leaves: it learns of the departure once, after its RE_LOGIN, with the number the departure left
// it, and gets what was relayed meanwhile once.
TEST(MoveReconnection, OneLinkedButNotBackLearnsOfADepartureOnce) {
	Agent s, c1, c2, c3;
	int port = 0;
	StartFour(s, c1, c2, c3, &port);
	ASSERT_FALSE(HasFatalFailure());
	std::string state;
	ASSERT_EQ(c3.Ask("lock"), "ok");
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	ASSERT_EQ(c2.Ask("wait event 555"), "ok");
	ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
	RawPeer two;
	ASSERT_TRUE(two.Connect(port, "127.0.0.6"));
	ASSERT_TRUE(WaitField(c1, "links", "2", &state)) << state;
	ASSERT_EQ(c2.Ask("sendall DURING move"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 1"), "ok");
	ASSERT_EQ(c2.Ask("migrate").rfind("ok", 0), 0u);
	ASSERT_EQ(c1.Ask("wait event 1"), "ok");
	ASSERT_TRUE(WaitField(c1, "count", "2", &state)) << state;
	two.Send(6, Le32(-1) + Le32(2)); // RE_LOGIN: participant 2 at the move
	ASSERT_TRUE(two.UntilFrame(7)) << "its number";
	EXPECT_EQ(two.Of(7)[0].data, Le32(1) + Le32(0));
	ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
	ASSERT_EQ(c1.Ask("sendall AFTER mark"), "ok");
	const std::string mark = "mark";
	// the server's own data comes as a client's relayed would come from it: behind everything queued before
	ASSERT_TRUE(two.UntilFrame(2, &mark));
	std::vector<std::string> got;
	for (const RawPeer::Frame& f : two.Of(19)) got.push_back(f.tag.substr(0, f.tag.find('\0')) + ":" + f.data);
	EXPECT_EQ(got, (std::vector<std::string>{"DURING:move"}));
	const std::vector<RawPeer::Frame> disabling = two.Of(16);
	ASSERT_EQ(disabling.size(), 1u) << "the departure is told once";
	EXPECT_EQ(disabling[0].data, Le32(1));
	ASSERT_FALSE(two.Of(9).empty());
	EXPECT_EQ(two.Of(9).back().data, Le32(2)) << "the count now";
	EXPECT_EQ(c3.Ask("unlock"), "ok");
	for (Agent* a : {&s, &c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
}

// The new server's own data during the move, to all, to one not back and to all but one back, reaches each
// participant once, whichever of them links to it first.
TEST(MoveReconnection, TheNewServersOwnDataDuringTheMoveReachesEveryoneOnce) {
	for (bool twoFirst : {false, true}) {
		SCOPED_TRACE(twoFirst ? "participant 2 back first" : "participant 1 back first");
		Agent s, c1, c2, c3;
		ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
		StartNamedSession(s, {&c1, &c2, &c3}, {"S", "ONE", "TWO", "THREE"});
		ASSERT_FALSE(HasFatalFailure());
		// after the move c2 is participant 1 and c3 participant 2
		Agent& early = twoFirst ? c3 : c2;
		Agent& late = twoFirst ? c2 : c3;
		const std::string e = twoFirst ? "2" : "1", l = twoFirst ? "1" : "2";
		ASSERT_EQ(late.Ask("lock"), "ok");
		ASSERT_EQ(s.Ask("migrate"), "ok 0");
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		ASSERT_EQ(early.Ask("wait event 555"), "ok");
		std::string state;
		ASSERT_TRUE(WaitField(c1, "peers", e, &state)) << state;
		ASSERT_EQ(c1.Ask("sendall ALL during"), "ok");
		ASSERT_EQ(c1.Ask("sendto " + l + " TO late"), "ok");
		ASSERT_EQ(c1.Ask("sendto " + e + " TO early"), "ok");
		ASSERT_EQ(c1.Ask("except " + e + " NOT early"), "ok");
		ASSERT_EQ(c1.Ask("first FIRST during"), "ok");
		ASSERT_EQ(early.Ask("wait messages 3"), "ok");
		ASSERT_EQ(late.Ask("unlock"), "ok");
		ASSERT_TRUE(WaitField(c1, "peers", e + "," + l, &state)) << state;
		EXPECT_EQ(Field(c1.Ask("load"), "held"), "0") << "nothing is held once everyone is back";
		// a mark sent once both are back: whatever came before it came once
		ASSERT_EQ(c1.Ask("sendall AFTER mark"), "ok");
		ASSERT_EQ(early.Ask("wait messages 4"), "ok");
		ASSERT_EQ(late.Ask("wait messages 5"), "ok");
		const std::string earlyGot = early.Ask("messages"), lateGot = late.Ask("messages");
		// a first-of-the-list send may overtake what waits on a link that is back; on the others it comes in turn
		std::vector<std::string> earlyWords = Words(earlyGot);
		std::sort(earlyWords.begin(), earlyWords.end());
		EXPECT_EQ(earlyWords, (std::vector<std::string>{"0:AFTER:mark", "0:ALL:during", "0:FIRST:during",
		                                                "0:TO:early"}))
		    << earlyGot;
		EXPECT_EQ(lateGot, "0:ALL:during 0:TO:late 0:NOT:early 0:FIRST:during 0:AFTER:mark");
		EXPECT_EQ(c1.Ask("messages"), "-");
		for (Agent* a : {&s, &c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

// Participant 2 (of the moved session, a raw peer here) has linked to the new server but not said who it is when
// the new server sends its own data: it gets none of it on its link yet, and each once after its RE_LOGIN, in order.
TEST(MoveReconnection, OneLinkedButNotBackGetsTheNewServersOwnDataOnce) {
	Agent s, c1, c2, c3;
	int port = 0;
	StartFour(s, c1, c2, c3, &port);
	ASSERT_FALSE(HasFatalFailure());
	std::string state;
	ASSERT_EQ(c3.Ask("lock"), "ok");
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	ASSERT_EQ(c2.Ask("wait event 555"), "ok");
	ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
	RawPeer two;
	ASSERT_TRUE(two.Connect(port, "127.0.0.6"));
	ASSERT_TRUE(WaitField(c1, "links", "2", &state)) << state;
	ASSERT_EQ(c1.Ask("sendall ALL during"), "ok");
	ASSERT_EQ(c1.Ask("sendto 2 TO two"), "ok");
	ASSERT_EQ(c1.Ask("except 1 NOT one"), "ok");
	ASSERT_EQ(c2.Ask("wait messages 1"), "ok");
	// what reached the link before its RE_LOGIN would come twice: once on it and once from what is held
	ASSERT_EQ(c1.Ask("status"), "ok");
	two.Send(6, Le32(-1) + Le32(2)); // RE_LOGIN: participant 2, the server's own number
	ASSERT_TRUE(two.UntilFrame(7)) << "its number";
	ASSERT_TRUE(WaitField(c1, "peers", "1,2", &state)) << state;
	ASSERT_EQ(c1.Ask("sendto 2 AFTER mark"), "ok");
	const std::string mark = "mark";
	ASSERT_TRUE(two.UntilFrame(19, &mark));
	std::vector<std::string> got;
	for (const RawPeer::Frame& f : two.frames)
		if (f.type == 2 || f.type == 19) got.push_back(f.tag.substr(0, f.tag.find('\0')) + ":" + f.data);
	EXPECT_EQ(got, (std::vector<std::string>{"ALL:during", "TO:two", "NOT:one", "AFTER:mark"}));
	EXPECT_EQ(c2.Ask("messages"), "0:ALL:during");
	EXPECT_EQ(c3.Ask("unlock"), "ok");
	for (Agent* a : {&s, &c1, &c2, &c3}) EXPECT_EQ(a->Ask("free"), "ok");
}

// A participant of the moved session that is not back when the new server's window for the return ends has left:
// its entry and number go, the numbers above it move down, what was held for it goes, the departure is an event
// and the others learn of it as of any departure.
TEST(MoveReconnection, OneNotBackWhenTheWindowEndsHasLeft) {
	Agent s, c1, c2, c3, c4;
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start() && c4.Start());
	StartNamedSession(s, {&c1, &c2, &c3, &c4}, {"S", "ONE", "TWO", "THREE", "FOUR"});
	ASSERT_FALSE(HasFatalFailure());
	// after the move c1 is the server, c2 participant 1, c3 participant 2 (it never comes back) and c4 3
	ASSERT_EQ(c3.Ask("lock"), "ok");
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	std::string state;
	// the two come back in either order
	auto peersAre = [&](const char* a, const char* b) {
		return WaitFor([&] {
			state = c1.Ask("state");
			const std::string p = Field(state, "peers");
			return p == a || p == b;
		});
	};
	ASSERT_TRUE(peersAre("1,3", "3,1")) << state;
	ASSERT_EQ(c2.Ask("sendto 2 FOR absent"), "ok");
	ASSERT_EQ(c1.Ask("sendall OWN data"), "ok");
	ASSERT_EQ(c4.Ask("wait messages 1"), "ok");
	// held for the one away: the server's own data and what c2 sent it
	ASSERT_TRUE(WaitField(c1, "held", "2", &state, "load")) << state;
	ASSERT_EQ(c1.Ask("expire"), "ok");
	ASSERT_EQ(c1.Ask("wait event 2"), "ok");
	ASSERT_TRUE(peersAre("1,2", "2,1")) << state;
	EXPECT_EQ(Field(state, "count"), "3") << state;
	EXPECT_EQ(Field(state, "events"), "666,2") << state;
	EXPECT_EQ(Field(state, "names"), "ONE,TWO,FOUR") << state;
	EXPECT_EQ(Field(state, "addresses"), "127.0.0.2,127.0.0.3,127.0.0.5") << state;
	EXPECT_EQ(Field(c1.Ask("load"), "held"), "0") << "nothing is kept for the absent";
	for (Agent* c : {&c2, &c4}) {
		EXPECT_TRUE(WaitField(*c, "addresses", "127.0.0.2,127.0.0.3,127.0.0.5", &state)) << state;
		EXPECT_EQ(Field(state, "count"), "3") << state;
		EXPECT_EQ(Field(state, "names"), "ONE,TWO,FOUR") << state;
	}
	// the number the absent had is c4's now at the server
	ASSERT_EQ(c2.Ask("sendto 2 TO four"), "ok");
	ASSERT_EQ(c4.Ask("wait messages 2"), "ok");
	EXPECT_EQ(c4.Ask("messages"), "0:OWN:data 0:TO:four");
	c3.Kill();
	for (Agent* a : {&s, &c1, &c2, &c4}) EXPECT_EQ(a->Ask("free"), "ok");
}

// Two not back when the window ends have both left, the one above moving down as the other goes: nothing is
// kept for either, and the one back learns of both.
TEST(MoveReconnection, TwoNotBackWhenTheWindowEndsHaveBothLeft) {
	Agent s, c1, c2, c3, c4;
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start() && c4.Start());
	StartNamedSession(s, {&c1, &c2, &c3, &c4}, {"S", "ONE", "TWO", "THREE", "FOUR"});
	ASSERT_FALSE(HasFatalFailure());
	// after the move c1 is the server and c2 participant 1; c3 and c4 (2 and 3) never come back
	ASSERT_EQ(c3.Ask("lock"), "ok");
	ASSERT_EQ(c4.Ask("lock"), "ok");
	ASSERT_EQ(s.Ask("migrate"), "ok 0");
	ASSERT_EQ(c1.Ask("wait event 666"), "ok");
	std::string state;
	ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
	ASSERT_EQ(c1.Ask("sendall OWN data"), "ok");
	ASSERT_EQ(c2.Ask("sendto 3 FOR four"), "ok");
	ASSERT_TRUE(WaitField(c1, "held", "3", &state, "load")) << state;
	ASSERT_EQ(c1.Ask("expire"), "ok");
	ASSERT_TRUE(WaitField(c1, "count", "2", &state)) << state;
	// two departures, each by the number it had when it went, in whichever order they were taken
	const std::string events = Field(state, "events");
	EXPECT_TRUE(events == "666,3,2" || events == "666,2,2") << state;
	EXPECT_EQ(Field(state, "names"), "ONE,TWO") << state;
	EXPECT_EQ(Field(state, "addresses"), "127.0.0.2,127.0.0.3") << state;
	EXPECT_EQ(Field(state, "peers"), "1") << state;
	EXPECT_EQ(Field(c1.Ask("load"), "held"), "0") << "nothing is kept for the absent";
	EXPECT_TRUE(WaitField(c2, "count", "2", &state)) << state;
	EXPECT_EQ(Field(state, "names"), "ONE,TWO") << state;
	EXPECT_EQ(Field(state, "addresses"), "127.0.0.2,127.0.0.3") << state;
	c3.Kill();
	c4.Kill();
	for (Agent* a : {&s, &c1, &c2}) EXPECT_EQ(a->Ask("free"), "ok");
}

// A link to the new server that goes before its RE_LOGIN, from the address of a participant not back: that
// participant has left, whether it said LOGOUT first or its stream just ended. One from an address nobody awaited
// is a stranger, and the tables stay.
TEST(MoveReconnection, ALinkThatGoesBeforeItsReLoginIsADeparture) {
	struct Case {
		const char* name;
		const char* from;
		bool logout;
		bool departure;
	};
	for (const Case& k : {Case{"ends its stream", "127.0.0.4", false, true}, Case{"says LOGOUT", "127.0.0.4", true, true},
	                      Case{"a stranger", "127.0.0.7", false, false}}) {
		SCOPED_TRACE(k.name);
		Agent s, c1, c2, c3;
		// participant 1 on 127.0.0.1, where the raw peer reaches it once it is the server
		int port = 0;
		StartFour(s, c1, c2, c3, &port);
		ASSERT_FALSE(HasFatalFailure());
		std::string state;
		// c3 (participant 2 after the move) never comes back itself; the raw peer links from its address
		ASSERT_EQ(c3.Ask("lock"), "ok");
		ASSERT_EQ(s.Ask("migrate"), "ok 0");
		ASSERT_EQ(c1.Ask("wait event 666"), "ok");
		ASSERT_EQ(c2.Ask("wait number 1"), "ok");
		ASSERT_TRUE(WaitField(c1, "peers", "1", &state)) << state;
		ASSERT_EQ(c2.Ask("sendto 2 FOR three"), "ok");
		ASSERT_TRUE(WaitField(c1, "held", "1", &state, "load")) << state;
		{
			RawPeer three;
			ASSERT_TRUE(three.Connect(port, k.from));
			ASSERT_TRUE(WaitField(c1, "links", "2", &state)) << state;
			if (k.logout) three.Send(4, "");
		}
		ASSERT_TRUE(WaitField(c1, "links", "1", &state)) << state;
		if (k.departure) {
			ASSERT_EQ(c1.Ask("wait event 2"), "ok");
			state = c1.Ask("state");
			EXPECT_EQ(Field(state, "count"), "2") << state;
			EXPECT_EQ(Field(state, "events"), "666,2") << state;
			EXPECT_EQ(Field(state, "addresses"), "127.0.0.1,127.0.0.3") << state;
			EXPECT_EQ(Field(c1.Ask("load"), "held"), "0") << "nothing is kept for the absent";
			EXPECT_TRUE(WaitField(c2, "count", "2", &state)) << state;
			EXPECT_EQ(Field(state, "addresses"), "127.0.0.1,127.0.0.3") << state;
		} else {
			state = c1.Ask("state");
			EXPECT_EQ(Field(state, "count"), "3") << state;
			EXPECT_EQ(Field(state, "events"), "666") << state;
			EXPECT_EQ(Field(c1.Ask("load"), "held"), "1") << "still held for the one on its way";
		}
		c3.Kill();
		for (Agent* a : {&s, &c1, &c2}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

} // namespace
