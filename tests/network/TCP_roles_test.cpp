// Each role of a session against raw peers in the test process (RawPeer.h): the server, a star client, a mesh
// client, a mesh participant, and links that never log in. The packet numbers are written out here as the wire
// has them, not taken from the session's own table. Loopback only.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetworkTest.h"
#include "RawPeer.h"
#include "network/TCP.h"

namespace {

namespace wire {
constexpr int LOGIN = 1, MSG_DATAS_CSC = 2, SERVER_MIGRATED_HERE = 3, LOGOUT = 4, NEWSERVER = 5, RE_LOGIN = 6,
              GETSET_CONNECTION_NUMBER = 7, GETSET_NAME = 8, GETSET_NUMBER_OF_CONNECTED = 9, REQUEST_NAMES = 10,
              MSGTO = 11, GETSET_CONNECTIONS = 12, DATAS = 13, ALL_CONNECTED = 14, GETSET_STATUS = 15, DISABLING = 16,
              WAIT_MESSAGE = 17, MSG_EXCEPT = 18, MSG = 19, IP = 20;
}

std::mutex heardLock;
std::vector<std::pair<int, std::string>> heard; // sender, data

bool Hear(TCPMessage* m) {
	std::lock_guard<std::mutex> g(heardLock);
	heard.emplace_back(m->sender, std::string(m->data, m->length));
	return true;
}

std::vector<std::pair<int, std::string>> Heard() {
	std::lock_guard<std::mutex> g(heardLock);
	return heard;
}

bool HeardData(const std::string& data) {
	for (const auto& h : Heard())
		if (h.second == data) return true;
	return false;
}

TCP* Started(int protocol, const char* server, int port = 0, const char* bind = "127.0.0.1") {
	TCP* t = new TCP;
	t->Reset();
	t->port = (short)port;
	t->SetListenAddress(bind);
	t->SetProtocol(protocol);
	t->onMessage = Hear;
	if (!t->Init(server)) {
		t->ClearLists();
		delete t;
		return nullptr;
	}
	return t;
}

void Stop(TCP* t) {
	t->Free();
	t->ClearLists();
	delete t;
}

// The data of every frame of the type, in order.
std::vector<std::string> DataOf(const RawPeer& p, int type) {
	std::vector<std::string> out;
	for (const RawPeer::Frame& f : p.Of(type)) out.push_back(f.data);
	return out;
}

// Everything a logged-in peer sends before its fence has been handled once the server's callbacks heard the fence.
void Fence(RawPeer& from, const std::string& mark) {
	from.Send(wire::MSG, mark);
	ASSERT_TRUE(WaitFor([&] { return HeardData(mark); })) << mark;
}

// The IP packets of one broadcast, as "number:text".
std::vector<std::string> Addresses(const RawPeer& p, size_t from) {
	std::vector<std::string> out;
	std::vector<RawPeer::Frame> ip = p.Of(wire::IP);
	for (size_t i = from; i < ip.size(); i++)
		out.push_back(std::to_string(Le32At(ip[i].data, 0)) + ":" + ip[i].data.substr(4, ip[i].data.size() - 5));
	return out;
}

// Every kind of packet a participant could send, from a link that never logged in, and then its LOGOUT: the link
// is handled in order, so once the session has closed it every earlier packet has been handled (a peer that closes
// at once may have its frames dropped unread). None of them may be obeyed; the texts and tags are marks no test
// session uses. Sent WAIT MESSAGE more often than the session has links, and REQUEST NAMES once every name is known,
// so that obeying them would be seen.
void EveryKindThenLogout(RawPeer& stranger, const std::string& participant1) {
	const std::string evil("EVIL\0\0\0\0", 8);
	stranger.Send(wire::MSG, "x");
	stranger.Send(wire::MSG_DATAS_CSC, "y");
	stranger.Send(wire::DATAS, "v");
	stranger.Send(wire::GETSET_NAME, Le32(0), evil);
	stranger.Send(wire::GETSET_NAME, Le32(1), evil);
	stranger.Send(wire::GETSET_STATUS, Le32(3));
	stranger.Send(wire::MSGTO, Le32(1) + "z");
	stranger.Send(wire::MSG_EXCEPT, Le32(5) + "w");
	for (int i = 0; i < 8; i++) stranger.Send(wire::WAIT_MESSAGE, "");
	stranger.Send(wire::DISABLING, Le32(1));
	stranger.Send(wire::REQUEST_NAMES, "");
	stranger.Send(wire::GETSET_CONNECTION_NUMBER, Le32(5) + Le32(6));
	stranger.Send(wire::GETSET_NUMBER_OF_CONNECTED, Le32(7));
	stranger.Send(wire::ALL_CONNECTED, "");
	stranger.Send(wire::IP, Le32(0) + Text("10.9.9.9"));
	stranger.Send(wire::IP, Le32(1) + Text("10.9.9.8"));
	// the session's own address: a session that obeyed it would link to itself
	stranger.Send(wire::GETSET_CONNECTIONS, Le32(2) + std::string("127.0.0.1").append(7, '\0') + Le32(9));
	stranger.Send(wire::NEWSERVER, Text(participant1));
	stranger.Send(wire::SERVER_MIGRATED_HERE, Text(participant1));
	stranger.Send(wire::LOGOUT, "");
}

// No frame a stranger's packet could have caused: what a relay of its data, names, status or numbers would bring.
void NothingOfTheStranger(const RawPeer& p) {
	for (const RawPeer::Frame& f : p.frames) {
		EXPECT_NE(f.tag.substr(0, 4), "EVIL") << "type " << f.type;
		for (const char* mark : {"x", "y", "v", "z", "w"}) EXPECT_NE(f.data, mark) << "type " << f.type;
	}
	for (int type : {wire::GETSET_STATUS, wire::ALL_CONNECTED, wire::DISABLING})
		EXPECT_TRUE(p.Of(type).empty()) << type;
}

// Links that never log in hold no participant: what they send is not obeyed, and when they go (closing, failing or
// sending LOGOUT) only their link goes. A stranger that came before the clients sits below them in the link table.
TEST(SessionRoles, LinksThatNeverLogInHoldNoParticipant) {
	heard.clear();
	TCP* server = Started(0, nullptr);
	ASSERT_NE(server, nullptr);
	ASSERT_TRUE(server->SetName("srv"));
	const int port = server->port;
	RawPeer early, c1, quiet, leaving;
	ASSERT_TRUE(early.Connect(port, "127.0.0.5"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 1; }); }));
	ASSERT_TRUE(c1.Connect(port, "127.0.0.2"));
	ASSERT_EQ(c1.LogIn("127.0.0.2"), 1);
	ASSERT_TRUE(c1.Until([&] { return c1.Of(wire::IP).size() == 2; })) << "the addresses of its own login";
	// every name known, so that a REQUEST NAMES would be answered
	c1.Send(wire::GETSET_NAME, Le32(1), "c1");
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return !strcmp(server->names[1].name, "c1"); }); }));
	ASSERT_TRUE(quiet.Connect(port, "127.0.0.6"));
	ASSERT_TRUE(leaving.Connect(port, "127.0.0.7"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 4; }); }));

	EveryKindThenLogout(early, "127.0.0.2");
	ASSERT_TRUE(early.UntilClosed()) << "a LOGOUT ends the link";
	Locked(*server, [&] {
		EXPECT_EQ(server->linkCount, 3);
		EXPECT_EQ(server->allConnected, 0);
		EXPECT_EQ(server->names[3].status, 0);
		return 0;
	});
	quiet.Close();
	leaving.Send(wire::LOGOUT, "");
	EXPECT_TRUE(leaving.UntilClosed()) << "a LOGOUT ends the link";
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 1; }); }));
	Locked(*server, [&] {
		EXPECT_EQ(server->participantCount, 2);
		EXPECT_EQ(server->eventCount, 0) << "nobody left the session";
		EXPECT_EQ(server->ownNumber, 0);
		EXPECT_EQ(server->isServer, 1);
		EXPECT_EQ(server->serverMoved, 0);
		EXPECT_STREQ(server->addressTexts[0], "127.0.0.1");
		EXPECT_STREQ(server->addressTexts[1], "127.0.0.2");
		EXPECT_STREQ(server->names[0].name, "srv");
		EXPECT_STREQ(server->names[1].name, "c1");
		EXPECT_EQ(server->links[0].peerNumber, 1);
		return 0;
	});
	EXPECT_TRUE(Heard().empty()) << Heard()[0].second;

	// the next newcomer gets the next number, and everyone hears the three addresses
	const size_t c1Addresses = c1.Of(wire::IP).size();
	RawPeer c2;
	ASSERT_TRUE(c2.Connect(port, "127.0.0.3"));
	ASSERT_EQ(c2.LogIn("127.0.0.3"), 2);
	const std::vector<std::string> three = {"0:127.0.0.1", "1:127.0.0.2", "2:127.0.0.3"};
	ASSERT_TRUE(c2.Until([&] { return c2.Of(wire::IP).size() >= 3; }));
	EXPECT_EQ(Addresses(c2, 0), three);
	ASSERT_TRUE(c1.Until([&] { return c1.Of(wire::IP).size() >= c1Addresses + 3; }));
	EXPECT_EQ(Addresses(c1, c1Addresses), three);
	EXPECT_EQ(Le32At(c2.Of(wire::GETSET_NUMBER_OF_CONNECTED).back().data, 0), 3);

	// the strangers' packets reached no client: what they would have brought was queued before the fence
	server->SendToAll("fence", nullptr, 5);
	const std::string fence = "fence";
	ASSERT_TRUE(c1.UntilFrame(wire::MSG_DATAS_CSC, &fence));
	NothingOfTheStranger(c1);
	for (int type : {wire::MSG, wire::GETSET_NAME}) EXPECT_TRUE(c1.Of(type).empty()) << type;
	Stop(server);
}

