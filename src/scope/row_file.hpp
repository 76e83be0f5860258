#pragma once
#include <optional>
#include <string>
#include <string_view>

/// A recording's file: text handed to `put` goes to the file with write(2) before the call
/// returns, so a crash or SIGKILL of the program loses nothing already put (the kernel holds it);
/// only a crash of the machine can. After the first failed write the file is closed and stays
/// closed. Shared by the multimeter's recorder and the scope's chart recorder.
class RowFile {
public:
    RowFile() = default;
    ~RowFile();
    RowFile(const RowFile&) = delete;
    RowFile& operator=(const RowFile&) = delete;

    /// Creates or truncates the file; answers the reason on failure.
    std::optional<std::string> open(const std::string& path);
    /// Writes the text whole; answers the reason when the write failed (the file is then closed).
    std::optional<std::string> put(std::string_view text);
    void close();

    bool active() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};
