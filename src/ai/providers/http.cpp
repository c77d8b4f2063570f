/*
 * Carries out one HTTP request with libcurl and turns whatever happens into an HttpReply: a status
 * with text or raw bytes, or an error sentence with flags. send_http_request prepares the handle,
 * then perform_watching_idle drives it while the header and body callbacks fill one shared Body.
 * The loop reads its clocks from that Body, and send_http_request reads the outcome from it
 * afterwards. When the request has an address rule, sockets are opened only for addresses the rule
 * accepts; is_public_internet_address has the shape of such a rule. Text bodies are converted to
 * UTF-8 from the charset the reply declares.
 */
#include "ai/providers/http.hpp"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace folionest::providers {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// State shared by the curl callbacks and the waiting loop. Curl runs the callbacks inside
// curl_multi_perform, on the thread that runs the loop, so no lock is needed.
struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool tooLarge = false;
    // Set by the first header line; until then the service may still be thinking.
    bool begun = false;
    // Taken at construction, before the connection exists, so the whole-call ceiling also counts
    // name lookup, connecting and sending.
    Clock::time_point started = Clock::now();
    // Set once, at the first header line, and the base of transferTimeout. Neither headAt nor
    // lastByte means anything until begun is true.
    Clock::time_point headAt;
    Clock::time_point lastByte;
    milliseconds idleTimeout{0};
    milliseconds transferTimeout{0};
    milliseconds wholeTimeout{0};
    bool stalled = false;
    // Which ceiling ended the call, for its sentence.
    std::optional<std::string> overdue;
    // Points into the caller's HttpRequest, which must outlive the transfer. The function behind
    // it may be empty, so the loop tests both the pointer and the function.
    const std::function<bool()>* cancelled = nullptr;
    bool wasCancelled = false;
    // The last head's Retry-After value, as it came.
    std::optional<std::string> retryAfter;
};

// Curl calls this once per header line. The data has no terminating NUL, hence the string_view
// with an explicit length. Returning anything but the full size would make curl abort the
// transfer.
size_t note_header(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const auto now = Clock::now();
    if (!body->begun) body->headAt = now;
    body->begun = true;
    body->lastByte = now;
    const std::string_view line(data, size * count);
    // A new head (after "100 Continue" or a redirect) starts afresh.
    if (line.starts_with("HTTP/")) body->retryAfter.reset();
    constexpr std::string_view kRetryAfter = "retry-after:";
    // Header names are case-insensitive, so "Retry-After:" and "retry-after:" both match. If one
    // head repeats the header, the last value stays.
    if (line.size() > kRetryAfter.size() && core::equals_ascii_ci(line.substr(0, kRetryAfter.size()), kRetryAfter))
        body->retryAfter = std::string(core::trim(line.substr(kRetryAfter.size())));
    return size * count;
}

// Delta seconds or an HTTP date; nothing for anything else.
std::optional<std::uint64_t> retry_after_seconds(const std::string& value) {
    if (value.empty()) return std::nullopt;
    if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten digits or more are capped instead of parsed, so std::stoull sees at most nine digits
        // and cannot throw for range.
        if (value.size() > 9) return std::uint64_t{999'999'999};
        return std::stoull(value);
    }
    // The one date form services send: "Wed, 21 Oct 2015 07:28:00 GMT".
    std::tm parts{};
    // strptime returns where it stopped. Anything left after "GMT" means another format, and the
    // value is dropped.
    const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
    const time_t at = ::timegm(&parts);
    if (at < 0) return std::nullopt;
    const time_t now = std::time(nullptr);
    // A date already past means no wait. The test also keeps the unsigned cast from wrapping a
    // negative difference into a huge number.
    return at <= now ? 0 : static_cast<std::uint64_t>(at - now);
}

milliseconds since(Clock::time_point from) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - from);
}

