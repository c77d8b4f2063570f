/*
 * Turns an image service's JSON reply into checked picture bytes, and also resolves reference
 * pictures inside the project, names media types and crops results. Decoding tries an
 * image_generation_call result first, then the first entry of "data", as base64 or as an address
 * to fetch. Each of these routes ends in checked_picture, so bytes in another format are not
 * returned from decoding. Failures come back as sentences in the error side of std::expected.
 */
#include "images/replies.hpp"

#include <system_error>
#include <vector>

#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/picture.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::images {

namespace fs = std::filesystem;

std::optional<std::string> find_image_generation_call_result(const Json& response) {
    if (!response.is_object()) return std::nullopt;
    auto output = response.find("output");
    if (output == response.end() || !output->is_array()) return std::nullopt;
    for (const auto& item : *output) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        if (type == item.end() || !type->is_string() || type->get<std::string>() != "image_generation_call") continue;
        auto result = item.find("result");
        // A call whose result is missing or not a string is passed over, so a later one can still
        // supply the picture. The text returned is still base64.
        if (result != item.end() && result->is_string()) return result->get<std::string>();
    }
    return std::nullopt;
}

std::expected<std::string, std::string> checked_picture(std::string bytes) {
    auto summary = inspect_picture(bytes);
    if (!summary) return std::unexpected(std::string(kNoPictureSent));
    switch (summary->format) {
        case PictureFormat::png:
        case PictureFormat::jpeg:
        case PictureFormat::webp: return bytes;
        // inspect_picture can recognise formats beyond the three accepted here; those get the same
        // sentence as bytes it cannot read.
        default: return std::unexpected(std::string(kNoPictureSent));
    }
}

std::expected<std::string, std::string> decode_image_generation_response(const Json& response) {
    const auto fail = [] { return std::unexpected(std::string(kImageGenerationFailed)); };
    if (auto result = find_image_generation_call_result(response)) {
        auto bytes = base64_decode(*result);
        // Once a call result exists, bad base64 in it ends the attempt; "data" is consulted only
        // when there was no such result.
        if (!bytes) return fail();
        return checked_picture(std::move(*bytes));
    }
    if (!response.is_object()) return fail();
    auto data = response.find("data");
    if (data == response.end() || !data->is_array() || data->empty()) return fail();
    const Json& first = data->front();
    if (!first.is_object()) return fail();
    // Embedded bytes are preferred over an address, which saves a request. A b64_json that is not
    // a string, null for instance, falls through to the address.
    if (auto b64 = first.find("b64_json"); b64 != first.end() && b64->is_string()) {
        auto bytes = base64_decode(b64->get_ref<const std::string&>());
        if (!bytes) return fail();
        return checked_picture(std::move(*bytes));
    }
    if (auto url = first.find("url"); url != first.end() && url->is_string()) {
        auto bytes = fetch_reply_picture(url->get<std::string>());
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return checked_picture(std::move(*bytes));
    }
    return fail();
}

std::expected<std::string, std::string> fetch_reply_picture(const std::string& url, const PictureFetchRules& rules) {
    // One deadline covers the whole chain of redirects: with 120 seconds allowed and 50 spent on
    // the first hop, the next has 70 left.
    const auto deadline = std::chrono::steady_clock::now() + rules.timeout;
    std::string address = url;
    // The limit counts redirects, not requests, so <= allows the first request plus five more. A
    // redirect in answer to the last one leaves the loop and fails.
    for (int hop = 0; hop <= kMaxPictureRedirects; ++hop) {
        // Checked on every hop, so an https address cannot redirect to plain http unless the rules
        // permit it.
        const bool https = core::starts_with_ascii_ci(address, "https://");
        if (!https && !(rules.plainHttp && core::starts_with_ascii_ci(address, "http://")))
            return std::unexpected(std::string(kPictureAddressRefused));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string(kPictureNotFetched));
        providers::HttpRequest request;
        request.method = "GET";
        request.url = address;
        request.maxReplyBytes = rules.maxBytes;
        request.binary = true;
        request.addressAllowed = rules.addressAllowed;
        request.wholeTimeout = left;
        request.transferTimeout = left;
        request.idleTimeout = std::min(left, providers::kReadIdleTimeout);
        const providers::HttpReply reply = providers::send_http_request(request);
        if (reply.addressRefused) return std::unexpected(std::string(kPictureAddressRefused));
        if (!reply.status || reply.tooLarge) return std::unexpected(std::string(kPictureNotFetched));
        // A 3xx reply that carries no redirect target is not followed; it drops to the range check
        // below and counts as a failure.
        if (*reply.status >= 300 && *reply.status <= 399 && reply.redirect) {
            address = *reply.redirect;
            continue;
        }
        if (*reply.status < 200 || *reply.status > 299) return std::unexpected(std::string(kPictureNotFetched));
        return reply.body;
    }
    return std::unexpected(std::string(kPictureNotFetched));
}

