// Shared by the object server tests: python3 children (a client sending one
// raw request, a peer server), run while this process's main thread serves
// its own server's requests, and the test classes the server is asked for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/types.h"

namespace remotetest {

struct ChildResult {
    int status = -1; // exit status, -1 when it had to be killed
    std::string out, err;
};

// Runs argv with the bytes on its standard input, calling pump() about
// every millisecond until it has ended (killed after timeoutMs).
ChildResult runWhile(const std::vector<std::string> &argv, const std::string &input,
                     const std::function<void()> &pump, int timeoutMs = 15000);
// The same, serving this process's object server meanwhile.
ChildResult runServing(const std::vector<std::string> &argv, const std::string &input = "", int timeoutMs = 15000);

// The python3 helper and its arguments.
std::vector<std::string> peerCommand(const std::vector<std::string> &args);
// One raw request through remote_peer.py: the reply's bytes (empty when the
// server closed without one).
std::string rawRequest(const std::string &address, const std::string &bytes, bool hold = false,
                       std::string *err = nullptr);

// A message as the protocol writes it (atoms text as given).
std::string message(const std::string &selector, const std::string &atoms = "", long long flags = 0,
                    const std::string *content = nullptr);

// A free TCP port of 127.0.0.1 whose next port is free too.
int freePortPair();
// Waits (bounded) until something accepts on 127.0.0.1:port or the path.
bool waitListening(int port, const std::string &path, int timeoutMs);

// A background process the test starts and ends (by its pid).
class Background {
public:
    explicit Background(const std::vector<std::string> &argv);
    ~Background();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Sets up the kernel parts a client or server of these tests needs (objects,
// text, files, paths, JSON); later calls do nothing more.
void initKernel();

// "kivremotetest" (nobox): the methods the server tests call.
//   "readcontent": answers the request's content as a symbol (and its length
//       as the method's code when there is none: -1)
//   "makedict": a new dictionary {"a": 1}, which nobody else holds
//   "fresh": a new counted object (kivtest::countedFrees) nobody holds
//   "registered": a counted object registered under "kivremotetest_reg"
//   "self": the object itself
//   "record" SYMBOL: appends the symbol to recorded()
//   attribute "value" (long)
void registerTestClasses();
std::vector<std::string> &recorded();
// The counted object "registered" answers (freed by the test).
t_object *registeredObject();

} // namespace remotetest
