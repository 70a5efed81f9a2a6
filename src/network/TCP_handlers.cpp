// What each session packet does when the network thread handles it: numbering, names and address texts, the
// relay of user data and its delivery to the callbacks, departures and moves of the server.
// Network thread only, with receiveListBusy held; each packet queued takes and frees sendListBusy.
//
// Packets come from peers, so none is obeyed before its length covers what it is read for and its sender may
// send it: in the star protocol a client obeys the packets that steer its role only from its server (link 0) or
// from itself, and a server obeys the packets of clients only on links it accepted. There is no authentication:
// the layer is for a trusted local network.
#include <cstring>

#include "network/NetworkLocal.h"
#include "network/TCP.h"

static int Int(const PAQUET* p, int index) {
	int v;
	memcpy(&v, p->data + 4 * index, 4);
	return byteorder4(v);
}

static bool IsNumber(int v) { return v >= 0 && v < TCP_MAX_LINKS; }

// The packet holds at least `need` data bytes.
static bool Covers(const PAQUET* p, int need) { return p->length >= need; }

// A NUL-terminated text starts at offset and ends within the packet's length.
static bool HasText(const PAQUET* p, int offset) {
	return p->length > offset && memchr(p->data + offset, 0, p->length - offset) != nullptr;
}

// A link that goes takes what is still to be handled from it: once the later links move down, those packets would
// read as a neighbour's (a peer that says LOGOUT and closes brings a second LOGOUT, of the failure, right behind).
// They are marked as from no link, and dropped when their turn comes; the packet being handled is left alone.
static void ForgetReceived(CList1<PAQUET>& list, const PAQUET* handled, int link) {
	for (CElement<PAQUET>* e = list.First; e; e = e->next)
		if (&e->value != handled && e->value.connection == link) e->value.connection = -1;
}

bool TCP::ClientRoleFrom(PAQUET* p, int r) const { return p->local || (!isServer && r == 0); }

bool TCP::ServerRoleFrom(int r) const { return isServer && r >= 0 && r < linkCount && links[r].accepted; }

// A link the peer opened speaks for a participant once its LOGIN (or, after a move and between mesh peers, its
// RE_LOGIN) has been handled; until then its peer number names nobody. A link this participant made leads to the
// participant it was made to.
bool TCP::LoggedIn(int r) const { return !links[r].accepted || links[r].loggedIn; }

void TCP::AddEvent(int value) {
	if (eventCount >= 0 && eventCount < 64) events[eventCount++] = value;
}

void TCP::SendAddresses(int link) {
	char data[4 + 128];
	for (int j = 0; j < participantCount && j < TCP_MAX_LINKS; j++) {
		int v = byteorder4(j);
		memcpy(data, &v, 4);
		int n = (int)strnlen(addressTexts[j], 127);
		memcpy(data + 4, addressTexts[j], n);
		data[4 + n] = 0;
		Queue(link, IP_ADDRESS, data, nullptr, 4 + n + 1, false);
	}
}

void TCP::AddressBroadcast() {
	for (int i = 0; i < linkCount; i++) SendAddresses(i);
}

// The live link on which participant `number` logged in, or -1.
int TCP::LinkOfNumber(int number) const {
	for (int i = 0; i < linkCount; i++)
		if (links[i].socket > 0 && LoggedIn(i) && links[i].peerNumber == number) return i;
	return -1;
}

// What the server relays while participants of a move are not back, for those of them in `whom` (bit k for
// participant k): it goes to them once they are (Rejoined). Bounded: past the limit a relay is no longer held.
constexpr size_t HELD_LIMIT = 8192;

