// Host addresses of the network layer: IPv4 only, hosts named by texts (a name, or a dotted address such as
// "%d.%d.%d.%d" prints it). The globals here are written by the caller's thread during set-up (TCP::Init,
// UDP::Init) and read by nothing else; the session and discovery threads never call these functions.
#pragma once

#include <netinet/in.h> // sockaddr_in: a Connexion is the system's own IPv4 socket address

#include <cstdint>

// An IPv4 socket address, port and address in network order; passed to the socket calls as it is.
using Connexion = sockaddr_in;

extern char str_hostipname[512]; // the address text chosen by GetHostIP
extern char str_ipname[512];     // the last result of IP
extern char subnet_mask[64];     // the last mask made by GetSubNetMask or UDP::Init
extern unsigned char NETWORK_ACTIVE; // 1 while the layer counts as started; bookkeeping for the caller

// Name lookup, as the layer does it: up to max IPv4 addresses of the name, in network order, in the order the
// answer gives them; returns their count, 0 when the name is unknown. Tests put a table of their own here.
using NetworkResolverFn = int (*)(const char* name, uint32_t* addresses, int max);
extern NetworkResolverFn NetworkResolver;
int SystemResolver(const char* name, uint32_t* addresses, int max);

// Fills out from a dotted address or a host name; a null host gives the any-address. Returns false when the name
// is unknown or gives 255.255.255.255 (port and family are then left unset).
bool ResolveHost(const char* host, short port, Connexion* out);
// The same, except that a name lookup giving 255.255.255.255 is accepted.
bool ResolveHost2(const char* host, short port, sockaddr_in* out);

// Frames and packet contents travel in the processor's order (little-endian); these are where a conversion would go.
inline unsigned byteorder4(unsigned v) { return v; }
inline int byteorder4(int v) { return v; }
inline unsigned short byteorder2(unsigned short v) { return v; }
inline short byteorder2(short v) { return v; }

void Waiting(int milliseconds);
bool TCP_UDP_Startup();
void TCP_UDP_Cleanup();

// Chooses this host's address text (a class C address first, else one from 129 to 191) into str_hostipname; empty
// when none qualifies, the host name itself when the name is unknown.
char* GetHostIP();
// The first address of the name as a dotted text in str_ipname; a failed lookup leaves the previous result.
char* IP(const char* host);
// The classful mask of str_hostipname into subnet_mask; "255,255,255,255" (with commas) when it has none.
char* GetSubNetMask();

// The dotted text of an address in network order into out (16 bytes at least).
void DottedText(uint32_t address, char* out);
// True for a text that can name a host: a dotted IPv4 address, or a name of letters, digits, '-' and '.', 1 to 255
// characters. Texts from peers are checked with it before the layer connects anywhere.
bool IsHostText(const char* text);
