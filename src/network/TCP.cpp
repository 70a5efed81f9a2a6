// The TCP session: start and stop, the links and their sockets, the accessors and the session log.
// Index: [SECTION] Life cycle, [SECTION] Accessors, [SECTION] Links.
// Writes the global TCP_Error (caller's thread in Init; the network thread when a move makes a link). The
// session's members are written by the network thread once it runs, under receiveListBusy.
#include "network/TCP.h"

#include <arpa/inet.h>   // inet_pton
#include <fcntl.h>       // fcntl, O_NONBLOCK
#include <netinet/tcp.h> // TCP_NODELAY
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "network/NetworkLocal.h"

int TCP_Error;
const char* const TCP_UNKNOWN_NAME = "UNKNOWN";

void CopyText(char* destination, const char* source, int size) {
	int n = (int)strnlen(source, size - 1);
	memcpy(destination, source, n);
	destination[n] = 0;
}

void CopyPadded(char* destination, const char* source, int n) {
	int k = (int)strnlen(source, n);
	memcpy(destination, source, k);
	memset(destination + k, 0, n - k);
}

// [SECTION] Life cycle

void TCP::Reset() {
	port = 1111;
	protocol = numberAssigned = allConnected = active = 0;
	sendList.Free();
	receiveList.Free();
	sendListBusy.store(0);
	receiveListBusy.store(0);
	participantCount = 0;
	maxConnections = TCP_MAX_LINKS;
	stopThread.store(0);
	onMessage = nullptr;
	onMigratedHere = nullptr;
	onMessageUser = nullptr;
	onMigratedHereUser = nullptr;
	logStarted = 0;
	memset(names, 0, sizeof names);
	memset(addressTexts, 0, sizeof addressTexts);
	memset(&listenAddress, 0, sizeof listenAddress);
	memset(&hostAddress, 0, sizeof hostAddress);
	listenSocket = -1;
	ownNumber = 0;
	for (int i = 0; i < TCP_MAX_LINKS; i++) {
		delete[] links[i].hostText;
		links[i] = TCPLink{};
	}
	linkCount = 0;
	isServer = 0;
	hostName[0] = hostAddressText[0] = 0;
	logoutSeen = serverMoved = 0;
	errorHandling = 1;
	memset(events, 0, sizeof events);
	eventCount = 0;
	userValue = 0;
	bindAddress = 0;
	waitCount = 0;
	pendingBytes.store(0);
	moveTarget[0] = 0;
	moveRetryUntil = moveRetryNext = 0;
	AbandonMoveAttempt();
	moveAttemptUntil = 0;
	awaited = 0;
	awaitUntil = 0;
	held.clear();
	moveDepartureCount = 0;
}

void TCP::SetProtocol(int value) {
	if (value != 0 && value != 1) return;
	protocol = (unsigned char)value;
	maxConnections = TCP_MAX_LINKS;
}

bool TCP::SetListenAddress(const char* dotted) {
	in_addr a;
	if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return false;
	bindAddress = a.s_addr;
	return true;
}

bool TCP::Init(const char* server) {
	logoutSeen = serverMoved = 0;
	sendListBusy.store(0);
	receiveListBusy.store(0);
	eventCount = 0;
	TCP_Error = 0;
	errorHandling = 1;
	allConnected = 0;
	sendList.Free();
	receiveList.Free();
	for (int i = 0; i < maxConnections; i++) {
		strcpy(names[i].name, TCP_UNKNOWN_NAME);
		names[i].status = 0;
	}
	stopThread.store(0);
	numberAssigned = 0;
	waitCount = 0;
	pendingBytes.store(0);
	moveTarget[0] = 0;
	awaited = 0;
	held.clear();
	moveDepartureCount = 0;
	GetHostIP();
	// The address this participant presents: the one its socket really uses. The host's own choice serves only
	// when the socket is bound to every address, and it is empty on hosts with only loopback or class A
	// addresses.
	bool ok;
	if (!server) {
		participantCount = 1;
		linkCount = 0;
		isServer = 1;
		ok = CreateListen();
		ownNumber = 0;
		names[0].status = 1;
		allConnected = 1;
		hostName[0] = 0;
		if (ok) OwnAddressFrom(listenSocket);
		if (!hostName[0] && strcmp(str_hostipname, "127.0.0.1") != 0) CopyText(hostName, str_hostipname, 512);
		CopyText(addressTexts[0], hostName, 128);
	} else {
		participantCount = 0;
		ownNumber = 0;
		isServer = 0;
		// A mesh participant listens before it links: the link's own source port, picked by the system on the
		// same address, could otherwise be the session's port and keep the listener from binding.
		ok = protocol != 1 || CreateListen();
		if (ok) ok = CreateLinkToServer(server);
		if (!ok && protocol == 1 && listenSocket >= 0) {
			close(listenSocket);
			listenSocket = -1;
		}
		hostName[0] = 0;
		if (ok) OwnAddressFrom(links[0].socket);
		if (!hostName[0] && strcmp(str_hostipname, "127.0.0.1") != 0) CopyText(hostName, str_hostipname, 512);
		AddDatas(0, LOGIN, hostName, nullptr, (int)strlen(hostName) + 1);
	}
	if (ok && pthread_create(&networkThread, nullptr, TCP_ThreadProc, this) != 0) {
		ok = false;
		for (int i = 0; i < linkCount; i++) CloseConnexionThread(i);
		if (listenSocket >= 0) close(listenSocket);
		listenSocket = -1;
	}
	active = ok ? 1 : 0;
	return ok;
}

