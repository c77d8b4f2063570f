/*
 * Generates pictures and book covers through managed AI calls, lets the page cancel a generation,
 * and imports cover files the writer already has. Each generator checks its input, makes one
 * provider call, decodes the picture, then writes in a fixed order: the PNG, a provenance record
 * naming it, and a prompt sidecar carrying the record's id. The two cover generators fill a
 * CoverCall and share send_and_save_cover, which hands back a CoverSaved. One mutex guards the
 * list of cancelled names and stays held from the last cancel check through these writes.
 */
#include "images/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "ai/providers/gateway.hpp"
#include "ai/providers/image.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/sequence_ids.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/picture.hpp"
#include "images/prompt_sidecar.hpp"
#include "images/replies.hpp"
#include "images/sizes.hpp"
#include "project/assets.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::images {

namespace fs = std::filesystem;

namespace {

// The model that draws. In cover requests it sits inside the tool entry, while the request's own
// model is the text model from chosen_text_model; the records keep both names.
constexpr const char* kImageModel = "gpt-image-2";
// This and the next constant are labels stored in the provenance record, the sidecar and the
// result. They do not choose where the request is sent.
constexpr const char* kCoverApiPath = "responses_image_generation_tool";
constexpr const char* kMockupApiPath = "responses_image_generation_tool_reference_images";
// Desk views have this one size whatever the trim; the wraparound cover's size is computed from
// its measures instead.
constexpr const char* kMockupSize = "2048x1536";

// A clock set before 1970 gives a negative count, which would wrap to a huge number in the
// unsigned cast, so it is held at 0.
std::string today_utc() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return core::format_utc_day(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

// Tests the trimmed text but returns the value as it came: " x " keeps its spaces, while "  "
// counts as missing.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
    if (!value || core::trim(*value).empty()) return std::nullopt;
    return value;
}

// Lets the provenance record show a missing and a blank value the same way, as null, rather than
// as an empty string.
Json text_or_null(const std::optional<std::string>& value) {
    if (auto v = non_blank(value)) return *v;
    return nullptr;
}

// Compares path text only and never looks at the disk, so the file must be spelled with the same
// root prefix; otherwise the result would climb out with "..".
std::string relative_text(const fs::path& file, const fs::path& root) {
    return project::forward_slashes(file.lexically_relative(root).generic_string());
}

// One written picture under both its names: path for file access and for finding the sidecar's
// place, relative for what is stored in records and must still hold when the project folder moves.
struct Saved {
    fs::path path;
    std::string relative;
};

// The dated folder of generated pictures, and the first free name in it.
std::expected<Saved, std::string> save_generated(const fs::path& root, const std::string& name,
                                                 std::string_view bytes) {
    const fs::path folder = root / "assets" / "images" / "generated" / today_utc();
    // Checked before any folder is created, so a refused target leaves nothing behind in the
    // project.
    if (auto inside = project::check_target_inside(root, folder, "Image folder"); !inside)
        return std::unexpected(inside.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    auto path = core::write_bytes_to_free_name(folder, name, bytes);
    if (!path) return std::unexpected(path.error());
    return Saved{*path, relative_text(*path, root)};
}

// The suffix carries the extension, and the fallback is a whole file name that gets no suffix. A
// slug of "my-book" gives "my-book-wraparound-cover.png"; a title that leaves no slug gives
// "book-cover-wraparound.png".
std::string file_name_from_title(std::string_view title, std::string_view suffix, std::string_view fallback) {
    const std::string slug = core::slugify(title);
    if (slug.empty()) return std::string(fallback);
    return slug + std::string(suffix);
}

// Either half of a pair is enough, so a damaged marker such as "{{title" is caught as well as a
// whole one.
bool has_placeholder(std::string_view prompt) {
    return prompt.find("{{") != std::string_view::npos || prompt.find("}}") != std::string_view::npos;
}

// Only a missing model takes the default name here; a blank one is passed on to the resolver as it
// is.
std::string chosen_text_model(const std::optional<std::string>& model) {
    return providers::resolve_openai_model(model ? *model : std::string("gpt-5.5"));
}

}  // namespace

// Turns a typed measure into a positive, finite number or an error naming the field through label.
// " 6.125 " gives 6.125, while "6in", "0", "-1" and "1e999" all fail.
std::expected<double, std::string> parse_cover_measure(std::string_view text, std::string_view label) {
    const std::string trimmed(core::trim(text));
    const auto fail = [&] {
        return std::unexpected("Enter a valid " + std::string(label) + " before generating the cover.");
    };
    if (trimmed.empty()) return fail();
    // strtod also reads hex floats; only decimal forms are measures.
    for (char c : trimmed)
        if (c == 'x' || c == 'X') return fail();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(trimmed.c_str(), &end);
    // The end pointer catches trailing text, such as the "in" of "6in". isfinite catches "inf",
    // "nan" and overflow, which strtod turns into infinity. The last test is written as !(value >
    // 0) so that zero and negatives fail together.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value) || !(value > 0)) return fail();
    return value;
}

// Chooses the text the writer sees from the last request tried. With no request on record only the
// message is left to show; a refused request adds its status and body, so a 429 reads "rejected
// the image request (429)." followed by the reply.
std::string image_request_failure_text(const providers::ProviderCallError& failure) {
    if (failure.requests.empty()) return failure.message;
    const auto& last = failure.requests.back();
    // A 2xx answer was rejected by nobody: it came cut, slow or unreadable, and says so in the text
    // requests' own sentences, without the reader's detail (which stays in the trace).
    if (last.responseStatus && *last.responseStatus >= 200 && *last.responseStatus <= 299) {
        // Only these three sentences pass through word for word; any other message on a 2xx reply
        // becomes the general "unreadable" one.
        for (const char* sentence :
             {providers::kManagedAIStalled, providers::kManagedAIOverdue, providers::kManagedAIPictureTooLarge})
            if (failure.message == sentence) return failure.message;
        return providers::kManagedAIUnreadable;
    }
    // A request that never got a reply has no status, so the text says so in place of a number.
    const std::string status = last.responseStatus ? std::to_string(*last.responseStatus) : "no HTTP status";
    const std::string response = last.responseBody.empty() ? "(empty)" : last.responseBody;
    return failure.message + "\n\nOpenAI Responses API rejected the image request (" + status + ").\n\n" + response;
}

// The body for a picture made from the prompt alone. With reference images generate_openai_image
// builds its own body, which has no output_format.
Json build_image_request_body(const std::string& prompt, const std::string& model, const std::string& size,
                              const std::string& quality) {
    return Json{{"model", model}, {"prompt", prompt}, {"size", size}, {"quality", quality}, {"output_format", "png"}};
}

namespace {
// The tool entry shared by both cover requests. The values "high", "png" and "opaque" are written
// out again in cover_provenance, cover_sidecar and cover_result, so a change here must be made
// there too or the records will describe a different request.
Json image_tool(const std::string& size) {
    return Json{{"type", "image_generation"}, {"model", kImageModel}, {"action", "generate"}, {"quality", "high"},
                {"size", size},               {"output_format", "png"}, {"background", "opaque"}};
}
}  // namespace

// Naming the tool in tool_choice forces the text model to call it; left to choose, the model could
// answer in words and there would be no picture to decode.
Json build_cover_image_request_body(const std::string& model, const std::string& prompt, const std::string& size) {
    return Json{{"model", model},
                {"input", prompt},
                {"tools", Json::array({image_tool(size)})},
                {"tool_choice", Json{{"type", "image_generation"}}}};
}

// Puts the prompt first and then the images in the order given. That order carries meaning:
// crop_reference_cover_image returns front, spine and whole cover, and the provenance record lists
// the roles in the same order.
Json build_desk_mockup_request_body(const std::string& model, const std::string& prompt,
                                    const std::vector<std::string>& dataUrls, const std::string& size) {
    Json content = Json::array({Json{{"type", "input_text"}, {"text", prompt}}});
    for (const auto& url : dataUrls) content.push_back(Json{{"type", "input_image"}, {"image_url", url}});
    return Json{{"model", model},
                {"input", Json::array({Json{{"role", "user"}, {"content", content}}})},
                {"tools", Json::array({image_tool(size)})},
                {"tool_choice", Json{{"type", "image_generation"}}}};
}

namespace {
// Rounds a position to a whole pixel column, so 599.6 becomes 600. Converting a double outside the
// target's range is undefined in C++, hence the limits at both ends; NaN fails the first test and
// gives 0.
std::uint32_t column(double value) {
    const double rounded = std::round(value);
    if (!(rounded > 0)) return 0;
    if (rounded >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

// Cuts a strip of the full height asked for, starting at the top row, and packs it as a PNG data
// URL that can go straight into the request. The label only serves the error text.
std::expected<std::string, std::string> crop_to_png_data_url(const Picture& picture, std::uint32_t left,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::string_view label) {
    auto png = encode_png(crop_picture(picture, left, 0, width, height));
    if (!png) return std::unexpected("Could not write " + std::string(label) + " reference crop: " + png.error());
    return "data:image/png;base64," + base64_encode(*png);
}
}  // namespace

// Cuts a flat wraparound cover, laid out from left to right as back, spine and front, into the
// images for the desk view. The result holds the front crop, the spine crop and the whole cover,
// in that order. The measures matter only as proportions, so the picture may have any resolution.
std::expected<std::vector<std::string>, std::string> crop_reference_cover_image(const fs::path& file,
                                                                               double trimWidthIn,
                                                                               double spineWidthIn) {
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return std::unexpected("Could not read reference cover image: " + bytes.error());
    auto picture = decode_picture(*bytes);
    if (!picture) return std::unexpected("Could not read reference cover image for cropping: " + picture.error());
    const std::uint32_t w = picture->width, h = picture->height;
    if (w == 0 || h == 0) return std::unexpected(std::string("Reference cover image must have non-zero dimensions."));
    const double full = trimWidthIn + trimWidthIn + spineWidthIn;
    // s is where the spine starts and e where the front starts. With a trim of 6, a spine of 1 and
    // a picture 1300 pixels wide, the full width is 13, so s is 600 and e is 700: the spine takes
    // 100 columns and the front the last 600.
    const std::uint32_t s = column(trimWidthIn / full * w);
    const std::uint32_t e = column((spineWidthIn + trimWidthIn) / full * w);
    // Both crops need at least one column. A thin spine on a small picture can round away: trim 6,
    // spine 0.1 and a width of 50 put both s and e at 25, and the cover is refused instead of
    // sending an empty crop.
    if (!(s < e && s < w && e < w))
        return std::unexpected(std::string("Could not derive valid front and spine crop regions from the cover dimensions."));
    auto front = crop_to_png_data_url(*picture, e, w - e, h, "front cover");
    if (!front) return std::unexpected(front.error());
    auto spine = crop_to_png_data_url(*picture, s, e - s, h, "spine");
    if (!spine) return std::unexpected(spine.error());
    // The whole cover is sent as the file's own bytes, not encoded again, so its MIME type is
    // taken from the extension. Lower case makes ".JPG" count as image/jpeg.
    std::string ext = file.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    // An extension that is not valid UTF-8 is treated as missing, which keeps its bytes out of the
    // error text below.
    if (!core::is_valid_utf8(ext)) ext.clear();
    ext = core::ascii_lower(ext);
    if (ext.empty()) return std::unexpected(std::string("Reference cover image must be PNG, JPEG, or WebP."));
    std::string mime;
    if (ext == "png") mime = "image/png";
    else if (ext == "jpg" || ext == "jpeg") mime = "image/jpeg";
    else if (ext == "webp") mime = "image/webp";
    else return std::unexpected("Reference cover image must be PNG, JPEG, or WebP, not ." + ext + ".");
    auto again = core::read_file_bytes(file);
    if (!again) return std::unexpected("Could not read reference cover image: " + again.error());
    return std::vector<std::string>{std::move(*front), std::move(*spine),
                                    "data:" + mime + ";base64," + base64_encode(*again)};
}

namespace {

// The generations the page cancelled, newest last. A generation checks its
// name, and writes its picture, under the mutex: a Cancel either comes first
// and nothing is written, or waits for the writes and changes nothing.
std::mutex g_image_writes;
// Guarded by g_image_writes. Names stay after the generation has ended, so a Cancel that arrives
// before its generation starts still counts, and reusing a remembered name is refused.
std::deque<std::string> g_cancelled_images;
// Bounds the list for a long session: the 65th different name pushes out the oldest, which then no
// longer counts as cancelled.
constexpr std::size_t kRememberedCancels = 64;

// The caller must already hold g_image_writes; the mutex is not recursive, so locking here would
// hang. A generation without a name never matches and so cannot be cancelled.
bool image_cancelled_locked(const std::optional<std::string>& operation) {
    return operation && std::find(g_cancelled_images.begin(), g_cancelled_images.end(), *operation) !=
                            g_cancelled_images.end();
}

// Used both by the Cancel command and by the generators, so a name matches whatever spaces
// surround it. A blank name becomes no name at all.
std::optional<std::string> page_operation(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::string trimmed(core::trim(*id));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

// Records the name and returns; it neither looks for a running generation nor reports whether one
// was stopped. It can block while another generation holds the mutex for its writes.
std::expected<void, std::string> cancel_openai_image(CancelOpenAIImageRequest request) {
    auto operation = page_operation(request.operationId);
    if (!operation) return std::unexpected(std::string("Name the image generation to cancel."));
    std::lock_guard lock(g_image_writes);
    // A repeated Cancel succeeds without a second entry, which would use up a slot and push an
    // older name out early.
    if (image_cancelled_locked(operation)) return {};
    g_cancelled_images.push_back(std::move(*operation));
    if (g_cancelled_images.size() > kRememberedCancels) g_cancelled_images.pop_front();
    return {};
}

// Makes one picture from a prompt, with or without reference images, and crops it if asked. The
// provider call runs without the mutex and gets no cancel hook, so a Cancel during it takes effect
// only when the reply is in: the picture is then dropped unwritten.
std::expected<GeneratedImageResult, std::string> generate_openai_image(const core::ApplicationHandle&,
                                                                       GenerateOpenAIImageRequest request) {
    auto root = project::resolve_project_path(request.projectPath);
    if (!root) return std::unexpected(root.error());
    const std::optional<std::string> pageOperation = page_operation(request.operationId);
    {
        // Stops a generation that was already cancelled before any request is sent. The lock ends
        // with this block so that other generations and Cancels are not held up during the long
        // call.
        std::lock_guard lock(g_image_writes);
        if (image_cancelled_locked(pageOperation)) return std::unexpected(std::string(kImageGenerationCancelled));
    }
    const std::string prompt(core::trim(request.prompt));
    if (prompt.empty()) return std::unexpected(std::string("Add an image prompt before generating."));
    auto credentials = providers::pair_managed_ai_credentials(request.aiGatewayUrl, request.aiAccessToken);
    if (!credentials) return std::unexpected(std::string(providers::kSignInRequired));

    const std::string model = providers::resolve_openai_image_model(request.model);
    const std::string size = normalize_image_size_option(request.size);
    std::string quality = request.quality ? std::string(core::trim(*request.quality)) : std::string();
    // The match is exact and in lower case: "High", a blank and a missing value all become "auto".
    if (quality != "low" && quality != "medium" && quality != "high") quality = "auto";
    std::vector<std::string> references;
    for (const auto& ref : request.referenceImageRefs.value_or(std::vector<std::string>{})) {
        // References that clean down to nothing are dropped, and what is left decides the route: a
        // list of blanks only is handled as a plain generation.
        std::string cleaned = project::clean_link_target(ref);
        if (!cleaned.empty()) references.push_back(std::move(cleaned));
    }
    const std::string route = references.empty() ? "images-generations-api" : "images-edits-api";
    // A fresh id for the provenance record. It is separate from pageOperation, the page's own name
    // for the generation, which serves only for cancelling.
    const std::string operationId = core::new_operation_id();

    std::vector<Json> entries;
    Json body;
    if (references.empty()) {
        body = build_image_request_body(prompt, model, size, quality);
    } else {
        for (const auto& ref : references) {
            // Each reference is checked against the project and read before the call, so a single
            // bad one ends the command with nothing sent.
            auto path = check_reference_image_path(*root, ref);
            if (!path) return std::unexpected(path.error());
            auto bytes = core::read_file_bytes(*path);
            if (!bytes) return std::unexpected(bytes.error());
            std::string name = path->has_filename() ? path->filename().native() : std::string();
            // The name goes into JSON, which must be UTF-8, so a name in other bytes is replaced
            // instead of failing the request.
            if (name.empty() || !core::is_valid_utf8(name)) name = "reference-image.png";
            entries.push_back(Json{{"fileName", name},
                                   {"mimeType", image_mime_type_for_extension(*path)},
                                   {"base64", base64_encode(*bytes)}});
        }
        body = Json{{"model", model}, {"prompt", prompt}, {"size", size}, {"quality", quality}};
    }
    auto reply = providers::request_managed_image(std::move(entries), *credentials, "image_generation", *root,
                                                  references.empty() ? "generations" : "edits", body,
                                                  request.sourceDocumentId);
    if (!reply) return std::unexpected(reply.error().message);
    const std::vector<std::string> usageEventIds{reply->id};
    auto picture = decode_image_generation_response(reply->response);
    if (!picture) return std::unexpected(std::move(picture.error()));
    std::string bytes = std::move(*picture);
    std::string outputSize = size;
    if (request.outputCrop) {
        auto cropped = crop_generated_image(bytes, *request.outputCrop);
        if (!cropped) return std::unexpected("Image generated, but the spine crop failed: " + cropped.error());
        bytes = std::move(*cropped);
        // From here size is what was asked of the provider and outputSize what the saved file
        // measures: a crop of 300 by 2000 gives "300x2000". The record keeps both.
        outputSize = std::to_string(request.outputCrop->width) + "x" + std::to_string(request.outputCrop->height);
    }
    // Held through every write below.
    std::unique_lock writing(g_image_writes);
    // The deciding check, made under the same lock as the writes: after it, a new Cancel has to
    // wait until the files are complete.
    if (image_cancelled_locked(pageOperation)) return std::unexpected(std::string(kImageGenerationCancelled));
    const std::string summary = make_prompt_summary(prompt);
    std::string slug = core::slugify(summary);
    // Keeps the file name short: 64 bytes at most before ".png" is added.
    if (slug.size() > 64) slug.resize(64);
    const std::string name = slug.empty() ? "generated-image.png" : slug + ".png";
    // The picture comes first because both records name its relative path, which is known only
    // once a free name has been found.
    auto saved = save_generated(*root, name, bytes);
    if (!saved) return std::unexpected(saved.error());

    Json crop = nullptr;
    if (request.outputCrop)
        crop = Json{{"width", request.outputCrop->width},
                    {"height", request.outputCrop->height},
                    {"anchor", request.outputCrop->anchor.value_or("center")}};
    Json record{{"provider", "openai-image"},
                {"model", model},
                {"imageGenerationMode", route},
                {"imageReasoningEffort", nullptr},
                {"requestedImageModel", nullptr},
                {"imageLookId", text_or_null(request.imageLookId)},
                {"imageLookLabel", text_or_null(request.imageLookLabel)},
                {"referenceImageRefs", references},
                {"imagePurpose", text_or_null(request.purpose)},
                {"outputCrop", crop},
                {"requestedImageSize", size},
                {"outputImageSize", outputSize},
                {"sourceDocumentId", text_or_null(request.sourceDocumentId)},
                {"sourceSelectionHash", text_or_null(request.sourceSelectionHash)},
                {"codexEntryIds", request.codexEntryIds.value_or(std::vector<std::string>{})},
                {"outputAssetPaths", Json::array({saved->relative})},
                {"imagePrompt", prompt},
                {"promptTemplateVersion", providers::kPromptTemplateVersion},
                {"operationId", operationId},
                {"usageEventIds", usageEventIds},
                {"acceptedByUser", false}};
    // Must come before the sidecar, which stores the returned id and so links the file beside the
    // picture to this record.
    auto provenanceId = providers::append_provenance_record(*root, std::move(record));
    if (!provenanceId) return std::unexpected(provenanceId.error());

    GeneratedImageSidecar sidecar;
    sidecar.image = saved->relative;
    sidecar.prompt = prompt;
    sidecar.promptSummary = summary;
    sidecar.model = model;
    sidecar.imageReasoningEffort = "none";
    sidecar.size = outputSize;
    sidecar.quality = quality;
    sidecar.imageGenerationMode = route;
    // The look and purpose fields go to the sidecar as they came, whereas the provenance record
    // above turns blank ones into null.
    sidecar.imageLookId = request.imageLookId;
    sidecar.imageLookLabel = request.imageLookLabel;
    sidecar.referenceImageRefs = references;
    sidecar.provenanceId = *provenanceId;
    sidecar.purpose = request.purpose;
    if (auto written = write_image_prompt_sidecar(saved->path, sidecar); !written)
        return std::unexpected(written.error());
    return GeneratedImageResult{"openai",        model,   saved->relative, core::path_text(saved->path),
                                prompt,          summary, *provenanceId};
}

namespace {

// Sizes in inches, apart from ratio, which is full width divided by full height. The wraparound
// cover works out the last three itself; the desk mockup takes them from the request.
struct CoverMeasures {
    double trimWidth = 0, trimHeight = 0, spineWidth = 0, fullWidth = 0, fullHeight = 0, ratio = 0;
};

// All that the shared cover steps need, so they never see the two different request types. The
// generator must fill it before calling send_and_save_cover, which takes it as const.
struct CoverCall {
    fs::path project;
    std::string prompt;
    std::string model;
    std::string size;
    std::string apiPath;
    std::string feature;
    std::string bookPath, bookTitle, authorName;
    std::string fileSuffix, fileFallback;
    CoverMeasures measures;
    Json body;
    // Needed only for sending; none of the functions that build records or results copy it.
    providers::ManagedAICredentials credentials;
    std::optional<std::string> pageOperation;
};

// Whoever holds this holds g_image_writes. The generators keep it until they return, which covers
// the provenance record and the sidecar, and must not lock the mutex again meanwhile.
struct CoverSaved {
    // Held until the prompt file is written: a Cancel waits for it, or comes first and nothing is written.
    std::unique_lock<std::mutex> writing;
    Saved saved;
    std::string summary;
    std::string createdAt;
    std::string operationId;
    std::string replyId;
};

// Sends the prepared body and saves the picture, then returns with the mutex still held so that
// the caller can finish its records. On an error out is destroyed and gives the lock back.
std::expected<CoverSaved, std::string> send_and_save_cover(const CoverCall& call) {
    CoverSaved out;
    {
        std::lock_guard lock(g_image_writes);
        if (image_cancelled_locked(call.pageOperation)) return std::unexpected(std::string(kImageGenerationCancelled));
    }
    out.operationId = core::new_operation_id();
    providers::ManagedResponsesCall managed;
    managed.projectFolder = call.project;
    managed.documentId = call.bookPath;
    managed.feature = call.feature;
    managed.operationId = out.operationId;
    managed.stage = "request";
    managed.maxReplyBytes = providers::kMaxImageReplyBytes;
    // Takes the mutex itself, so it must never be called while this thread holds it. It owns a
    // copy of the name and does not depend on call staying alive.
    const auto cancelled = [operation = call.pageOperation] {
        std::lock_guard lock(g_image_writes);
        return image_cancelled_locked(operation);
    };
    // A Cancel cuts the reply short; nothing of it would be written anyway.
    if (call.pageOperation) managed.cancelled = cancelled;
    std::vector<providers::ProviderRequestTrace> traces;
    auto reply = providers::post_managed_responses_request(managed, call.credentials, call.body, traces);
    // A call cut short by a Cancel also comes back as a failure, so this is asked first; otherwise
    // the writer would read a provider error for something they stopped themselves.
    if (!reply && cancelled()) return std::unexpected(std::string(kImageGenerationCancelled));
    if (!reply) return std::unexpected(image_request_failure_text(reply.error()));
    out.replyId = reply->id;
    auto bytes = decode_image_generation_response(reply->response);
    if (!bytes) return std::unexpected(bytes.error());
    // The lock is moved into out, not kept in a local, because a local would release it on return,
    // before the caller has written its records.
    out.writing = std::unique_lock(g_image_writes);
    if (image_cancelled_locked(call.pageOperation)) return std::unexpected(std::string(kImageGenerationCancelled));
    out.summary = make_prompt_summary(call.prompt);
    out.createdAt = core::utc_timestamp_now();
    auto saved = save_generated(call.project, file_name_from_title(call.bookTitle, call.fileSuffix, call.fileFallback),
                                *bytes);
    if (!saved) return std::unexpected(saved.error());
    out.saved = std::move(*saved);
    return out;
}

// The fields common to both cover kinds; each generator adds its own keys before appending the
// record. Covers are not cropped after generation, so the output size repeats the requested one.
Json cover_provenance(const CoverCall& call, const CoverSaved& saved) {
    return Json{{"provider", "openai-image"},
                {"model", call.model},
                {"imageModel", kImageModel},
                {"apiPath", call.apiPath},
                {"quality", "high"},
                {"outputFormat", "png"},
                {"background", "opaque"},
                {"requestedImageSize", call.size},
                {"outputImageSize", call.size},
                {"bookTitle", call.bookTitle},
                {"authorName", call.authorName},
                {"bookPath", call.bookPath},
                {"trimWidthIn", call.measures.trimWidth},
                {"trimHeightIn", call.measures.trimHeight},
                {"spineWidthIn", call.measures.spineWidth},
                {"fullCoverWidthIn", call.measures.fullWidth},
                {"fullCoverHeightIn", call.measures.fullHeight},
                {"aspectRatioDecimal", call.measures.ratio},
                {"outputAssetPaths", Json::array({saved.saved.relative})},
                {"imagePrompt", call.prompt},
                {"promptTemplateVersion", providers::kPromptTemplateVersion},
                {"operationId", saved.operationId},
                {"usageEventIds", Json::array({saved.replyId})},
                {"acceptedByUser", false}};
}

// Needs the id that append_provenance_record returns, so it can only be built after that call.
CoverSidecar cover_sidecar(const CoverCall& call, const CoverSaved& saved, const std::string& provenanceId) {
    CoverSidecar s;
    s.image = saved.saved.relative;
    s.prompt = call.prompt;
    s.promptSummary = saved.summary;
    s.bookPath = call.bookPath;
    s.bookTitle = call.bookTitle;
    s.authorName = call.authorName;
    s.model = call.model;
    s.requestedImageModel = kImageModel;
    s.apiPath = call.apiPath;
    s.quality = "high";
    s.size = call.size;
    s.outputFormat = "png";
    s.background = "opaque";
    s.trimWidthIn = call.measures.trimWidth;
    s.trimHeightIn = call.measures.trimHeight;
    s.spineWidthIn = call.measures.spineWidth;
    s.fullCoverWidthIn = call.measures.fullWidth;
    s.fullCoverHeightIn = call.measures.fullHeight;
    s.aspectRatioDecimal = call.measures.ratio;
    s.provenanceId = provenanceId;
    s.createdAt = saved.createdAt;
    return s;
}

BookCoverImageResult cover_result(const CoverCall& call, const CoverSaved& saved, const std::string& provenanceId) {
    return BookCoverImageResult{"openai",       call.model,    kImageModel,  saved.saved.relative,
                                core::path_text(saved.saved.path), call.prompt, saved.summary, provenanceId,
                                call.size,      "high",        call.apiPath};
}

}  // namespace

// Makes the flat wraparound cover. Prompt, measures and sign-in are all checked before anything is
// sent, so a mistake in the form costs no generation.
std::expected<BookCoverImageResult, std::string> generate_book_cover_image(const core::ApplicationHandle&,
                                                                           GenerateBookCoverImageRequest request) {
    auto root = project::resolve_project_path(request.projectPath);
    if (!root) return std::unexpected(root.error());
    CoverCall call;
    call.project = *root;
    call.prompt = std::string(core::trim(request.finalPrompt));
    if (call.prompt.empty()) return std::unexpected(std::string("Build the ImageGen 2 prompt before generating the cover."));
    if (has_placeholder(call.prompt))
        return std::unexpected(std::string("The ImageGen 2 prompt still contains unresolved placeholders."));
    auto trimWidth = parse_cover_measure(request.trimWidthIn, "trim width");
    if (!trimWidth) return std::unexpected(trimWidth.error());
    auto trimHeight = parse_cover_measure(request.trimHeightIn, "trim height");
    if (!trimHeight) return std::unexpected(trimHeight.error());
    auto spineWidth = parse_cover_measure(request.spineWidthIn, "spine width");
    if (!spineWidth) return std::unexpected(spineWidth.error());
    // Back and front are each one trim wide, with the spine between them: trim 6 by 9 and spine 1
    // give a full width of 13 and a height of 9. The ratio, about 1.444, follows on the next line
    // because it needs both.
    call.measures = {*trimWidth, *trimHeight, *spineWidth, *trimWidth + *trimWidth + *spineWidth, *trimHeight, 0};
    call.measures.ratio = call.measures.fullWidth / call.measures.fullHeight;
    auto size = compute_cover_image_size(*trimWidth, *trimHeight, *spineWidth);
    if (!size) return std::unexpected(size.error());
    call.size = *size;
    auto credentials = providers::pair_managed_ai_credentials(request.aiGatewayUrl, request.aiAccessToken);
    if (!credentials) return std::unexpected(std::string(providers::kSignInRequired));
    call.credentials = *credentials;
    call.model = chosen_text_model(request.model);
    call.apiPath = kCoverApiPath;
    call.feature = "book_cover_generation";
    call.bookPath = request.bookPath;
    call.bookTitle = request.bookTitle;
    call.authorName = request.authorName;
    call.pageOperation = page_operation(request.operationId);
    call.fileSuffix = "-wraparound-cover.png";
    call.fileFallback = "book-cover-wraparound.png";
    call.body = build_cover_image_request_body(call.model, call.prompt, call.size);

    auto saved = send_and_save_cover(call);
    if (!saved) return std::unexpected(saved.error());
    Json record = cover_provenance(call, *saved);
    // The page's own figures are stored as received beside the computed ones. They play no part in
    // the request, so a difference shows up in the record without stopping the cover.
    record["uiFullCoverWidthIn"] = request.fullCoverWidthIn;
    record["uiFullCoverHeightIn"] = request.fullCoverHeightIn;
    record["uiAspectRatioDecimal"] = request.aspectRatioDecimal;
    auto provenanceId = providers::append_provenance_record(call.project, std::move(record));
    if (!provenanceId) return std::unexpected(provenanceId.error());
    if (auto written = write_cover_image_sidecar(saved->saved.path, cover_sidecar(call, *saved, *provenanceId));
        !written)
        return std::unexpected(written.error());
    return cover_result(call, *saved, *provenanceId);
}

// Makes a desk view from an existing wraparound cover. Unlike the wraparound command it reads all
// six measures from the request, and it checks that the full width and height agree with the trim
// and spine, since the crops depend on those proportions.
std::expected<BookCoverImageResult, std::string> generate_book_cover_desk_mockup_image(
    const core::ApplicationHandle&, GenerateBookCoverDeskMockupImageRequest request) {
    auto root = project::resolve_project_path(request.projectPath);
    if (!root) return std::unexpected(root.error());
    CoverCall call;
    call.project = *root;
    call.prompt = std::string(core::trim(request.finalPrompt));
    if (call.prompt.empty())
        return std::unexpected(std::string("Build the ImageGen 2 desk view prompt before generating the mockup."));
    if (has_placeholder(call.prompt))
        return std::unexpected(std::string("The ImageGen 2 desk view prompt still contains unresolved placeholders."));
    auto reference = check_reference_image_path(call.project, request.referenceCoverPath);
    if (!reference) return std::unexpected(reference.error());
    double values[6];
    // The order must match the members of CoverMeasures, because values is copied into it by
    // position below.
    const std::pair<const std::string*, const char*> fields[6] = {
        {&request.trimWidthIn, "trim width"},           {&request.trimHeightIn, "trim height"},
        {&request.spineWidthIn, "spine width"},         {&request.fullCoverWidthIn, "full cover width"},
        {&request.fullCoverHeightIn, "full cover height"}, {&request.aspectRatioDecimal, "aspect ratio decimal"}};
    for (int i = 0; i < 6; ++i) {
        auto value = parse_cover_measure(*fields[i].first, fields[i].second);
        if (!value) return std::unexpected(value.error());
        values[i] = *value;
    }
    call.measures = {values[0], values[1], values[2], values[3], values[4], values[5]};
    // Leaves room for figures rounded on the page: with trim 6 and spine 0.75 the width should be
    // 12.75, so 12.755 passes and 12.8 is refused.
    if (std::fabs(call.measures.fullWidth - (values[0] + values[0] + values[2])) > 0.01)
        return std::unexpected(std::string("The full cover width does not match trim width x 2 plus spine width."));
    if (std::fabs(call.measures.fullHeight - call.measures.trimHeight) > 0.01)
        return std::unexpected(std::string("The full cover height does not match the trim height."));
    auto dataUrls = crop_reference_cover_image(*reference, values[0], values[2]);
    if (!dataUrls) return std::unexpected(dataUrls.error());
    call.size = kMockupSize;
    auto credentials = providers::pair_managed_ai_credentials(request.aiGatewayUrl, request.aiAccessToken);
    if (!credentials) return std::unexpected(std::string(providers::kSignInRequired));
    call.credentials = *credentials;
    call.model = chosen_text_model(request.model);
    call.apiPath = kMockupApiPath;
    call.feature = "book_cover_desk_mockup_generation";
    call.bookPath = request.bookPath;
    call.bookTitle = request.bookTitle;
    call.authorName = request.authorName;
    call.pageOperation = page_operation(request.operationId);
    call.fileSuffix = "-desk-mockup.png";
    call.fileFallback = "book-cover-desk-mockup.png";
    call.body = build_desk_mockup_request_body(call.model, call.prompt, *dataUrls, call.size);

    auto saved = send_and_save_cover(call);
    if (!saved) return std::unexpected(saved.error());
    Json record = cover_provenance(call, *saved);
    record["referenceCoverPath"] = request.referenceCoverPath;
    // The same order as the images in the request: front crop, spine crop, whole cover.
    record["referenceImageRoles"] = Json::array({"front_cover_crop", "spine_crop", "full_wraparound_context"});
    record["referenceCoverCropMode"] = "front_spine_full_context";
    record["frontCoverReference"] = "derived_from_wraparound";
    record["spineReference"] = "derived_from_wraparound";
    record["fullWraparoundReference"] = "context_only";
    auto provenanceId = providers::append_provenance_record(call.project, std::move(record));
    if (!provenanceId) return std::unexpected(provenanceId.error());
    if (auto written = write_desk_mockup_sidecar(saved->saved.path, cover_sidecar(call, *saved, *provenanceId),
                                                 request.referenceCoverPath);
        !written)
        return std::unexpected(written.error());
    return cover_result(call, *saved, *provenanceId);
}

// Copies a cover file into the project and leaves the source where it is. The folder depends on
// coverIndex and the part; the book path is checked but does not enter the folder name.
std::expected<codex::ImportedAssetResult, std::string> import_book_cover_asset(ImportBookCoverAssetRequest request) {
    auto root = project::resolve_project_path(request.projectPath);
    if (!root) return std::unexpected(root.error());
    if (auto checked = project::validate_relative_path(request.bookPath, "Book path"); !checked)
        return std::unexpected(checked.error());
    const fs::path source(request.sourcePath);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return std::unexpected("Image file not found: " + request.sourcePath);
    const std::string part(core::trim(request.coverPart));
    // The part becomes a folder name below, so only these four exact lower-case words are let
    // through.
    if (part != "front" && part != "back" && part != "spine" && part != "generated")
        return std::unexpected(std::string("Cover part must be front, back, spine, or generated."));
    // Folders count from 1, so index 0 goes to "cover-1". The largest index stays as it is,
    // because adding 1 would wrap round to 0.
    const std::uint64_t n = request.coverIndex == UINT64_MAX ? UINT64_MAX : request.coverIndex + 1;
    const std::string sourceName = source.has_filename() ? source.filename().native() : std::string();
    if (sourceName.empty() || !core::is_valid_utf8(sourceName))
        return std::unexpected(std::string("Image file needs a file name."));
    const std::string name = project::asset_file_name(sourceName);
    // Cleaning the name can leave nothing even when the source had one, so it is tested again.
    if (name.empty()) return std::unexpected(std::string("Image file needs a file name."));
    const fs::path folder = *root / "assets" / "images" / "book-covers" / ("cover-" + std::to_string(n)) / part;
    if (auto inside = project::check_target_inside(*root, folder, "Image folder"); !inside)
        return std::unexpected(inside.error());
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // Takes a free name, so importing the same file twice keeps both copies.
    auto copy = core::copy_to_free_name(source, folder, name);
    if (!copy) return std::unexpected(copy.error());
    return codex::ImportedAssetResult{relative_text(*copy, *root), core::path_text(*copy)};
}

}  // namespace folionest::images
