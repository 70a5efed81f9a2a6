// Participants that go: every way a mesh participant can leave (a LOGOUT, Free alone, a killed process), a leaver
// whose LOGOUT and closed stream are read in one pass, churn of a mesh through many joins and departures, a leave
// that must not wait on packets nobody reads, and counts from a peer that no 32-bit arithmetic may overflow on.
// Participants run in processes of their own (Agent) where a process must die; every address is in 127/8, and this
// file's own participants sit in 127.0.3/24 so that they meet nobody else's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Agent.h"
#include "NetworkTest.h"
#include "RawPeer.h"
#include "network/NetworkLocal.h"
#include "network/TCP.h"

namespace {

namespace wire {
constexpr int LOGIN = 1, LOGOUT = 4, RE_LOGIN = 6, GETSET_CONNECTION_NUMBER = 7, GETSET_NAME = 8,
              GETSET_NUMBER_OF_CONNECTED = 9, REQUEST_NAMES = 10, MSGTO = 11, GETSET_CONNECTIONS = 12, DATAS = 13,
              ALL_CONNECTED = 14, GETSET_STATUS = 15, DISABLING = 16, MSG_EXCEPT = 18, MSG = 19, IP = 20;
}

std::string Address(int k) { return "127.0.3." + std::to_string(k); }

std::string Init(Agent& a, const std::string& server, const std::string& bind, int port, int protocol) {
	return a.Ask("init " + server + " " + bind + " " + std::to_string(port) + " " + std::to_string(protocol));
}

// Asks `command` until the value after `key` reads `value` (up to 30 s); the last answer goes to *answer.
bool WaitAnswer(Agent& a, const std::string& command, const std::string& key, const std::string& value,
                std::string* answer = nullptr) {
	std::string last;
	bool ok = WaitFor([&] {
		last = a.Ask(command);
		return Field(last, key) == value;
	});
	if (answer) *answer = last;
	return ok;
}

// A list of a state answer ("1,2,3"; "" for none) cut at its commas.
std::vector<std::string> Split(const std::string& list) {
	std::vector<std::string> out;
	size_t at = 0;
	while (at < list.size()) {
		size_t comma = list.find(',', at);
		if (comma == std::string::npos) comma = list.size();
		out.push_back(list.substr(at, comma - at));
		at = comma + 1;
	}
	return out;
}

long long LoadValue(Agent& a, const std::string& key) {
	const std::string v = Field(a.Ask("load"), key);
	return v.empty() ? -1 : std::stoll(v);
}

// The first participant of a mesh on Address(1), at a port the system picks; returns the port (0 on failure).
int StartFirst(Agent& first) {
	if (Init(first, "-", Address(1), 0, 1) != "ok") return 0;
	return ListenPort(first);
}

// The participants numbered 1 to n of a mesh, on Address(2) upwards, each linked to every other.
void Join(Agent& first, int port, const std::vector<Agent*>& others) {
	for (size_t i = 0; i < others.size(); i++) {
		ASSERT_EQ(Init(*others[i], Address(1), Address((int)i + 2), port, 1), "ok");
		ASSERT_EQ(others[i]->Ask("wait number " + std::to_string(i + 1)), "ok");
	}
	const std::string links = std::to_string(others.size());
	for (Agent* a : others) ASSERT_EQ(a->Ask("wait links " + links), "ok");
	ASSERT_EQ(first.Ask("wait links " + links), "ok");
}

// Whatever way a mesh participant leaves, the others forget it as they forget one that said LOGOUT: its link, its
// number and its entries go, the first participant records the departure, nothing stays queued for it, and a
// newcomer gets the number after those still in. A leaver whose LOGOUT and closed stream are read in one pass is
// forgotten once, not taking the participant below it along.
TEST(MeshDepartures, EveryWayOfLeavingIsForgotten) {
	const struct Case {
		const char* name;
		bool kill;                     // the process dies, else it runs these commands
		std::vector<std::string> says; // the leaver's commands
		bool onePass;                  // the others read the leaver's last frames and its end in one pass
	} cases[] = {
	    {"Free alone", false, {"free"}, false},
	    {"MigrationFast then Free", false, {"fast", "free"}, false},
	    {"a killed process", true, {}, false},
	    {"Migration then Free, read in one pass", false, {"migrate", "free"}, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Agent first, one, two, three, newcomer;
		ASSERT_TRUE(first.Start() && one.Start() && two.Start() && three.Start() && newcomer.Start());
		const int port = StartFirst(first);
		ASSERT_GT(port, 0);
		Join(first, port, {&one, &two, &three});
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_EQ(first.Ask("sendall BEFORE b"), "ok");
		for (Agent* a : {&one, &two, &three}) ASSERT_EQ(a->Ask("wait messages 1"), "ok");

		// participant 2 leaves: a link in the middle of every table
		if (c.onePass) {
			for (Agent* a : {&first, &one, &three}) ASSERT_EQ(a->Ask("lock"), "ok");
		}
		if (c.kill) two.Kill();
		for (const std::string& say : c.says) ASSERT_EQ(two.Ask(say).substr(0, 2), "ok") << say;
		if (c.onePass) {
			for (Agent* a : {&first, &one, &three}) ASSERT_EQ(a->Ask("unlock"), "ok");
		}

		std::string state;
		ASSERT_TRUE(WaitAnswer(first, "state", "links", "2", &state)) << state;
		EXPECT_EQ(Field(state, "count"), "3") << state;
		EXPECT_EQ(Field(state, "peers"), "1,2") << state;
		EXPECT_EQ(Field(state, "events"), "2") << state;
		EXPECT_EQ(Field(state, "addresses"), Address(1) + "," + Address(2) + "," + Address(4)) << state;
		for (Agent* a : {&one, &three}) EXPECT_EQ(a->Ask("wait links 2"), "ok");
		// participant 3 moved down with the tables, as the first participant numbers it now
		EXPECT_EQ(three.Ask("wait number 2"), "ok");
		EXPECT_EQ(one.Ask("wait number 1"), "ok");
		// what is sent now reaches the two left, and nothing stays queued for the one gone
		for (int i = 0; i < 50; i++) first.Ask("sendall AFTER a" + std::to_string(i));
		EXPECT_EQ(first.Ask("status"), "ok");
		EXPECT_EQ(LoadValue(first, "queued"), 0);
		EXPECT_EQ(LoadValue(first, "pending"), 0);

		// the newcomer is numbered after those still in, and links to both
		ASSERT_EQ(Init(newcomer, Address(1), Address(5), port, 1), "ok");
		EXPECT_EQ(newcomer.Ask("wait number 3"), "ok");
		for (Agent* a : {&first, &one, &three, &newcomer}) EXPECT_EQ(a->Ask("wait links 3"), "ok");
		EXPECT_TRUE(WaitAnswer(first, "state", "peers", "1,2,3", &state)) << state;
		ASSERT_EQ(first.Ask("sendall NEW n"), "ok");
		ASSERT_EQ(newcomer.Ask("wait messages 1"), "ok");
		EXPECT_EQ(newcomer.Ask("messages"), "0:NEW:n");
		for (Agent* a : {&first, &one, &three, &newcomer}) EXPECT_EQ(a->Ask("free"), "ok");
	}
}

// The others of a mesh may hear the first participant's new count before they see the departure themselves: the
// first participant's count is its own to keep, and the next newcomer gets the number after those still in.
TEST(MeshDepartures, TheFirstParticipantKeepsItsOwnCount) {
	Agent first, one, two, three, newcomer;
	ASSERT_TRUE(first.Start() && one.Start() && two.Start() && three.Start() && newcomer.Start());
	const int port = StartFirst(first);
	ASSERT_GT(port, 0);
	Join(first, port, {&one, &two, &three});
	ASSERT_FALSE(HasFatalFailure());
	// nothing left for the first participant to write (the others keep asking it for names it does not answer)
	ASSERT_EQ(first.Ask("status"), "ok");
	// participants 1 and 2 read nothing until the first participant has handled the departure and written its
	// new count to them: they then read it in the same pass as the end of participant 3's stream
	for (Agent* a : {&one, &two}) ASSERT_EQ(a->Ask("lock"), "ok");
	three.Kill();
	std::string state;
	ASSERT_TRUE(WaitAnswer(first, "state", "links", "2", &state)) << state;
	ASSERT_EQ(first.Ask("status"), "ok");
	for (Agent* a : {&one, &two}) ASSERT_EQ(a->Ask("unlock"), "ok");
	// a fence from each: whatever they told the first participant before it has been handled once it is heard
	ASSERT_EQ(one.Ask("sendall FENCE 1"), "ok");
	ASSERT_EQ(two.Ask("sendall FENCE 2"), "ok");
	ASSERT_EQ(first.Ask("wait messages 2"), "ok");
	state = first.Ask("state");
	EXPECT_EQ(Field(state, "count"), "3") << state;
	EXPECT_EQ(Field(state, "addresses"), Address(1) + "," + Address(2) + "," + Address(3)) << state;
	ASSERT_EQ(Init(newcomer, Address(1), Address(5), port, 1), "ok");
	EXPECT_EQ(newcomer.Ask("wait number 3"), "ok");
	EXPECT_TRUE(WaitAnswer(first, "state", "peers", "1,2,3", &state)) << state;
	for (Agent* a : {&first, &one, &two, &newcomer}) EXPECT_EQ(a->Ask("free"), "ok");
}

// The same leave in the star protocol: the server reads the LOGOUT of participant 2 and its closed stream in one
// pass, and only participant 2 goes.
TEST(StarDepartures, ALeaverThatClosesAtOnceTakesOnlyItself) {
	Agent server, one, two, three;
	ASSERT_TRUE(server.Start() && one.Start() && two.Start() && three.Start());
	ASSERT_EQ(Init(server, "-", Address(1), 0, 0), "ok");
	const int port = ListenPort(server);
	ASSERT_GT(port, 0);
	int number = 1;
	for (Agent* a : {&one, &two, &three}) {
		ASSERT_EQ(Init(*a, Address(1), Address(number + 1), port, 0), "ok");
		ASSERT_EQ(a->Ask("wait number " + std::to_string(number++)), "ok");
	}
	// every name known: nothing but the LOGOUT comes from participant 2 before its stream ends
	for (Agent* a : {&server, &one, &two, &three}) ASSERT_EQ(a->Ask("name n"), "ok");
	for (Agent* a : {&server, &one, &two, &three}) ASSERT_EQ(a->Ask("wait all"), "ok");
	// and nothing left to write to participant 2: a write to its closed stream would lose its LOGOUT unread
	for (Agent* a : {&one, &two, &three, &server}) ASSERT_EQ(a->Ask("status"), "ok");
	ASSERT_EQ(server.Ask("lock"), "ok");
	ASSERT_EQ(two.Ask("migrate"), "ok 0");
	ASSERT_EQ(two.Ask("free"), "ok");
	ASSERT_EQ(server.Ask("unlock"), "ok");
	std::string state;
	ASSERT_TRUE(WaitAnswer(server, "state", "links", "2", &state)) << state;
	// a second departure, wrongly taken for the participant below, would come within the same pass
	ASSERT_EQ(server.Ask("sendall FENCE f"), "ok");
	for (Agent* a : {&one, &three}) ASSERT_EQ(a->Ask("wait messages 1"), "ok");
	state = server.Ask("state");
	EXPECT_EQ(Field(state, "links"), "2") << state;
	EXPECT_EQ(Field(state, "count"), "3") << state;
	EXPECT_EQ(Field(state, "peers"), "1,2") << state;
	EXPECT_EQ(Field(state, "events"), "2") << state;
	for (Agent* a : {&server, &one, &three}) EXPECT_EQ(a->Ask("free"), "ok");
}

// Up to eight participants join and leave a mesh in an order drawn from a fixed seed, in every way there is, some
// of them at once: after every step the first participant holds one link per participant still in and counts
// them, every one still in is linked to all the others, and what the first participant sends meanwhile drains.
// Once everyone has gone it is back where it started: no link, one participant, nothing queued, its heap as before.
TEST(MeshDepartures, ChurnLeavesNothingBehind) {
	int steps = 200;
	if (const char* n = getenv("ENGINE_CHURN_STEPS")) steps = atoi(n);
	std::mt19937 random(175);
	Agent first;
	ASSERT_TRUE(first.Start());
	const int port = StartFirst(first);
	ASSERT_GT(port, 0);
	// the heap after the first participant has seen its first joins and departures: the allocator's own first
	// growth is not the session's
	struct Member {
		std::unique_ptr<Agent> agent;
		int address;
	};
	std::vector<Member> in;
	int nextAddress = 2;
	auto join = [&](bool wait) {
		Member m{std::make_unique<Agent>(), nextAddress++};
		ASSERT_TRUE(m.agent->Start());
		ASSERT_EQ(Init(*m.agent, Address(1), Address(m.address), port, 1), "ok");
		if (wait) {
			ASSERT_EQ(m.agent->Ask("wait number " + std::to_string(in.size() + 1)), "ok");
		}
		in.push_back(std::move(m));
	};
	auto leave = [&](size_t which, int how) {
		Agent& a = *in[which].agent;
		switch (how) {
			case 0:
				a.Kill();
				break;
			case 1:
				ASSERT_EQ(a.Ask("free"), "ok");
				break;
			case 2:
				ASSERT_EQ(a.Ask("fast").substr(0, 2), "ok");
				ASSERT_EQ(a.Ask("free"), "ok");
				break;
			default:
				ASSERT_EQ(a.Ask("migrate").substr(0, 2), "ok");
				ASSERT_EQ(a.Ask("free"), "ok");
				break;
		}
		// an agent whose session has ended goes at once: the agents forked after it hold its pipe too, so it
		// would not see its input close
		a.Kill();
		in.erase(in.begin() + (long)which);
	};
	auto settled = [&]() {
		const std::string links = std::to_string(in.size());
		std::string load;
		ASSERT_TRUE(WaitAnswer(first, "load", "links", links, &load)) << load;
		EXPECT_TRUE(WaitAnswer(first, "load", "count", std::to_string(in.size() + 1), &load)) << load;
		for (Member& m : in) EXPECT_EQ(m.agent->Ask("wait links " + links), "ok") << Address(m.address);
		EXPECT_EQ(first.Ask("status"), "ok");
		EXPECT_EQ(LoadValue(first, "queued"), 0);
	};
	for (int i = 0; i < 2; i++) join(true);
	settled();
	while (!in.empty()) leave(0, 1);
	settled();
	ASSERT_FALSE(HasFatalFailure());
	const long long heapBefore = LoadValue(first, "heap");
	ASSERT_GT(heapBefore, 0);

	int departures = 0;
	for (int step = 0; step < steps; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		const int draw = (int)(random() % 10);
		if (in.size() < 8 && (in.empty() || draw < 5)) {
			// one newcomer, or two at once when there is room
			join(true);
			if (in.size() < 8 && draw == 0) join(false);
		} else {
			// one departure, or two at once, or one while a newcomer joins
			leave(random() % in.size(), (int)(random() % 4));
			departures++;
			if (draw == 9 && !in.empty()) {
				leave(random() % in.size(), (int)(random() % 4));
				departures++;
			} else if (draw == 8 && in.size() < 8) {
				join(false);
			}
		}
		ASSERT_FALSE(HasFatalFailure());
		for (int i = 0; i < 20; i++) first.Ask("sendall CHURN c");
		settled();
		ASSERT_FALSE(HasFatalFailure());
		// everyone still in holds one of the numbers 1 to n, whoever left before; links sit in the order their
		// peers connected, which two newcomers at once may not keep
		std::vector<std::string> numbers = Split(Field(first.Ask("state"), "peers"));
		std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) {
			return std::stoi(a) < std::stoi(b);
		});
		std::vector<std::string> expected;
		for (size_t k = 1; k <= in.size(); k++) expected.push_back(std::to_string(k));
		EXPECT_EQ(numbers, expected);
	}
	EXPECT_GE(departures, steps / 3);
	// a thousand packets to everyone still in, and then everyone goes
	for (int i = 0; i < 1000; i++) first.Ask("sendall LAST l");
	while (!in.empty()) leave(in.size() - 1, (int)(in.size() % 4));
	settled();
	std::string load = first.Ask("load");
	EXPECT_EQ(Field(load, "links"), "0") << load;
	EXPECT_EQ(Field(load, "count"), "1") << load;
	EXPECT_EQ(Field(load, "queued"), "0") << load;
	EXPECT_EQ(Field(load, "pending"), "0") << load;
	// what a participant that has gone leaves behind is gone with it: a link's buffers, its packets
	const long long heapAfter = std::stoll(Field(load, "heap"));
	EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << "from " << heapBefore << " to " << heapAfter;
	EXPECT_EQ(first.Ask("free"), "ok");
}

