/*
 * Parses HTTP/1.0 and 1.1 requests as their bytes arrive, and reads headers, query parameters and
 * the keep-alive choice from a parsed request. RequestParser::feed appends bytes to buf_ and
 * drives a state machine: Head, then Body, then Done, or Failed with a status and reason at any
 * step. parseHead checks the request line and headers and picks the body framing; readBody takes a
 * fixed-length body or hands off to decodeChunks. next() resets for the following request on the
 * same connection and replays bytes already buffered past the last one. limits_ caps head, header
 * count, body and trailer sizes.
 */
#include "HttpWire.h"

#include "connector/JsonText.h"

#include <algorithm>
#include <cctype>

namespace cleat {

namespace jsontext = halyard::jsontext;

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to uint8_t keeps bytes above 0x7f from reaching tolower as negative
               // values, which is undefined behaviour.
               return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
           });
}

// Only spaces and tabs are stripped, from both ends.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Method names and header names must consist only of these characters.
bool isTokenChar(char c)
{
    return std::isalnum(uint8_t(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The next line of buf from pos, without its LF or CR LF; npos when incomplete.
size_t lineEnd(const std::string& buf, size_t pos, std::string_view* line)
{
    const size_t nl = buf.find('\n', pos);
    if (nl == std::string::npos)
        return std::string::npos;
    size_t end = nl;
    // The end > pos test keeps the CR check inside this line, so an empty line at pos is never
    // shortened past its own start.
    if (end > pos && buf[end - 1] == '\r')
        --end;
    *line = std::string_view(buf).substr(pos, end - pos);
    return nl + 1;
}

} // namespace

// %XX with two hex digits becomes one byte; a '%' without two hex digits after it is copied as is.
// With form set, '+' also becomes a space, as in query strings. For example "a%2Fb+c" gives "a/b
// c" with form and "a/b+c" without.
std::string percentDecode(std::string_view s, bool form)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%' && i + 2 < s.size() && jsontext::hexValue(s[i + 1]) >= 0 && jsontext::hexValue(s[i + 2]) >= 0) {
            out += char(jsontext::hexValue(s[i + 1]) * 16 + jsontext::hexValue(s[i + 2]));
            i += 2;
        } else if (c == '+' && form) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The first header whose name matches ignoring case wins; an absent header gives the same empty
// string as an empty value.
std::string HttpRequest::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

// Each name is decoded in form mode before it is compared, so the query "a+b=1&y=%41" gives "1"
// for "a b" and "A" for "y". The first match wins, and a pair without '=' gives an empty string.
std::string HttpRequest::param(std::string_view name) const
{
    std::string_view q = query;
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        const size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq), true) == name)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        if (amp == std::string_view::npos)
            break;
        q.remove_prefix(amp + 1);
    }
    return {};
}

bool HttpRequest::keepAlive() const
{
    const std::string c = header("Connection");
    if (iequals(c, "close"))
        return false;
    // "close" always wins; otherwise HTTP/1.1 stays open by default, and 1.0 stays open only when
    // it asks for keep-alive.
    return minorVersion >= 1 || iequals(c, "keep-alive");
}

RequestParser::State RequestParser::fail(int status, std::string reason)
{
    errorStatus_ = status;
    errorReason_ = std::move(reason);
    // Dropping the buffer and body means a failed parser holds no memory; feed and next do nothing
    // afterwards.
    buf_.clear();
    req_.body.clear();
    return state_ = State::Failed;
}

RequestParser::State RequestParser::feed(std::string_view bytes)
{
    if (state_ == State::Failed)
        return state_;
    if (!bytes.empty())
        started_ = true;
    buf_.append(bytes);
    // Head and body are handled in one call, so bytes carrying both can finish a request at once.
    if (state_ == State::Head)
        parseHead();
    if (state_ == State::Body)
        readBody();
    return state_;
}

void RequestParser::next()
{
    if (state_ == State::Failed)
        return;
    // Bytes already read past the finished request are the start of the next one; they are set
    // aside while every per-request field is reset, then fed again.
    std::string rest = std::move(buf_);
    req_ = HttpRequest{};
    state_ = State::Head;
    started_ = !rest.empty();
    expectContinue_ = chunked_ = false;
    contentLength_ = 0;
    chunk_ = Chunk::Size;
    chunkLeft_ = 0;
    trailerBytes_ = 0;
    headScan_ = 0;
    buf_.clear();
    // Feeding them again may finish the next request straight away, so the caller has to look at
    // the state after next().
    feed(rest);
}

