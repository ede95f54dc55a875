#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP/1.1 requests as bytes arrive: no sockets, no threads, so the server
// and the fuzzer read requests the same way.
namespace cleat {

struct HttpLimits {
    size_t maxHead = 16 * 1024;   // request line and headers (chunked trailers count too)
    size_t maxHeaders = 100;
    size_t maxBody = 4u << 20;    // decoded body bytes, whatever the transfer encoding
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // percent-decoded
    std::string query;
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peer; // the client's address
    int remotePort = 0; // both ends of the connection, to find the socket's owner
    int localPort = 0;

    // The first value of a header (names are matched without regard to case).
    std::string header(std::string_view name) const;
    // A query parameter, percent-decoded; empty when absent.
    std::string param(std::string_view name) const;
    bool keepAlive() const;
};

// Reads one request at a time. feed() takes bytes as they come; bytes past the
// end of a request stay for the next one (pipelining).
class RequestParser {
public:
    enum class State { Head, Body, Done, Failed };

    explicit RequestParser(HttpLimits limits = {}) : limits_(limits) {}

    // Consumes what it can; returns the state after it.
    State feed(std::string_view bytes);
    State state() const { return state_; }

    // Done: the request. Failed: the status (400, 413, 431, 501) and a one-line reason.
    const HttpRequest& request() const { return req_; }
    HttpRequest takeRequest() { return std::move(req_); }
    int errorStatus() const { return errorStatus_; }
    const std::string& errorReason() const { return errorReason_; }

    // The head is read and asks for "100 Continue" before the body.
    bool wantsContinue() const { return state_ == State::Body && expectContinue_; }
    // True once any byte of the current request arrived.
    bool started() const { return started_; }

    // Forgets the finished request, keeping bytes that came after it.
    void next();

private:
    State fail(int status, std::string reason);
    State parseHead();
    State readBody();
    bool decodeChunks();

    HttpLimits limits_;
    State state_ = State::Head;
    std::string buf_;
    HttpRequest req_;
    int errorStatus_ = 0;
    std::string errorReason_;
    bool started_ = false;
    bool expectContinue_ = false;
    size_t headScan_ = 0; // where to go on looking for the end of the head

    bool chunked_ = false;
    size_t contentLength_ = 0;
    // Chunked decoding
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
    uint64_t chunkLeft_ = 0;
    size_t trailerBytes_ = 0;
};

// Percent-decoding of a path or query component ('+' as space when form is set).
std::string percentDecode(std::string_view s, bool form);

} // namespace cleat