// Links sit in the order their peers connected and numbers follow the order of the logins: when a participant
// leaves, every number above its own moves down wherever its link sits, so that the next newcomer's number is
// nobody's yet. In both protocols, against raw peers.
TEST(Departures, NumbersAboveTheLeaverMoveDownWhereverTheirLinksSit) {
	for (int protocol : {0, 1}) {
		SCOPED_TRACE(protocol == 0 ? "star" : "mesh");
		TCP* server = NewSession();
		server->SetProtocol(protocol);
		ASSERT_TRUE(server->Init(nullptr));
		RawPeer a, b, c;
		ASSERT_TRUE(a.Connect(server->port, Address(2).c_str()));
		ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 1; }); }));
		ASSERT_TRUE(b.Connect(server->port, Address(3).c_str()));
		ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 2; }); }));
		ASSERT_EQ(b.LogIn(Address(3)), 1);
		ASSERT_EQ(a.LogIn(Address(2)), 2);
		b.Send(wire::LOGOUT, "");
		ASSERT_TRUE(b.UntilClosed());
		ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 1; }); }));
		ASSERT_TRUE(c.Connect(server->port, Address(4).c_str()));
		EXPECT_EQ(c.LogIn(Address(4)), 2);
		Locked(*server, [&] {
			EXPECT_EQ(server->participantCount, 3);
			EXPECT_EQ(server->links[0].peerNumber, 1) << "participant 2 is participant 1 now";
			EXPECT_EQ(server->links[1].peerNumber, 2);
			EXPECT_STREQ(server->addressTexts[1], Address(2).c_str());
			EXPECT_STREQ(server->addressTexts[2], Address(4).c_str());
			return 0;
		});
		// data for participant 1 goes to the peer that now holds that number, and to nobody else
		server->SendTo(1, "one", nullptr, 3);
		server->SendTo(2, "two", nullptr, 3);
		const int data = protocol == 0 ? wire::MSG : wire::DATAS;
		const std::string one = "one", two = "two";
		EXPECT_TRUE(a.UntilFrame(data, &one));
		EXPECT_TRUE(c.UntilFrame(data, &two));
		for (const RawPeer::Frame& f : a.Of(data)) EXPECT_NE(f.data, "two");
		server->Free();
		server->ClearLists();
		delete server;
	}
}

