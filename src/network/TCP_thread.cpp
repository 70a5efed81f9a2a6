// The network thread of a session: one pass writes the queued packets, accepts a link, does a client's duties,
// reads every link and handles what was read. Runs on the session's network thread only (TCP_ThreadProc), which
// holds receiveListBusy for the whole pass, so everything here may touch the session's tables.
//
// Every socket is non-blocking: a pass never waits on a link. A link keeps what its stream gave so far (frames are
// cut out of it whole however the stream splits them) and what the stream has not taken yet (written before
// anything newer). Only the stream's end, a reset, a broken pipe or a bad frame length fail a link.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h> // TCP_NODELAY
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "network/NetworkLocal.h"
#include "network/TCP.h"

// A link takes no further packet from sendList while this much of its earlier frames is still unwritten.
constexpr size_t LINK_PENDING_LIMIT = 64 * 1024;
constexpr int KEEP_ALIVE_READS = 20;

static thread_local const TCP* receiveHolder = nullptr;

bool ReceiveHeldHere(const TCP* session) { return receiveHolder == session; }

void TCP::LockReceiveList() {
	TakeFlag(receiveListBusy);
	receiveHolder = this;
}

void TCP::UnlockReceiveList() {
	receiveHolder = nullptr;
	FreeFlag(receiveListBusy);
}

static bool HardFailure(int error) { return error == EPIPE || error == ECONNRESET; }

// Writes what the link's stream will take now; false when the link has failed.
bool TCP::Flush(int link) {
	TCPLink& l = links[link];
	size_t done = 0;
	bool ok = true;
	while (done < l.pending.size() && l.socket > 0) {
		ssize_t n = send(l.socket, l.pending.data() + done, l.pending.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n > 0) {
			done += (size_t)n;
			continue;
		}
		if (n < 0 && errno == EINTR) continue;
		if (n < 0 && HardFailure(errno)) ok = false;
		break;
	}
	if (done > 0) {
		l.pending.erase(l.pending.begin(), l.pending.begin() + (long)done);
		pendingBytes.fetch_sub((int)done, std::memory_order_release);
	}
	if (!ok) {
		// a broken stream takes nothing more: what it holds can never be written, and nobody may wait for it (a
		// move waits for its packets while the participant it told has already closed its end)
		pendingBytes.fetch_sub((int)l.pending.size(), std::memory_order_release);
		l.pending.clear();
	}
	return ok;
}

static void Append(std::vector<char>& pending, std::atomic<int>& count, const char* bytes, int n) {
	pending.insert(pending.end(), bytes, bytes + n);
	count.fetch_add(n, std::memory_order_release);
}

bool TCP::SendPaquet(int link, PAQUET* packet) {
	TCPLink& l = links[link];
	if (l.socket == 0) return true;
	char frame[FRAME_HEADER_SIZE + PAQUET_DATA_SIZE];
	int n = WriteFrame(packet, frame);
	Append(l.pending, pendingBytes, frame, n);
	PopSend(packet);
	if (!Flush(link) && errorHandling) {
		if (l.failures == 0) ErrorManage(link, true);
		l.failures++;
	}
	return true;
}

// Runs the keep-alive countdown; a due keep-alive is added behind what the link still has to write (a link that
// is still writing proves its stream anyway). false when the stream has failed.
bool TCP::WriteKeepAlive(int link, bool* due) {
	TCPLink& l = links[link];
	int noted = l.keepAliveCountdown--;
	*due = noted <= 1;
	if (*due) {
		l.keepAliveCountdown = KEEP_ALIVE_READS;
		if (l.pending.empty()) {
			short k = byteorder2(KEEP_ALIVE);
			Append(l.pending, pendingBytes, (const char*)&k, KEEP_ALIVE_SIZE);
		}
	}
	return Flush(link);
}

bool TCP::ValidConnexion(int link) {
	if (links[link].socket == 0) return true;
	bool due;
	bool ok = WriteKeepAlive(link, &due);
	return !due || ok;
}

