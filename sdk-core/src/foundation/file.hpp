// Reading a whole file into memory, failures as values: nothing here throws
// (a stream reading a folder would).
#pragma once

#include <expected>
#include <string>

namespace sdk_core::foundation {

// Why a file could not be read: at the open, or while reading what opened
// (a folder opens and fails here), with the system's error number.
struct FileReadFailure {
    bool opened = false;
    int error = 0;
};

// The file's bytes, read to the end.
std::expected<std::string, FileReadFailure> read_whole_file(const std::string& path);

}  // namespace sdk_core::foundation