// A raw peer in the role of the server (star) or first participant (mesh) of one session in this process.
struct RawFirst {
	RawPeer peer;
	TCP* session = nullptr;

	~RawFirst() {
		if (session) {
			session->Free();
			session->ClearLists();
			delete session;
		}
	}
	// Starts the session as a client of the raw peer and hands it number 2 in a session of three.
	bool Start(int protocol) {
		const int port = peer.Listen();
		if (port == 0) return false;
		session = new TCP;
		session->Reset();
		session->port = (short)port;
		session->SetProtocol(protocol);
		// a mesh client listens too: on an address of its own, at the session's port
		session->SetListenAddress(protocol == 1 ? Address(20).c_str() : "127.0.0.1");
		if (!session->Init("127.0.0.1") || !peer.Accept()) return false;
		if (!peer.UntilFrame(wire::LOGIN)) return false;
		peer.Send(wire::GETSET_CONNECTION_NUMBER, Le32(2) + Le32(0));
		peer.Send(wire::GETSET_NUMBER_OF_CONNECTED, Le32(3));
		return WaitFor([&] { return session->GetConnectionNumber() == 2; });
	}
};

// A participant that leaves returns once its LOGOUT is written, and sends nothing after it: not a request for names
// it does not know, not a report of its status, whatever it knew when it left.
TEST(Leaving, NothingFollowsTheLogout) {
	const struct Case {
		const char* name;
		int protocol;
		bool namesKnown;
	} cases[] = {
	    {"star, names unknown", 0, false},
	    {"star, every name known", 0, true},
	    {"mesh, names unknown", 1, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		RawFirst first;
		ASSERT_TRUE(first.Start(c.protocol));
		TCP& s = *first.session;
		ASSERT_TRUE(s.SetName("leaver"));
		if (c.namesKnown) {
			first.peer.Send(wire::GETSET_NAME, Le32(0), "srv");
			first.peer.Send(wire::GETSET_NAME, Le32(1), "one");
			first.peer.Send(wire::ALL_CONNECTED, "");
			ASSERT_TRUE(WaitFor([&] { return Locked(s, [&] { return s.allConnected == 1 && !strcmp(s.names[1].name, "one"); }); }));
		} else {
			ASSERT_TRUE(first.peer.UntilFrame(wire::REQUEST_NAMES)) << "it asks for the names it does not know";
		}
		s.Migration();
		ASSERT_TRUE(first.peer.UntilFrame(wire::LOGOUT));
		s.Free();
		ASSERT_TRUE(first.peer.UntilClosed());
		const std::vector<RawPeer::Frame>& frames = first.peer.frames;
		size_t logout = 0;
		while (logout < frames.size() && frames[logout].type != wire::LOGOUT) logout++;
		ASSERT_LT(logout, frames.size());
		std::vector<int> after;
		for (size_t i = logout + 1; i < frames.size(); i++) after.push_back(frames[i].type);
		EXPECT_EQ(after, std::vector<int>{}) << "the types of what followed the LOGOUT";
	}
}

// A listening socket on an address of 127/8 at the given port, for a session's link to a mesh peer.
struct Listener {
	int s = -1;
	explicit Listener(const std::string& address, int port) {
		s = socket(AF_INET, SOCK_STREAM, 0);
		int one = 1;
		setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons((uint16_t)port);
		inet_pton(AF_INET, address.c_str(), &a.sin_addr);
		if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 5) != 0) {
			close(s);
			s = -1;
		}
	}
	~Listener() {
		if (s >= 0) close(s);
	}
	// the links waiting to be accepted, taken and closed; returns how many there were
	int TakeAll() {
		int n = 0;
		for (;;) {
			pollfd p{s, POLLIN, 0};
			if (poll(&p, 1, 0) <= 0) return n;
			int c = accept(s, nullptr, nullptr);
			if (c < 0) return n;
			close(c);
			n++;
		}
	}
};