// Destroys every packet of the list that goes out on, or came in on, the link.
static void DropPackets(CList1<PAQUET>& list, int link) {
	list.Current = list.First;
	while (list.Current) {
		if (list.Current->value.connection == link)
			list.DeleteAndGetNext();
		else
			list.Current = list.Current->next;
	}
	list.CacheIndex = -1;
}

void TCP::DropSendFor(int link) {
	TakeFlag(sendListBusy);
	DropPackets(sendList, link);
	FreeFlag(sendListBusy);
}

// Only the first failure after a good frame is handled; later ones are only counted.
void TCP::LinkFailed(int link) {
	if (links[link].failures == 0 && errorHandling) {
		DropSendFor(link);
		ErrorManage(link, true);
	}
	links[link].failures++;
}

bool TCP::GetPaquet(int link) {
	TCPLink& l = links[link];
	if (l.socket == 0) return true;
	bool due;
	if (!WriteKeepAlive(link, &due)) {
		LinkFailed(link);
		return true;
	}
	PAQUET packet;
	CFrameReader::Result r = l.reader.Next(&packet);
	if (r == CFrameReader::NONE && l.reader.Space() > 0) {
		ssize_t n = recv(l.socket, l.reader.Tail(), l.reader.Space(), MSG_DONTWAIT);
		if (n == 0 || (n < 0 && HardFailure(errno))) {
			LinkFailed(link);
			return true;
		}
		if (n < 0) return true;
		l.reader.Commit((int)n);
		r = l.reader.Next(&packet);
	}
	if (r == CFrameReader::PACKET) {
		PAQUET* p = receiveList.InsertLast();
		*p = packet;
		p->connection = (short)link;
		l.failures = 0;
	} else if (r == CFrameReader::ERROR) {
		// a length no frame may have: nothing later on this stream can be read, so the link is lost
		LinkFailed(link);
	}
	return true;
}

// Frames that arrived whole before the link failed are kept and handled before what the failure brings: a peer that
// sends its last data and closes at once must not lose that data.
void TCP::ErrorManage(int link, bool notify) {
	if (!notify) {
		DropPackets(receiveList, link);
		return;
	}
	PAQUET* p = receiveList.InsertLast();
	p->connection = (short)link;
	p->local = true;
	// Nothing moves in the mesh protocol: a peer whose link fails has left as surely as one that said so, and
	// is forgotten the same way, or its entry, its number and every packet queued for it would stay for ever.
	if (isServer || protocol == 1) {
		p->type = LOGOUT;
	} else {
		p->type = links[0].localNumber == 1 ? SERVER_MIGRATED_HERE : NEWSERVER;
		CopyText(p->data, addressTexts[1], 128);
		p->length = (short)(strlen(p->data) + 1);
	}
	ReleaseStream(link);
}

// The link is dead: its socket closed and 0, its entry kept until a LOGOUT or a move removes it.
void TCP::ReleaseStream(int link) {
	TCPLink& l = links[link];
	if (l.socket > 0) close(l.socket);
	l.socket = 0;
	if (l.connecting > 0) close(l.connecting);
	l.connecting = 0;
	l.reader.Clear();
	pendingBytes.fetch_sub((int)l.pending.size(), std::memory_order_release);
	l.pending.clear();
}

