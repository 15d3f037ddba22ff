// A local web server for the web box tests: python3's http.server on a free
// port of 127.0.0.1, serving one folder, ended with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace webtest {

class LocalWebServer {
public:
    ~LocalWebServer();
    // Serves dir; true once the server accepts connections.
    bool start(const std::string &dir);
    int port() const { return port_; }
    std::string url(const std::string &name) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on at the moment.
int freePort();

} // namespace webtest
