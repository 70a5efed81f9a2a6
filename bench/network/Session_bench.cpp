// The TCP session against ENet on loopback, 100-byte payloads: one-way packets per second, round-trip times
// (p50 and p99 as counters), and packets relayed from one client to another through the server. ENet sends
// reliable packets on one channel, both of its hosts serviced from the benchmark's thread. Both sides are checked
// once to deliver the same bytes (see SameResult.h).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <enet/enet.h> // the peer: reliable UDP
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../SameResult.h"

#include "network/TCP.h"

namespace {

// Times small packets through a running session and through ENet, each set up by its own fixture.
// Star starts a server and numbered clients whose callbacks raise the shared counter received,
// while the benchmark's thread sleeps in WaitCount until enough packets are in; EnetPair has no
// callbacks, so its users pump both hosts in a loop. The counter has to be cleared before a send,
// never after it, or an early arrival would be lost from the count and the wait would not end.
constexpr int PAYLOAD = 100;
constexpr int BATCH = 1000;
constexpr int ROUND_TRIPS = 200;

// Raised with release order by the callbacks and read with acquire order in WaitCount, so whatever
// a callback wrote before counting is visible once the wait returns.
std::atomic<int> received{0};

bool Count(TCPMessage*) {
	received.fetch_add(1, std::memory_order_release);
	return true;
}

// the server answers each packet to its sender
TCP* echoServer = nullptr;
bool Echo(TCPMessage* m) {
	echoServer->SendTo(m->sender, m->data, m->tag, m->length);
	return true;
}

// Declared ahead because the benchmarks call it, while its definition needs Star and EnetPair.
void CheckSameDelivery();

void WaitCount(int n) {
	while (received.load(std::memory_order_acquire) < n) usleep(100);
}

TCP* Session(int port, const char* bind) {
	TCP* t = new TCP;
	t->Reset();
	// A port above 32767 turns negative in a short: 50000 becomes -15536. Star casts it back
	// through unsigned short, which restores 50000.
	t->port = (short)port;
	t->SetListenAddress(bind);
	return t;
}

// a server and `clients` clients on loopback, each client numbered
struct Star {
	TCP* server;
	std::vector<TCP*> clients;
	explicit Star(int count, bool (*serverCallback)(TCPMessage*), bool (*clientCallback)(TCPMessage*)) {
		// Port 0 leaves the choice to the system, so the clients can read the server's port only
		// after its Init.
		server = Session(0, "127.0.0.1");
		server->onMessage = serverCallback;
		server->Init(nullptr);
		for (int i = 0; i < count; i++) {
			TCP* c = Session((unsigned short)server->port, "127.0.0.1");
			c->onMessage = clientCallback;
			// The next client starts only when this one has its number, so clients[i] is always
			// number i + 1 and a benchmark can address it; the server is number 0. The later wait
			// expects count + 1 participants because the server is counted too: 3 for two clients.
			c->Init("127.0.0.1");
			while (c->GetConnectionNumber() != i + 1) usleep(1000);
			clients.push_back(c);
		}
		// the numbering traffic is over once every client has counted everyone
		for (TCP* c : clients)
			while (c->participantCount != count + 1) usleep(1000);
	}
	~Star() {
		for (TCP* c : clients) {
			c->Free();
			delete c;
		}
		server->Free();
		delete server;
	}
};

void BM_Session_OneWay(benchmark::State& state) {
	CheckSameDelivery();
	Star star(1, Count, nullptr);
	char data[PAYLOAD] = {}, tag[8] = {};
	for (auto _ : state) {
		received.store(0);
		for (int i = 0; i < BATCH; i++) star.clients[0]->SendTo(0, data, tag, PAYLOAD);
		WaitCount(BATCH);
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
	std::sort(us.begin(), us.end());
	// Sorted in place, then picked by index, so there must be at least one sample. Two iterations
	// of 200 trips give 400 samples: p50 is element 200 and p99 element 396.
	state.counters["p50_us"] = us[us.size() / 2];
	state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_Session_RoundTrip(benchmark::State& state) {
	CheckSameDelivery();
	Star star(1, Echo, Count);
	// Echo reads this pointer, so it is set before the first packet goes out.
	echoServer = star.server;
	char data[PAYLOAD] = {}, tag[8] = {};
	std::vector<double> us;
	for (auto _ : state) {
		for (int i = 0; i < ROUND_TRIPS; i++) {
			// Cleared before the clock starts, so the reset is not part of the measured trip.
			received.store(0);
			auto start = std::chrono::steady_clock::now();
			star.clients[0]->SendTo(0, data, tag, PAYLOAD);
			WaitCount(1);
			us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
		}
	}
	Percentiles(state, us);
	state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}

void BM_Session_Relayed(benchmark::State& state) {
	Star star(2, nullptr, Count);
	char data[PAYLOAD] = {}, tag[8] = {};
	for (auto _ : state) {
		received.store(0);
		// Number 2 is clients[1]: the packet goes from the first client to the server and on to
		// the second, whose callback counts it.
		for (int i = 0; i < BATCH; i++) star.clients[0]->SendTo(2, data, tag, PAYLOAD);
		WaitCount(BATCH);
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
}

// [SECTION] ENet

struct EnetPair {
	ENetHost *server = nullptr, *client = nullptr;
	ENetPeer *toServer = nullptr, *toClient = nullptr;
	EnetPair() {
		enet_initialize();
		ENetAddress a{};
		enet_address_set_host(&a, "127.0.0.1");
		a.port = 0;
		server = enet_host_create(&a, 4, 1, 0, 0);
		// the port the system chose
		sockaddr_in bound{};
		socklen_t n = sizeof bound;
		// The host was bound to port 0, so its real port is asked of the socket. It comes in
		// network byte order, while ENetAddress holds host order, hence ntohs.
		getsockname(server->socket, (sockaddr*)&bound, &n);
		a.port = ntohs(bound.sin_port);
		client = enet_host_create(nullptr, 1, 1, 0, 0);
		toServer = enet_host_connect(client, &a, 1, 0);
		ENetEvent e;
		// The handshake needs replies from both ends and ENet makes progress only while a host is
		// serviced, so this single thread alternates between them. The server's connect event
		// supplies toClient, the peer used for answers.
		while (!toClient || toServer->state != ENET_PEER_STATE_CONNECTED) {
			if (enet_host_service(server, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_CONNECT) toClient = e.peer;
			enet_host_service(client, &e, 1);
		}
	}
	~EnetPair() {
		enet_host_destroy(client);
		enet_host_destroy(server);
		enet_deinitialize();
	}
	static void Send(ENetPeer* to, ENetHost* host) {
		char data[PAYLOAD] = {};
		// ENet copies the bytes into the packet, so the local buffer may go out of scope. Sending
		// only queues the packet; the flush puts it on the wire at once.
		enet_peer_send(to, 0, enet_packet_create(data, PAYLOAD, ENET_PACKET_FLAG_RELIABLE));
		enet_host_flush(host);
	}
	// services both hosts; returns the packets that reached `host`
	int Pump(ENetHost* host) {
		int got = 0;
		ENetEvent e;
		// Both hosts are serviced even when one is awaited, since acknowledgements of reliable
		// packets travel the other way. The zero timeout makes this return at once, so callers
		// spin on it.
		for (ENetHost* h : {server, client})
			while (enet_host_service(h, &e, 0) > 0)
				if (e.type == ENET_EVENT_TYPE_RECEIVE) {
					if (h == host) got++;
					enet_packet_destroy(e.packet);
				}
		return got;
	}
};

void BM_Enet_OneWay(benchmark::State& state) {
	CheckSameDelivery();
	EnetPair pair;
	for (auto _ : state) {
		for (int i = 0; i < BATCH; i++)
			enet_peer_send(pair.toServer, 0,
			               enet_packet_create(std::vector<char>(PAYLOAD).data(), PAYLOAD, ENET_PACKET_FLAG_RELIABLE));
		enet_host_flush(pair.client);
		int got = 0;
		while (got < BATCH) got += pair.Pump(pair.server);
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_Enet_RoundTrip(benchmark::State& state) {
	CheckSameDelivery();
	EnetPair pair;
	std::vector<double> us;
	for (auto _ : state) {
		for (int i = 0; i < ROUND_TRIPS; i++) {
			auto start = std::chrono::steady_clock::now();
			EnetPair::Send(pair.toServer, pair.client);
			// Each leg spins until its packet has arrived; the answer is sent only after the
			// server has the request.
			while (pair.Pump(pair.server) == 0) {
			}
			EnetPair::Send(pair.toClient, pair.server);
			while (pair.Pump(pair.client) == 0) {
			}
			us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
		}
	}
	Percentiles(state, us);
	state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}

// [SECTION] Same bytes on both sides

// A payload of varied bytes, the same size as the timed ones.
std::vector<char> Pattern() {
	std::vector<char> p(PAYLOAD);
	// Since 37 is odd, the 100 bytes all differ modulo 256 (11, 48, 85 and so on), so a shifted or
	// swapped byte shows up in the comparison.
	for (int i = 0; i < PAYLOAD; i++) p[static_cast<size_t>(i)] = static_cast<char>(i * 37 + 11);
	return p;
}

std::mutex recordLock;
std::vector<char> recorded;
bool Record(TCPMessage* m) {
	{
		std::lock_guard<std::mutex> hold(recordLock);
		// Copied before the counter is raised: the waiting thread reads recorded as soon as it
		// sees the count.
		recorded.assign(m->data, m->data + m->length);
	}
	received.fetch_add(1, std::memory_order_release);
	return true;
}

// The session and ENet each carry the same payload from client to server intact.
void CheckSameDelivery() {
	sameresult::Once("delivery", [] {
		const std::string pair = "session / ENet";
		const std::vector<char> sent = Pattern();
		{
			Star star(1, Record, nullptr);
			char tag[8] = {};
			received.store(0);
			star.clients[0]->SendTo(0, sent.data(), tag, PAYLOAD);
			WaitCount(1);
		}
		std::vector<char> ours;
		{
			std::lock_guard<std::mutex> hold(recordLock);
			ours = recorded;
		}
		std::vector<char> peer;
		{
			EnetPair enet;
			enet_peer_send(enet.toServer, 0, enet_packet_create(sent.data(), PAYLOAD, ENET_PACKET_FLAG_RELIABLE));
			enet_host_flush(enet.client);
			ENetEvent e;
			// An empty peer means nothing has arrived yet, which works because the payload is
			// never empty.
			while (peer.empty()) {
				enet_host_service(enet.client, &e, 0);
				if (enet_host_service(enet.server, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
					peer.assign(e.packet->data, e.packet->data + e.packet->dataLength);
					enet_packet_destroy(e.packet);
				}
			}
		}
		sameresult::Equal(ours, sent, pair + ": the session's delivery");
		sameresult::Equal(peer, sent, pair + ": ENet's delivery");
	});
}

} // namespace

// Wall time is used because the session's thread mostly sleeps while others deliver, and its CPU
// time would hide that wait. ENet is measured the same way to stay comparable.
BENCHMARK(BM_Session_OneWay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Enet_OneWay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Session_RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Enet_RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Session_Relayed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