void TCP::HoldForAwaited(int type, const char* data, const char* tag, int length, uint64_t whom) {
	whom &= awaited;
	for (int k = 0; k < TCP_MAX_LINKS && whom; k++) {
		if (!(whom >> k & 1) || held.size() >= HELD_LIMIT) continue;
		held.emplace_back();
		PAQUET& h = held.back();
		h.connection = (short)k;
		h.type = (short)type;
		h.length = (short)length;
		// the caller's own sends may come without data or tag, as Queue allows
		if (data)
			memcpy(h.data, data, length);
		else
			memset(h.data, 0, length);
		if (tag)
			memcpy(h.tag, tag, 8);
		else
			memset(h.tag, 0, 8);
	}
}

// The server's relay of what came in on link r: on every other link (every link when r is -1) but the one of
// participant `except` (-1: none). While participants of a move are not all back, a link that has not logged in
// yet may be one of them on its way: it gets its copy from what is held, once its RE_LOGIN says who it is.
void TCP::Relay(int r, int type, const char* data, const char* tag, int length, int except) {
	for (int i = 0; i < linkCount; i++) {
		if (i == r || (except >= 0 && links[i].peerNumber == except)) continue;
		if (awaited && !LoggedIn(i)) continue;
		Queue(i, type, data, tag, length, false);
	}
	if (awaited) HoldForAwaited(type, data, tag, length, except >= 0 ? ~(uint64_t(1) << except) : ~uint64_t(0));
}

// Participant `number` logged in again on `link` after a move: what was relayed while it was away follows, in its
// order. Its address and name stay where its number puts them, whichever slot its link came back to.
void TCP::Rejoined(int link, int number) {
	const uint64_t bit = uint64_t(1) << number;
	if (!(awaited & bit)) return;
	awaited &= ~bit;
	size_t kept = 0;
	for (size_t i = 0; i < held.size(); i++) {
		if (held[i].connection == number)
			Queue(link, held[i].type, held[i].data, held[i].tag, held[i].length, false);
		else
			held[kept++] = held[i];
	}
	held.resize(kept);
	if (!awaited) {
		held.clear();
		held.shrink_to_fit();
		moveDepartureCount = 0;
	}
}

// Participant `number` left while others of the move are not back: the numbers above it move down in the set of
// those awaited and in what is held for them, in step with the tables; what was held for it goes.
void TCP::AwaitedLeft(int number) {
	if (!awaited || !IsNumber(number)) return;
	const uint64_t below = (uint64_t(1) << number) - 1;
	awaited = (awaited & below) | ((awaited >> 1) & ~below);
	size_t kept = 0;
	for (size_t i = 0; i < held.size(); i++) {
		if (held[i].connection == number) continue;
		if (held[i].connection > number) held[i].connection--;
		held[kept++] = held[i];
	}
	held.resize(kept);
	if (moveDepartureCount < TCP_MAX_LINKS) moveDepartures[moveDepartureCount++] = number;
	if (!awaited) {
		held.clear();
		held.shrink_to_fit();
		moveDepartureCount = 0;
	}
}

// The number now of the participant that had `number` at the move, reckoned through the departures since (-1:
// the one that had it left).
int TCP::MoveNumberNow(int number) const {
	for (int i = 0; i < moveDepartureCount; i++) {
		if (number == moveDepartures[i]) return -1;
		if (number > moveDepartures[i]) number--;
	}
	return number;
}

// A participant back from the move after others left meanwhile learns of their departures as those linked did
// then: each one's notice in turn, the count and the addresses as they are now.
void TCP::TellDepartures(int link) {
	for (int i = 0; i < moveDepartureCount; i++) QueueInt(link, DISABLING, moveDepartures[i]);
	QueueInt(link, GETSET_NUMBER_OF_CONNECTED, participantCount);
	SendAddresses(link);
}

bool TCP::Deliver(PAQUET* p, const char* data, int length) {
	if (length <= 0) return true;
	static thread_local TCPMessage message;
	message.tag = p->tag;
	memcpy(message.data, data, length);
	message.length = length;
	int r = p->connection;
	message.sender = r >= 0 && r < linkCount ? links[r].peerNumber : -1;
	bool accepted = true;
	if (onMessage) accepted = onMessage(&message);
	if (onMessageUser) accepted = onMessageUser(&message, userValue);
	return accepted;
}

