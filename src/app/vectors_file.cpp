#include "app/vectors_file.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "protocol/utf8.hpp"

namespace SelfTest {

std::string vectorsPath(const std::string& source, const std::string& executable) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(source, ec)) return source;
    // An installed program keeps its copy beside the other shared data: bin/../share/tavrel.
    const std::filesystem::path installed =
        std::filesystem::path(executable).parent_path().parent_path() / "share" / "tavrel" / "vectors.txt";
    if (!executable.empty() && std::filesystem::is_regular_file(installed, ec)) return installed.string();
    return source;
}

std::string vectorsPath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return vectorsPath(TAVREL_VECTORS_PATH, ec ? std::string() : exe.string());
}

std::optional<std::string> readVectors(const std::string& path) {
    // Only a regular file: a folder cannot be read, and a pipe could keep the self-test waiting.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || !Utf8::valid(text)) return std::nullopt;
    return text;
}

}  // namespace SelfTest
