#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace nr::firmware {

// A firmware file open for reading, on the calls of the system the build is for
// (posix_firmware_file.cpp, win32_firmware_file.cpp). Each failure throws FileError naming the
// file and the cause, the system's error as an errno value.
class FirmwareFile {
public:
    // Opens the file; a folder, and anything but a regular file (a FIFO, a device...), is refused
    // without waiting for a writer.
    explicit FirmwareFile(const std::filesystem::path& path);
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;
    ~FirmwareFile();

    // The size of the file as it is now.
    std::size_t Size() const;
    // Reads up to count bytes; 0 at the end of the file.
    std::size_t Read(char* into, std::size_t count);

private:
    std::filesystem::path path_;
    std::intptr_t handle_; // a file descriptor on POSIX, a HANDLE on Windows
};

} // namespace nr::firmware
