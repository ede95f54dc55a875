#pragma once

// Clients that misbehave on purpose, on plain sockets: they trickle heads,
// open streams and never read, or send more body than anyone should take.
// Shared by the connector's reliability tests and its load figures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace cleattest {

class RawConn {
public:
    explicit RawConn(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConn()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends all of it unless the peer is gone.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

    // True when something (an answer, or the end of the connection) can be read.
    bool readable(int waitMs) const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, waitMs) > 0;
    }

    // What arrives within waitMs, until the peer closes or goes quiet.
    std::string read(int waitMs)
    {
        std::string out;
        char buf[16384];
        while (readable(waitMs)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, size_t(n));
            waitMs = 50;
        }
        return out;
    }
    bool closedByPeer() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// A field of /proc/PID/status in kB (VmRSS, VmHWM); 0 when unreadable.
inline long procStatusKb(long long pid, const char* field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

} // namespace cleattest
