#pragma once

#include "firmware/image_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nr::update {

// The firmware image as the program loaded it: the bytes that are sent, not the file as it may
// be by the time of the update.
struct ImageFacts {
    std::filesystem::path path; // absolute
    std::string sha256;         // of the bytes read, lowercase hexadecimal
    std::size_t lines = 0;      // as the line store counts them
    std::uintmax_t bytes = 0;   // how many bytes were read
};

// The facts of an image file as it was loaded into a store of `lines` lines.
ImageFacts ImageFactsOf(const firmware::ImageFile& image, std::size_t lines);

// One check or update, as the record keeps it. Texts are UTF-8; a password is never part of it.
struct UpdateRecord {
    std::chrono::system_clock::time_point time; // when it began
    std::string program;                        // "window" or "command"
    std::string kind;                           // "check" or "update"
    std::string comName;                        // "COM3"; empty for a device given by path
    std::string devicePath;                     // what comName resolved to; empty for none
    std::string versionBefore;                  // the device's version; empty until it answered
    ImageFacts image;
    // How it ended, in one word (OutcomeWord); the command's updates may also end skipped or
    // verify-failed.
    std::string outcome;
    std::string message; // what the user was shown of that end
    std::chrono::milliseconds duration{0};
    // The image's version, as the transfer screen shows it; but the device's version for an
    // update that was skipped, and the version read back from the device after PROGRAM when the
    // command verifies (--verify), empty when it could not be read. A verified update's duration
    // includes the read-back.
    std::string versionAfter;
};

// Where the records go: $XDG_STATE_HOME/nr-fwupdate/updates.jsonl, or
// $HOME/.local/state/nr-fwupdate/updates.jsonl when XDG_STATE_HOME is unset, empty or not an
// absolute path (as the XDG base directory rules say); nothing when HOME is not absolute either.
// On Windows: %LOCALAPPDATA%\nr-fwupdate\updates.jsonl, nothing when LOCALAPPDATA is not absolute.
std::optional<std::filesystem::path> UpdateRecordPath();

// The form of the record's lines, their first field: readers tell by it what the fields mean. A
// change that would mislead a reader of the present form (a field removed, renamed or given
// another meaning) raises it; a field added does not.
inline constexpr int kRecordSchema = 1;

// The record as one JSON object on one line, ending with a newline: the schema, the fields in
// the order of UpdateRecord, then the version numbers in versionBefore and versionAfter
// (firmware::PlainVersion).
std::string RecordLine(const UpdateRecord& record);

// Appends the record's line to the file at UpdateRecordPath(), creating its folders (0700) and
// the file (0600) as needed, never through a link, under a short lock (record_file.h). The line
// goes out in one write to a file opened for appending, so that records of programs running side
// by side never interleave. A record that cannot be written costs one warning on standard error
// and nothing else: it never stops a check or an update.
void AppendUpdateRecord(const UpdateRecord& record);

} // namespace nr::update
