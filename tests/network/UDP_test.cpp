// UDP discovery inside a network namespace the suite makes for itself: its only interface is lo, with a route for
// the limited broadcast address, so an announcement loops back and reaches no real network. The suite fails when
// it cannot make the namespace or sees another interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

#include "NetworkTest.h"
#include "network/UDP.h"

namespace {

int RunTool(std::vector<std::string> args) {
	std::vector<char*> argv;
	for (std::string& a : args) argv.push_back(a.data());
	argv.push_back(nullptr);
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const char* path, const std::string& text) {
	int fd = open(path, O_WRONLY);
	if (fd < 0) return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

class Discovery : public ::testing::Test {
protected:
	static inline int home = -1; // the network namespace the process came from
	static inline std::string failure;

	// The calling thread (the test's main thread, which starts every other) moves to a new network namespace; as
	// root it comes back at the end, otherwise it stays in the user namespace it had to make, where lo serves the
	// later tests as well.
	static void SetUpTestSuite() {
		failure.clear();
		if (geteuid() == 0) {
			home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
			if (unshare(CLONE_NEWNET) != 0) failure = "unshare(CLONE_NEWNET) failed";
		} else {
			uid_t uid = geteuid();
			gid_t gid = getegid();
			if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 ||
			    !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
			    !WriteFile("/proc/self/setgroups", "deny") ||
			    !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
				failure = "cannot make a user and network namespace";
		}
		if (failure.empty() && RunTool({"ip", "link", "set", "lo", "up"}) != 0) failure = "ip link set lo up failed";
		if (failure.empty() && RunTool({"ip", "route", "add", "255.255.255.255", "dev", "lo", "src", "127.0.0.1"}) != 0)
			failure = "ip route add 255.255.255.255 dev lo failed";
		if (failure.empty()) {
			struct if_nameindex* interfaces = if_nameindex();
			for (struct if_nameindex* i = interfaces; i && i->if_index; i++)
				if (strcmp(i->if_name, "lo") != 0) failure = std::string("an interface besides lo: ") + i->if_name;
			if_freenameindex(interfaces);
		}
	}
	static void TearDownTestSuite() {
		if (home >= 0) {
			setns(home, CLONE_NEWNET);
			close(home);
			home = -1;
		}
	}
	void SetUp() override { ASSERT_TRUE(failure.empty()) << failure; }
};

// A plain datagram socket on the discovery port, reporting each datagram's destination address.
struct RawListener {
	int s = -1;
	explicit RawListener(int port) {
		s = socket(AF_INET, SOCK_DGRAM, 0);
		int one = 1;
		setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
		// the time each datagram came, not when this thread got round to reading it
		setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons((uint16_t)port);
		bind(s, (sockaddr*)&a, sizeof a);
	}
	~RawListener() { close(s); }
	struct Datagram {
		std::string bytes;
		std::string from, to;
		double ms; // when it came (CLOCK_REALTIME)
	};
	// the next `count` datagrams (fewer when none comes for 10 s)
	std::vector<Datagram> Collect(size_t count) {
		std::vector<Datagram> out;
		while (out.size() < count) {
			pollfd p{s, POLLIN, 0};
			int ready = poll(&p, 1, 10000);
			if (ready < 0 && errno == EINTR) continue;
			if (ready <= 0) break;
			char data[256], control[256];
			sockaddr_in from{};
			iovec v{data, sizeof data};
			msghdr m{};
			m.msg_name = &from;
			m.msg_namelen = sizeof from;
			m.msg_iov = &v;
			m.msg_iovlen = 1;
			m.msg_control = control;
			m.msg_controllen = sizeof control;
			ssize_t n = recvmsg(s, &m, 0);
			if (n < 0) break;
			Datagram d;
			d.bytes.assign(data, (size_t)n);
			d.from = inet_ntoa(from.sin_addr);
			for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
				if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
					d.to = inet_ntoa(((in_pktinfo*)CMSG_DATA(c))->ipi_addr);
				if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
					timespec t;
					memcpy(&t, CMSG_DATA(c), sizeof t);
					d.ms = (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
				}
			}
			out.push_back(d);
		}
		return out;
	}
};

// Sends one datagram to 127.0.0.1:port from the given source address.
void SendFrom(const char* source, int port, const std::string& bytes) {
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	inet_pton(AF_INET, source, &a.sin_addr);
	bind(s, (sockaddr*)&a, sizeof a);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons((uint16_t)port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(s, bytes.data(), bytes.size(), 0, (sockaddr*)&to, sizeof to);
	close(s);
}

int FreeUdpPort() {
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	bind(s, (sockaddr*)&a, sizeof a);
	socklen_t n = sizeof a;
	getsockname(s, (sockaddr*)&a, &n);
	close(s);
	return ntohs(a.sin_port);
}

UDP* NewDiscovery(int port, const char* name = nullptr) {
	UDP* u = new UDP;
	u->Reset();
	u->port = (short)port;
	if (name) strcpy(u->announceName, name);
	return u;
}

TEST_F(Discovery, AnnouncementsAreBroadcastEveryTenMilliseconds) {
	struct Case {
		const char* name;
		size_t size;
		int type;
		std::string payload;
	} cases[] = {
		{UDP_DEFAULT_NAME, 4, 12, ""},
		{"Box", 20, 13, std::string("Box") + std::string(16, '\0')},
		{"AnEngineWithALongName", 20, 13, "AnEngineWithALongNa"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		int port = FreeUdpPort();
		RawListener raw(port);
		UDP* a = NewDiscovery(port, c.name);
		ASSERT_TRUE(a->Init("INIT"));
		std::vector<RawListener::Datagram> got = raw.Collect(c.size == 4 ? 60 : 10);
		a->Free();
		delete a;
		ASSERT_EQ(got.size(), c.size == 4 ? 60u : 10u);
		for (const RawListener::Datagram& d : got) {
			ASSERT_EQ(d.bytes.size(), c.size);
			EXPECT_EQ(d.bytes[0], c.type);
			if (c.size == 20) {
				EXPECT_EQ(d.bytes.substr(1), c.payload);
			}
			EXPECT_EQ(d.to, "255.255.255.255") << "broadcast, not unicast";
			EXPECT_EQ(d.from, "127.0.0.1");
		}
		if (c.size == 4) {
			double perSecond = 1000.0 * (double)(got.size() - 1) / (got.back().ms - got.front().ms);
			EXPECT_GE(perSecond, 80.0);
			EXPECT_LE(perSecond, 110.0);
		}
	}
}

TEST_F(Discovery, ListenerRecordsEachAnnouncerOnce) {
	int port = FreeUdpPort();
	UDP* listener = NewDiscovery(port, "Mine");
	ASSERT_TRUE(listener->Init("LISTEN"));
	UDP* announcer = NewDiscovery(port);
	ASSERT_TRUE(announcer->Init("INIT"));
	const char* heard = listener->Ok();
	ASSERT_NE(heard, nullptr);
	EXPECT_STREQ(heard, "127.0.0.1");
	EXPECT_EQ(listener->nbList(), 1);
	EXPECT_STREQ(listener->List()[0], "127.0.0.1");
	EXPECT_STREQ(listener->ListNames()[0], "Mine") << "a short announcement carries the listener's own name";
	announcer->Free();
	// The first byte makes an announcement, whatever the length: a short one carries what came of its name (not
	// the bytes an earlier, longer datagram left behind). Other datagrams change nothing.
	const struct {
		const char* from;
		std::string bytes;
		const char* name; // null: not recorded
	} datagrams[] = {
		{"127.0.5.5", std::string("\x0b\0\0\0", 4), nullptr},
		{"127.0.5.5", std::string(20, '\x0e'), nullptr},
		{"127.0.5.5", std::string(), nullptr},
		{"127.0.6.6", std::string("\x0d" "SomeoneWithAName!!!", 20), "SomeoneWithANam"},
		{"127.0.7.7", std::string("\x0c", 1), "Mine"},
		{"127.0.8.8", std::string("\x0c\0", 2), "Mine"},
		{"127.0.9.9", std::string("\x0d" "ab", 3), "ab"},
		{"127.0.10.10", std::string("\x0d", 1), ""},
	};
	std::vector<std::string> addresses = {"127.0.0.1"}, names = {"Mine"};
	for (const auto& d : datagrams) {
		SendFrom(d.from, port, d.bytes);
		if (!d.name) continue;
		addresses.push_back(d.from);
		names.push_back(d.name);
	}
	ASSERT_TRUE(WaitFor([&] { return listener->nbList() == (int)addresses.size(); })) << listener->nbList();
	listener->Free();
	for (size_t i = 0; i < addresses.size(); i++) {
		EXPECT_EQ(listener->List()[i], addresses[i]) << i;
		EXPECT_EQ(listener->ListNames()[i], names[i]) << i << ": cut to 15 characters";
	}
	delete announcer;
	delete listener;
}

TEST_F(Discovery, NothingHeard) {
	UDP* listener = NewDiscovery(FreeUdpPort());
	ASSERT_TRUE(listener->Init("LISTEN"));
	EXPECT_EQ(listener->Ok(), nullptr);
	EXPECT_EQ(listener->nbList(), 0);
	listener->Free();
	delete listener;
}

TEST_F(Discovery, TheTableHoldsTwoHundredFiftySixSenders) {
	int port = FreeUdpPort();
	UDP* listener = NewDiscovery(port);
	ASSERT_TRUE(listener->Init("LISTEN"));
	std::string hello("\x0c\0\0\0", 4);
	for (int i = 0; i < 256; i++) {
		std::string source = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
		SendFrom(source.c_str(), port, hello);
		if (i % 16 == 15) {
			ASSERT_TRUE(WaitFor([&] { return listener->nbList() == i + 1; })) << i;
		}
	}
	ASSERT_TRUE(WaitFor([&] { return listener->nbList() == 256; }));
	SendFrom("127.0.9.9", port, hello);
	const char* last = listener->Ok();
	ASSERT_NE(last, nullptr);
	EXPECT_STREQ(last, "127.0.9.9") << "the last sender is followed";
	EXPECT_EQ(listener->nbList(), 256) << "but not recorded";
	listener->Free();
	delete listener;
}

TEST_F(Discovery, FailuresAndRestarts) {
	int port = FreeUdpPort();
	int taken = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	ASSERT_EQ(bind(taken, (sockaddr*)&a, sizeof a), 0);
	int threads = ThreadCount(), fds = DescriptorCount();
	UDP* u = NewDiscovery(port);
	EXPECT_FALSE(u->Init("LISTEN"));
	EXPECT_EQ(UDP_Error, 7);
	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(DescriptorCount(), fds);
	close(taken);
	// a listener waiting for a datagram that never comes is stopped before its object starts again
	ASSERT_TRUE(u->Init("LISTEN"));
	EXPECT_EQ(ThreadCount(), threads + 1);
	ASSERT_TRUE(u->Init("LISTEN"));
	EXPECT_EQ(ThreadCount(), threads + 1);
	u->Free();
	EXPECT_EQ(ThreadCount(), threads);
	EXPECT_EQ(DescriptorCount(), fds - 1);
	delete u;
}

} // namespace