// The same in the mesh protocol, where a failed link is a departure too and the first participant obeys
// numbers, counts and addresses from any link that logged in: a stranger's LOGOUT takes its link, and a newcomer is
// told of the participants only, not of a stranger that sits below them in the link table.
TEST(SessionRoles, AMeshParticipantAndLinksThatNeverLogIn) {
	heard.clear();
	TCP* server = Started(1, nullptr);
	ASSERT_NE(server, nullptr);
	ASSERT_TRUE(server->SetName("srv"));
	const int port = server->port;
	RawPeer stranger, c1, c2;
	ASSERT_TRUE(stranger.Connect(port, "127.0.0.5"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 1; }); }));
	ASSERT_TRUE(c1.Connect(port, "127.0.0.2"));
	ASSERT_EQ(c1.LogIn("127.0.0.2"), 1);
	ASSERT_TRUE(c2.Connect(port, "127.0.0.3"));
	ASSERT_EQ(c2.LogIn("127.0.0.3"), 2);
	ASSERT_TRUE(c2.Until([&] { return !c2.Of(wire::GETSET_CONNECTIONS).empty(); }));
	// count c, then c - 1 address texts of 16 bytes, then c - 1 numbers
	const std::string list = c2.Of(wire::GETSET_CONNECTIONS)[0].data;
	ASSERT_EQ(Le32At(list, 0), 2);
	ASSERT_GE(list.size(), 24u);
	EXPECT_EQ(std::string(list.c_str() + 4), "127.0.0.2");
	EXPECT_EQ(Le32At(list, 20), 1);
	c1.Send(wire::GETSET_NAME, Le32(1), "c1");
	c2.Send(wire::GETSET_NAME, Le32(2), "c2");
	ASSERT_TRUE(WaitFor([&] {
		return Locked(*server,
		              [&] { return !strcmp(server->names[1].name, "c1") && !strcmp(server->names[2].name, "c2"); });
	}));
	Fence(c1, "mark");
	Fence(c2, "mark2");
	heard.clear();
	const int ownNumber = Locked(*server, [&] { return server->ownNumber; });
	const int numberAssigned = Locked(*server, [&] { return (int)server->numberAssigned; });

	EveryKindThenLogout(stranger, "127.0.0.2");
	ASSERT_TRUE(stranger.UntilClosed()) << "a LOGOUT ends the link";
	Fence(c1, "mark3");
	Locked(*server, [&] {
		EXPECT_EQ(server->linkCount, 2);
		EXPECT_EQ(server->participantCount, 3);
		EXPECT_EQ(server->ownNumber, ownNumber);
		EXPECT_EQ(server->numberAssigned, numberAssigned);
		EXPECT_EQ(server->allConnected, 0);
		EXPECT_EQ(server->isServer, 1);
		EXPECT_EQ(server->serverMoved, 0);
		EXPECT_EQ(server->eventCount, 0);
		EXPECT_EQ(server->links[0].peerNumber, 1);
		EXPECT_EQ(server->links[1].peerNumber, 2);
		EXPECT_STREQ(server->addressTexts[0], "127.0.0.1");
		EXPECT_STREQ(server->addressTexts[1], "127.0.0.2");
		EXPECT_STREQ(server->addressTexts[2], "127.0.0.3");
		EXPECT_STREQ(server->names[0].name, "srv");
		EXPECT_STREQ(server->names[1].name, "c1");
		EXPECT_STREQ(server->names[2].name, "c2");
		EXPECT_EQ(server->names[3].status, 0);
		return 0;
	});
	EXPECT_EQ(Heard(), (std::vector<std::pair<int, std::string>>{{1, "mark3"}}));
	server->SendToAll("fence", nullptr, 5);
	const std::string fence = "fence";
	for (RawPeer* p : {&c1, &c2}) {
		ASSERT_TRUE(p->UntilFrame(wire::DATAS, &fence));
		NothingOfTheStranger(*p);
		EXPECT_TRUE(p->Of(wire::MSG).empty());
	}
	Stop(server);
}