// Runs the transfer, waking when data moves or one of the call's ceilings ends it: the
// silence of a begun reply, a begun reply that takes too long, a call that takes too long.
CURLcode perform_watching_idle(CURL* h, Body& body) {
    // The deleter frees the multi handle on every return path. The easy handle stays the caller's
    // and is detached at the end, before this cleanup runs.
    std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_multi_init(), [](CURLM* m) { curl_multi_cleanup(m); });
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        // Completion is tested before cancellation and the ceilings, so a reply that finished in
        // this pass is kept even if a limit has just run out. curl_multi_perform reports only on
        // the multi handle; the transfer's own result comes from the message queue.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        // Asked once per pass on this thread, so a slow callback holds up the transfer too.
        if (body.cancelled && *body.cancelled && (*body.cancelled)()) {
            body.wasCancelled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // The longest sleep before the next check: 100 ms when the call can be cancelled, so that
        // a cancel is noticed soon, otherwise one second. The ceilings below may shorten it.
        milliseconds wait{body.cancelled && *body.cancelled ? 100 : 1000};
        // Each ceiling as (time gone, limit); a limit of zero is none.
        auto over = [&wait](milliseconds gone, milliseconds limit) {
            if (limit.count() <= 0) return false;
            if (gone >= limit) return true;
            wait = std::min(wait, limit - gone);
            return false;
        };
        if (over(since(body.started), body.wholeTimeout)) {
            body.overdue = "The call took longer than " + std::to_string(body.wholeTimeout.count()) + " ms.";
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (body.begun) {
            // Silence counts only once a header has come; before that, the whole-call ceiling is
            // the one that applies here. Each header line or body chunk moves lastByte and
            // restarts this clock.
            if (over(since(body.lastByte), body.idleTimeout)) {
                body.stalled = true;
                code = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            // Catches a reply that trickles: a byte every few seconds keeps resetting the idle
            // clock, but headAt does not move.
            if (over(since(body.headAt), body.transferTimeout)) {
                body.overdue = "The reply was not whole " + std::to_string(body.transferTimeout.count()) +
                               " ms after it began.";
                code = CURLE_OPERATION_TIMEDOUT;
                break;
            }
        }
        // Returns early when the socket has activity. The minimum of 1 ms keeps a nearly expired
        // ceiling from turning the loop into a busy spin.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    return code;
}

// Handed to open_allowed_socket as its user data. The count lets send_http_request tell a refused
// address from an ordinary connection failure.
struct SocketGuard {
    const AddressRule* rule = nullptr;
    int refused = 0;
};

// Every connection the transfer opens passes here with the address it goes to.
curl_socket_t open_allowed_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
    auto* guard = static_cast<SocketGuard*>(user);
    // The rule sees the resolved address curl is about to connect to, not the host name, so a name
    // that resolves differently between lookups cannot slip past. The rule must not be empty; the
    // callback is installed only when one is set.
    if (purpose != CURLSOCKTYPE_IPCXN || !(*guard->rule)(&address->addr)) {
        ++guard->refused;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

using Octets4 = std::array<std::uint8_t, 4>;

bool is_public_ipv4(const Octets4& a) {
    const auto in = [&a](std::uint32_t net, int bits) {
        const std::uint32_t value = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) |
                                    (std::uint32_t(a[2]) << 8) | a[3];
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        return (value & mask) == (net & mask);
    };
    static constexpr std::pair<std::uint32_t, int> kNotPublic[] = {
        {0x00000000, 8},   // "this" network
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared (carrier NAT)
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0000200, 24},  // documentation
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xC6336400, 24},  // documentation
        {0xCB007100, 24},  // documentation
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved and broadcast
    };
    for (const auto& [net, bits] : kNotPublic)
        if (in(net, bits)) return false;
    return true;
}

