// The page's two schemes: folionest-app:// serves the built page, asset://
// the files of the open books, each only to the main window's own view.
#include "shell/native/window_state.hpp"

namespace folionest::shell::native::window {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_body(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
                      const char* allowOrigin = nullptr) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    if (allowOrigin) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowOrigin);
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (!g_shell || webkit_uri_scheme_request_get_web_view(request) != g_shell->view)
        return finish_with_error(request, "Not found");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(*g_shell->ctx.frontEnd, path ? path : "/");
    if (!asset) return finish_with_error(request, asset.error());
    finish_with_body(request, std::move(asset->body), asset->mimeType);
}

// asset://localhost/<percent-encoded absolute path>: files of the open books, the library and
// the app's own folder (the PDF viewer reads previews and exports this way too).
void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (!g_shell || webkit_uri_scheme_request_get_web_view(request) != g_shell->view)
        return finish_with_error(request, "Not found");
    const char* raw = webkit_uri_scheme_request_get_path(request);
    auto file = local_asset_file(raw ? raw : "");
    if (!file) return finish_with_error(request, "Not found");
    std::filesystem::path target = *file;
    std::ifstream in(target, std::ios::binary);
    std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(target.c_str(), nullptr, 0, &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // The page's fetch() reads local files too, from its own origin only.
    finish_with_body(request, std::move(body), mime ? mime : "application/octet-stream", g_shell->ctx.origin.c_str());
    g_free(mime);
    g_free(type);
}

}  // namespace folionest::shell::native::window
