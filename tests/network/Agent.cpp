// The agent process of the session tests: one TCP session driven by commands on a pipe (see Agent.h).
#include "Agent.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>

#include "network/TCP.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// the sanitizers' allocator in place of the C library's: its own count (its interface header is not installed)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
static size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
// Blocks the allocator maps on their own are counted in hblkhd and not in uordblks, so the sum is
// needed for large buffers to show up in the figure.
static size_t HeapInUse() {
	struct mallinfo2 m = mallinfo2();
	return m.uordblks + m.hblkhd;
}
#endif

namespace {

// Guards messages and refusals, which the session's callback and the command loop both use. "wait
// messages" takes it while the receive flag is held, so code holding it must not go on to take
// that flag.
std::mutex received;
std::vector<std::string> messages;
int refusals = 0;

// Replaces blanks, control bytes, bytes above 126 and colons by dots, so "a:b c" becomes "a.b.c".
// An entry thus stays one word with its colons as separators, and an answer stays one line.
std::string Printable(const char* bytes, int n) {
	std::string s;
	for (int i = 0; i < n; i++) s += bytes[i] >= 33 && bytes[i] < 127 && bytes[i] != ':' ? bytes[i] : '.';
	return s;
}

// The session's message callback: false refuses the offer. A refused offer is recorded too,
// without sender or tag, so it also counts for "wait messages".
bool Receive(TCPMessage* m) {
	std::lock_guard<std::mutex> g(received);
	if (refusals > 0) {
		refusals--;
		messages.push_back("refused:" + Printable(m->data, m->length));
		return false;
	}
	// A tag may fill all 8 bytes without a terminator, hence strnlen. Sender 2, tag CHAT and data
	// hi give "2:CHAT:hi"; empty data leaves "2:CHAT:".
	messages.push_back(std::to_string(m->sender) + ":" + Printable(m->tag, (int)strnlen(m->tag, 8)) + ":" +
	                   Printable(m->data, m->length));
	return true;
}

// Tests the condition with the receive flag held, so conditions may read session fields directly.
// The flag is freed before each sleep to let the network thread move on; 30000 sleeps of 1 ms make
// at least 30 s before it gives up.
bool WaitUntil(TCP& t, const std::function<bool()>& condition) {
	for (int i = 0; i < 30000; i++) {
		t.LockReceiveList();
		bool done = condition();
		t.UnlockReceiveList();
		if (done) return true;
		usleep(1000);
	}
	return false;
}

// The send list's flag, taken as the session takes it, after the receive flag.
void TakeSendFlag(TCP& t) {
	while (t.sendListBusy.exchange(1, std::memory_order_acquire)) sched_yield();
}
// The release store pairs with the acquire exchange that takes the flag: what was written to the
// list under it is visible to the next holder.
void FreeSendFlag(TCP& t) { t.sendListBusy.store(0, std::memory_order_release); }

// Builds the whole line under one hold of the flag, so its fields belong to the same moment. Each
// list ends in "-", which keeps an empty one a word of its own: events 3 and 5 read "events 3,5-",
// none read "events -". Field takes the dash off again.
std::string State(TCP& t) {
	t.LockReceiveList();
	std::ostringstream o;
	o << "own " << t.ownNumber << " number " << t.GetConnectionNumber() << " count " << t.participantCount << " all "
	  << (int)t.allConnected << " server " << t.isServer << " links " << t.linkCount << " port "
	  << (unsigned short)t.port << " events ";
	for (int i = 0; i < t.eventCount; i++) o << (i ? "," : "") << t.events[i];
	o << "- names ";
	for (int i = 0; i < t.participantCount && i < TCP_MAX_LINKS; i++) o << (i ? "," : "") << t.names[i].name;
	o << "- addresses ";
	for (int i = 0; i < t.participantCount && i < TCP_MAX_LINKS; i++) o << (i ? "," : "") << t.addressTexts[i];
	o << "- peers ";
	for (int i = 0; i < t.linkCount; i++) o << (i ? "," : "") << t.links[i].peerNumber;
	o << "-";
	t.UnlockReceiveList();
	return o.str();
}

// The count of sendList, read under both flags (the receive flag unless "lock" holds it already): the network
// thread takes packets off it meanwhile.
int Queued(TCP& t) {
	// After a "lock" command this thread holds the flag already; it is then neither taken again
	// nor freed here, and stays held until "unlock".
	const bool held = ReceiveHeldHere(&t);
	if (!held) t.LockReceiveList();
	while (t.sendListBusy.exchange(1, std::memory_order_acquire)) usleep(100);
	const int n = t.sendList.nb;
	t.sendListBusy.store(0, std::memory_order_release);
	if (!held) t.UnlockReceiveList();
	return n;
}

// Carries out one command and returns its answer without the line feed, which Serve adds. An empty
// line or an unknown command gives "?". Most commands index their words directly, so the test must
// pass every argument a command takes.
std::string Run(TCP& t, const std::string& line) {
	std::vector<std::string> w = Words(line);
	if (w.empty()) return "?";
	const std::string& c = w[0];
	// Words cannot yield an empty word, so "-" stands for empty data; a missing argument counts as
	// empty too.
	auto data = [&](size_t i) { return i < w.size() && w[i] != "-" ? w[i] : std::string(); };
	// a tag is always 8 bytes
	auto tag = [&](size_t i) {
		// Pads with zeros or cuts: "HI" becomes two letters and six zero bytes.
		std::string t = i < w.size() ? w[i] : std::string();
		t.resize(8, '\0');
		return t;
	};
	if (c == "init") {
		t.Reset();
		t.onMessage = Receive;
		t.SetListenAddress(w[2].c_str());
		// The port is kept in a signed short: 50000 is stored as -15536, and State casts it back
		// to unsigned before printing.
		t.port = (short)std::stoi(w[3]);
		if (w.size() > 4) t.SetProtocol(std::stoi(w[4]));
		bool ok = false;
		// a server in another process may not be listening yet
		for (int i = 0; i < 1000 && !ok; i++) {
			ok = t.Init(w[1] == "-" ? nullptr : w[1].c_str());
			if (!ok) {
				t.ClearLists();
				usleep(10000);
			}
		}
		// The error number is read after the last try, so it tells nothing of the earlier ones.
		return ok ? "ok" : "fail " + std::to_string(TCP_Error);
	}
	if (c == "name") {
		// SetName returns false as long as a client has no number of its own, so it is repeated
		// for about 30 s.
		for (int i = 0; i < 30000; i++) {
			if (t.SetName(w[1].c_str())) return "ok";
			usleep(1000);
		}
		return "fail";
	}
	if (c == "wait") {
		// "wait all" comes without a number, so v falls back to 0. An unknown second word matches
		// no case below and answers "timeout" at once.
		int v = w.size() > 2 ? std::stoi(w[2]) : 0;
		bool ok = false;
		if (w[1] == "all") ok = WaitUntil(t, [&] { return t.allConnected == 1; });
		if (w[1] == "number") ok = WaitUntil(t, [&] { return t.GetConnectionNumber() == v; });
		if (w[1] == "count") ok = WaitUntil(t, [&] { return t.participantCount == v; });
		if (w[1] == "links") ok = WaitUntil(t, [&] { return t.linkCount == v; });
		if (w[1] == "event")
			ok = WaitUntil(t, [&] {
				// Looks through the whole event list, so an event that came before the command
				// counts as well.
				for (int i = 0; i < t.eventCount; i++)
					if (t.events[i] == v) return true;
				return false;
			});
		if (w[1] == "messages")
			ok = WaitUntil(t, [&] {
				std::lock_guard<std::mutex> g(received);
				return (int)messages.size() >= v;
			});
		return ok ? "ok" : "timeout";
	}
	if (c == "state") return State(t);
	if (c == "load") {
		// Both flags are held, receive first and then send, so that the two list counts fit
		// together.
		t.LockReceiveList();
		TakeSendFlag(t);
		std::ostringstream o;
		o << "links " << t.linkCount << " count " << t.participantCount << " queued " << t.sendList.nb
		  << " received " << t.receiveList.nb << " pending " << t.pendingBytes.load() << " heap " << HeapInUse()
		  << " held " << t.held.size();
		FreeSendFlag(t);
		t.UnlockReceiveList();
		return o.str();
	}
	if (c == "client") {
		t.LockReceiveList();
		int n = t.GetClientNumber(w[1].c_str());
		t.UnlockReceiveList();
		return std::to_string(n);
	}
	if (c == "status") return WaitUntil(t, [&] { return t.Status(); }) ? "ok" : "timeout";
	if (c == "sendall" || c == "first") {
		// The string d outlives the call below, while the one tag(1) returns lives just until the
		// end of that statement; both pointers are good for the call itself.
		std::string d = data(2);
		if (c == "sendall")
			t.SendToAll(d.c_str(), tag(1).c_str(), (int)d.size());
		else
			t.SendToAll_First(d.c_str(), tag(1).c_str(), (int)d.size());
		return "ok";
	}
	if (c == "sendto" || c == "except") {
		std::string d = data(3);
		int n = std::stoi(w[1]);
		if (c == "sendto")
			t.SendTo(n, d.c_str(), tag(2).c_str(), (int)d.size());
		else
			t.SendToAllExcept(n, d.c_str(), tag(2).c_str(), (int)d.size());
		return "ok";
	}
	if (c == "messages") {
		std::lock_guard<std::mutex> g(received);
		std::string s;
		// Entries are joined by blanks and then dropped, so each call reports what is new. "-"
		// means none, which keeps the empty string for Ask's own failures.
		for (const std::string& m : messages) s += (s.empty() ? "" : " ") + m;
		messages.clear();
		return s.empty() ? "-" : s;
	}
	if (c == "refuse") {
		std::lock_guard<std::mutex> g(received);
		refusals = std::stoi(w[1]);
		return "ok";
	}
	if (c == "lock") {
		// The flag stays held after the answer. "unlock" runs on the same thread, as Serve carries
		// out the commands one after another.
		t.LockReceiveList();
		return "ok";
	}
	if (c == "unlock") {
		t.UnlockReceiveList();
		return "ok";
	}
	if (c == "migrate" || c == "fast") {
		if (c == "migrate")
			t.Migration();
		else
			t.MigrationFast();
		return "ok " + std::to_string(Queued(t));
	}
	// Without exactly one argument the command falls through to "?".
	if (c == "retry" && w.size() == 2) {
		t.LockReceiveList(); // the network thread reads it when it is told of a move
		t.moveRetryMs = std::stoll(w[1]);
		t.UnlockReceiveList();
		return "ok";
	}
	if (c == "error") {
		t.LockReceiveList(); // a move's network thread writes it under the flag
		const int e = TCP_Error;
		t.UnlockReceiveList();
		return std::to_string(e);
	}
	if (c == "queued") return std::to_string(Queued(t));
	if (c == "expire") {
		// the window of a move's return ends now rather than in a minute and a half
		t.LockReceiveList();
		t.awaitUntil = 0;
		t.UnlockReceiveList();
		return "ok";
	}
	if (c == "free") {
		t.Free();
		t.ClearLists();
		return "ok";
	}
	return "?";
}

// The child's whole life: lines are cut out of a buffer, as one read may bring half a command or
// several. It leaves through _exit, so the exit handlers and unflushed output inherited from the
// test process do not run a second time.
[[noreturn]] void Serve(int in, int out) {
	TCP* t = new TCP;
	t->Reset();
	std::string buffer;
	char chunk[4096];
	for (;;) {
		size_t eol;
		while ((eol = buffer.find('\n')) == std::string::npos) {
			ssize_t n = read(in, chunk, sizeof chunk);
			if (n <= 0) {
				t->Free();
				_exit(0);
			}
			buffer.append(chunk, (size_t)n);
		}
		std::string line = buffer.substr(0, eol);
		buffer.erase(0, eol + 1);
		std::string answer = Run(*t, line) + "\n";
		if (write(out, answer.data(), answer.size()) < 0) _exit(1);
	}
}

} // namespace

