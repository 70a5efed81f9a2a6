// Host texts to addresses, the address text this host presents and its classful mask, through a resolver seam that
// answers from a table of the test's own: no lookup leaves the process.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/Connexion.h"
#include "network/TCP.h"

namespace {

std::vector<std::string> answer; // what every name resolves to
int lookups = 0;

// Ignores the name and writes the table's addresses in network byte order, at most max of them. An
// empty table returns 0, which is how the tests play an unknown host.
int TableResolver(const char*, uint32_t* addresses, int max) {
	lookups++;
	int n = 0;
	for (const std::string& a : answer) {
		if (n == max) break;
		addresses[n++] = inet_addr(a.c_str());
	}
	return n;
}

class Addresses : public ::testing::Test {
protected:
	void SetUp() override {
		// The table itself is not cleared here: answer keeps what the test before left, so a test
		// that looks names up sets it first.
		NetworkResolver = TableResolver;
		lookups = 0;
	}
	void TearDown() override { NetworkResolver = SystemResolver; }
};

TEST_F(Addresses, HostAddressTextByClass) {
	// The rows fix the choice: a first number of 192 beats one of 172 in either order, and of two
	// equal in class the later wins. Addresses starting with 10, 127 or 128 give no text. In the
	// last row the fifth address is the one that would fit, yet it is not taken.
	struct Case {
		std::vector<std::string> addresses;
		const char* text;
		const char* mask;
	} cases[] = {
		{{"10.0.0.5", "172.16.0.9"}, "172.16.0.9", "255.255.0.0"},
		{{"192.168.1.4", "172.16.0.9"}, "192.168.1.4", "255.255.255.0"},
		{{"172.16.0.9", "192.168.1.4"}, "192.168.1.4", "255.255.255.0"},
		{{"192.168.1.4", "192.168.7.7"}, "192.168.7.7", "255.255.255.0"},
		{{"128.1.1.1"}, "", "255,255,255,255"},
		{{"129.1.1.1"}, "129.1.1.1", "255.255.0.0"},
		{{"127.0.0.1", "10.1.1.1"}, "", "255,255,255,255"},
		{{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "192.168.0.1"}, "", "255,255,255,255"},
	};
	for (const Case& c : cases) {
		answer = c.addresses;
		EXPECT_STREQ(GetHostIP(), c.text) << c.addresses[0];
		EXPECT_STREQ(str_hostipname, c.text);
		EXPECT_EQ(NETWORK_ACTIVE, 0);
		// The mask is worked out from str_hostipname, which GetHostIP has just filled, so this
		// call has to come after it.
		EXPECT_STREQ(GetSubNetMask(), c.mask) << c.text;
	}
}

TEST_F(Addresses, MaskOfAnyAddressText) {
	struct Case {
		const char* text;
		const char* mask;
	} cases[] = {{"10.1.2.3", "255.0.0.0"},     {"127.0.0.1", "255.0.0.0"},         {"128.0.0.1", "255.255.0.0"},
	             {"191.2.2.2", "255.255.0.0"},  {"223.1.1.1", "255.255.255.0"},     {"230.1.1.1", "255,255,255,255"},
	             {"", "255,255,255,255"}};
	for (const Case& c : cases) {
		// Writing the text directly reaches classes that GetHostIP does not present, such as
		// 10.1.2.3. The rows sit at the class borders: 127 and 128, 191, 223; 230 and the empty
		// text belong to none and give the text with commas.
		strcpy(str_hostipname, c.text);
		EXPECT_STREQ(GetSubNetMask(), c.mask) << c.text;
		EXPECT_STREQ(subnet_mask, c.mask);
	}
}

TEST_F(Addresses, UnknownHostKeepsItsName) {
	// With no address to choose from, the result is the machine's own name as gethostname gives
	// it.
	answer.clear();
	char name[512];
	gethostname(name, sizeof name);
	EXPECT_STREQ(GetHostIP(), name);
	EXPECT_EQ(NETWORK_ACTIVE, 0);
}

TEST_F(Addresses, ResolveHost) {
	Connexion c{};
	answer = {"10.9.9.9"};
	ASSERT_TRUE(ResolveHost("10.1.2.3", 1111, &c));
	EXPECT_EQ(lookups, 0) << "a dotted address needs no lookup";
	EXPECT_EQ(c.sin_addr.s_addr, inet_addr("10.1.2.3"));
	EXPECT_EQ(c.sin_port, htons(1111));
	EXPECT_EQ(c.sin_family, AF_INET);

	// A null host gives address 0, any local address, without a lookup: the count below reaches 1
	// just through "some-host".
	ASSERT_TRUE(ResolveHost(nullptr, 80, &c));
	EXPECT_EQ(c.sin_addr.s_addr, 0u);

	ASSERT_TRUE(ResolveHost("some-host", 80, &c));
	EXPECT_EQ(lookups, 1);
	EXPECT_EQ(c.sin_addr.s_addr, inet_addr("10.9.9.9"));

	// the limited broadcast text is looked up as a name, and an answer of that address is refused
	Connexion untouched{};
	// The 7 is a marker: finding it again shows that the failed call did not write the port. The
	// lookup happens because inet_addr returns 0xFFFFFFFF for this text just as for a malformed
	// one.
	untouched.sin_port = 7;
	answer = {"255.255.255.255"};
	EXPECT_FALSE(ResolveHost("255.255.255.255", 80, &untouched));
	EXPECT_EQ(lookups, 2);
	EXPECT_EQ(untouched.sin_port, 7) << "port left unset on failure";
	sockaddr_in s{};
	EXPECT_TRUE(ResolveHost2("broadcast-name", 80, &s)) << "the second form accepts it";
	EXPECT_EQ(s.sin_addr.s_addr, 0xFFFFFFFFu);
	// The same text with an ordinary answer succeeds, so it is the resolved address that is
	// refused and not the text.
	answer = {"10.5.5.5"};
	EXPECT_TRUE(ResolveHost("255.255.255.255", 80, &c));
	EXPECT_EQ(c.sin_addr.s_addr, inet_addr("10.5.5.5"));

	answer.clear();
	EXPECT_FALSE(ResolveHost("nowhere", 80, &c));
	EXPECT_FALSE(ResolveHost2("nowhere", 80, &s));
}

TEST_F(Addresses, IPKeepsTheLastResultOnFailure) {
	// The buffer is shared by the whole process, so it is emptied before the first failure is
	// tried. Of several addresses the first is taken.
	str_ipname[0] = 0;
	answer.clear();
	EXPECT_STREQ(IP("nowhere"), "");
	answer = {"192.168.3.4", "10.0.0.1"};
	EXPECT_STREQ(IP("somewhere"), "192.168.3.4");
	answer.clear();
	EXPECT_STREQ(IP("nowhere"), "192.168.3.4");
}

TEST_F(Addresses, HostTextsFromPeers) {
	for (const char* ok : {"127.0.0.2", "host-1.example", "a"}) EXPECT_TRUE(IsHostText(ok)) << ok;
	// A hyphen is fine inside a name but not at its start, and 256 characters are too many.
	std::string longName(256, 'a');
	for (const char* bad : {"", "a b", "x;rm", "-x", "\x01", longName.c_str()}) EXPECT_FALSE(IsHostText(bad)) << bad;
}

TEST_F(Addresses, SessionHelpers) {
	// Both values come back unchanged on the machine the tests run on.
	EXPECT_EQ(byteorder4(0x01020304), 0x01020304);
	EXPECT_EQ(byteorder2((short)-666), (short)-666);
	EXPECT_TRUE(TCP_UDP_Startup());
	EXPECT_EQ(NETWORK_ACTIVE, 1);
	TCP_UDP_Cleanup();
	EXPECT_EQ(NETWORK_ACTIVE, 0);
	TCP* t = new TCP;
	t->Reset();
	answer = {"10.20.30.40"};
	EXPECT_STREQ(t->GetIPNameNumber(), "10.20.30.40");
	answer.clear();
	// A failed lookup gives the broadcast text here, unlike IP, which keeps its last result.
	EXPECT_STREQ(t->GetIPNameNumber(), "255.255.255.255");
	char name[512];
	gethostname(name, sizeof name);
	EXPECT_STREQ(t->GetIPName(), name);
	EXPECT_EQ(NETWORK_ACTIVE, 0);
	EXPECT_EQ(t->GetConnectionNumber(), -1);
	// Filled in by hand, without any connection: with three participants, number 1 is held while 5
	// and -1 are not, and those two fall back to the loopback text.
	t->participantCount = 3;
	strcpy(t->addressTexts[1], "10.0.0.2");
	EXPECT_STREQ(t->GetIPString(1), "10.0.0.2");
	EXPECT_STREQ(t->GetIPString(5), "127.0.0.1") << "a number nobody holds";
	EXPECT_STREQ(t->GetIPString(-1), "127.0.0.1");
	EXPECT_EQ(t->GetClientNumber("UNKNOWN"), -2) << "not everyone is known yet";
	// A marker again: the refused SetName must leave the name as it was and put no packet in
	// sendList.
	strcpy(t->names[1].name, "before");
	EXPECT_FALSE(t->SetName("x")) << "a client without its number cannot name itself";
	EXPECT_STREQ(t->names[1].name, "before");
	EXPECT_EQ(t->sendList.nb, 0);
	// the first line of an object empties the log; each line is "label <text>"
	t->Log("label");
	t->Log("second", "text");
	FILE* f = fopen("TCP_LOG.TXT", "r");
	ASSERT_NE(f, nullptr);
	// Zeroed and read one byte short, so the text is terminated whatever the file's length.
	char log[64] = {};
	fread(log, 1, sizeof log - 1, f);
	fclose(f);
	EXPECT_STREQ(log, "label <>\nsecond <text>\n");
	remove("TCP_LOG.TXT");
	t->Free();
	EXPECT_EQ(t->linkCount, 0);
	delete t;
}

} // namespace
