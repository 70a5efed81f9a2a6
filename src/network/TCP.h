// A participant of a TCP session of engines: the star protocol (a server relays among its clients) or the mesh
// protocol (every participant linked to every other), one network thread per started session.
//
// Threads: the caller's (set-up, queueing, reading results) and the session's network thread. The two list flags
// are the only locks; a thread that needs both takes receiveListBusy first. The network thread holds
// receiveListBusy through the whole of each pass except its sleep, so a caller that takes it (LockReceiveList)
// reads the session's tables (names, addressTexts, counts, links, events) as one consistent state. Callbacks run
// on the network thread with receiveListBusy held: they may queue packets but not take receiveListBusy.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/List.h"
#include "network/Connexion.h"
#include "network/Paquet.h"

extern int TCP_Error; // the last set-up failure: 0 none, 1 bind or listen failed, 2 a link failed to connect

constexpr int TCP_MAX_LINKS = 64;
constexpr int TCP_EVENT_MIGRATED_HERE = 666; // events: this participant became the server
constexpr int TCP_EVENT_SERVER_MOVED = 555;  // events: the server moved elsewhere
extern const char* const TCP_UNKNOWN_NAME;   // "UNKNOWN": a participant that has not named itself yet

// What the receive callbacks are given; valid during the call only.
struct TCPMessage {
	char* tag;       // the packet's 8 tag bytes
	char data[4096]; // a copy of the packet's data
	int length;      // bytes of data in use
	int sender;      // the participant number of the link the packet came in on
};

// One TCP stream to one other participant.
struct TCPLink {
	Connexion address{};
	int socket = 0; // 0 when the link is dead or empty
	char* hostText = nullptr; // accepted: the peer's dotted address; made here: the text it was made to (owned)
	int loginNumber = 0;
	int localNumber = 0; // this participant's number as used on this link
	int peerNumber = 0;
	int failures = 0; // failed reads or keep-alives since the last good frame
	int keepAliveCountdown = 0;
	bool accepted = false; // the peer opened it: only such links may log in
	bool loggedIn = false; // its LOGIN (or RE_LOGIN) has been handled: then it speaks for a participant
	CFrameReader reader;       // what the stream gave so far, cut into frames
	std::vector<char> pending; // bytes of frames the stream has not taken yet, written before anything newer
	// A link to a mesh peer while its non-blocking connect is in progress (socket 0 meanwhile, 0 when none): what
	// is queued for it waits, and one still unanswered at connectUntil (steady clock, ms) is a link that failed.
	int connecting = 0;
	int64_t connectUntil = 0;
};

struct TCPName {
	char name[128];
	int status; // 0 or 1
};

class TCP {
public:
	short port; // the listening port and the port links are made to; 1111 after Reset; 0 picks a free one
	unsigned char protocol;
	unsigned char numberAssigned;
	unsigned char allConnected;
	unsigned char active;
	CList1<PAQUET> sendList, receiveList;
	std::atomic<unsigned char> sendListBusy, receiveListBusy;
	int participantCount;
	int maxConnections;
	pthread_t networkThread;
	std::atomic<int> stopThread;
	bool (*onMessage)(TCPMessage*);
	void (*onMigratedHere)();
	bool (*onMessageUser)(TCPMessage*, int);
	void (*onMigratedHereUser)(int);
	unsigned char logStarted;
	TCPName names[TCP_MAX_LINKS];
	Connexion listenAddress;
	int listenSocket;
	int ownNumber;
	TCPLink links[TCP_MAX_LINKS];
	char addressTexts[TCP_MAX_LINKS][128];
	Connexion hostAddress;
	int linkCount;
	int isServer;
	char hostName[512];
	char hostAddressText[512];
	unsigned char logoutSeen;
	unsigned char serverMoved;
	unsigned char errorHandling;
	int events[64];
	int eventCount;
	int userValue;
	uint32_t bindAddress; // network order: the address this participant listens on and makes links from; 0 any
	int waitCount;        // the network thread's count of WAIT MESSAGE packets, kept from pass to pass
	std::atomic<int> pendingBytes; // bytes the links have taken from sendList but not yet written
	// After a move: the new server's host text while link 0 to it is not made yet (empty otherwise). The new
	// server listens only once it has noticed the move itself, which on a loaded host can take seconds, so the
	// link is tried again every pass until moveRetryUntil (steady clock, ms).
	char moveTarget[256];
	int64_t moveRetryUntil, moveRetryNext;
	// How long a client that was told of a move goes on trying to reach the new server (ms), and so how long a
	// new server expects its participants back (half as long again). A setting: Init leaves it as it is.
	int64_t moveRetryMs = 60000;
	// The attempt in progress (a non-blocking connect, 0 when none): no pass waits on it, and one that the new
	// server leaves unanswered is given up for a fresh one at moveAttemptUntil.
	int moveSocket = 0;
	int64_t moveAttemptUntil;
	// On a server that took over in a move: bit k for each participant k of the moved session not linked again,
	// until awaitUntil; what the server relays to everyone meanwhile is held for them (connection: the number).
	uint64_t awaited;
	int64_t awaitUntil;
	std::vector<PAQUET> held;
	// The numbers, each as it was then, of those who left meanwhile, in order: one not back yet still says the
	// number it had at the move.
	int moveDepartures[TCP_MAX_LINKS];
	int moveDepartureCount;

