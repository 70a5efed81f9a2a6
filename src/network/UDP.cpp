// UDP discovery: the announcer's and the listener's sockets, the discovery thread and the tables of senders.
// Writes the globals UDP_Error, NETWORK_ACTIVE and subnet_mask from Init (caller's thread). Datagrams are outside
// input: the first byte and the length are checked, a name is read up to its NUL or its 19th byte.
#include "network/UDP.h"

#include <poll.h>
#include <time.h> // clock_nanosleep: the announcer's beat
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/NetworkLocal.h"

int UDP_Error;
const char* const UDP_DEFAULT_NAME = "Engine";

// How long the listener waits for a datagram before it looks at its stop flag again.
constexpr int RECEIVE_WAIT_MS = 50;

void UDP::Reset() {
	stopThread.store(0);
	initialized = 0;
	announcing = 0;
	UDP_Error = 0;
	memset(senderAddresses, 0, sizeof senderAddresses);
	memset(senderNames, 0, sizeof senderNames);
	senderCount.store(0);
	strcpy(announceName, UDP_DEFAULT_NAME);
	listenSocket = announceSocket = -1;
	lastSender[0] = 0;
	found.store(0);
	lastSenderBusy.store(0);
	extraSize = 0;
}

void UDP::Stop() {
	stopThread.store(1, std::memory_order_release);
	Waiting(200);
	// the thread notices the flag within one receive wait: it is gone before its socket is closed
	pthread_join(discoveryThread, nullptr);
	int& s = announcing ? announceSocket : listenSocket;
	if (s >= 0) close(s);
	s = -1;
	announcing = 0;
	initialized = 0;
}

void UDP::Free() {
	if (initialized) Stop();
}

bool UDP::Init(const char* mode) {
	if (initialized) Stop();
	stopThread.store(0);
	UDP_Error = 0;
	initialized = 0;
	found.store(0);
	NETWORK_ACTIVE = 1;
	memset(senderAddresses, 0, sizeof senderAddresses);
	senderCount.store(0);
	int one = 1;
	int* s;
	if (mode && strcmp(mode, "INIT") == 0) {
		announcing = 1;
		GetSubNetMask();
		s = &announceSocket;
		*s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (*s < 0) return false;
		if (setsockopt(*s, SOL_SOCKET, SO_BROADCAST, &one, 4) != 0) {
			UDP_Error = 6;
			close(*s);
			*s = -1;
			return false;
		}
		memset(announcement, 0, sizeof announcement);
		if (strcmp(announceName, UDP_DEFAULT_NAME) != 0) {
			announcement[0] = UDP_NAMED_ANNOUNCEMENT;
			CopyPadded(announcement + 1, announceName, 19);
			extraSize = 16;
		} else {
			announcement[0] = UDP_SHORT_ANNOUNCEMENT;
			extraSize = 0;
		}
		memset(&broadcastAddress, 0, sizeof broadcastAddress);
		broadcastAddress.sin_family = AF_INET;
		broadcastAddress.sin_addr.s_addr = INADDR_BROADCAST;
		broadcastAddress.sin_port = htons((uint16_t)port);
	} else {
		announcing = 0;
		memset(&listenAddress, 0, sizeof listenAddress);
		s = &listenSocket;
		*s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (*s < 0) return false;
		bool ok = setsockopt(*s, SOL_SOCKET, SO_BROADCAST, &one, 4) == 0;
		if (!ok) UDP_Error = 6;
		listenAddress.sin_family = AF_INET;
		listenAddress.sin_addr.s_addr = INADDR_ANY;
		listenAddress.sin_port = htons((uint16_t)port);
		if (ok && bind(*s, (sockaddr*)&listenAddress, sizeof listenAddress) != 0) {
			UDP_Error = 7;
			ok = false;
		}
		if (!ok) {
			close(*s);
			*s = -1;
			return false;
		}
	}
	initialized = 1;
	clock_gettime(CLOCK_MONOTONIC, &beat);
	if (pthread_create(&discoveryThread, nullptr, UDP_ThreadProc, this) != 0) {
		close(*s);
		*s = -1;
		initialized = 0;
		return false;
	}
	return true;
}