RequestParser::State RequestParser::parseHead()
{
    // Empty lines before a request are tolerated, as clients may send a CR LF
    // after a body; they are dropped at once, so endless ones take no memory.
    size_t start = 0;
    while (start < buf_.size() && (buf_[start] == '\r' || buf_[start] == '\n'))
        ++start;
    if (start > 0) {
        buf_.erase(0, start);
        start = 0;
    }
    // The head ends at an empty line. The search goes on where the last one
    // stopped, so a head that trickles in byte by byte costs linear time.
    size_t headEnd = std::string::npos;
    // An LF followed by LF, or by CR LF, ends the head. For "GET / HTTP/1.1\r\n\r\n" the LF at 15
    // is followed by CR at 16 and LF at 17, so headEnd is 18.
    for (size_t nl = buf_.find('\n', headScan_); nl != std::string::npos; nl = buf_.find('\n', nl + 1)) {
        size_t next = nl + 1;
        if (next < buf_.size() && buf_[next] == '\r')
            ++next;
        if (next < buf_.size() && buf_[next] == '\n') {
            headEnd = next + 1;
            break;
        }
    }
    if (headEnd == std::string::npos) {
        // Restarting two bytes back catches an end whose first LF, or LF and CR, came in this read
        // while the rest is still to come.
        headScan_ = buf_.size() > 2 ? buf_.size() - 2 : 0;
        // The cap also applies to a head that hasn't ended, so a head that never ends fails
        // instead of growing.
        if (buf_.size() > limits_.maxHead)
            return fail(431, "The request's headers are too large.");
        return state_;
    }
    if (headEnd > limits_.maxHead)
        return fail(431, "The request's headers are too large.");

    std::string_view line;
    size_t pos = lineEnd(buf_, start, &line);
    // Request line: METHOD SP target SP HTTP/1.x
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed; a double space leaves an empty part and fails.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "The request line is malformed.");
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar))
        return fail(400, "The request method is malformed.");
    // Only targets starting with '/' pass, so "*" and absolute URLs are refused, as is any space
    // or control byte.
    if (target.empty() || target.front() != '/'
        || std::any_of(target.begin(), target.end(), [](char c) { return uint8_t(c) <= 0x20 || c == 0x7f; }))
        return fail(400, "The request target is malformed.");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return fail(400, "Only HTTP/1.0 and HTTP/1.1 are spoken here.");
    req_.method = std::string(method);
    req_.target = std::string(target);
    // The version was checked above, so its last character is '0' or '1'.
    req_.minorVersion = version.back() - '0';
    const size_t qm = target.find('?');
    // The path is decoded without the '+' rule; the query is kept raw and decoded one parameter at
    // a time by param().
    req_.path = percentDecode(target.substr(0, qm), false);
    req_.query = qm == std::string_view::npos ? std::string() : std::string(target.substr(qm + 1));

    while (true) {
        pos = lineEnd(buf_, pos, &line);
        if (line.empty())
            break;
        // Folded continuation lines are refused outright.
        if (line.front() == ' ' || line.front() == '\t')
            return fail(400, "Folded header lines aren't accepted.");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0
            || !std::all_of(line.begin(), line.begin() + colon, isTokenChar))
            return fail(400, "A header line is malformed.");
        const std::string_view value = trim(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r'; }))
            return fail(400, "A header value holds a control character.");
        if (req_.headers.size() >= limits_.maxHeaders)
            return fail(431, "The request has too many headers.");
        req_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // buf_ now begins with the body, or with whatever followed an empty body.
    buf_.erase(0, headEnd);

    // Both framings, or either given twice with different values, could be
    // read differently by another reader: refuse rather than guess.
    bool haveLength = false;
    for (const auto& [k, v] : req_.headers) {
        if (iequals(k, "Content-Length")) {
            // At most 18 digits keeps stoull below 10^18, well inside its range, and digits only
            // means signs and spaces are refused.
            if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return fail(400, "Content-Length isn't a number.");
            const size_t n = std::stoull(v);
            if (haveLength && n != contentLength_)
                return fail(400, "Content-Length is given twice with different values.");
            haveLength = true;
            contentLength_ = n;
        } else if (iequals(k, "Transfer-Encoding")) {
            // A second Transfer-Encoding fails even when it also says chunked; any other coding
            // gets 501.
            if (chunked_ || !iequals(v, "chunked"))
                return fail(501, "Only the chunked transfer encoding is accepted.");
            chunked_ = true;
        }
    }
    if (haveLength && chunked_)
        return fail(400, "Content-Length and Transfer-Encoding can't both be given.");
    // For chunked bodies contentLength_ is 0 here; their size is checked while decoding. The MB
    // figure in the reason is maxBody >> 20, rounded down.
    if (contentLength_ > limits_.maxBody)
        return fail(413, "The body is larger than " + std::to_string(limits_.maxBody >> 20) + " MB.");
    // With no body the request is done without entering Body.
    if (!chunked_ && contentLength_ == 0)
        return state_ = State::Done;
    // Recorded only when a body is expected.
    expectContinue_ = iequals(req_.header("Expect"), "100-continue");
    if (!chunked_)
        req_.body.reserve(contentLength_);
    return state_ = State::Body;
}

