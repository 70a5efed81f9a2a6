// The packet of a TCP session, its frame on the stream and the reassembler that cuts frames out of what a link
// receives. The frame layout and the packet numbers are what every peer speaks: they never change.
#pragma once

#include <cstdint>

#include "base/List.h"

// Packet types; 1 to 20 are the session's own, anything else is dropped by the network thread.
enum {
	LOGIN = 1,
	MSG_DATAS_CSC = 2,
	SERVER_MIGRATED_HERE = 3,
	LOGOUT = 4,
	NEWSERVER = 5,
	RE_LOGIN = 6,
	GETSET_CONNECTION_NUMBER = 7,
	GETSET_NAME = 8,
	GETSET_NUMBER_OF_CONNECTED = 9,
	REQUEST_NAMES = 10,
	MSGTO = 11,
	GETSET_CONNECTIONS = 12,
	DATAS = 13,
	ALL_CONNECTED = 14,
	GETSET_STATUS = 15,
	DISABLING = 16,
	WAIT_MESSAGE = 17,
	MSG_EXCEPT = 18,
	MSG = 19,
	IP_ADDRESS = 20,
};

constexpr int PAQUET_DATA_SIZE = 1024;     // the data area of every packet
constexpr int PAQUET_MAX_LENGTH = 1023;    // the longest data a frame may carry
constexpr int FRAME_HEADER_SIZE = 12;      // length, type, tag
constexpr short KEEP_ALIVE = -666;         // a 2-byte frame of its own: bytes 0x66 0xFD
constexpr int KEEP_ALIVE_SIZE = 2;

// One packet. Zero-filled when made, so unset tag and data bytes go out as zeros. A packet in a list is owned by
// the list: removing it destroys it.
struct PAQUET {
	short connection = 0; // the link it goes out on or came in on; never sent
	short length = 0;     // data bytes in use
	short type = 0;
	char tag[8] = {};
	char data[PAQUET_DATA_SIZE] = {};
	// Made by this session for itself (a failed link's LOGOUT or move), not read from a peer: only these may steer
	// a client's role without coming from its server.
	bool local = false;
};

// Names of the packet types for display and logging; entries past 20 are placeholders. The layer never reads it.
extern const char* strInternalMessages[33];

// Cuts frames out of the bytes one link receives, however the stream splits them. A keep-alive is consumed and
// dropped; a length outside 0 to 1023 is a protocol error, after which the reader yields nothing more.
// Plain data: it belongs to the network thread of its session.
class CFrameReader {
public:
	enum Result { NONE, PACKET, ERROR };
	static constexpr int CAPACITY = 4096;

	// copies as many of the n bytes as there is room for; returns the count taken
	int Feed(const void* bytes, int n);
	// room left for Feed, and where it goes: a receive can write there directly and then call Commit
	int Space() const { return failed ? 0 : CAPACITY - used; }
	char* Tail() { return buffer + used; }
	void Commit(int n) { used += n; }
	// the next complete frame into packet (its connection left alone); NONE when the frame is not all there yet
	Result Next(PAQUET* packet);
	bool Failed() const { return failed; }
	void Clear() {
		used = 0;
		failed = false;
	}

private:
	char buffer[CAPACITY];
	int used = 0;
	bool failed = false;
};

// Writes the frame of a packet (12 + length bytes) into out, which holds at least 12 + 1023 bytes; returns its size.
// A length outside 0 to 1023 is the caller's mistake.
int WriteFrame(const PAQUET* packet, char* out);