// The participants a GETSET CONNECTIONS names, as "number:address" in the order sent: count c, then c - 1 address
// texts of 16 bytes, then c - 1 numbers.
std::vector<std::string> Participants(const std::string& list) {
	std::vector<std::string> out;
	const int k = Le32At(list, 0) - 1;
	if (k < 0 || list.size() < 4 + 20 * (size_t)k) return {"bad list of " + std::to_string(list.size()) + " bytes"};
	for (int i = 0; i < k; i++)
		out.push_back(std::to_string(Le32At(list, 4 + 16 * k + 4 * i)) + ":" + std::string(list.c_str() + 4 + 16 * i));
	return out;
}

// A newcomer to a mesh is told of every participant already in, and not of itself, wherever its own link sits in
// the first participant's link table: a peer that connected earlier but logs in later sits below others that
// logged in before it. Links that never log in are named to nobody.
TEST(SessionRoles, AMeshNewcomerIsToldOfTheOthersWhereverItsLinkSits) {
	const struct Case {
		const char* name;
		std::string connect; // the peers in the order they connect; 's' never logs in
		std::string login;   // the others in the order they log in
	} cases[] = {
	    {"the first to connect logs in last", "ab", "ba"},
	    {"each newcomer sits below the others", "abc", "cba"},
	    {"a stranger among them", "asbc", "bca"},
	    {"interleaved", "abcd", "bdac"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TCP* server = Started(1, nullptr);
		ASSERT_NE(server, nullptr);
		std::vector<std::unique_ptr<RawPeer>> peers;
		auto address = [&](char who) { return "127.0.0." + std::to_string(2 + c.connect.find(who)); };
		for (char who : c.connect) {
			peers.push_back(std::make_unique<RawPeer>());
			ASSERT_TRUE(peers.back()->Connect(server->port, address(who).c_str()));
		}
		const int links = (int)c.connect.size();
		ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == links; }); }));
		std::vector<std::string> in; // "number:address" of those logged in, in the order of the link table
		for (size_t turn = 0; turn < c.login.size(); turn++) {
			const char who = c.login[turn];
			SCOPED_TRACE(std::string("the login of ") + who);
			RawPeer& p = *peers[c.connect.find(who)];
			const int number = (int)turn + 1;
			ASSERT_EQ(p.LogIn(address(who)), number);
			ASSERT_TRUE(p.Until([&] { return !p.Of(wire::GETSET_CONNECTIONS).empty(); }));
			std::vector<std::string> told = Participants(p.Of(wire::GETSET_CONNECTIONS)[0].data);
			std::sort(told.begin(), told.end());
			std::vector<std::string> want = in;
			std::sort(want.begin(), want.end());
			EXPECT_EQ(told, want);
			in.push_back(std::to_string(number) + ":" + address(who));
		}
		Stop(server);
	}
}

