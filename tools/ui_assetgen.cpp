// Build step: turns the front end's build output into the embedded asset table.
//   folionest-ui-assetgen INPUT_DIR OUTPUT_DIR
// Writes one brotli body per distinct file content (OUTPUT_DIR/ui_assets/N.br),
// a listing (OUTPUT_DIR/ui_assets.json) and the table (OUTPUT_DIR/ui_assets_table.cpp).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_if_changed(const fs::path& p, const std::string& data) {
    std::error_code ec;
    if (fs::exists(p, ec) && read_all(p) == data) return true;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string hex(const unsigned char* d, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

std::string base64(const unsigned char* d, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), d, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20 || c >= 0x7f) { char buf[8]; std::snprintf(buf, sizeof buf, "\\%03o", c); out += buf; }
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20) { char buf[8]; std::snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; }
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

bool is_script(const std::string& path) {
    return path.ends_with(".js") || path.ends_with(".mjs");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: folionest-ui-assetgen INPUT_DIR OUTPUT_DIR\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;
    const fs::path input = argv[1];
    const fs::path output = argv[2];
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
        std::cerr << "The front-end folder does not exist: " << input << "\n";
        return 1;
    }
    fs::create_directories(output / "ui_assets");

    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = fs::relative(entry.path(), input).generic_string();
        files.emplace_back("/" + rel, entry.path());
    }
    std::sort(files.begin(), files.end());

    struct Body { std::size_t index; std::size_t compressedSize; };
    struct Row { std::string path; std::size_t body; std::size_t size; std::string sha256; };
    std::map<std::string, Body> bodies;  // by content digest
    std::vector<Row> rows;
    std::vector<std::string> scriptHashes;

    for (const auto& [path, file] : files) {
        std::string data = read_all(file);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        std::string key = hex(digest, sizeof digest);
        auto it = bodies.find(key);
        if (it == bodies.end()) {
            std::size_t outSize = BrotliEncoderMaxCompressedSize(data.size());
            if (outSize == 0) outSize = data.size() + 1024;
            std::string compressed(outSize, '\0');
            if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                                       reinterpret_cast<const uint8_t*>(data.data()), &outSize,
                                       reinterpret_cast<uint8_t*>(compressed.data()))) {
                std::cerr << "Could not compress " << path << "\n";
                return 1;
            }
            compressed.resize(outSize);
            std::size_t index = bodies.size();
            if (!write_if_changed(output / "ui_assets" / (std::to_string(index) + ".br"), compressed)) return 1;
            it = bodies.emplace(key, Body{index, outSize}).first;
        }
        rows.push_back({path, it->second.index, data.size(), key});
        if (is_script(path)) scriptHashes.push_back("'sha256-" + base64(digest, sizeof digest) + "'");
    }

    std::vector<Body> ordered(bodies.size());
    for (const auto& [_, b] : bodies) ordered[b.index] = b;

    std::string cpp;
    cpp += "// Generated by folionest-ui-assetgen; do not edit.\n#include \"shell/assets.hpp\"\n\n";
    for (const auto& b : ordered) {
        std::string sym = "folionest_ui_body_" + std::to_string(b.index);
        std::string file = fs::absolute(output / "ui_assets" / (std::to_string(b.index) + ".br")).generic_string();
        cpp += "__asm__(\".section .rodata\\n.balign 16\\n.hidden " + sym + "\\n.global " + sym + "\\n" + sym +
               ":\\n.incbin " + c_string(c_string(file)).substr(1, c_string(c_string(file)).size() - 2) +
               "\\n.previous\\n\");\n";
        cpp += "extern \"C\" const unsigned char " + sym + "[];\n";
    }
    cpp += "\nnamespace folionest::shell {\nnamespace {\n";
    cpp += "constexpr EmbeddedAsset kAssets[] = {\n";
    for (const auto& r : rows) {
        cpp += "    {" + c_string(r.path) + ", folionest_ui_body_" + std::to_string(r.body) + ", " +
               std::to_string(ordered[r.body].compressedSize) + "u, " + std::to_string(r.size) + "u, \"" +
               r.sha256 + "\"},\n";
    }
    if (rows.empty()) cpp += "    {\"\", nullptr, 0u, 0u, \"\"},\n";
    cpp += "};\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : scriptHashes) cpp += "    " + c_string(h) + ",\n";
    if (scriptHashes.empty()) cpp += "    \"\",\n";
    cpp += "};\n}  // namespace\n\n";
    cpp += "const EmbeddedFrontEnd& embedded_front_end() {\n";
    cpp += "    static const EmbeddedFrontEnd table{std::span<const EmbeddedAsset>(kAssets, " +
           std::to_string(rows.size()) + "u), std::span<const std::string_view>(kScriptHashes, " +
           std::to_string(scriptHashes.size()) + "u), " + std::to_string(ordered.size()) + "u};\n";
    cpp += "    return table;\n}\n\n}  // namespace folionest::shell\n";
    if (!write_if_changed(output / "ui_assets_table.cpp", cpp)) return 1;

    std::string listing = "{\"source\":" + json_string(fs::absolute(input).generic_string()) + ",\"assets\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (i) listing += ",";
        listing += "{\"path\":" + json_string(r.path) + ",\"body\":\"ui_assets/" + std::to_string(r.body) +
                   ".br\",\"size\":" + std::to_string(r.size) + ",\"sha256\":\"" + r.sha256 + "\"}";
    }
    listing += "],\"scriptHashes\":[";
    for (std::size_t i = 0; i < scriptHashes.size(); ++i) listing += (i ? "," : "") + json_string(scriptHashes[i]);
    listing += "]}\n";
    if (!write_if_changed(output / "ui_assets.json", listing)) return 1;
    return 0;
}
