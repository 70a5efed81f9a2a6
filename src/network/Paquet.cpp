// The frame of a packet on a TCP stream, the reassembler of frames and the table of packet names.
// No globals are written; a CFrameReader belongs to the network thread of its session.
#include "network/Paquet.h"

#include <cstring>

const char* strInternalMessages[33] = {
	"...", "LOGIN", "MSG/DATAS_CSC", "SERVER_MIGRATED_HERE", "LOGOUT", "NEWSERVER", "RE_LOGIN",
	"GETSET_CONNECTION_NUMBER", "GETSET_NAME", "GETSET_NUMBER_OF_CONNECTED", "REQUEST_NAMES", "MSGTO",
	"GETSET_CONNECTIONS", "DATAS", "ALL_CONNECTED", "GETSET_STATUS", "DISABLING", "WAIT MESSAGE", "MSG EXCEPT", "MSG",
	"IP", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"};

static short ReadShort(const char* p) {
	unsigned char b0 = (unsigned char)p[0], b1 = (unsigned char)p[1];
	return (short)(uint16_t)(b0 | (b1 << 8));
}

static void WriteShort(char* p, short v) {
	uint16_t u = (uint16_t)v;
	p[0] = (char)(u & 0xFF);
	p[1] = (char)(u >> 8);
}

int WriteFrame(const PAQUET* packet, char* out) {
	int n = packet->length;
	WriteShort(out, packet->length);
	WriteShort(out + 2, packet->type);
	memcpy(out + 4, packet->tag, 8);
	memcpy(out + FRAME_HEADER_SIZE, packet->data, n);
	return FRAME_HEADER_SIZE + n;
}

int CFrameReader::Feed(const void* bytes, int n) {
	int take = n < Space() ? n : Space();
	if (take <= 0) return 0;
	memcpy(buffer + used, bytes, take);
	used += take;
	return take;
}

CFrameReader::Result CFrameReader::Next(PAQUET* packet) {
	if (failed) return ERROR;
	int start = 0;
	Result result = NONE;
	while (used - start >= 2) {
		short length = ReadShort(buffer + start);
		if (length == KEEP_ALIVE) {
			start += KEEP_ALIVE_SIZE;
			continue;
		}
		if (length < 0 || length > PAQUET_MAX_LENGTH) {
			// Nothing after a bad length can be trusted to start a frame: the link is finished.
			failed = true;
			used = 0;
			return ERROR;
		}
		if (used - start < FRAME_HEADER_SIZE + length) break;
		packet->length = length;
		packet->type = ReadShort(buffer + start + 2);
		memcpy(packet->tag, buffer + start + 4, 8);
		memcpy(packet->data, buffer + start + FRAME_HEADER_SIZE, length);
		memset(packet->data + length, 0, PAQUET_DATA_SIZE - length);
		start += FRAME_HEADER_SIZE + length;
		result = PACKET;
		break;
	}
	if (start > 0) {
		memmove(buffer, buffer + start, used - start);
		used -= start;
	}
	return result;
}