// Tries the path as given, then files of the same name under assets/images, then 00-metadata, and
// returns the first regular file inside the project. So "old/hero.png" can still be found after
// the picture has moved to assets/images/2/hero.png.
std::expected<fs::path, std::string> check_reference_image_path(const fs::path& root, std::string_view reference) {
    const std::string cleaned = project::clean_link_target(reference);
    if (cleaned.empty() || project::is_external_asset_ref(cleaned))
        return std::unexpected(std::string("Reference image must be a local project asset."));
    if (auto checked = project::validate_relative_path(cleaned, "Reference image path"); !checked)
        return std::unexpected(checked.error());
    std::vector<fs::path> candidates{project::join_relative(root, cleaned)};
    const std::string forward = project::forward_slashes(cleaned);
    const auto slash = forward.rfind('/');
    const std::string name = slash == std::string::npos ? forward : forward.substr(slash + 1);
    // Leaves out names that cannot identify a file, such as the empty one after a trailing slash;
    // then only the direct path is tried.
    if (!name.empty() && name != "." && core::is_valid_utf8(name)) {
        auto found = project::walk_folder_files(root / "assets" / "images", name);
        if (!found) return std::unexpected(found.error());
        candidates.insert(candidates.end(), found->begin(), found->end());
        candidates.push_back(root / "00-metadata" / name);
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        fs::path canonical = fs::canonical(candidate, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        // Compared after canonical() has resolved symbolic links, so a link inside the project
        // that leads outside does not count, and the next candidate gets its turn.
        if (project::lies_inside(canonical, root)) return canonical;
    }
    return std::unexpected("Reference image does not exist: " + cleaned);
}

std::string image_mime_type_for_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    // Lower-cased so that ".JPG" and ".jpg" agree. An unknown or absent extension ends up as
    // image/png.
    ext = core::ascii_lower(ext);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

std::expected<std::string, std::string> crop_generated_image(std::string_view bytes,
                                                             const GenerateOpenAIImageCropRequest& crop) {
    if (crop.width == 0 || crop.height == 0)
        return std::unexpected(std::string("Crop dimensions must be greater than zero."));
    auto picture = decode_picture(bytes);
    if (!picture) return std::unexpected("Could not read generated image for cropping: " + picture.error());
    // Has to come before the subtractions below, which are stored unsigned and would wrap to huge
    // offsets for a crop larger than the picture.
    if (crop.width > picture->width || crop.height > picture->height)
        return std::unexpected("Crop target " + std::to_string(crop.width) + "x" + std::to_string(crop.height) +
                               " is larger than generated image " + std::to_string(picture->width) + "x" +
                               std::to_string(picture->height) + ".");
    const std::string anchor = crop.anchor ? std::string(core::trim(*crop.anchor)) : "center";
    // For a 1536x1024 picture cropped to 1024x1024, centre starts at 256, "left" at 0 and "right"
    // at 512. An odd remainder rounds down, and an unknown anchor counts as centre.
    std::uint32_t left = (picture->width - crop.width) / 2;
    if (anchor == "left") left = 0;
    else if (anchor == "right") left = picture->width - crop.width;
    // The anchor moves the crop sideways only; vertically it stays centred.
    const std::uint32_t top = (picture->height - crop.height) / 2;
    // The result is PNG whatever format came in, so a caller has to name and label it as PNG.
    auto png = encode_png(crop_picture(*picture, left, top, crop.width, crop.height));
    if (!png) return std::unexpected("Could not write cropped PNG: " + png.error());
    return std::move(*png);
}

}  // namespace folionest::images