// A GETSET CONNECTIONS list as the first participant sends it: the count, then `entries` address texts of 16
// bytes, all `address`, then as many numbers (1 to entries); only the entries in use travel.
std::string Connections(int count, int entries, const std::string& address) {
	std::string texts, numbers;
	for (int i = 0; i < entries; i++) {
		std::string t = address;
		t.resize(16, '\0');
		texts += t;
		numbers += Le32(i + 1);
	}
	return Le32(count) + texts + numbers;
}

std::atomic<bool> fenced{false};

bool Fence(TCPMessage* m) {
	if (std::string(m->data, m->length) == "fence") fenced.store(true);
	return true;
}

// Every 4-byte count and number that a mesh client takes from its first participant, at the edges of 32 bits and of
// the session's tables: none moves the client's numbers, counts or links, and none makes a link; a count in range
// after them is still obeyed.
TEST(HostileCounts, AMeshClientChecksEveryCountBeforeUsingIt) {
	RawFirst first;
	ASSERT_TRUE(first.Start(1));
	TCP& s = *first.session;
	const int port = (unsigned short)s.port;
	Listener other(Address(21), port);
	ASSERT_GE(other.s, 0);
	const int edges[] = {INT_MIN, INT_MIN + 1, -2, 65, 100, INT_MAX - 1, INT_MAX};
	for (int v : edges) {
		SCOPED_TRACE(v);
		// a count that could not be reckoned with, naming a participant that listens
		first.peer.Send(wire::GETSET_CONNECTIONS, Connections(v, 3, Address(21)));
		first.peer.Send(wire::GETSET_CONNECTIONS, Connections(v, 1, Address(21)));
		first.peer.Send(wire::GETSET_CONNECTIONS, Le32(v));
		first.peer.Send(wire::GETSET_CONNECTION_NUMBER, Le32(v) + Le32(0));
		first.peer.Send(wire::GETSET_CONNECTION_NUMBER, Le32(1) + Le32(v));
		first.peer.Send(wire::RE_LOGIN, Le32(v) + Le32(1));
		first.peer.Send(wire::GETSET_NUMBER_OF_CONNECTED, Le32(v));
		first.peer.Send(wire::GETSET_NAME, Le32(v), "evil");
		first.peer.Send(wire::GETSET_STATUS, Le32(v));
		first.peer.Send(wire::DISABLING, Le32(v));
		first.peer.Send(wire::IP, Le32(v) + Text("10.9.9.9"));
		first.peer.Send(wire::MSGTO, Le32(v) + "z");
		first.peer.Send(wire::MSG_EXCEPT, Le32(v) + "w");
	}
	// a fence: once the session has handled it, it has handled everything before it
	fenced.store(false);
	Locked(s, [&] { return s.onMessage = Fence; });
	first.peer.Send(wire::DATAS, "fence");
	ASSERT_TRUE(WaitFor([&] { return fenced.load(); }));
	Locked(s, [&] {
		EXPECT_EQ(s.linkCount, 1);
		EXPECT_EQ(s.ownNumber, 2);
		EXPECT_EQ(s.links[0].localNumber, 2);
		EXPECT_EQ(s.participantCount, 3);
		for (int i = 0; i < TCP_MAX_LINKS; i++) EXPECT_NE(std::string(s.names[i].name), "evil") << i;
		for (int i = 0; i < TCP_MAX_LINKS; i++) EXPECT_NE(std::string(s.addressTexts[i]), "10.9.9.9") << i;
		return 0;
	});
	EXPECT_EQ(other.TakeAll(), 0) << "no hostile count made a link";
	// the same list with its count in range: one link to each participant named, here the three at Address(21)
	first.peer.Send(wire::GETSET_CONNECTIONS, Connections(4, 3, Address(21)));
	EXPECT_TRUE(WaitFor([&] { return Locked(s, [&] { return s.linkCount == 4; }); }));
}