void TCP::Free() {
	if (active) {
		// The list flags are left alone: another thread may hold one, and the network thread ends between passes.
		stopThread.store(1, std::memory_order_release);
		Waiting(1);
		pthread_join(networkThread, nullptr);
		for (int i = 0; i < TCP_MAX_LINKS; i++) CloseConnexionThread(i);
		AbandonMoveAttempt();
		moveTarget[0] = 0;
		held.clear();
		held.shrink_to_fit();
		awaited = 0;
		moveDepartureCount = 0;
		if (listenSocket >= 0) close(listenSocket);
		listenSocket = -1;
		active = 0;
	}
	linkCount = 0;
}

void* TCP_ThreadProc(void* session) {
	TCP* s = (TCP*)session;
	while (!s->stopThread.load(std::memory_order_acquire)) s->Pass();
	return nullptr;
}

// [SECTION] Accessors

// The accessors read the session's tables under its receive flag: the network thread writes them.
int TCP::GetConnectionNumber() {
	if (!active) return -1;
	ReceiveScope scope(this);
	if (isServer) return 0;
	return numberAssigned ? links[0].localNumber : -1;
}

int TCP::GetNumber() {
	ReceiveScope scope(this);
	return links[0].localNumber;
}

int TCP::GetServerNumber() {
	ReceiveScope scope(this);
	return isServer ? links[0].localNumber : links[0].peerNumber;
}

int TCP::AllClientsConnected() {
	ReceiveScope scope(this);
	return allConnected;
}

char* TCP::GetServerAddress() {
	static char none[1] = "";
	if (isServer) return hostName;
	return links[0].hostText ? links[0].hostText : none;
}

int TCP::GetClientNumber(const char* name) {
	ReceiveScope scope(this);
	if (!allConnected) return -2;
	for (int j = 0; j < participantCount && j < TCP_MAX_LINKS; j++)
		if (strcmp(names[j].name, name) == 0) return j;
	return -1;
}

char* TCP::GetIPString(int number) {
	static char loopback[] = "127.0.0.1";
	if (number >= 0 && number < participantCount && number < TCP_MAX_LINKS) return addressTexts[number];
	return loopback;
}

bool TCP::SetName(const char* name) {
	char cut[128], tag[8];
	CopyText(cut, name, 128);
	CopyPadded(tag, cut, 8);
	ReceiveScope scope(this);
	bool ok = true;
	if (isServer) {
		strcpy(names[0].name, cut);
		int v = byteorder4(ownNumber);
		for (int i = 0; i < linkCount; i++) Queue(i, GETSET_NAME, (const char*)&v, tag, 4, false);
	} else if (!numberAssigned) {
		ok = false;
	} else {
		int mine = links[0].localNumber;
		if (mine >= 0 && mine < TCP_MAX_LINKS) strcpy(names[mine].name, cut);
		int v = byteorder4(mine);
		Queue(0, GETSET_NAME, (const char*)&v, tag, 4, false);
	}
	return ok;
}

void TCP::Log(const char* label, const char* text) {
	if (!logStarted) {
		FILE* f = fopen("TCP_LOG.TXT", "w");
		if (f) fclose(f);
		logStarted = 1;
	}
	FILE* f = fopen("TCP_LOG.TXT", "a");
	if (!f) return;
	fprintf(f, "%s <%s>\n", label, text);
	fclose(f);
}

