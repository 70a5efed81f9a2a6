// A peer of a TCP session in the test process, over a plain socket, written from the frame's description alone
// and not from the session's own frame code: a frame is int16 length n (0 to 1023), int16 type, 8 tag bytes and n
// data bytes, every integer little-endian; the keep-alive is the int16 -666 (bytes 66 FD) alone. Loopback only:
// it connects from, and listens on, addresses of 127/8.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// n as 4 little-endian bytes
inline std::string Le32(int n) {
	const unsigned u = (unsigned)n;
	return std::string{(char)(u & 255), (char)((u >> 8) & 255), (char)((u >> 16) & 255), (char)(u >> 24)};
}

inline int Le32At(const std::string& s, size_t at) {
	if (at + 4 > s.size()) return 0;
	const unsigned char* b = (const unsigned char*)s.data() + at;
	return (int)((unsigned)b[0] | (unsigned)b[1] << 8 | (unsigned)b[2] << 16 | (unsigned)b[3] << 24);
}

// A text with its NUL, as the packets carry texts
inline std::string Text(const std::string& s) {
	return s + '\0';
}

class RawPeer {
public:
	struct Frame {
		int type = 0;
		std::string tag; // 8 bytes
		std::string data;
	};

	RawPeer() = default;
	RawPeer(const RawPeer&) = delete;
	RawPeer& operator=(const RawPeer&) = delete;
	~RawPeer() { Close(); }

	// Connects to 127.0.0.1:port from the address `from`.
	bool Connect(int port, const char* from = "127.0.0.1") {
		s = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		inet_pton(AF_INET, from, &a.sin_addr);
		// its TIME_WAIT remnant must not keep a later test's participant from listening on this address and port
		int reuse = 1;
		if (s >= 0) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
		if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0) return false;
		sockaddr_in to{};
		to.sin_family = AF_INET;
		to.sin_port = htons((uint16_t)port);
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(s, (sockaddr*)&to, sizeof to) != 0) return false;
		int one = 1;
		setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		return true;
	}

	// Listens on 127.0.0.1 on a port the system picks; returns it (0 on failure).
	int Listen() {
		listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 5) != 0) return 0;
		socklen_t n = sizeof a;
		getsockname(listener, (sockaddr*)&a, &n);
		return ntohs(a.sin_port);
	}

	// Takes the one link a session makes to the listening socket.
	bool Accept(int ms = 30000) {
		pollfd p{listener, POLLIN, 0};
		if (poll(&p, 1, ms) <= 0) return false;
		s = accept(listener, nullptr, nullptr);
		return s >= 0;
	}

	void Send(int type, const std::string& data, const std::string& tag = std::string()) {
		const int n = (int)data.size();
		std::string frame{(char)(n & 255), (char)((n >> 8) & 255), (char)(type & 255), (char)((type >> 8) & 255)};
		std::string t = tag;
		t.resize(8, '\0');
		frame += t + data;
		SendBytes(frame);
	}

	void SendBytes(const std::string& bytes) {
		for (size_t done = 0; done < bytes.size();) {
			ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n <= 0) return;
			done += (size_t)n;
		}
	}

	// Reads until done() holds, the stream ends or ms pass; true when done() holds.
	bool Until(const std::function<bool()>& done, int ms = 30000) {
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (!done()) {
			int left =
			    (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
			        .count();
			if (left <= 0 || closed || bad) return done();
			pollfd p{s, POLLIN, 0};
			if (poll(&p, 1, left) <= 0) continue;
			char chunk[4096];
			ssize_t n = recv(s, chunk, sizeof chunk, 0);
			if (n <= 0) {
				closed = true;
				continue;
			}
			buffer.append(chunk, (size_t)n);
			Parse();
		}
		return true;
	}

	// Reads until a frame of that type (and data, when given) has come.
	bool UntilFrame(int type, const std::string* data = nullptr, int ms = 30000) {
		return Until(
		    [&] {
			    for (const Frame& f : frames)
				    if (f.type == type && (!data || f.data == *data)) return true;
			    return false;
		    },
		    ms);
	}

	// Reads until the other side has closed the stream.
	bool UntilClosed(int ms = 30000) {
		return Until([&] { return closed; }, ms);
	}

	std::vector<Frame> Of(int type) const {
		std::vector<Frame> out;
		for (const Frame& f : frames)
			if (f.type == type) out.push_back(f);
		return out;
	}

	// LOGIN with this peer's own host text; returns the participant number the session gives (-1 when none came).
	int LogIn(const std::string& host) {
		Send(1, Text(host));
		const size_t before = Of(7).size();
		if (!Until([&] { return Of(7).size() > before; })) return -1;
		return Le32At(Of(7).back().data, 0);
	}

	void Close() {
		if (s >= 0) close(s);
		if (listener >= 0) close(listener);
		s = listener = -1;
	}

	std::vector<Frame> frames;
	int keepAlives = 0;
	bool closed = false; // the other side ended the stream
	bool bad = false;    // a length no frame may have came

private:
	void Parse() {
		for (;;) {
			if (buffer.size() < 2) return;
			const unsigned char* b = (const unsigned char*)buffer.data();
			const int n = (int)(short)(b[0] | b[1] << 8);
			if (n == -666) {
				keepAlives++;
				buffer.erase(0, 2);
				continue;
			}
			if (n < 0 || n > 1023) {
				bad = true;
				return;
			}
			if (buffer.size() < 12 + (size_t)n) return;
			Frame f;
			f.type = (int)(short)(b[2] | b[3] << 8);
			f.tag = buffer.substr(4, 8);
			f.data = buffer.substr(12, (size_t)n);
			frames.push_back(f);
			buffer.erase(0, 12 + (size_t)n);
		}
	}

	int s = -1, listener = -1;
	std::string buffer;
};

// A listening socket whose queue is full: the system drops every further connection request to it unanswered,
// as for a host that is down, so an attempt to reach it neither succeeds nor fails for minutes.
class SilentHost {
public:
	~SilentHost() {
		for (int s : sockets) close(s);
	}
	// false when the address cannot be taken, or when a connection to it is answered after all
	bool Open(const char* address, int port) {
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons((uint16_t)port);
		inet_pton(AF_INET, address, &a.sin_addr);
		const int listener = socket(AF_INET, SOCK_STREAM, 0);
		sockets.push_back(listener);
		int one = 1;
		setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 0) != 0) return false;
		// the one connection a queue of length 0 holds, never accepted
		const int filler = socket(AF_INET, SOCK_STREAM, 0);
		sockets.push_back(filler);
		if (connect(filler, (sockaddr*)&a, sizeof a) != 0) return false;
		// the premise of the tests: a further attempt gets no answer
		const int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		sockets.push_back(probe);
		if (connect(probe, (sockaddr*)&a, sizeof a) == 0 || errno != EINPROGRESS) return false;
		pollfd p{probe, POLLOUT, 0};
		return poll(&p, 1, 500) == 0;
	}

private:
	std::vector<int> sockets;
};