// The addresses of the other participants, for a new mesh participant: the links that logged in, but the new
// one's (links 0 to n - 2 when no other link is open). Only the entries in use travel, as many as fit a frame per
// packet; each packet is count c, then c - 1 address texts of 16 bytes, then c - 1 numbers.
void TCP::SendConnections(int link, int n) {
	constexpr int PER_PACKET = (PAQUET_MAX_LENGTH - 4) / 20;
	int others[TCP_MAX_LINKS];
	int entries = 0;
	for (int i = 0; i < linkCount && entries < n - 1; i++)
		if (i != link && LoggedIn(i)) others[entries++] = i;
	int first = 0;
	do {
		int k = entries - first < PER_PACKET ? entries - first : PER_PACKET;
		char data[PAQUET_MAX_LENGTH] = {};
		int count = byteorder4(k + 1);
		memcpy(data, &count, 4);
		for (int i = 0; i < k; i++) {
			const TCPLink& l = links[others[first + i]];
			if (l.hostText) CopyText(data + 4 + 16 * i, l.hostText, 16);
			int number = byteorder4(l.peerNumber);
			memcpy(data + 4 + 16 * k + 4 * i, &number, 4);
		}
		Queue(link, GETSET_CONNECTIONS, data, nullptr, 4 + 20 * k, false);
		first += k;
	} while (first < entries);
}

// The list comes from the first participant, over the link this participant made to it: link 0 of a participant
// that numbers the session is one a peer opened, and no peer may send it linking anywhere.
void TCP::HandleConnections(PAQUET* p, int r) {
	if (protocol != 1 || r != 0 || links[0].accepted || p->local || allConnected || !Covers(p, 4)) return;
	// the count is checked before anything is reckoned from it: a peer may send any 32 bits
	int count = Int(p, 0);
	if (count < 1 || count > TCP_MAX_LINKS) return;
	int k = count - 1;
	if (!Covers(p, 4 + 20 * k)) return;
	int mine = links[0].localNumber;
	for (int i = 0; i < k; i++) {
		char text[16];
		memcpy(text, p->data + 4 + 16 * i, 16);
		int number;
		memcpy(&number, p->data + 4 + 16 * k + 4 * i, 4);
		number = byteorder4(number);
		if (!memchr(text, 0, 16) || !IsHostText(text) || !IsNumber(number)) continue;
		if (!CreateLinkClient_Client(text)) continue;
		TCPLink& l = links[linkCount - 1];
		l.peerNumber = number;
		l.localNumber = mine;
		QueueInts(linkCount - 1, RE_LOGIN, number, mine);
	}
	if (IsNumber(mine)) names[mine].status = 1;
}

void TCP::HandleLogin(PAQUET* p, int r) {
	(void)p;
	int n = participantCount;
	if (!ServerRoleFrom(r) || links[r].loggedIn || n >= TCP_MAX_LINKS) return;
	links[r].loggedIn = true;
	links[r].peerNumber = links[r].loginNumber = n;
	links[r].localNumber = ownNumber;
	// the address is the participant's, wherever its link sits among links that never logged in
	if (links[r].hostText) CopyText(addressTexts[n], links[r].hostText, 128);
	QueueInts(r, GETSET_CONNECTION_NUMBER, n, ownNumber);
	names[n].status = 1;
	for (int i = 0; i < linkCount; i++) QueueInt(i, GETSET_NUMBER_OF_CONNECTED, n + 1);
	if (protocol == 1) SendConnections(r, n);
	participantCount = n + 1;
	AddressBroadcast();
}