void TCP::Log(const char* label) { Log(label, ""); }

char* TCP::GetIPName() {
	unsigned char was = NETWORK_ACTIVE;
	NETWORK_ACTIVE = 1;
	if (gethostname(hostName, sizeof hostName) != 0) hostName[0] = 0;
	hostName[sizeof hostName - 1] = 0;
	if (!was) NETWORK_ACTIVE = 0;
	return hostName;
}

char* TCP::GetIPNameNumber() {
	unsigned char was = NETWORK_ACTIVE;
	NETWORK_ACTIVE = 1;
	for (int attempt = 0; attempt < 4; attempt++) {
		usleep(100);
		if (gethostname(hostName, sizeof hostName) != 0) hostName[0] = 0;
		hostName[sizeof hostName - 1] = 0;
		hostAddress.sin_addr.s_addr = INADDR_NONE;
		ResolveHost(hostName, 6666, &hostAddress);
		DottedText(hostAddress.sin_addr.s_addr, hostAddressText);
		if (hostAddress.sin_addr.s_addr != INADDR_NONE) break;
	}
	if (!was) NETWORK_ACTIVE = 0;
	return hostAddressText;
}

// [SECTION] Links

static void SetOption(int socket, int level, int name) {
	int one = 1;
	setsockopt(socket, level, name, &one, 4);
}

void TCP::OwnAddressFrom(int socket) {
	sockaddr_in a{};
	socklen_t n = sizeof a;
	if (socket > 0 && getsockname(socket, (sockaddr*)&a, &n) == 0 && a.sin_addr.s_addr != 0)
		DottedText(a.sin_addr.s_addr, hostName);
}

bool TCP::CreateListen() {
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0) return false;
	SetOption(s, SOL_SOCKET, SO_REUSEADDR);
	memset(&listenAddress, 0, sizeof listenAddress);
	listenAddress.sin_family = AF_INET;
	listenAddress.sin_port = htons((uint16_t)port);
	listenAddress.sin_addr.s_addr = bindAddress;
	if (bind(s, (sockaddr*)&listenAddress, sizeof listenAddress) != 0 || listen(s, 5) != 0) {
		TCP_Error = 1;
		close(s);
		return false;
	}
	if (port == 0) {
		// a free port was asked for: the session's links are made to the one the system chose
		sockaddr_in a{};
		socklen_t n = sizeof a;
		getsockname(s, (sockaddr*)&a, &n);
		port = (short)ntohs(a.sin_port);
		listenAddress.sin_port = a.sin_port;
	}
	if (listenSocket >= 0) close(listenSocket);
	listenSocket = s;
	if (gethostname(hostName, sizeof hostName) != 0) hostName[0] = 0;
	hostName[sizeof hostName - 1] = 0;
	fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
	SetOption(s, IPPROTO_TCP, TCP_NODELAY);
	return true;
}

void TCP::CreateConnexionThread(int link) {
	links[link].failures = 0;
	links[link].keepAliveCountdown = 0;
	links[link].reader.Clear();
	pendingBytes.fetch_sub((int)links[link].pending.size());
	links[link].pending.clear();
}

void TCP::ResetAllConnexionThread() {
	for (int i = 0; i < linkCount; i++) links[i].failures = 0;
}

// A stream socket for a link, bound to `from` when it is not 0: -1 when none can be made, 0 when it cannot bind.
static int LinkSocket(uint32_t from) {
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s < 0) return -1;
	SetOption(s, IPPROTO_TCP, TCP_NODELAY);
	// What the link leaves behind in TIME_WAIT once closed must not keep a participant that later listens
	// on this address and port (a move, a mesh peer) from binding.
	SetOption(s, SOL_SOCKET, SO_REUSEADDR);
	if (from) {
		sockaddr_in local{};
		local.sin_family = AF_INET;
		local.sin_addr.s_addr = from;
		if (bind(s, (sockaddr*)&local, sizeof local) != 0) {
			close(s);
			return 0;
		}
	}
	return s;
}

int StartConnect(const sockaddr_in* to, uint32_t from, bool* connected) {
	*connected = false;
	int s = LinkSocket(from);
	if (s <= 0) return s;
	fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
	if (connect(s, (const sockaddr*)to, sizeof *to) == 0) {
		*connected = true;
		return s;
	}
	if (errno == EINPROGRESS || errno == EINTR) return s;
	close(s);
	return 0;
}

