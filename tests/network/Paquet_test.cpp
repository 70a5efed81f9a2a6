// The frame on the stream, its reassembly however the stream splits it, and the packet lists of a session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/Paquet.h"
#include "network/TCP.h"

namespace {

// A frame built from the layout alone: int16 length, int16 type, 8 tag bytes, the data; little-endian.
std::string Frame(int type, const std::string& data, const char* tag = "\0\0\0\0\0\0\0\0") {
	std::string f;
	int n = (int)data.size();
	// The low byte goes first: a length of 1023 (0x3FF) becomes FF 03.
	f += (char)(n & 255);
	f += (char)((n >> 8) & 255);
	f += (char)(type & 255);
	f += (char)((type >> 8) & 255);
	// Takes eight bytes whatever they hold, so zero bytes in a tag survive and a caller's tag must
	// have at least eight readable bytes.
	f.append(tag, 8);
	return f + data;
}

// Read as a little-endian int16 this is 0xFD66, or -666: a negative length that stands alone, with
// no type, tag or data after it.
const std::string KeepAlive = "\x66\xFD";

// Neighbouring bytes differ and the sequence repeats only after 256 bytes, so a lost, doubled or
// shifted byte shows in a comparison.
std::string Pattern(int n) {
	std::string s;
	for (int i = 0; i < n; i++) s += (char)(i * 7 + 3);
	return s;
}

// data[k] and types[k] describe the same frame; keep-alives leave no entry in either.
struct Cut {
	std::vector<std::string> data;
	std::vector<int> types;
	bool error = false;
};

// Feeds the stream in pieces of `piece` bytes, taking frames out after each piece.
Cut Reassemble(const std::string& stream, size_t piece) {
	Cut cut;
	CFrameReader* reader = new CFrameReader;
	PAQUET p;
	for (size_t at = 0; at < stream.size(); at += piece) {
		std::string part = stream.substr(at, piece);
		int taken = reader->Feed(part.data(), (int)part.size());
		// Each piece must be taken whole, which the loop below makes room for by emptying the
		// reader before the next Feed.
		EXPECT_EQ(taken, (int)part.size());
		// One piece can complete several frames, so Next is called until it reports something
		// other than a packet.
		for (;;) {
			CFrameReader::Result r = reader->Next(&p);
			if (r == CFrameReader::ERROR) cut.error = true;
			if (r != CFrameReader::PACKET) break;
			// The explicit length keeps zero bytes inside the data, and the copy is needed because
			// p is reused for the next frame.
			cut.data.emplace_back(p.data, p.length);
			cut.types.push_back(p.type);
		}
		if (cut.error) break;
	}
	delete reader;
	return cut;
}

TEST(FrameReader, FramesComeOutWholeHoweverTheStreamIsCut) {
	std::string stream = Frame(19, Pattern(1023), "ABCDEFGH") + KeepAlive + Frame(13, "x") + KeepAlive + KeepAlive +
	                     Frame(4, "") + Frame(2, Pattern(300));
	// The stream is 1378 bytes: pieces of 1 split even the length field, 11 to 13 fall around the
	// 12-byte header, and 4096 delivers everything in one Feed.
	for (size_t piece : {1, 2, 3, 11, 12, 13, 500, 4096}) {
		SCOPED_TRACE(piece);
		Cut cut = Reassemble(stream, piece);
		EXPECT_FALSE(cut.error);
		ASSERT_EQ(cut.data.size(), 4u);
		EXPECT_EQ(cut.data[0], Pattern(1023));
		EXPECT_EQ(cut.data[1], "x");
		EXPECT_EQ(cut.data[2], "");
		EXPECT_EQ(cut.data[3], Pattern(300));
		EXPECT_EQ(cut.types, (std::vector<int>{19, 13, 4, 2}));
	}
}

TEST(FrameReader, LengthsNoFrameMayHaveAreErrors) {
	struct Case {
		const char* name;
		// Built with an explicit size of 2, since "\x00\x04" would otherwise end at its first
		// byte. The last case, -665, is one away from the keep-alive.
		std::string head;
	} cases[] = {
		{"1024", std::string("\x00\x04", 2)},
		{"32767", std::string("\xFF\x7F", 2)},
		{"-1", std::string("\xFF\xFF", 2)},
		{"-665", std::string("\x67\xFD", 2)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The 1100 filler bytes exceed the 1034 that type, tag and 1024 data bytes need, so a
		// reader that accepted 1024 would deliver a second frame and fail the count below.
		Cut cut = Reassemble(Frame(19, "ok") + c.head + std::string(1100, 'z') + Frame(19, "never"), 7);
		EXPECT_TRUE(cut.error);
		ASSERT_EQ(cut.data.size(), 1u);
		EXPECT_EQ(cut.data[0], "ok");
	}
}

TEST(FrameReader, WritesTheFrameLayout) {
	PAQUET p;
	p.type = 19;
	p.length = 0;
	memcpy(p.tag, "TAG45678", 8);
	char out[FRAME_HEADER_SIZE + PAQUET_DATA_SIZE];
	// The result is the whole frame's size, header included: 12 bytes with no data, 15 with three.
	EXPECT_EQ(WriteFrame(&p, out), 12);
	EXPECT_EQ(std::string(out, 12), Frame(19, "", "TAG45678"));
	p.length = 3;
	memcpy(p.data, "abc", 3);
	EXPECT_EQ(WriteFrame(&p, out), 15);
	EXPECT_EQ(std::string(out, 15), Frame(19, "abc", "TAG45678"));
}

TEST(FrameReader, NamesOfThePacketTypes) {
	EXPECT_STREQ(strInternalMessages[0], "...");
	EXPECT_STREQ(strInternalMessages[2], "MSG/DATAS_CSC");
	EXPECT_STREQ(strInternalMessages[17], "WAIT MESSAGE");
	EXPECT_STREQ(strInternalMessages[18], "MSG EXCEPT");
	EXPECT_STREQ(strInternalMessages[20], "IP");
}

// [SECTION] Packet lists

std::vector<int> Connections(CList1<PAQUET>& list) {
	// Follows the chain from First and ignores nb, so that the counter can be checked against it
	// separately.
	std::vector<int> out;
	for (CElement<PAQUET>* e = list.First; e; e = e->next) out.push_back(e->value.connection);
	return out;
}

std::vector<int> Types(CList1<PAQUET>& list) {
	std::vector<int> out;
	for (CElement<PAQUET>* e = list.First; e; e = e->next) out.push_back(e->value.type);
	return out;
}

void PushReceived(TCP& t, int connection, int type) {
	PAQUET* p = t.receiveList.InsertLast();
	p->connection = (short)connection;
	p->type = (short)type;
}

TEST(PacketLists, Operations) {
	struct Case {
		const char* name;
		std::function<void(TCP&)> run;
		std::vector<int> receiveConnections, receiveTypes, sendConnections, sendTypes;
	} cases[] = {
		{"UpdateLists(2)",
		 [](TCP& t) {
			 for (int c : {1, 2, 3}) PushReceived(t, c, 100 + c);
			 for (int c : {1, 2, 3}) t.AddDatas(c, 200 + c, nullptr, nullptr, 0);
			 // Removing link 2 treats the lists differently: received packets all stay, with
			 // connections 2 and 3 becoming 1 and 2, while the packet queued for 2 is dropped and
			 // the one for 3 is renumbered to 2.
			 t.UpdateLists(2);
		 },
		 {1, 1, 2}, {101, 102, 103}, {1, 2}, {201, 203}},
		{"PopPushReceived of one",
		 [](TCP& t) {
			 PushReceived(t, 0, 1);
			 t.PopPushReceived();
		 },
		 {0}, {1}, {}, {}},
		{"PopPushReceived of three",
		 [](TCP& t) {
			 for (int k : {1, 2, 3}) PushReceived(t, 0, k);
			 // The first packet moves to the end: 1, 2, 3 becomes 2, 3, 1.
			 t.PopPushReceived();
		 },
		 {0, 0, 0}, {2, 3, 1}, {}, {}},
		{"AddDatasFirst on an empty list", [](TCP& t) { t.AddDatasFirst(5, 9, nullptr, nullptr, 4); }, {}, {}, {5}, {9}},
		{"AddDatasFirst before queued packets",
		 [](TCP& t) {
			 t.AddDatas(0, 1, nullptr, nullptr, 0);
			 t.AddDatas(0, 2, nullptr, nullptr, 0);
			 t.AddDatasFirst(0, 3, nullptr, nullptr, 0);
		 },
		 {}, {}, {0, 0, 0}, {3, 1, 2}},
		{"PopReceived", [](TCP& t) {
			 for (int k : {1, 2}) PushReceived(t, 0, k);
			 t.PopReceived();
			 t.PopReceived();
			 // The third call finds the list already empty and must change nothing.
			 t.PopReceived();
		 }, {}, {}, {}, {}},
	};
	for (Case& c : cases) {
		SCOPED_TRACE(c.name);
		TCP* t = new TCP;
		t->Reset();
		c.run(*t);
		EXPECT_EQ(Connections(t->receiveList), c.receiveConnections);
		EXPECT_EQ(Types(t->receiveList), c.receiveTypes);
		EXPECT_EQ(Connections(t->sendList), c.sendConnections);
		EXPECT_EQ(Types(t->sendList), c.sendTypes);
		EXPECT_EQ(t->receiveList.nb, (int)c.receiveTypes.size());
		EXPECT_EQ(t->sendList.nb, (int)c.sendTypes.size());
		if (t->sendList.nb == 1) {
			EXPECT_EQ(t->sendList.First, t->sendList.Last);
		}
		// The walks above see only First and next, so a Last left pointing at a removed element
		// would go unnoticed without this.
		if (t->receiveList.nb == 0) {
			EXPECT_EQ(t->receiveList.Last, nullptr);
		}
		// Status reflects the send list alone: it is true even in the cases that leave received
		// packets waiting.
		EXPECT_EQ(t->Status(), t->sendList.nb == 0);
		t->ClearLists();
		EXPECT_EQ(t->sendList.nb + t->receiveList.nb, 0);
		delete t;
	}
}

TEST(PacketLists, QueuedPacketsCarryTheirBytesAndNoMore) {
	TCP* t = new TCP;
	t->Reset();
	std::string big(2000, 'q');
	t->AddDatas(1, 19, big.data(), "12345678", 2000);
	// With no data pointer the length still counts: the packet carries three zero bytes, and a
	// null tag becomes eight zero bytes.
	t->AddDatas(2, 19, nullptr, nullptr, 3);
	// a and b refer to the packets inside the list, not to copies, so b must not be used after
	// PopSend nor a after ClearLists.
	PAQUET& a = t->sendList.First->value;
	EXPECT_EQ(a.length, PAQUET_MAX_LENGTH) << "cut to what a frame can carry";
	EXPECT_EQ(std::string(a.data, 1023), big.substr(0, 1023));
	// The byte after the longest possible data is zero, so the text stays terminated even when
	// cut.
	EXPECT_EQ(a.data[1023], 0);
	EXPECT_EQ(std::string(a.tag, 8), "12345678");
	PAQUET& b = t->sendList.Last->value;
	EXPECT_EQ(std::string(b.data, 3), std::string(3, '\0'));
	EXPECT_EQ(std::string(b.tag, 8), std::string(8, '\0'));
	PAQUET copy;
	TCP::paquetegal(&copy, &a);
	EXPECT_EQ(copy.connection, 1);
	EXPECT_EQ(memcmp(copy.data, a.data, PAQUET_DATA_SIZE), 0);
	EXPECT_EQ(t->existepaquettosend(2), &b);
	EXPECT_EQ(t->existepaquettosend(3), nullptr);
	// PopSend removes the packet it is given, here the last in the list and not the first.
	t->PopSend(&b);
	EXPECT_EQ(t->sendList.nb, 1);
	t->ClearLists();
	delete t;
}

} // namespace

namespace {

// A mesh server hands a new participant the addresses of the others in packets that each fit a frame.
TEST(PacketLists, MeshAddressesTravelInPacketsThatFit) {
	TCP* t = new TCP;
	t->Reset();
	t->SetProtocol(1);
	t->isServer = 1;
	// The server and the 59 already logged in make 60; the login handled below raises it to 61.
	t->participantCount = 60;
	t->linkCount = 60;
	for (int i = 0; i < 60; i++) {
		t->links[i].accepted = true;
		t->links[i].loggedIn = i < 59; // the last one logs in now
		t->links[i].hostText = new char[64];
		snprintf(t->links[i].hostText, 64, "127.0.%d.%d", i / 10, i + 2);
		t->links[i].peerNumber = i + 1;
	}
	PAQUET login;
	login.type = LOGIN;
	// This is the index of the link, whose participant number is 60.
	login.connection = 59;
	t->HandlePacket(&login);
	std::vector<std::string> addresses;
	std::vector<int> numbers, counts;
	for (CElement<PAQUET>* e = t->sendList.First; e; e = e->next) {
		const PAQUET& p = e->value;
		if (p.type != GETSET_CONNECTIONS) continue;
		EXPECT_EQ(p.connection, 59);
		int count;
		memcpy(&count, p.data, 4);
		// The count on the wire is one more than the entries that follow, so 50 entries travel as
		// 51.
		int k = count - 1;
		counts.push_back(k);
		ASSERT_LE(p.length, PAQUET_MAX_LENGTH);
		// Each entry takes 16 bytes of address and 4 of number: 50 entries make 1004 bytes, while
		// 51 would make 1024, one over the limit of 1023. Hence the split into 50 and 9.
		ASSERT_EQ(p.length, 4 + 20 * k);
		for (int i = 0; i < k; i++) {
			addresses.emplace_back(p.data + 4 + 16 * i);
			int number;
			// The numbers start after all k addresses, so their offset depends on k: byte 804 for
			// 50 entries, byte 148 for 9.
			memcpy(&number, p.data + 4 + 16 * k + 4 * i, 4);
			numbers.push_back(number);
		}
	}
	EXPECT_EQ(counts, (std::vector<int>{50, 9}));
	ASSERT_EQ(addresses.size(), 59u);
	for (int i = 0; i < 59; i++) {
		char expected[16];
		snprintf(expected, 16, "127.0.%d.%d", i / 10, i + 2);
		EXPECT_EQ(addresses[i], expected);
		EXPECT_EQ(numbers[i], i + 1);
	}
	EXPECT_EQ(t->participantCount, 61);
	t->ClearLists();
	t->Reset();
	delete t;
}

} // namespace
