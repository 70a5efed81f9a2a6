// Host texts to socket addresses, this host's address text and classful mask, and the small helpers of the layer.
// Writes the globals str_hostipname, str_ipname, subnet_mask and NETWORK_ACTIVE; caller's thread only, during
// set-up.
#include "network/Connexion.h"

#include <arpa/inet.h> // inet_addr
#include <netdb.h>     // gethostbyname_r: reentrant, answers in the order of the older call
#include <unistd.h>    // gethostname, usleep

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns host texts into IPv4 socket addresses and works out the address text and mask that stand
// for this machine. Name lookups go through the NetworkResolver pointer, so replacing it redirects
// socket address resolution and the text helpers alike. GetSubNetMask works from the text
// GetHostIP leaves in str_hostipname, so GetHostIP comes first. The text functions return shared
// buffers, which a later call can overwrite.
char str_hostipname[512];
char str_ipname[512];
char subnet_mask[64];
unsigned char NETWORK_ACTIVE;

int SystemResolver(const char* name, uint32_t* addresses, int max) {
	hostent entry, *result = nullptr;
	char scratch[8192];
	int error = 0;
	// The entry's pointers lead into scratch, which ends with this call, so the addresses are
	// copied out below. An unknown name can return 0 with a null result, hence both tests.
	if (gethostbyname_r(name, &entry, scratch, sizeof scratch, &result, &error) != 0 || !result) return 0;
	if (result->h_addrtype != AF_INET || result->h_length != 4) return 0;
	int count = 0;
	for (char** a = result->h_addr_list; *a && count < max; a++) memcpy(&addresses[count++], *a, 4);
	return count;
}

NetworkResolverFn NetworkResolver = SystemResolver;

static bool Resolve(const char* host, short port, sockaddr_in* out, bool acceptBroadcast) {
	uint32_t address = 0;
	if (host) {
		address = inet_addr(host);
		if (address == INADDR_NONE) {
			uint32_t found[1];
			if (NetworkResolver(host, found, 1) < 1) return false;
			address = found[0];
			if (address == INADDR_NONE && !acceptBroadcast) return false;
		}
	}
	out->sin_addr.s_addr = address;
	out->sin_port = htons((uint16_t)port);
	out->sin_family = AF_INET;
	return true;
}

bool ResolveHost(const char* host, short port, Connexion* out) { return Resolve(host, port, out, false); }

bool ResolveHost2(const char* host, short port, sockaddr_in* out) { return Resolve(host, port, out, true); }

void Waiting(int milliseconds) { usleep(1000 * milliseconds); }

bool TCP_UDP_Startup() {
	NETWORK_ACTIVE = 1;
	return true;
}

void TCP_UDP_Cleanup() { NETWORK_ACTIVE = 0; }

void DottedText(uint32_t address, char* out) {
	// Network order keeps the first octet at the lowest address, so this works on any processor.
	const unsigned char* b = (const unsigned char*)&address;
	snprintf(out, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

char* GetHostIP() {
	if (gethostname(str_hostipname, sizeof str_hostipname) != 0) str_hostipname[0] = 0;
	str_hostipname[sizeof str_hostipname - 1] = 0;
	NETWORK_ACTIVE = 1;
	uint32_t addresses[4];
	int count = NetworkResolver(str_hostipname, addresses, 4);
	if (count < 1) {
		NETWORK_ACTIVE = 0;
		return str_hostipname;
	}
	str_hostipname[0] = 0;
	// A class C address is preferred; failing that one from 129 to 191. The last match wins in each walk.
	for (int pass = 0; pass < 2 && !str_hostipname[0]; pass++)
		for (int i = 0; i < count; i++) {
			int first = ((const unsigned char*)&addresses[i])[0];
			// With first octets 10, 192 and 200, pass 0 ends on the 200 address and pass 1 is
			// skipped; 10 alone leaves the text empty.
			bool match = pass == 0 ? (first >= 192 && first <= 223) : (first >= 129 && first <= 191);
			if (match) DottedText(addresses[i], str_hostipname);
		}
	NETWORK_ACTIVE = 0;
	return str_hostipname;
}

char* IP(const char* host) {
	uint32_t found[1];
	if (host && NetworkResolver(host, found, 1) >= 1) DottedText(found[0], str_ipname);
	return str_ipname;
}

char* GetSubNetMask() {
	strcpy(subnet_mask, "255,255,255,255");
	if (!str_hostipname[0]) return subnet_mask;
	// atoi stops at the first dot: a text starting "172." gives 172, hence 255.255.0.0. From 224
	// up the comma text stays.
	int first = atoi(str_hostipname);
	if (first >= 0 && first <= 127)
		strcpy(subnet_mask, "255.0.0.0");
	else if (first >= 128 && first <= 191)
		strcpy(subnet_mask, "255.255.0.0");
	else if (first >= 192 && first <= 223)
		strcpy(subnet_mask, "255.255.255.0");
	return subnet_mask;
}

bool IsHostText(const char* text) {
	// Scanning stops at 256 bytes, so an overlong text is refused without reading further.
	size_t n = strnlen(text, 256);
	if (n == 0 || n > 255) return false;
	in_addr a;
	if (inet_pton(AF_INET, text, &a) == 1) return true;
	for (size_t i = 0; i < n; i++) {
		char c = text[i];
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
		if (!ok) return false;
	}
	return text[0] != '-' && text[0] != '.';
}
