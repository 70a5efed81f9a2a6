// A session participant in a process of its own, driven by the test through a pipe: the test writes one command
// a line, the agent answers one line. Agents are forked before any thread of the test process runs, so each
// child starts single-threaded and runs exactly one session. Everything is on loopback.
//
// Commands (answers in brackets):
//   init SERVER|- BIND PORT [PROTOCOL]  start as client of SERVER or as server, bound to BIND ("ok"|"fail E")
//   name NAME                           SetName, retried until the number has come ("ok"|"fail")
//   wait all|number N|count N|event E   wait up to 30 s for allConnected, own number N, participantCount N,
//                                       event E ("ok"|"timeout")
//   load                                "links L count C queued Q received R pending P heap H held K": the
//                                        packets in both lists, the bytes the links hold unwritten, the heap
//                                        in use, the packets a new server holds for participants not back
//   state                               "own A number B count C all D server E links F port P events e,..
//                                        names n,.. addresses a,.." (P the listening port, the system's pick
//                                        when init asked for port 0)
//   sendall|first TAG DATA, sendto|except N TAG DATA   queue user data ("ok"); DATA "-" is length 0
//   messages                            every message received since the last call: "sender:tag:data ..."
//   client NAME                         GetClientNumber
//   status                              wait until everything queued is written ("ok"|"timeout")
//   refuse N                            the callback refuses its next N offers ("ok")
//   lock / unlock                       hold / free the receive flag ("ok")
//   migrate|fast                        Migration / MigrationFast ("ok" and the count still in sendList)
//   error                               TCP_Error
//   queued                              the count of packets in sendList
//   expire                              a new server's window for the others' return ends now ("ok")
//   free                                Free ("ok")
#pragma once

#include <string>
#include <vector>

class Agent {
public:
	// forks the agent; false when the fork failed
	bool Start();
	// one command and its answer (empty when the agent is gone or silent for ms milliseconds)
	std::string Ask(const std::string& command, int ms = 60000);
	void Kill();
	~Agent();
	int pid = -1;

private:
	int to = -1, from = -1;
	std::string pending;
};

// Splits an answer at blanks.
std::vector<std::string> Words(const std::string& s);
// The value after `key` in a state answer ("" when absent).
std::string Field(const std::string& state, const std::string& key);
// The agent's listening port, as its state gives it (0 when it has none).
int ListenPort(Agent& agent);
// Asks the agent for its state (or the answer of `command`) until `key` reads `value` (up to 30 s); the last
// answer goes to *state.
bool WaitField(Agent& agent, const std::string& key, const std::string& value, std::string* state = nullptr,
               const std::string& command = "state");
