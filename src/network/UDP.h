// Discovery of engines on the local network: an announcer broadcasts a small datagram every 10 ms, a listener
// collects the addresses (and names) of the announcers it hears. One discovery thread per started object.
//
// Threads: the caller's (Reset, Init, Free, Ok and the table readers) and the discovery thread, which writes the
// sender tables (an entry is complete before senderCount counts it) and the last sender (under a flag of its own).
#pragma once

#include <pthread.h>

#include <time.h>

#include <atomic>

#include "network/Connexion.h"

extern int UDP_Error; // the last set-up failure: 0 none, 6 the broadcast option failed, 7 the bind failed

extern const char* const UDP_DEFAULT_NAME; // "Engine": announced by the short datagram, type 12
constexpr int UDP_MAX_SENDERS = 256;
constexpr int UDP_SHORT_ANNOUNCEMENT = 12; // 4 bytes, no name
constexpr int UDP_NAMED_ANNOUNCEMENT = 13; // 20 bytes: the type, then the name NUL-padded or cut to 19 bytes

struct packetUDP {
	Connexion destination;
	Connexion source;
	char payload[132];
};

class UDP {
public:
	short port; // the discovery port; set by the caller before Init (no default)
	Connexion listenAddress;
	int listenSocket;
	int announceSocket;
	char lastSender[512];
	std::atomic<int> found;
	int announcing;
	unsigned char initialized;
	pthread_t discoveryThread;
	std::atomic<int> stopThread;
	char senderAddresses[UDP_MAX_SENDERS][16];
	char senderNames[UDP_MAX_SENDERS][16];
	std::atomic<int> senderCount;
	char announceName[128]; // "Engine" after Reset
	int extraSize;          // bytes of the announcement after its first 4: 0 or 16
	Connexion fromAddress;
	char receiveBuffer[132];
	Connexion broadcastAddress;
	char announcement[20];

	void Reset();
	// "INIT": announcer; any other text: listener. false when a socket, the broadcast option or the bind failed.
	bool Init(const char* mode);
	// Stops the discovery thread (it waits at most about 50 ms for a datagram) and closes the socket.
	void Free();
	// After 400 ms: the address of the last announcer heard, or null when none was.
	char* Ok();
	char (*List())[16] { return senderAddresses; }
	char (*ListNames())[16] { return senderNames; }
	int nbList() { return senderCount.load(std::memory_order_acquire); }
	int Send(packetUDP* packet, int socket);
	bool Recv(packetUDP* packet, int socket);
	// Takes one datagram of n bytes heard from an IPv4 address (network order); false when it is no announcement.
	bool Heard(const char* datagram, int n, uint32_t from);
	// one round of the discovery thread
	void Round();

private:
	void Stop();
	std::atomic<unsigned char> lastSenderBusy;
	timespec beat; // when the announcer's next datagram is due (monotonic clock)
	char okText[512];
};

void* UDP_ThreadProc(void* discovery);