void TCP::AcceptOne() {
	if (listenSocket < 0) return;
	sockaddr_in from{};
	socklen_t n = sizeof from;
	int s = accept4(listenSocket, (sockaddr*)&from, &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
	if (s < 0) return;
	if (linkCount + 1 >= maxConnections) {
		close(s);
		return;
	}
	int one = 1;
	setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, 4);
	TCPLink& l = links[linkCount];
	l.socket = s;
	l.address = from;
	delete[] l.hostText;
	l.hostText = new char[64];
	DottedText(from.sin_addr.s_addr, l.hostText);
	// An entry in use is a numbered participant's (after a move the others come back in any order): a newcomer's
	// own entry is filled when it logs in.
	if (linkCount + 1 >= participantCount) CopyText(addressTexts[linkCount + 1], l.hostText, 128);
	l.accepted = true;
	l.loggedIn = false;
	// no participant until it logs in: a search by number must not find it
	l.peerNumber = l.loginNumber = l.localNumber = -1;
	CreateConnexionThread(linkCount);
	// A server bound to every address and without an address text of its own presents the one its clients reach.
	in_addr a;
	if (isServer && inet_pton(AF_INET, addressTexts[0], &a) != 1) {
		sockaddr_in own{};
		socklen_t k = sizeof own;
		if (getsockname(s, (sockaddr*)&own, &k) == 0) {
			DottedText(own.sin_addr.s_addr, hostName);
			CopyText(addressTexts[0], hostName, 128);
		}
	}
	linkCount++;
	allConnected = 0;
}

void TCP::ClientDuties() {
	// A participant that is leaving has said its LOGOUT: asking for names or reporting in would only keep the
	// leave waiting on packets nobody reads.
	if (!errorHandling) return;
	if (linkCount == 0) return; // a client that gave up on its server has nobody to ask
	bool unknown = false;
	for (int j = 0; j < participantCount && j < TCP_MAX_LINKS; j++)
		if (strcmp(names[j].name, TCP_UNKNOWN_NAME) == 0) unknown = true;
	if (unknown) {
		TakeFlag(sendListBusy);
		bool queued = false;
		for (CElement<PAQUET>* e = sendList.First; e && !queued; e = e->next)
			queued = e->value.type == REQUEST_NAMES;
		FreeFlag(sendListBusy);
		if (!queued) Queue(0, REQUEST_NAMES, nullptr, nullptr, 0, false);
	}
	bool anyStatus = false;
	for (int j = 0; j < participantCount && j < TCP_MAX_LINKS; j++)
		if (names[j].status) anyStatus = true;
	int mine = links[0].localNumber;
	if (!anyStatus && allConnected && mine >= 0 && mine < TCP_MAX_LINKS) {
		names[mine].status = 1;
		QueueInt(0, GETSET_STATUS, mine);
	}
	if (waitCount > 0 && !allConnected) {
		if (waitCount == 1) {
			Waiting(1);
			Queue(0, WAIT_MESSAGE, nullptr, nullptr, 0, false);
		}
		waitCount = 0;
	}
}

// The link to the new server after a move, made without waiting: an attempt starts at most every 50 ms, each pass
// looks at it, and one left unanswered for MOVE_ATTEMPT_MS (a host that is down answers nothing) gives way to a
// fresh one. The RE_LOGIN and whatever else was queued for link 0 meanwhile goes out once it is made. After
// moveRetryMs the session gives up on its server. On a server that took over, the participants not back once
// none of them can still come have left: each is handled as a departure, which takes what is held for it.
void TCP::RetryMove() {
	if (isServer) {
		if (awaited && SteadyMs() >= awaitUntil) {
			// the highest first, so that the numbers of those still to go stay as they are
			for (int k = TCP_MAX_LINKS - 1; k >= 0 && awaited; k--)
				if ((awaited >> k & 1) && k < participantCount) Departed(k, -1);
			awaited = 0;
			moveDepartureCount = 0;
			held.clear();
			held.shrink_to_fit();
		}
		return;
	}
	if (!moveTarget[0]) return;
	if (linkCount >= 1 && links[0].socket > 0) {
		AbandonMoveAttempt();
		moveTarget[0] = 0;
		return;
	}
	const int64_t now = SteadyMs();
	if (moveSocket > 0) {
		const int state = ConnectState(moveSocket);
		if (state > 0) {
			if (linkCount < 1) linkCount = 1;
			AdoptLink(0, moveSocket, moveTarget);
			moveSocket = 0;
			moveTarget[0] = 0;
			return;
		}
		if (state == 0 && now < moveAttemptUntil && now < moveRetryUntil) return;
		if (state < 0) TCP_Error = 2;
		AbandonMoveAttempt();
	}
	if (now >= moveRetryUntil) {
		GiveUpMove();
		return;
	}
	if (now < moveRetryNext) return;
	StartMoveAttempt(now);
}

