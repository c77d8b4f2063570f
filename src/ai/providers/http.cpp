#include "ai/providers/http.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace folionest::providers {

namespace {

struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool tooLarge = false;
    // Set by the first header line; until then the service may still be thinking.
    bool begun = false;
    std::chrono::steady_clock::time_point lastByte;
    std::chrono::milliseconds idleTimeout{0};
    bool stalled = false;
};

size_t note_header(char*, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    body->begun = true;
    body->lastByte = std::chrono::steady_clock::now();
    return size * count;
}

// Runs the transfer, waking when data moves or the idle time-out of a begun reply ends.
CURLcode perform_watching_idle(CURL* h, Body& body) {
    std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_multi_init(), [](CURLM* m) { curl_multi_cleanup(m); });
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        std::chrono::milliseconds wait{1000};
        if (body.begun && body.idleTimeout.count() > 0) {
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                     body.lastByte);
            if (quiet >= body.idleTimeout) {
                body.stalled = true;
                code = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            wait = std::min(wait, body.idleTimeout - quiet);
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    return code;
}

// Keeps what fits under the limit, then stops the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    body->lastByte = std::chrono::steady_clock::now();
    const std::size_t n = size * count;
    if (body->bytes.size() + n > body->limit) {
        body->bytes.append(data, body->limit - body->bytes.size());
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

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

std::uint64_t epoch_millis_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string reply_too_large_text(std::size_t limit) {
    return "the reply is larger than " + std::to_string(limit / (1024u * 1024u)) + " MiB";
}

bool is_valid_header_value(const std::string& value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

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
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> ownedHeaders(headers, curl_slist_free_all);

    Body raw;
    raw.limit = request.maxReplyBytes;
    raw.idleTimeout = request.idleTimeout;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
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

    CURLcode code;
    {
        // The answer may take minutes: keep the worker pool free for others meanwhile.
        core::BlockingWait waiting;
        code = perform_watching_idle(h, raw);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) {
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        if (code == CURLE_OK) text = "No reply arrived.";
        reply.error = std::move(text);
        return reply;
    }
    reply.status = static_cast<std::uint16_t>(status > 65535 ? 65535 : status);
    reply.tooLarge = raw.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    // A reply head but no whole body: the body counts as empty (unless it was
    // cut at the limit, whose first part is kept for the logs).
    if (code != CURLE_OK && !reply.tooLarge) {
        reply.stalled = raw.stalled;
        reply.error = raw.stalled ? "No byte of the reply arrived for " +
                                        std::to_string(request.idleTimeout.count()) + " ms."
                      : errorBuffer[0] ? std::string(errorBuffer)
                                       : std::string(curl_easy_strerror(code));
        return reply;
    }
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    reply.body = decode_reply_text(raw.bytes, contentType ? std::string(contentType) : std::string());
    return reply;
}

}  // namespace folionest::providers