std::vector<std::string> Words(const std::string& s) {
	std::vector<std::string> w;
	std::istringstream in(s);
	for (std::string x; in >> x;) w.push_back(x);
	return w;
}

// The word after the first match of key, less one closing dash: "events 3,5-" gives "3,5" and
// "events -" gives "".
std::string Field(const std::string& state, const std::string& key) {
	std::vector<std::string> w = Words(state);
	for (size_t i = 0; i + 1 < w.size(); i++)
		if (w[i] == key) {
			std::string v = w[i + 1];
			if (!v.empty() && v.back() == '-') v.pop_back();
			return v;
		}
	return "";
}

int ListenPort(Agent& agent) {
	const std::string port = Field(agent.Ask("state"), "port");
	return port.empty() ? 0 : std::stoi(port);
}

// Up to 3000 questions 10 ms apart. *state gets the last answer on failure too, so a test can show
// what the agent was stuck at.
bool WaitField(Agent& agent, const std::string& key, const std::string& value, std::string* state,
               const std::string& command) {
	std::string last;
	bool ok = false;
	for (int i = 0; i < 3000 && !ok; i++) {
		last = agent.Ask(command);
		ok = Field(last, key) == value;
		if (!ok) usleep(10000);
	}
	if (state) *state = last;
	return ok;
}