// The links to mesh peers still being made: one that is made takes what was queued for it; one refused, or still
// unanswered at its deadline, has failed, and its peer is handled as one that left.
void TCP::AdvanceConnects() {
	int64_t now = 0;
	for (int i = 0; i < linkCount; i++) {
		TCPLink& l = links[i];
		if (l.connecting <= 0) continue;
		const int state = ConnectState(l.connecting);
		if (state > 0) {
			l.socket = l.connecting;
			l.connecting = 0;
			CreateConnexionThread(i);
			continue;
		}
		if (state == 0) {
			if (!now) now = SteadyMs();
			if (now < l.connectUntil) continue;
		}
		close(l.connecting);
		l.connecting = 0;
		TCP_Error = 2;
		LinkFailed(i);
	}
}

void TCP::StartMoveAttempt(int64_t now) {
	moveRetryNext = now + 50;
	if (!ResolveHost(moveTarget, port, &links[0].address)) return;
	if (linkCount < 1) linkCount = 1;
	bool connected;
	const int s = StartConnect(&links[0].address, bindAddress, &connected);
	if (s < 0) return; // no socket now: the next attempt tries again
	if (s == 0) {
		TCP_Error = 2;
		return;
	}
	if (connected) {
		AdoptLink(0, s, moveTarget);
		moveTarget[0] = 0;
		return;
	}
	moveSocket = s;
	moveAttemptUntil = now + MOVE_ATTEMPT_MS;
}

void TCP::AbandonMoveAttempt() {
	if (moveSocket > 0) close(moveSocket);
	moveSocket = 0;
}

// The new server was never reached: the session has lost its server, and says so as a server says a client left
// (the event of the number lost, 0), with TCP_Error 2 and no number of its own. What was queued for the server
// goes, and nothing more is queued, since no link is left.
void TCP::GiveUpMove() {
	AbandonMoveAttempt();
	moveTarget[0] = 0;
	TCP_Error = 2;
	TakeFlag(sendListBusy);
	sendList.Free();
	FreeFlag(sendListBusy);
	while (linkCount > 0) RemoveLink(linkCount - 1);
	numberAssigned = 0;
	allConnected = 0;
	waitCount = 0;
	AddEvent(0);
}

void TCP::Pass() {
	LockReceiveList();
	RetryMove();
	AdvanceConnects();
	TakeFlag(sendListBusy);
	for (int i = 0; i < linkCount; i++)
		if (!links[i].pending.empty() && !Flush(i) && errorHandling) {
			if (links[i].failures == 0) ErrorManage(i, true);
			links[i].failures++;
		}
	// One packet per link in turn, so that a busy link does not hold up the others.
	while (sendList.nb > 0) {
		bool wrote = false;
		for (int i = 0; i < linkCount; i++) {
			if (links[i].socket == 0 || links[i].pending.size() >= LINK_PENDING_LIMIT) continue;
			PAQUET* p = existepaquettosend(i);
			if (!p) continue;
			SendPaquet(i, p);
			wrote = true;
		}
		if (!wrote) break;
	}
	FreeFlag(sendListBusy);
	if (protocol == 1 || isServer) AcceptOne();
	if (!isServer) ClientDuties();
	for (int round = 0; round < 3; round++)
		for (int i = 0; i < linkCount; i++) GetPaquet(i);
	while (receiveList.nb > 0 && !stopThread.load(std::memory_order_acquire)) {
		if (!HandlePacket(&receiveList.First->value)) {
			// refused user data waits behind the others, and is offered again next pass
			PopPushReceived();
			break;
		}
		PopReceived();
	}
	UnlockReceiveList();
	Waiting(1);
}
