// The book archive reader under libFuzzer: each input is written as an archive
// file and previewed for import, which opens, decrypts and walks it without
// writing anything but the input. Linked against the back end as built (its
// code carries no coverage marks: the fuzzer mutates the seeds blindly there).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "versions/archive_import.hpp"

namespace {
std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "folionest-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        return std::filesystem::path(name);
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = scratch() / "book.folionest-book";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    folionest::versions::PreviewBookArchiveImportRequest request;
    request.archivePath = file.string();
    request.destinationParentPath = scratch().string();
    request.passphrase = "fuzz passphrase";
    (void)folionest::versions::preview_book_archive_import_blocking(request);
    return 0;
}
