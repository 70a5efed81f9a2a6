// Whole sessions: a star session of a server and three clients, each in a process of its own (Agent), with the
// delivery of user data, refusals and a departure; a mesh session of three participants; and hostile raw peers
// against a server and against a client. Every participant listens on an address of its own in 127/8.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Agent.h"
#include "NetworkTest.h"
#include "network/TCP.h"

namespace {

std::string Init(Agent& a, const char* server, const char* bind, int port, int protocol = 0) {
	return a.Ask(std::string("init ") + server + " " + bind + " " + std::to_string(port) + " " +
	             std::to_string(protocol));
}

TEST(StarSession, NumbersNamesDeliveryAndDeparture) {
	Agent s, c1, c2, c3;
	ASSERT_TRUE(s.Start() && c1.Start() && c2.Start() && c3.Start());
	// the server listens where the system puts it, and the clients are told that port
	ASSERT_EQ(Init(s, "-", "127.0.0.1", 0), "ok");
	const int port = ListenPort(s);
	ASSERT_GT(port, 0);
	ASSERT_EQ(s.Ask("name server"), "ok");
	ASSERT_EQ(Init(c1, "127.0.0.1", "127.0.0.2", port), "ok");
	ASSERT_EQ(c1.Ask("wait number 1"), "ok");
	ASSERT_EQ(Init(c2, "127.0.0.1", "127.0.0.3", port), "ok");
	ASSERT_EQ(c2.Ask("wait number 2"), "ok");
	// after the second login both clients know three participants and the address of each
	for (Agent* c : {&c1, &c2}) {
		ASSERT_EQ(c->Ask("wait count 3"), "ok");
		// the count comes first, the addresses right behind it
		std::string state;
		EXPECT_TRUE(WaitField(*c, "addresses", "127.0.0.1,127.0.0.2,127.0.0.3", &state)) << state;
	}
	ASSERT_EQ(Init(c3, "127.0.0.1", "127.0.0.4", port), "ok");
	ASSERT_EQ(c3.Ask("wait number 3"), "ok");
	ASSERT_EQ(c1.Ask("name one"), "ok");
	ASSERT_EQ(c2.Ask("name two"), "ok");
	ASSERT_EQ(c3.Ask("name longername"), "ok");
	for (Agent* a : {&s, &c1, &c2, &c3}) {
		ASSERT_EQ(a->Ask("wait all"), "ok");
		// ALL_CONNECTED can come before the last names: a client keeps asking until it knows every one.
		// A participant keeps its own name whole; the others hear its first 8 characters.
		std::string state;
		EXPECT_TRUE(WaitField(*a, "names", a == &c3 ? "server,one,two,longername" : "server,one,two,longerna", &state))
			<< state;
		EXPECT_EQ(Field(state, "addresses"), "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4") << state;
		EXPECT_EQ(a->Ask("client two"), "2");
	}
	EXPECT_EQ(c1.Ask("client longerna"), "3");
	EXPECT_EQ(Field(c2.Ask("state"), "number"), "2");

	// A fence: the sender marks the end of its data to the server, which then sends a fence to every client; the
	// links keep their order, so each client has all it will get of the sender's data before the fence.
	auto fence = [&](Agent& sender, std::vector<int> expected) {
		ASSERT_EQ(sender.Ask("sendto 0 MARK m"), "ok");
		ASSERT_EQ(s.Ask("wait messages 1"), "ok");
		ASSERT_EQ(s.Ask("sendall FENCE f"), "ok");
		Agent* clients[3] = {&c1, &c2, &c3};
		for (int i = 0; i < 3; i++) ASSERT_EQ(clients[i]->Ask("wait messages " + std::to_string(expected[i])), "ok");
	};
	ASSERT_EQ(c1.Ask("sendall TAGA hello"), "ok");
	fence(c1, {1, 2, 2});
	EXPECT_EQ(s.Ask("messages"), "1:TAGA:hello 1:MARK:m");
	EXPECT_EQ(c1.Ask("messages"), "0:FENCE:f") << "nothing comes back to the sender";
	EXPECT_EQ(c2.Ask("messages"), "0:TAGA:hello 0:FENCE:f");
	EXPECT_EQ(c3.Ask("messages"), "0:TAGA:hello 0:FENCE:f");

	ASSERT_EQ(c1.Ask("sendto 2 TAGB x"), "ok");
	fence(c1, {1, 2, 1});
	EXPECT_EQ(s.Ask("messages"), "1:MARK:m");
	EXPECT_EQ(c1.Ask("messages"), "0:FENCE:f");
	EXPECT_EQ(c2.Ask("messages"), "0:TAGB:x 0:FENCE:f");
	EXPECT_EQ(c3.Ask("messages"), "0:FENCE:f");

	ASSERT_EQ(c2.Ask("except 0 TAGC y"), "ok");
	fence(c2, {2, 2, 2});
	EXPECT_EQ(s.Ask("messages"), "2:MARK:m") << "the server is the one left out";
	for (Agent* c : {&c1, &c2, &c3}) EXPECT_EQ(c->Ask("messages"), "0:TAGC:y 0:FENCE:f");

	ASSERT_EQ(c1.Ask("sendall TAGD -"), "ok");
	ASSERT_EQ(c1.Ask("sendto 0 TAGE -"), "ok");
	fence(c1, {1, 1, 1});
	for (Agent* c : {&c1, &c2, &c3}) EXPECT_EQ(c->Ask("messages"), "0:FENCE:f") << "length 0 calls no callback";
	EXPECT_EQ(s.Ask("messages"), "1:MARK:m");

	// packets queued while the network thread waits, then one put in front of them
	ASSERT_EQ(s.Ask("lock"), "ok");
	s.Ask("sendall T1 a");
	s.Ask("sendall T2 b");
	s.Ask("first T3 c");
	ASSERT_EQ(s.Ask("unlock"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 3"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "0:T3:c 0:T1:a 0:T2:b");
	c2.Ask("wait messages 3");
	c3.Ask("wait messages 3");
	c2.Ask("messages");
	c3.Ask("messages");

	// a refused packet waits behind the next one; a lone refused one is offered again
	ASSERT_EQ(c1.Ask("refuse 1"), "ok");
	ASSERT_EQ(c1.Ask("lock"), "ok");
	s.Ask("sendto 1 T8 p");
	s.Ask("sendto 1 T9 q");
	ASSERT_EQ(s.Ask("status"), "ok");
	ASSERT_EQ(c1.Ask("unlock"), "ok");
	ASSERT_EQ(c1.Ask("wait messages 3"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "refused:p 0:T9:q 0:T8:p");
	ASSERT_EQ(c1.Ask("refuse 1"), "ok");
	s.Ask("sendto 1 T10 r");
	ASSERT_EQ(c1.Ask("wait messages 2"), "ok");
	EXPECT_EQ(c1.Ask("messages"), "refused:r 0:T10:r");

	// participant 2 leaves: the others are told, and the link of former participant 3 carries number 2
	ASSERT_EQ(c2.Ask("migrate"), "ok 0");
	ASSERT_EQ(s.Ask("wait event 2"), "ok");
	ASSERT_EQ(s.Ask("wait count 3"), "ok");
	std::string server = s.Ask("state");
	EXPECT_EQ(Field(server, "events"), "2");
	EXPECT_EQ(Field(server, "peers"), "1,2");
	EXPECT_EQ(Field(server, "names"), "server,one,longerna");
	for (Agent* c : {&c1, &c3}) {
		ASSERT_EQ(c->Ask("wait count 3"), "ok");
		std::string state;
		ASSERT_TRUE(WaitField(*c, "addresses", "127.0.0.1,127.0.0.2,127.0.0.4", &state)) << state;
		EXPECT_EQ(Field(state, "names"), c == &c3 ? "server,one,longername" : "server,one,longerna")
			<< "told by DISABLING 2";
	}
	EXPECT_EQ(Field(c3.Ask("state"), "own"), "3") << "a client is not told a new number";
	for (Agent* a : {&c1, &c2, &c3, &s}) EXPECT_EQ(a->Ask("free"), "ok");
}

TEST(MeshSession, EveryParticipantLinkedToBothOthers) {
	Agent a, b, c;
	ASSERT_TRUE(a.Start() && b.Start() && c.Start());
	ASSERT_EQ(Init(a, "-", "127.0.0.1", 0, 1), "ok");
	const int port = ListenPort(a);
	ASSERT_GT(port, 0);
	ASSERT_EQ(Init(b, "127.0.0.1", "127.0.0.2", port, 1), "ok");
	ASSERT_EQ(b.Ask("wait number 1"), "ok");
	ASSERT_EQ(Init(c, "127.0.0.1", "127.0.0.3", port, 1), "ok");
	ASSERT_EQ(c.Ask("wait number 2"), "ok");
	for (Agent* p : {&a, &b, &c}) ASSERT_EQ(p->Ask("wait links 2"), "ok");
	// data goes straight to each peer, and names its sender
	a.Ask("sendall FROMA a");
	b.Ask("sendall FROMB b");
	c.Ask("sendall FROMC c");
	struct Expect {
		Agent* agent;
		std::vector<std::string> from;
	} expects[] = {{&a, {"1:FROMB:b", "2:FROMC:c"}}, {&b, {"0:FROMA:a", "2:FROMC:c"}}, {&c, {"0:FROMA:a", "1:FROMB:b"}}};
	for (Expect& e : expects) {
		ASSERT_EQ(e.agent->Ask("wait messages 2"), "ok");
		std::vector<std::string> got = Words(e.agent->Ask("messages"));
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, e.from);
	}
	for (Agent* p : {&a, &b, &c}) EXPECT_EQ(p->Ask("free"), "ok");
}

std::mutex heardLock;
std::vector<std::string> heard;

bool Hear(TCPMessage* m) {
	std::lock_guard<std::mutex> g(heardLock);
	heard.emplace_back(m->data, m->length);
	return true;
}

std::string Send(int type, const std::string& dataHex) { return "send:" + std::to_string(type) + ":" + dataHex; }

TEST(HostilePeers, AServerObeysOnlyWhatItsClientsMaySend) {
	heard.clear();
	TCP* server = NewSession();
	server->onMessage = Hear;
	ASSERT_TRUE(server->Init(nullptr));
	TCP* honest = NewSession(server->port);
	honest->onMessage = Hear;
	ASSERT_TRUE(honest->Init("127.0.0.1"));
	ASSERT_TRUE(WaitFor([&] { return honest->GetConnectionNumber() == 1; }));
	std::vector<std::string> steps;
	for (int i = 0; i < 70; i++) steps.push_back("login");
	for (int n = 0; n < 4; n++) {
		steps.push_back(Send(MSGTO, HexInt(1).substr(0, 2 * n)));
		steps.push_back(Send(MSG_EXCEPT, HexInt(2).substr(0, 2 * n)));
	}
	steps.push_back(Send(RE_LOGIN, HexInt(0) + HexInt(64)));
	steps.push_back(Send(RE_LOGIN, HexInt(0) + HexInt(-5)));
	steps.push_back(Send(GETSET_NUMBER_OF_CONNECTED, HexInt(65)));
	steps.push_back(Send(IP_ADDRESS, HexInt(1) + "41414141"));
	steps.push_back(Send(99, "00"));
	steps.push_back(Send(NEWSERVER, HexText("127.0.0.1")));
	steps.push_back(Send(SERVER_MIGRATED_HERE, HexText("127.0.0.1")));
	steps.push_back(Send(GETSET_NAME, "01"));
	steps.push_back(Send(MSG, Hex("alive", 5)));
	steps.push_back("hold");
	PeerProcess peer(server->port, steps);
	ASSERT_TRUE(peer.WaitLine("HOLD"));
	ASSERT_TRUE(WaitFor([&] {
		std::lock_guard<std::mutex> g(heardLock);
		return !heard.empty();
	}));
	Locked(*server, [&] {
		EXPECT_EQ(server->participantCount, 3) << "one login per link";
		EXPECT_EQ(server->isServer, 1);
		EXPECT_EQ(server->eventCount, 0);
		EXPECT_STREQ(server->addressTexts[0], "127.0.0.1");
		EXPECT_EQ(server->links[0].peerNumber, 1);
		return 0;
	});
	{
		std::lock_guard<std::mutex> g(heardLock);
		EXPECT_EQ(heard, std::vector<std::string>{"alive"}) << "nothing relayed from the short packets";
		heard.clear();
	}
	peer.Kill();
	// the honest client's session goes on
	honest->SendToAll("still", "TAG_TAG_", 5);
	ASSERT_TRUE(WaitFor([&] {
		std::lock_guard<std::mutex> g(heardLock);
		return heard.size() == 1 && heard[0] == "still";
	}));
	honest->Free();
	server->Free();
	delete honest;
	delete server;
}

TEST(HostilePeers, AClientObeysOnlyItsServer) {
	heard.clear();
	std::string notext(2 * 20, '4');
	std::vector<std::string> steps = {
		"read:100",
		Send(GETSET_CONNECTION_NUMBER, HexInt(1) + HexInt(0)),
		Send(GETSET_NUMBER_OF_CONNECTED, HexInt(2)),
		Send(IP_ADDRESS, HexInt(1) + HexText("127.0.0.1")),
		Send(GETSET_NUMBER_OF_CONNECTED, HexInt(65)),
		Send(GETSET_NUMBER_OF_CONNECTED, "0100"),
		Send(GETSET_CONNECTION_NUMBER, HexInt(70) + HexInt(0)),
		Send(IP_ADDRESS, HexInt(1) + notext),
		Send(IP_ADDRESS, HexInt(64) + HexText("x")),
		Send(99, HexInt(1)),
		Send(NEWSERVER, std::string(1200, '6') + "00"),
		Send(NEWSERVER, HexText("10.1.2.3")),
		Send(DISABLING, HexInt(64)),
		Send(MSG, Hex("alive", 5)),
		"hold",
	};
	// the peer listens on a port it picks itself and says which
	PeerProcess peer("listen:0", steps);
	const int port = peer.ListenPort();
	ASSERT_GT(port, 0) << "the peer said no port";
	TCP* client = NewSession(port);
	client->onMessage = Hear;
	ASSERT_TRUE(WaitFor([&] {
		if (client->Init("127.0.0.1")) return true;
		client->ClearLists();
		return false;
	}));
	ASSERT_TRUE(WaitFor([&] {
		std::lock_guard<std::mutex> g(heardLock);
		return !heard.empty();
	}));
	Locked(*client, [&] {
		EXPECT_EQ(client->participantCount, 2);
		EXPECT_EQ(client->GetConnectionNumber(), 1);
		EXPECT_STREQ(client->addressTexts[1], "127.0.0.1");
		EXPECT_EQ(client->eventCount, 0) << "no move to an address the server did not give out";
		EXPECT_EQ(client->linkCount, 1);
		EXPECT_EQ(client->isServer, 0);
		return 0;
	});
	peer.Kill();
	client->Free();
	delete client;
}

} // namespace
