// Fuzz target: the discovery listener's reading of datagrams. The input is a list of datagrams, each a length byte
// (at most 20 are kept, as the listener's receive keeps them), a source byte and the bytes. Whatever comes, the
// tables stay within 256 entries, each address a dotted text and each name at most 15 characters, the count only
// grows, and a datagram that is no announcement changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "network/UDP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static UDP* u = new UDP;
	u->Reset();
	size_t at = 0;
	while (at + 2 <= size) {
		int n = data[at] % 32, source = data[at + 1];
		at += 2;
		if ((size_t)n > size - at) n = (int)(size - at);
		int kept = n > 20 ? 20 : n;
		int before = u->nbList();
		// one address of 127/8 per source byte, spread so that the table can fill
		uint32_t from = htonl(0x7F000000u | (uint32_t)source << 8 | (uint32_t)(at & 0xFF));
		bool announcement = u->Heard((const char*)data + at, kept, from);
		int after = u->nbList();
		if (after < before || after > before + 1 || after > UDP_MAX_SENDERS) std::abort();
		if (!announcement && after != before) std::abort();
		if (announcement && kept > 0 && data[at] != 12 && data[at] != 13) std::abort();
		at += (size_t)n;
	}
	for (int i = 0; i < u->nbList(); i++) {
		if (strnlen(u->senderNames[i], 16) > 15 || strnlen(u->senderAddresses[i], 16) > 15) std::abort();
		if (strncmp(u->senderAddresses[i], "127.", 4) != 0) std::abort();
	}
	return 0;
}