// A logged-in client asks its server to relay: numbers outside 0 to 63 name nobody, so such a packet is dropped;
// a number no link holds (the server's own, 0, for MSGTO) reaches nobody, not a link without a participant.
TEST(SessionRoles, TheServerRelaysOnlyToNumbersItHolds) {
	heard.clear();
	TCP* server = Started(0, nullptr);
	ASSERT_NE(server, nullptr);
	const int port = server->port;
	RawPeer c1, c2, stranger;
	ASSERT_TRUE(c1.Connect(port, "127.0.0.2"));
	ASSERT_EQ(c1.LogIn("127.0.0.2"), 1);
	ASSERT_TRUE(c2.Connect(port, "127.0.0.3"));
	ASSERT_EQ(c2.LogIn("127.0.0.3"), 2);
	ASSERT_TRUE(stranger.Connect(port, "127.0.0.5"));
	ASSERT_TRUE(WaitFor([&] { return Locked(*server, [&] { return server->linkCount == 3; }); }));

	const struct Case {
		int type, number;
		std::string data;
	} cases[] = {
	    {wire::MSG_EXCEPT, 64, "except64"},
	    {wire::MSG_EXCEPT, -1, "exceptm1"},
	    {wire::MSG_EXCEPT, 1000, "except1000"},
	    {wire::MSG_EXCEPT, INT_MIN, "exceptmin"},
	    {wire::MSG_EXCEPT, INT_MAX, "exceptmax"},
	    {wire::MSGTO, -1, "tom1"},
	    {wire::MSGTO, 0, "to0"},
	    {wire::MSGTO, 64, "to64"},
	    {wire::MSGTO, 7, "to7"},
	    // the ones that are relayed
	    {wire::MSG_EXCEPT, 2, "except2"},
	    {wire::MSG_EXCEPT, 0, "except0"},
	    {wire::MSGTO, 2, "to2"},
	    {wire::MSG_DATAS_CSC, -1, "all"},
	};
	for (const Case& c : cases) c1.Send(c.type, c.type == wire::MSG_DATAS_CSC ? c.data : Le32(c.number) + c.data);
	Fence(c1, "mark");
	// the server's own sending searches numbers the same way
	for (int number : {-1, 64, 0}) server->SendTo(number, "sendto", nullptr, 6);
	server->SendToAll("fence", nullptr, 5);
	const std::string fence = "fence";
	for (RawPeer* p : {&c1, &c2, &stranger}) ASSERT_TRUE(p->UntilFrame(wire::MSG_DATAS_CSC, &fence));
	// a link keeps its order: what each peer got of the relays came before the fence
	EXPECT_EQ(DataOf(c1, wire::MSG), (std::vector<std::string>{"except2", "except0"}))
	    << "its sender gets a MSG EXCEPT that leaves out someone else";
	EXPECT_EQ(DataOf(c2, wire::MSG), (std::vector<std::string>{"except0", "to2", "all"}));
	EXPECT_EQ(DataOf(stranger, wire::MSG), (std::vector<std::string>{"except2", "except0", "all"}))
	    << "a relay to every link but one reaches every link";
	EXPECT_EQ(Heard(), (std::vector<std::pair<int, std::string>>{{1, "except2"}, {1, "all"}, {1, "mark"}}));
	for (RawPeer* p : {&c1, &c2, &stranger})
		for (const RawPeer::Frame& f : p->Of(wire::MSG)) EXPECT_EQ(f.tag, std::string(8, '\0'));
	Stop(server);
}