// Numbers above `above` move down by one on every remaining link, in step with the renumbered tables.
static void LowerNumbers(TCPLink* links, int from, int count, int above) {
	for (int i = from; i < count; i++) {
		if (links[i].loginNumber > above) links[i].loginNumber--;
		if (links[i].localNumber > above) links[i].localNumber--;
		if (links[i].peerNumber > above) links[i].peerNumber--;
	}
}

// A packet naming the new server (or this participant as it) is obeyed only with the address of participant 1
// as this session knows it, and only when that text can name a host.
static bool IsMoveText(const PAQUET* p, const char* participant1) {
	if (!HasText(p, 0)) return false;
	if (strnlen(p->data, 256) > 255 || !IsHostText(p->data)) return false;
	return strcmp(p->data, participant1) == 0;
}

void TCP::HandleMigratedHere(PAQUET* p, int r) {
	if (!ClientRoleFrom(p, r) || linkCount < 1 || !IsMoveText(p, addressTexts[1])) return;
	char text[128];
	CopyText(text, p->data, 128);
	int old = links[0].localNumber;
	ownNumber = old - 1;
	for (int k = 0; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++)
		memcpy(addressTexts[k], addressTexts[k + 1], 128);
	LowerNumbers(links, 0, linkCount, old);
	RemoveLink(0);
	serverMoved = 1;
	isServer = 1;
	AbandonMoveAttempt();
	moveTarget[0] = 0;
	if (participantCount > 1) {
		for (int k = 0; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++) names[k] = names[k + 1];
		participantCount--;
		for (int k = 0; k < TCP_MAX_LINKS; k++) names[k].status = 0;
	} else if (participantCount > 0) {
		participantCount--;
	}
	for (int i = 0; i < linkCount; i++) QueueInt(i, GETSET_NUMBER_OF_CONNECTED, participantCount);
	if (protocol == 0) {
		allConnected = 0;
		while (linkCount > 0) RemoveLink(linkCount - 1);
		CreateListen();
		ownNumber = 0;
		// every other participant links again, in whatever order, for as long as a client tries a moved server
		awaited = 0;
		for (int k = 1; k < participantCount && k < TCP_MAX_LINKS; k++) awaited |= uint64_t(1) << k;
		held.clear();
		moveDepartureCount = 0;
		awaitUntil = SteadyMs() + moveRetryMs + moveRetryMs / 2;
	}
	CopyText(addressTexts[0], text, 128);
	if (IsNumber(ownNumber)) names[ownNumber].status = 1;
	if (onMigratedHere) onMigratedHere();
	if (onMigratedHereUser) onMigratedHereUser(userValue);
	AddEvent(TCP_EVENT_MIGRATED_HERE);
}

void TCP::HandleLogout(int r) {
	int m = links[r].peerNumber;
	if (!IsNumber(m)) {
		// a LOGOUT always takes its link (what is still to be handled from it is dropped already)
		DropStranger(r);
		return;
	}
	Departed(m, r);
}

// Participant m left, on link r (-1: it had no link, as one of a move that never came back): its entry and its
// number go, the numbers above it move down, and the others are told.
void TCP::Departed(int m, int r) {
	if (isServer) AddEvent(m);
	for (int k = m; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++)
		memcpy(addressTexts[k], addressTexts[k + 1], 128);
	if (r >= 0) UpdateLists(r);
	// Every link, not only those after r: links sit in the order their peers connected, numbers follow the order
	// of the logins, and a number left above the count would be handed out again to the next newcomer.
	LowerNumbers(links, 0, linkCount, m);
	for (int k = m; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++) names[k] = names[k + 1];
	if (participantCount > 0) participantCount--;
	if (r >= 0) RemoveLink(r);
	if (!isServer) logoutSeen = 1;
	// A link not logged in while participants of a move are awaited may be one of them on its way: it learns of
	// the departure once its RE_LOGIN says who it is (TellDepartures), and must not have it twice.
	const bool moving = isServer && awaited;
	if (isServer) AwaitedLeft(m);
	if (isServer && protocol == 0)
		for (int i = 0; i < linkCount; i++)
			if (!moving || LoggedIn(i)) QueueInt(i, DISABLING, m);
	// In a mesh every participant sees the departure on its own link, and the counts and addresses are the first
	// participant's to tell: a count from a peer that had already heard the first participant's could otherwise
	// come back to it one lower still.
	if (protocol == 1 && !isServer) return;
	for (int i = 0; i < linkCount; i++) {
		if (moving && !LoggedIn(i)) continue;
		QueueInt(i, GETSET_NUMBER_OF_CONNECTED, participantCount);
		SendAddresses(i);
	}
}