char* UDP::Ok() {
	for (int i = 0; i < 200; i++) Waiting(2);
	if (!found.load(std::memory_order_acquire)) return nullptr;
	TakeFlag(lastSenderBusy);
	memcpy(okText, lastSender, sizeof okText);
	FreeFlag(lastSenderBusy);
	return okText;
}

int UDP::Send(packetUDP* packet, int socket) {
	return (int)sendto(socket, packet->payload, extraSize + 4, 0, (sockaddr*)&packet->destination,
	                   sizeof packet->destination);
}

bool UDP::Recv(packetUDP* packet, int socket) {
	socklen_t n = sizeof packet->source;
	ssize_t got = recvfrom(socket, packet->payload, 20, 0, (sockaddr*)&packet->source, &n);
	return got >= 1;
}

bool UDP::Heard(const char* datagram, int n, uint32_t from) {
	if (n < 1) return false;
	// The first byte alone makes an announcement: its other bytes carry nothing (type 12) or a name that may be
	// short of its 19 bytes (type 13).
	int type = (unsigned char)datagram[0];
	if (type != UDP_SHORT_ANNOUNCEMENT && type != UDP_NAMED_ANNOUNCEMENT) return false;
	char text[16];
	DottedText(from, text);
	TakeFlag(lastSenderBusy);
	strcpy(lastSender, text);
	FreeFlag(lastSenderBusy);
	found.store(1, std::memory_order_release);
	int count = senderCount.load(std::memory_order_relaxed);
	for (int i = 0; i < count; i++)
		if (strcmp(senderAddresses[i], text) == 0) return true;
	if (count >= UDP_MAX_SENDERS) return true;
	strcpy(senderAddresses[count], text);
	char name[20] = {};
	if (type == UDP_SHORT_ANNOUNCEMENT)
		CopyPadded(name, announceName, 19);
	else
		memcpy(name, datagram + 1, (n < 20 ? n : 20) - 1); // what came of the name, not an older datagram's bytes
	CopyText(senderNames[count], name, 16);
	senderCount.store(count + 1, std::memory_order_release);
	return true;
}

// The announcer keeps to a 10 ms beat on the monotonic clock, so that a late wake-up does not slow every later
// announcement (a beat or two missed by a busy machine go out at once); after a longer stall it starts a new beat
// instead of sending a burst.
static void NextBeat(timespec& beat) {
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	beat.tv_nsec += 10000000;
	if (beat.tv_nsec >= 1000000000) {
		beat.tv_nsec -= 1000000000;
		beat.tv_sec++;
	}
	long long late = (now.tv_sec - beat.tv_sec) * 1000000000LL + (now.tv_nsec - beat.tv_nsec);
	if (late > 30000000LL) {
		beat = now;
		return;
	}
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &beat, nullptr) == EINTR) {
	}
}

void UDP::Round() {
	if (announcing) {
		NextBeat(beat);
		packetUDP p;
		p.destination = broadcastAddress;
		memcpy(p.payload, announcement, sizeof announcement);
		Send(&p, announceSocket);
		return;
	}
	Waiting(10);
	receiveBuffer[0] = 0;
	pollfd w{listenSocket, POLLIN, 0};
	if (poll(&w, 1, RECEIVE_WAIT_MS) <= 0) return;
	socklen_t size = sizeof fromAddress;
	ssize_t n = recvfrom(listenSocket, receiveBuffer, 20, MSG_DONTWAIT, (sockaddr*)&fromAddress, &size);
	if (n < 1 || fromAddress.sin_family != AF_INET) return;
	Heard(receiveBuffer, (int)n, fromAddress.sin_addr.s_addr);
}

void* UDP_ThreadProc(void* discovery) {
	UDP* u = (UDP*)discovery;
	while (!u->stopThread.load(std::memory_order_acquire)) u->Round();
	return nullptr;
}