// What each sending operation puts on the wire, for every role: the kind of packet, its tag and its data as the
// peer reads them. A star client's data goes through its server (MSG/DATAS_CSC, MSGTO, MSG EXCEPT), the star server
// sends to its clients, and mesh participants send DATAS to each other.
TEST(SessionRoles, EachRoleSendsTheKindItsPeerExpects) {
	struct Operation {
		const char* name;
		void (*send)(TCP*, const char*, const char*, int);
		int type;
		std::string number; // the 4 bytes before the data, when the kind carries a number
	};
	auto all = [](TCP* t, const char* d, const char* g, int n) { t->SendToAll(d, g, n); };
	auto first = [](TCP* t, const char* d, const char* g, int n) { t->SendToAll_First(d, g, n); };
	auto toServer = [](TCP* t, const char* d, const char* g, int n) { t->SendTo(0, d, g, n); };
	auto toOne = [](TCP* t, const char* d, const char* g, int n) { t->SendTo(1, d, g, n); };
	auto toTwo = [](TCP* t, const char* d, const char* g, int n) { t->SendTo(2, d, g, n); };
	auto except = [](TCP* t, const char* d, const char* g, int n) { t->SendToAllExcept(5, d, g, n); };
	struct Role {
		const char* name;
		int protocol;
		bool server; // the session under test is the server, the raw peer its client
		std::vector<Operation> operations;
	} roles[] = {
	    {"star server",
	     0,
	     true,
	     {{"SendToAll", all, wire::MSG_DATAS_CSC, ""},
	      {"SendToAll_First", first, wire::MSG_DATAS_CSC, ""},
	      {"SendTo", toOne, wire::MSG, ""},
	      {"SendToAllExcept", except, wire::MSG, ""}}},
	    {"star client",
	     0,
	     false,
	     {{"SendToAll", all, wire::MSG_DATAS_CSC, ""},
	      {"SendToAll_First", first, wire::MSG_DATAS_CSC, ""},
	      {"SendTo the server", toServer, wire::MSG, ""},
	      {"SendTo another", toTwo, wire::MSGTO, Le32(2)},
	      {"SendToAllExcept", except, wire::MSG_EXCEPT, Le32(5)}}},
	    {"mesh first participant",
	     1,
	     true,
	     {{"SendToAll", all, wire::DATAS, ""},
	      {"SendToAll_First", first, wire::DATAS, ""},
	      {"SendTo", toOne, wire::DATAS, ""},
	      {"SendToAllExcept", except, wire::DATAS, ""}}},
	    {"mesh client",
	     1,
	     false,
	     {{"SendToAll", all, wire::DATAS, ""},
	      {"SendToAll_First", first, wire::DATAS, ""},
	      {"SendTo", toServer, wire::DATAS, ""},
	      {"SendToAllExcept", except, wire::DATAS, ""}}},
	};
	const std::string tag = "TAG_1234";
	for (const Role& role : roles) {
		SCOPED_TRACE(role.name);
		RawPeer peer;
		TCP* t;
		if (role.server) {
			t = Started(role.protocol, nullptr);
			ASSERT_NE(t, nullptr);
			ASSERT_TRUE(peer.Connect(t->port, "127.0.0.2"));
			ASSERT_EQ(peer.LogIn("127.0.0.2"), 1);
		} else {
			const int port = peer.Listen();
			ASSERT_GT(port, 0);
			// a mesh client listens too, on an address of its own
			t = Started(role.protocol, "127.0.0.1", port, "127.0.0.2");
			ASSERT_NE(t, nullptr);
			ASSERT_TRUE(peer.Accept());
			ASSERT_TRUE(peer.UntilFrame(wire::LOGIN));
			EXPECT_EQ(peer.Of(wire::LOGIN)[0].data, Text("127.0.0.2"));
			peer.Send(wire::GETSET_CONNECTION_NUMBER, Le32(1) + Le32(0));
			ASSERT_TRUE(WaitFor([&] { return t->GetConnectionNumber() == 1; }));
		}
		for (const Operation& o : role.operations) {
			SCOPED_TRACE(o.name);
			const std::string data = std::string(o.name) + " data";
			o.send(t, data.c_str(), tag.c_str(), (int)data.size());
			const std::string want = o.number + data;
			ASSERT_TRUE(peer.UntilFrame(o.type, &want)) << "no packet of kind " << o.type;
			for (const RawPeer::Frame& f : peer.frames) {
				if (f.data == want) {
					EXPECT_EQ(f.tag, tag);
				}
			}
		}
		// queued while the network thread is held: the one put first is written first
		const size_t before = peer.frames.size();
		t->LockReceiveList();
		t->SendToAll("later", tag.c_str(), 5);
		t->SendToAll_First("sooner", tag.c_str(), 6);
		t->UnlockReceiveList();
		const std::string later = "later";
		ASSERT_TRUE(peer.UntilFrame(role.operations[0].type, &later));
		std::vector<std::string> order;
		for (size_t i = before; i < peer.frames.size(); i++)
			if (peer.frames[i].type == role.operations[0].type) order.push_back(peer.frames[i].data);
		EXPECT_EQ(order, (std::vector<std::string>{"sooner", "later"}));
		Stop(t);
	}
}

} // namespace
