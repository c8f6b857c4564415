#pragma once

// The update record's file on the calls of the system the build is for (posix_record_file.cpp,
// win32_record_file.cpp): where it goes (UpdateRecordPath, update_record.h), and one line
// appended to it whole.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nr::update {

// Why the record was not written: the file and the cause, as the warning says it.
class RecordFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why UpdateRecordPath() gives no place, for the warning.
std::string NoRecordPlace();

// The program's name, for the warning.
std::string ProgramShortName();

// The record open for appending and for reading its last byte. Each step throws RecordFileError.
class RecordFile {
public:
    // Creates the file's folders and the file, for the user alone, and opens it: never through a
    // link (a symbolic link, or a reparse point on Windows), and only a regular file, refused at
    // once rather than waited on when it is a FIFO or a device.
    explicit RecordFile(const std::filesystem::path& file);
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile(); // releases the lock

    // Takes the record for this writer alone while it looks at the file's end and appends:
    // another writer's append grows the file page by page, and its last byte read meanwhile would
    // be a record's middle. Writers hold it for microseconds; after a second without it the
    // record goes out unlocked rather than wait on a writer that hangs.
    void LockBriefly();

    // Whether the file is empty or ends with a newline, so that a line appended starts a line of
    // its own.
    bool EndsWithNewline() const;

    // Appends the bytes in one write at the file's end, so that the lines of writers side by
    // side never interleave.
    void Append(std::string_view line);

private:
    std::filesystem::path file_;
    std::intptr_t handle_; // a file descriptor on POSIX, a HANDLE on Windows
};

} // namespace nr::update