bool Agent::Start() {
	int down[2], up[2];
	if (pipe(down) != 0 || pipe(up) != 0) return false;
	pid = fork();
	if (pid < 0) return false;
	if (pid == 0) {
		// If the child kept this write end, its own read would not see the end of input when the
		// test closes the pipe.
		close(down[1]);
		close(up[0]);
		Serve(down[0], up[1]);
	}
	close(down[0]);
	// With the parent's copy closed, read in Ask returns 0 once the agent has died, instead of
	// waiting out the time.
	close(up[1]);
	to = down[1];
	from = up[0];
	return true;
}

// The deadline covers the whole answer: the time left is worked out anew before each poll. Bytes
// after the line feed stay in pending for the next call.
std::string Agent::Ask(const std::string& command, int ms) {
	std::string line = command + "\n";
	if (to < 0 || write(to, line.data(), line.size()) < 0) return "";
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	size_t eol;
	while ((eol = pending.find('\n')) == std::string::npos) {
		int left =
			(int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
		pollfd p{from, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, left) <= 0) return "";
		char chunk[4096];
		ssize_t n = read(from, chunk, sizeof chunk);
		if (n <= 0) return "";
		pending.append(chunk, (size_t)n);
	}
	std::string answer = pending.substr(0, eol);
	pending.erase(0, eol + 1);
	return answer;
}

void Agent::Kill() {
	if (pid > 0) {
		kill(pid, SIGKILL);
		int status;
		// Collects the killed child so that no zombie remains; pid -1 then turns a second Kill
		// into nothing.
		waitpid(pid, &status, 0);
		pid = -1;
	}
}

Agent::~Agent() {
	if (to >= 0) close(to); // the agent frees its session and ends when its input closes
	if (pid > 0) {
		int status = 0;
		// Gives the agent about five seconds to end by itself. The answer pipe is still open
		// meanwhile, so a late answer can be written.
		for (int i = 0; i < 5000 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(1000);
		Kill();
	}
	if (from >= 0) close(from);
}
