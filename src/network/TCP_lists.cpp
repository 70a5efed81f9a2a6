// The packet lists of a session and their two flags. Any thread may queue; the walks and removals are done by the
// holder of the list's flag (the network thread, or a caller reading receiveList).
#include <sched.h> // sched_yield: the flags wait by yielding

#include <cstring>

#include "network/NetworkLocal.h"
#include "network/TCP.h"

void TakeFlag(std::atomic<unsigned char>& flag) {
	while (flag.exchange(1, std::memory_order_acquire)) sched_yield();
}

void FreeFlag(std::atomic<unsigned char>& flag) { flag.store(0, std::memory_order_release); }

// Lengths beyond the wire limit are cut to it: a packet never carries more than a frame can.
void TCP::Queue(int connection, int type, const char* data, const char* tag, int length, bool first) {
	if (length < 0) length = 0;
	if (length > PAQUET_MAX_LENGTH) length = PAQUET_MAX_LENGTH;
	TakeFlag(sendListBusy);
	PAQUET* p;
	if (first) {
		sendList.Current = nullptr;
		p = sendList.InsertCurrent(PAQUET{});
	} else {
		p = sendList.InsertLast();
	}
	sendList.CacheIndex = -1;
	p->connection = (short)connection;
	p->type = (short)type;
	p->length = (short)length;
	if (data) memcpy(p->data, data, length);
	if (tag) memcpy(p->tag, tag, 8);
	FreeFlag(sendListBusy);
}

void TCP::QueueInt(int connection, int type, int d0) {
	int v = byteorder4(d0);
	Queue(connection, type, (const char*)&v, nullptr, 4, false);
}

void TCP::QueueInts(int connection, int type, int d0, int d1) {
	int v[2] = {byteorder4(d0), byteorder4(d1)};
	Queue(connection, type, (const char*)v, nullptr, 8, false);
}

void TCP::AddDatas(int connection, int type, const char* data, const char* tag, int length) {
	Queue(connection, type, data, tag, length, false);
}

void TCP::AddDatasFirst(int connection, int type, const char* data, const char* tag, int length) {
	Queue(connection, type, data, tag, length, true);
}

void TCP::PopReceived() {
	if (receiveList.nb > 0) receiveList.Del(0);
}

void TCP::PopPushReceived() {
	if (receiveList.nb < 2) return;
	PAQUET* moved = receiveList.InsertLast();
	*moved = receiveList.First->value;
	receiveList.Del(0);
}

void TCP::PopSend(PAQUET* packet) {
	for (CElement<PAQUET>* e = sendList.First; e; e = e->next)
		if (&e->value == packet) {
			sendList.DelEl(e);
			return;
		}
}

PAQUET* TCP::existepaquettosend(int connection) {
	for (CElement<PAQUET>* e = sendList.First; e; e = e->next)
		if (e->value.connection == connection) {
			sendList.Current = e->next;
			return &e->value;
		}
	return nullptr;
}

void TCP::ClearLists() {
	TakeFlag(sendListBusy);
	sendList.Free();
	FreeFlag(sendListBusy);
	ReceiveScope scope(this);
	receiveList.Free();
}

void TCP::UpdateLists(int index) {
	for (CElement<PAQUET>* e = receiveList.First; e; e = e->next)
		if (e->value.connection >= index) e->value.connection--;
	TakeFlag(sendListBusy);
	sendList.Current = sendList.First;
	while (sendList.Current) {
		PAQUET* p = &sendList.Current->value;
		if (p->connection == index) {
			sendList.DeleteAndGetNext();
			continue;
		}
		if (p->connection > index) p->connection--;
		sendList.Current = sendList.Current->next;
	}
	sendList.CacheIndex = -1;
	FreeFlag(sendListBusy);
}

void TCP::paquetegal(PAQUET* destination, PAQUET* source) {
	destination->connection = source->connection;
	destination->length = source->length;
	destination->type = source->type;
	memcpy(destination->tag, source->tag, 8);
	memcpy(destination->data, source->data, PAQUET_DATA_SIZE);
}

// Also waits for frames the links have taken but not yet written whole: a packet is sent once its last byte is.
bool TCP::Status() {
	TakeFlag(sendListBusy);
	bool empty = sendList.nb == 0 && pendingBytes.load(std::memory_order_acquire) == 0;
	FreeFlag(sendListBusy);
	return empty;
}

bool TCP::StatusRecv() {
	ReceiveScope scope(this);
	return receiveList.nb == 0;
}

void TCP::WaitSendList() {
	while (sendListBusy.load(std::memory_order_acquire)) sched_yield();
}

void TCP::WaitRecvList() {
	while (receiveListBusy.load(std::memory_order_acquire)) sched_yield();
}