	// [SECTION] Life cycle
	void Reset();
	void SetProtocol(int protocol);
	// Listen on (and make links from) this dotted address instead of every address of the host. Before Init.
	// Returns false for a text that is not a dotted address.
	bool SetListenAddress(const char* dotted);
	// null: this participant is the server; else the server's host text. Returns false when the session could not
	// start (TCP_Error says why); no thread runs then.
	bool Init(const char* server);
	void Free();

	// [SECTION] Accessors
	int GetConnectionNumber();
	int GetNumber();
	int GetServerNumber();
	char* GetServerAddress();
	int GetClientNumber(const char* name);
	char* GetIPString(int number);
	int AllClientsConnected();
	// false on a client that has no number yet
	bool SetName(const char* name);
	void Log(const char* label, const char* text);
	void Log(const char* label);
	char* GetIPName();
	char* GetIPNameNumber();
	void LockReceiveList();
	void UnlockReceiveList();

	// [SECTION] Packet lists
	void AddDatas(int connection, int type, const char* data, const char* tag, int length);
	void AddDatasFirst(int connection, int type, const char* data, const char* tag, int length);
	void PopReceived();
	void PopPushReceived();
	void PopSend(PAQUET* packet);
	PAQUET* existepaquettosend(int connection);
	void ClearLists();
	void UpdateLists(int index);
	static void paquetegal(PAQUET* destination, PAQUET* source);
	bool Status();
	bool MessagesSent() { return Status(); }
	bool StatusRecv();
	void WaitSendList();
	void WaitRecvList();

	// [SECTION] Sending user data; nothing happens while the session is not active
	void SendToAll(const char* data, const char* tag, int length);
	void SendToAll_First(const char* data, const char* tag, int length);
	void SendTo(int number, const char* data, const char* tag, int length);
	void SendToAllExcept(int number, const char* data, const char* tag, int length);

	// [SECTION] Server migration
	void Migration();
	void MigrationFast();

	// [SECTION] Links and the network thread
	bool CreateListen();
	bool CreateLinkToServer(const char* server);
	// The link to another mesh participant, made without waiting: true once the attempt is under way (the link's
	// entry is in the table, its packets wait until it is made); false when none could start.
	bool CreateLinkClient_Client(const char* peer);
	bool SendPaquet(int link, PAQUET* packet);
	bool GetPaquet(int link);
	bool ValidConnexion(int link);
	void ErrorManage(int link, bool notify);
	void SupprConnexion(int link);
	void CloseConnexionThread(int link);
	void CreateConnexionThread(int link);
	void ResetAllConnexionThread();
	// one pass of the network thread
	void Pass();
	// handles the packet at the head of receiveList; false when user data was refused (the pass's handling ends)
	bool HandlePacket(PAQUET* packet);

private:
	void Migrate(bool wait);
	bool WaitWritten();
	void Queue(int connection, int type, const char* data, const char* tag, int length, bool first);
	void QueueInt(int connection, int type, int d0);
	void QueueInts(int connection, int type, int d0, int d1);
	bool Flush(int link);
	bool WriteKeepAlive(int link, bool* due);
	void LinkFailed(int link);
	void DropSendFor(int link);
	bool MakeLink(int index, const char* host, int tries);
	void AdoptLink(int index, int socket, const char* host);
	bool LinkToServer(const char* server, int tries);
	void RetryMove();
	void StartMoveAttempt(int64_t now);
	void AbandonMoveAttempt();
	void AdvanceConnects();
	void GiveUpMove();
	int LinkOfNumber(int number) const;
	void HoldForAwaited(int type, const char* data, const char* tag, int length, uint64_t whom);
	void AwaitedLeft(int number);
	int MoveNumberNow(int number) const;
	void Relay(int r, int type, const char* data, const char* tag, int length, int except);
	void Rejoined(int link, int number);
	void RemoveLinkEntry(int link);
	void ReleaseStream(int link);
	void AcceptOne();
	void ClientDuties();
	void RemoveLink(int link);
	void ReleaseLink(int link);
	void AddEvent(int value);
	void AddressBroadcast();
	void SendAddresses(int link);
	void TellDepartures(int link);
	bool Deliver(PAQUET* packet, const char* data, int length);
	void SendConnections(int link, int n);
	void HandleLogin(PAQUET* p, int r);
	void HandleMigratedHere(PAQUET* p, int r);
	void HandleLogout(int r);
	void Departed(int m, int r);
	int AwaitedFrom(int r) const;
	void HandleNewServer(PAQUET* p, int r);
	void HandleConnections(PAQUET* p, int r);
	void OwnAddressFrom(int socket);
	bool ClientRoleFrom(PAQUET* p, int r) const;
	bool ServerRoleFrom(int r) const;
	bool LoggedIn(int r) const;
	void DropStranger(int r);
};

void* TCP_ThreadProc(void* session);

// True when the calling thread holds this session's receiveListBusy (the network thread during its pass, or a
// caller between LockReceiveList and UnlockReceiveList): the session's tables can be read without taking it.
bool ReceiveHeldHere(const TCP* session);