bool is_public_ipv6(const std::uint8_t* b) {
    const auto zeros = [b](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    const auto v4_at = [b](int at) { return Octets4{b[at], b[at + 1], b[at + 2], b[at + 3]}; };
    // IPv4 written as IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d, :: and ::1 among
    // them) and the NAT64 prefix 64:ff9b::/96.
    if (zeros(0, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_ipv4(v4_at(12));
    if (zeros(0, 12)) return false;
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12)) return is_public_ipv4(v4_at(12));
    if ((b[0] & 0xfe) == 0xfc) return false;                   // unique-local fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;   // link-local fe80::/10
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;   // old site-local fec0::/10
    if (b[0] == 0xff) return false;                            // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    return true;
}

// Keeps what fits under the limit, then stops the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    body->lastByte = std::chrono::steady_clock::now();
    const std::size_t n = size * count;
    // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and sets tooLarge. Returning 0 then
    // makes curl end with a write error, which send_http_request reads as an oversized reply and
    // not as a broken one.
    if (body->bytes.size() + n > body->limit) {
        body->bytes.append(data, body->limit - body->bytes.size());
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

// Lowercasing ASCII keeps the length, so a position found in the lowered copy also fits the
// original. The value ends at the next ";" and loses its quotes: text/html; charset="ISO-8859-1";
// x=y gives ISO-8859-1. Without a charset the result is empty.
std::string charset_of(const std::string& contentType) {
    const std::string lower = core::ascii_lower(contentType);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = contentType.substr(at + 8);
    const auto end = value.find(';');
    if (end != std::string::npos) value.resize(end);
    std::string_view v = core::trim(value);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

}  // namespace

// Null and families other than IPv4 and IPv6 count as not public. The address is copied out with
// memcpy, which avoids alignment and aliasing trouble; its bytes are already in network order, so
// octets[0] is the first number of the dotted form.
bool is_public_internet_address(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        Octets4 octets;
        std::memcpy(octets.data(), &v4.sin_addr.s_addr, 4);
        return is_public_ipv4(octets);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return is_public_ipv6(v6.sin6_addr.s6_addr);
    }
    return false;
}

std::uint64_t epoch_millis_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives 0 instead of a wrapped unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string reply_too_large_text(std::size_t limit) {
    // Whole MiB, rounded down: 100663296 bytes reads as 96 MiB.
    return "the reply is larger than " + std::to_string(limit / (1024u * 1024u)) + " MiB";
}

// Refuses control characters except tab. Carriage return and line feed matter most, since they
// would end the header line and let the rest of the value pass as another header. Looping over
// unsigned char keeps bytes from 0x80 up from turning negative and failing the test.
bool is_valid_header_value(const std::string& value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

// Returns UTF-8 whatever the input. An unknown charset or a failed conversion falls back to
// reading the bytes as UTF-8, so the caller gets text and no error.
std::string decode_reply_text(const std::string& bytes, const std::string& contentType) {
    const std::string charset = charset_of(contentType);
    const std::string lower = core::ascii_lower(charset);
    if (charset.empty() || lower == "utf-8" || lower == "utf8") return core::utf8_lossy(bytes);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (U_FAILURE(status) || !converter) return core::utf8_lossy(bytes);
    std::unique_ptr<UConverter, void (*)(UConverter*)> owned(converter, ucnv_close);
    std::u16string wide(bytes.size() * 2 + 16, u'\0');
    const int32_t length = ucnv_toUChars(converter, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return core::utf8_lossy(bytes);
    wide.resize(static_cast<std::size_t>(length));
    std::string out;
    std::size_t i = 0;
    while (i < wide.size()) {
        char32_t cp = wide[i++];
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A half without its partner becomes U+FFFD, because UTF-8 cannot encode
        // surrogates.
        if (cp >= 0xD800 && cp <= 0xDBFF && i < wide.size() && wide[i] >= 0xDC00 && wide[i] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i++] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        core::append_utf8(out, cp);
    }
    return out;
}

HttpReply send_http_request(const HttpRequest& request) {
    HttpReply reply;
    // A function-local static is initialised once even when threads race here. A failure is
    // remembered too, so later calls return the same error without trying again.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) {
        reply.error = "The network library could not start.";
        return reply;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        reply.error = "The network library could not start.";
        return reply;
    }
    struct curl_slist* headers = nullptr;
    for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    // Curl does not copy the header list, so it has to live until the transfer ends.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> ownedHeaders(headers, curl_slist_free_all);

    Body raw;
    raw.limit = request.maxReplyBytes;
    raw.idleTimeout = request.idleTimeout;
    raw.transferTimeout = request.transferTimeout;
    raw.wholeTimeout = request.wholeTimeout;
    raw.cancelled = &request.cancelled;
    SocketGuard guard{&request.addressAllowed};
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed. The target goes back in reply.redirect, and the caller decides
    // whether to send its headers and body there.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Folionest");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "GET") {
        // Curl keeps only the pointer, so request.body must stay unchanged during the call. The
        // explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    // A declared length past the limit is refused before any body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &raw);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, note_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &raw);
    if (request.addressAllowed) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_allowed_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
        // A proxy would be the only peer the rule sees.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    CURLcode code;
    {
        // The answer may take minutes: keep the worker pool free for others meanwhile.
        core::BlockingWait waiting;
        code = perform_watching_idle(h, raw);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Cancellation is handled first, so it wins over a status or partial body that had already
    // arrived.
    if (raw.wasCancelled) {
        reply.cancelled = true;
        reply.error = "The call was cancelled.";
        return reply;
    }
    if (raw.retryAfter) reply.retryAfterSeconds = retry_after_seconds(*raw.retryAfter);
    // No status line arrived, so only an error can be reported. Later assignments win: a refused
    // address replaces the ceiling's sentence, which replaces curl's own text.
    if (status <= 0) {
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        if (code == CURLE_OK) text = "No reply arrived.";
        if (raw.overdue) text = *raw.overdue;
        if (guard.refused > 0) {
            reply.addressRefused = true;
            text = "The address is not on the public internet.";
        }
        reply.overdue = raw.overdue.has_value();
        reply.error = std::move(text);
        return reply;
    }
    reply.status = static_cast<std::uint16_t>(status > 65535 ? 65535 : status);
    // Two ways to be too large: collect_body hit the limit, or curl refused the declared length.
    // In both cases code is an error, so the next test must exclude tooLarge.
    reply.tooLarge = raw.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    // A reply head but no whole body: the body counts as empty (unless it was
    // cut at the limit, whose first part is kept for the logs).
    if (code != CURLE_OK && !reply.tooLarge) {
        reply.stalled = raw.stalled;
        reply.overdue = raw.overdue.has_value();
        reply.error = raw.stalled ? "No byte of the reply arrived for " +
                                        std::to_string(request.idleTimeout.count()) + " ms."
                      : raw.overdue ? *raw.overdue
                      : errorBuffer[0] ? std::string(errorBuffer)
                                       : std::string(curl_easy_strerror(code));
        return reply;
    }
    char* location = nullptr;
    // Curl gives the target as a full URL even when the Location header was relative. The string
    // belongs to the handle, so it is copied before cleanup.
    if (status >= 300 && status <= 399 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        reply.redirect = std::string(location);
    // Binary replies skip the charset step, which would alter bytes that are not text.
    if (request.binary) {
        reply.body = std::move(raw.bytes);
        return reply;
    }
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    reply.body = decode_reply_text(raw.bytes, contentType ? std::string(contentType) : std::string());
    return reply;
}

}  // namespace folionest::providers