RequestParser::State RequestParser::readBody()
{
    if (!chunked_) {
        // Only what the body still lacks is taken, so a pipelined next request stays in buf_.
        const size_t take = std::min(contentLength_ - req_.body.size(), buf_.size());
        req_.body.append(buf_, 0, take);
        buf_.erase(0, take);
        if (req_.body.size() == contentLength_)
            state_ = State::Done;
        return state_;
    }
    // decodeChunks may have failed and set Failed; the state test keeps that from being
    // overwritten by Done.
    if (decodeChunks() && state_ == State::Body)
        state_ = State::Done;
    return state_;
}

// True once the last chunk and the trailers are read.
bool RequestParser::decodeChunks()
{
    // pos marks what has been consumed; buf_ is erased once at the end instead of after every
    // line.
    size_t pos = 0;
    bool finished = false;
    while (!finished && state_ == State::Body) {
        if (chunk_ == Chunk::Data) {
            const size_t take = size_t(std::min<uint64_t>(chunkLeft_, buf_.size() - pos));
            if (take == 0)
                break;
            // The cap is checked before the append, so the body never grows past maxBody.
            if (req_.body.size() + take > limits_.maxBody) {
                fail(413, "The body is larger than " + std::to_string(limits_.maxBody >> 20) + " MB.");
                return false;
            }
            req_.body.append(buf_, pos, take);
            pos += take;
            chunkLeft_ -= take;
            if (chunkLeft_ == 0)
                chunk_ = Chunk::DataEnd;
            continue;
        }
        std::string_view line;
        const size_t next = lineEnd(buf_, pos, &line);
        if (next == std::string::npos) {
            // A line that never ends is as bad as headers that never end.
            if (buf_.size() - pos > limits_.maxHead) {
                fail(431, "A chunk line is too long.");
                return false;
            }
            break;
        }
        // Judged by the bytes before its end, so a line read whole fails as
        // it would have when read in pieces.
        if (next - 1 - pos > limits_.maxHead) {
            fail(431, "A chunk line is too long.");
            return false;
        }
        switch (chunk_) {
        case Chunk::Size: {
            // Chunk extensions after ';' are ignored. At most 15 hex digits keeps n below 2^60, so
            // neither n * 16 nor the sum with the body size can overflow. For example "1a;x=y"
            // gives 26.
            const std::string_view size = trim(line.substr(0, line.find(';')));
            if (size.empty() || size.size() > 15) {
                fail(400, "A chunk size is malformed.");
                return false;
            }
            uint64_t n = 0;
            for (char c : size) {
                const int h = jsontext::hexValue(c);
                if (h < 0) {
                    fail(400, "A chunk size is malformed.");
                    return false;
                }
                n = n * 16 + uint64_t(h);
            }
            if (req_.body.size() + n > limits_.maxBody) {
                fail(413, "The body is larger than " + std::to_string(limits_.maxBody >> 20) + " MB.");
                return false;
            }
            chunkLeft_ = n;
            // A size of 0 marks the last chunk; trailer lines follow.
            chunk_ = n == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::DataEnd:
            // Chunk data must be followed by an empty line and nothing else.
            if (!line.empty()) {
                fail(400, "A chunk doesn't end where its size says.");
                return false;
            }
            chunk_ = Chunk::Size;
            break;
        case Chunk::Trailer:
            // Trailer bytes count their line ends and share the head's cap.
            trailerBytes_ += next - pos;
            if (trailerBytes_ > limits_.maxHead) {
                fail(431, "The request's trailers are too large.");
                return false;
            }
            if (line.empty())
                finished = true; // trailers are read and dropped
            break;
        case Chunk::Data:
            break;
        }
        pos = next;
    }
    // A partial line left at the end stays in buf_ for the next feed.
    buf_.erase(0, pos);
    return finished;
}

} // namespace cleat