// The participant of a move not back yet that link r (not logged in) comes from, by its address: -1 when none
// is, or when several awaited share that address and the link cannot say which of them it is.
int TCP::AwaitedFrom(int r) const {
	if (!isServer || protocol != 0 || !awaited || !links[r].hostText) return -1;
	int found = -1;
	for (int k = 0; k < participantCount && k < TCP_MAX_LINKS; k++)
		if ((awaited >> k & 1) && strcmp(addressTexts[k], links[r].hostText) == 0) {
			if (found >= 0) return -1;
			found = k;
		}
	return found;
}

// A link that never logged in held no participant: it goes, and the session's numbers and tables stay as they are.
void TCP::DropStranger(int r) {
	UpdateLists(r);
	RemoveLink(r);
}

void TCP::HandleNewServer(PAQUET* p, int r) {
	if (!ClientRoleFrom(p, r) || linkCount < 1 || !IsMoveText(p, addressTexts[1])) return;
	char text[256];
	CopyText(text, p->data, 256);
	if (participantCount >= 2)
		for (int k = 0; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++) names[k] = names[k + 1];
	AddEvent(TCP_EVENT_SERVER_MOVED);
	for (int k = 0; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++)
		memcpy(addressTexts[k], addressTexts[k + 1], 128);
	int mine = links[0].localNumber;
	LowerNumbers(links, 1, linkCount, mine);
	RemoveLink(0);
	serverMoved = 1;
	if (protocol == 0) {
		// What the old server sent after telling of the move speaks of the numbers before it: only its user data
		// is still worth delivering. The rest must not be taken for the new server's, which link 0 is from now on.
		for (receiveList.Current = receiveList.First; receiveList.Current;) {
			const PAQUET& q = receiveList.Current->value;
			if (&q != p && q.connection == 0 && !q.local && q.type != MSG && q.type != DATAS)
				receiveList.DeleteAndGetNext();
			else
				receiveList.Current = receiveList.Current->next;
		}
		receiveList.CacheIndex = -1;
		allConnected = 0;
		while (linkCount > 0) RemoveLink(linkCount - 1);
		// The new server listens once it has handled its own packet, and may be slow or down: the link is made
		// without waiting, here and in the later passes (RetryMove), and link 0 stays dead until then.
		AbandonMoveAttempt();
		linkCount = 1;
		CopyText(moveTarget, text, 256);
		const int64_t now = SteadyMs();
		moveRetryUntil = now + moveRetryMs;
		StartMoveAttempt(now);
		links[0].localNumber = mine - 1;
		links[0].peerNumber = 0;
		QueueInts(0, RE_LOGIN, -1, mine - 1);
	}
	CopyText(addressTexts[0], text, 128);
	if (participantCount > 0) participantCount--;
	isServer = 0;
	for (int k = 0; k < TCP_MAX_LINKS; k++) names[k].status = 0;
	allConnected = 0;
	waitCount = 1;
}