int ConnectState(int socket) {
	pollfd p{socket, POLLOUT, 0};
	int n = poll(&p, 1, 0);
	if (n == 0) return 0;
	if (n < 0) return errno == EINTR ? 0 : -1;
	int error = 0;
	socklen_t size = sizeof error;
	if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return -1;
	return (p.revents & (POLLERR | POLLHUP)) ? -1 : 1;
}

// One connection attempt per try, 50 ms apart: a new server may not be listening yet when its clients are told.
static int Connect(const sockaddr_in* to, uint32_t from, int tries) {
	for (int attempt = 0; attempt < tries; attempt++) {
		if (attempt > 0) Waiting(50);
		int s = LinkSocket(from);
		if (s <= 0) return s;
		if (connect(s, (const sockaddr*)to, sizeof *to) == 0) {
			fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
			return s;
		}
		close(s);
	}
	return 0;
}

bool TCP::MakeLink(int index, const char* host, int tries) {
	TCPLink& l = links[index];
	int s = Connect(&l.address, bindAddress, tries);
	if (s < 0) return false;
	if (s == 0) {
		TCP_Error = 2;
		l.socket = 0;
		return false;
	}
	AdoptLink(index, s, host);
	return true;
}

void TCP::AdoptLink(int index, int s, const char* host) {
	TCPLink& l = links[index];
	l.socket = s;
	if (gethostname(hostName, sizeof hostName) != 0) hostName[0] = 0;
	hostName[sizeof hostName - 1] = 0;
	delete[] l.hostText;
	l.hostText = new char[512];
	CopyText(l.hostText, host, 512);
	l.accepted = false;
	l.loggedIn = false;
	CreateConnexionThread(index);
}

bool TCP::CreateLinkToServer(const char* server) { return LinkToServer(server, 1); }

bool TCP::LinkToServer(const char* server, int tries) {
	if (!ResolveHost(server, port, &links[0].address)) return false;
	linkCount = 1;
	return MakeLink(0, server, tries);
}

// Runs on the network thread (a list of the others has come): a peer that never answers must hold up neither the
// pass nor, through its flag, any call of the session. The pass sees to the attempt (AdvanceConnects).
bool TCP::CreateLinkClient_Client(const char* peer) {
	if (linkCount >= TCP_MAX_LINKS - 1) return false;
	TCPLink& l = links[linkCount];
	if (!ResolveHost(peer, port, &l.address)) return false;
	bool connected;
	const int s = StartConnect(&l.address, bindAddress, &connected);
	if (s < 0) return false;
	if (s == 0) {
		TCP_Error = 2;
		return false;
	}
	AdoptLink(linkCount, connected ? s : 0, peer);
	if (!connected) {
		l.connecting = s;
		l.connectUntil = SteadyMs() + LINK_CONNECT_MS;
	}
	linkCount++;
	return true;
}

static void DropAttempt(TCPLink& l) {
	if (l.connecting > 0) close(l.connecting);
	l.connecting = 0;
}

// Frees the link's text and buffers and closes its socket; the entry stays in the table.
void TCP::ReleaseLink(int link) {
	TCPLink& l = links[link];
	DropAttempt(l);
	delete[] l.hostText;
	l.hostText = nullptr;
	if (l.socket > 0) close(l.socket);
	l.socket = 0;
	l.reader.Clear();
	pendingBytes.fetch_sub((int)l.pending.size());
	l.pending.clear();
	l.pending.shrink_to_fit();
}

void TCP::CloseConnexionThread(int link) { ReleaseLink(link); }

void TCP::SupprConnexion(int link) {
	DropAttempt(links[link]);
	delete[] links[link].hostText;
	links[link].hostText = nullptr;
	RemoveLinkEntry(link);
}

void TCP::RemoveLinkEntry(int link) {
	if (link < 0 || link >= linkCount) return;
	pendingBytes.fetch_sub((int)links[link].pending.size());
	for (int i = link; i < linkCount - 1; i++) links[i] = std::move(links[i + 1]);
	linkCount--;
	links[linkCount] = TCPLink{};
}

void TCP::RemoveLink(int link) {
	if (link < 0 || link >= linkCount) return;
	delete[] links[link].hostText;
	links[link].hostText = nullptr;
	if (links[link].socket > 0) close(links[link].socket);
	links[link].socket = 0;
	DropAttempt(links[link]);
	RemoveLinkEntry(link);
}