std::string Entry16(const std::string& address) {
	std::string t = address;
	t.resize(16, '\0');
	return t;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The links a newcomer makes to the others it is told of, one of them to a participant that never answers (a
// listening socket whose queue is full: the system drops the request, as for a host that is down): that link holds
// up neither the others, nor a call of the session, nor its Free. Left unanswered, it is a link that failed, and
// its participant is gone as one that left: its entry, its number and what was queued for it.
TEST(MeshLinks, APeerThatNeverAnswersHoldsNothingUpAndIsADeparture) {
	for (bool freeMeanwhile : {true, false}) {
		SCOPED_TRACE(freeMeanwhile ? "Free during the attempt" : "the attempt runs out");
		RawFirst first;
		ASSERT_TRUE(first.Start(1));
		TCP& s = *first.session;
		const int port = (unsigned short)s.port;
		SilentHost silent;
		ASSERT_TRUE(silent.Open(Address(24).c_str(), port)) << "a connection to a full queue was answered";
		Listener answers(Address(25), port);
		ASSERT_GE(answers.s, 0);
		// this session is participant 2 of four: 1 never answers, 3 does
		first.peer.Send(wire::GETSET_NUMBER_OF_CONNECTED, Le32(4));
		first.peer.Send(wire::GETSET_CONNECTIONS,
		                Le32(3) + Entry16(Address(24)) + Entry16(Address(25)) + Le32(1) + Le32(3));
		// a fence behind the list: the pass that takes the list goes on to it at once
		fenced.store(false);
		Locked(s, [&] { return s.onMessage = Fence; });
		first.peer.Send(wire::DATAS, "fence");
		const auto told = std::chrono::steady_clock::now();
		ASSERT_TRUE(WaitFor([&] { return fenced.load(); }, 10000)) << "the pass waits on the attempt";
		EXPECT_LT(SecondsSince(told), 5.0);
		Locked(s, [&] {
			EXPECT_EQ(s.linkCount, 3);
			EXPECT_EQ(s.links[1].socket, 0) << "no link made to the silent host";
			EXPECT_EQ(s.links[1].peerNumber, 1);
			EXPECT_EQ(s.links[2].peerNumber, 3);
			return 0;
		});
		EXPECT_TRUE(WaitFor([&] { return Locked(s, [&] { return s.links[2].socket > 0; }); }))
		    << "the participant that answers is linked meanwhile";
		const char tag[8] = "D";
		s.SendToAll("during", tag, 6);
		if (freeMeanwhile) {
			ASSERT_TRUE(Locked(s, [&] { return s.links[1].connecting > 0; })) << "the attempt is still going";
			const auto start = std::chrono::steady_clock::now();
			s.Free();
			EXPECT_LT(SecondsSince(start), 5.0) << "Free waited on the attempt";
			continue;
		}
		ASSERT_TRUE(WaitFor([&] { return Locked(s, [&] { return s.linkCount == 2; }); }, 60000))
		    << "the link to the silent host is never given up";
		Locked(s, [&] {
			EXPECT_EQ(TCP_Error, 2);
			EXPECT_EQ(s.participantCount, 3);
			EXPECT_EQ(s.links[0].localNumber, 1) << "numbers above the one gone move down";
			EXPECT_EQ(s.links[1].peerNumber, 2);
			EXPECT_GT(s.links[1].socket, 0);
			TakeFlag(s.sendListBusy);
			for (CElement<PAQUET>* e = s.sendList.First; e; e = e->next)
				EXPECT_LT(e->value.connection, s.linkCount) << "a packet queued for the link gone";
			FreeFlag(s.sendListBusy);
			return 0;
		});
		// the session goes on with the participants there
		fenced.store(false);
		first.peer.Send(wire::DATAS, "fence");
		EXPECT_TRUE(WaitFor([&] { return fenced.load(); }));
		const std::string during = "during";
		EXPECT_TRUE(first.peer.UntilFrame(wire::DATAS, &during));
	}
}

// The list of the others comes from the first participant over the link a newcomer made to it: the first
// participant itself takes it from nobody, whatever its count, and links nowhere when a client sends it one.
TEST(HostileCounts, TheFirstParticipantTakesNoListOfOthers) {
	TCP* first = NewSession();
	first->SetProtocol(1);
	ASSERT_TRUE(first->Init(nullptr));
	const int port = (unsigned short)first->port;
	Listener other(Address(22), port);
	ASSERT_GE(other.s, 0);
	RawPeer client;
	ASSERT_TRUE(client.Connect(port, Address(23).c_str()));
	ASSERT_EQ(client.LogIn(Address(23)), 1);
	for (int count : {2, 4, 64, INT_MIN}) client.Send(wire::GETSET_CONNECTIONS, Connections(count, 3, Address(22)));
	fenced.store(false);
	Locked(*first, [&] { return first->onMessage = Fence; });
	client.Send(wire::DATAS, "fence");
	ASSERT_TRUE(WaitFor([&] { return fenced.load(); }));
	EXPECT_EQ(Locked(*first, [&] { return first->linkCount; }), 1);
	EXPECT_EQ(other.TakeAll(), 0) << "a client's list made the first participant link";
	first->Free();
	first->ClearLists();
	delete first;
}

} // namespace