bool TCP::HandlePacket(PAQUET* p) {
	int type = p->type;
	if (type < LOGIN || type > IP_ADDRESS) return true;
	int r = p->connection;
	if (r < 0 || r >= linkCount) return true; // its link is gone
	if (type == LOGOUT) ForgetReceived(receiveList, p, r);
	if (!LoggedIn(r) && type != LOGIN && type != RE_LOGIN) {
		if (type == LOGOUT) {
			// One of a move that links again and goes before its RE_LOGIN has left all the same: kept awaited, it
			// would hold its number and what is held for it until the window ends, with nobody there.
			const int m = AwaitedFrom(r);
			if (m >= 0)
				Departed(m, r);
			else
				DropStranger(r);
		}
		return true;
	}
	if (type != NEWSERVER && type != WAIT_MESSAGE) waitCount = 0;
	bool star = protocol == 0;
	switch (type) {
		case LOGIN:
			HandleLogin(p, r);
			break;
		case MSG_DATAS_CSC:
			if (isServer) {
				Relay(r, MSG, p->data, p->tag, p->length, -1);
				// relayed once: if the callbacks refuse it, only its delivery here is tried again
				p->type = MSG;
			}
			return Deliver(p, p->data, p->length);
		case SERVER_MIGRATED_HERE:
			HandleMigratedHere(p, r);
			break;
		case LOGOUT:
			HandleLogout(r);
			break;
		case NEWSERVER:
			HandleNewServer(p, r);
			break;
		case RE_LOGIN: {
			if (!links[r].accepted || !Covers(p, 8)) break;
			int a = Int(p, 0) == -1 ? ownNumber : Int(p, 0), d1 = Int(p, 1);
			if (!IsNumber(a) || !IsNumber(d1)) break;
			// one on its way back from a move says the number it had then: those who left meanwhile move it down
			const int now = MoveNumberNow(d1);
			const bool back = now >= 0 && (awaited >> now & 1);
			if (back) d1 = now;
			links[r].loggedIn = true;
			links[r].localNumber = a;
			links[r].peerNumber = d1;
			QueueInts(r, GETSET_CONNECTION_NUMBER, d1, a);
			if (back && moveDepartureCount > 0) TellDepartures(r);
			Rejoined(r, d1);
			names[d1].status = 1;
			break;
		}
		case GETSET_CONNECTION_NUMBER: {
			if ((star && !ClientRoleFrom(p, r)) || !Covers(p, 8)) break;
			int d0 = Int(p, 0), d1 = Int(p, 1);
			if (!IsNumber(d0) || !IsNumber(d1)) break;
			ownNumber = d0;
			numberAssigned = 1;
			if (!star && r != 0) {
				// a mesh peer answering a RE_LOGIN names itself for the link it came in on, not for link 0
				links[r].localNumber = d0;
				links[r].peerNumber = d1;
				break;
			}
			links[0].loginNumber = links[0].localNumber = d0;
			links[0].peerNumber = d1;
			break;
		}
		case GETSET_NAME: {
			if (!Covers(p, 4) || !IsNumber(Int(p, 0))) break;
			int d0 = Int(p, 0);
			memcpy(names[d0].name, p->tag, 8);
			names[d0].name[8] = 0;
			names[d0].status = 1;
			if (isServer)
				for (int i = 0; i < linkCount; i++)
					if (i != r) Queue(i, GETSET_NAME, p->data, p->tag, 4, false);
			break;
		}
		case GETSET_NUMBER_OF_CONNECTED: {
			if ((star && !ClientRoleFrom(p, r)) || !Covers(p, 4)) break;
			int d0 = Int(p, 0);
			if (d0 < 0 || d0 > TCP_MAX_LINKS) break;
			participantCount = d0;
			allConnected = 0;
			break;
		}
		case REQUEST_NAMES: {
			if (!ServerRoleFrom(r)) break;
			for (int j = 0; j < participantCount && j < TCP_MAX_LINKS; j++)
				if (strcmp(names[j].name, TCP_UNKNOWN_NAME) == 0) return true;
			char tag[8];
			for (int x = 0; x < linkCount; x++) {
				int number = links[x].peerNumber;
				if (x == r || !IsNumber(number)) continue;
				CopyPadded(tag, names[number].name, 8);
				int v = byteorder4(number);
				Queue(r, GETSET_NAME, (const char*)&v, tag, 4, false);
			}
			CopyPadded(tag, IsNumber(ownNumber) ? names[ownNumber].name : "", 8);
			int v = byteorder4(ownNumber);
			Queue(r, GETSET_NAME, (const char*)&v, tag, 4, false);
			for (int i = 0; i < linkCount; i++) Queue(i, ALL_CONNECTED, nullptr, nullptr, 0, false);
			AddressBroadcast();
			allConnected = 1;
			break;
		}
		case MSGTO: {
			if (!ServerRoleFrom(r) || !Covers(p, 4) || !IsNumber(Int(p, 0))) break;
			int d0 = Int(p, 0);
			bool found = false;
			for (int x = 0; x < linkCount && !found; x++)
				if (links[x].peerNumber == d0) {
					Queue(x, MSG, p->data + 4, p->tag, p->length - 4, false);
					found = true;
				}
			// to a participant of a move that is not back yet: it gets it once it is
			if (!found) HoldForAwaited(MSG, p->data + 4, p->tag, p->length - 4, uint64_t(1) << d0);
			break;
		}
		case GETSET_CONNECTIONS:
			HandleConnections(p, r);
			break;
		case DATAS:
		case MSG:
			return Deliver(p, p->data, p->length);
		case ALL_CONNECTED:
			if (star && !ClientRoleFrom(p, r)) break;
			allConnected = 1;
			break;
		case GETSET_STATUS: {
			if (!Covers(p, 4) || !IsNumber(Int(p, 0))) break;
			int d0 = Int(p, 0);
			names[d0].status = 1;
			if (isServer) {
				for (int i = 0; i < linkCount; i++)
					if (i != r) QueueInt(i, GETSET_STATUS, d0);
				QueueInt(r, GETSET_STATUS, ownNumber);
			}
			break;
		}
		case DISABLING: {
			if ((star && !ClientRoleFrom(p, r)) || !Covers(p, 4)) break;
			int d0 = Int(p, 0);
			if (d0 != -1 && !IsNumber(d0)) break;
			if (d0 != -1) strcpy(names[d0].name, "Disabled");
			if (isServer && star)
				for (int i = 0; i < linkCount; i++) QueueInt(i, DISABLING, d0);
			if (d0 >= 0 && d0 < participantCount)
				for (int k = d0; k < participantCount - 1 && k < TCP_MAX_LINKS - 1; k++) names[k] = names[k + 1];
			break;
		}
		case WAIT_MESSAGE:
			if (!ServerRoleFrom(r)) break;
			waitCount++;
			if (waitCount >= linkCount) {
				Waiting(1);
				for (int i = 0; i < linkCount; i++) Queue(i, ALL_CONNECTED, nullptr, nullptr, 0, false);
				Waiting(1);
				waitCount = 0;
			}
			break;
		case MSG_EXCEPT: {
			if (!ServerRoleFrom(r) || !Covers(p, 4) || !IsNumber(Int(p, 0))) break;
			int d0 = Int(p, 0);
			int n = p->length - 4;
			Relay(-1, MSG, p->data + 4, p->tag, n, d0);
			if (d0 == 0) break;
			// relayed once: what stays to do is the delivery here, as for a plain message
			memmove(p->data, p->data + 4, n);
			p->length = (short)n;
			p->type = MSG;
			return Deliver(p, p->data, n);
		}
		case IP_ADDRESS: {
			if ((star && !ClientRoleFrom(p, r)) || !HasText(p, 4)) break;
			int d0 = Int(p, 0);
			if (!IsNumber(d0)) break;
			CopyText(addressTexts[d0], p->data + 4, 128);
			break;
		}
	}
	return true;
}
