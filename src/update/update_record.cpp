/*
 * Builds the JSON line for a finished check or update and appends it to the record file.
 * AppendUpdateRecord finds the place, opens the file and has RecordLine make the text, then locks,
 * looks at the file's end and writes. A missing place or a RecordFileError ends in one warning
 * through Warn.
 */
#include "update/update_record.h"

#include "base/json_line.h"
#include "firmware/version.h"
#include "update/record_file.h"

#include <cstdio>

namespace nr::update {

namespace {

void Warn(const std::string& what) {
    std::fprintf(stderr, "%s: the update record was not written: %s\n", ProgramShortName().c_str(),
                 what.c_str());
}

} // namespace

ImageFacts ImageFactsOf(const firmware::ImageFile& image, std::size_t lines) {
    // With an error_code, absolute reports a filesystem error by returning an empty path instead
    // of throwing; the other facts are still recorded.
    std::error_code ignored;
    return {std::filesystem::absolute(image.path, ignored), image.sha256, lines, image.bytes};
}

std::string RecordLine(const UpdateRecord& record) {
    return base::JsonLine()
        .Add("schema", kRecordSchema)
        .AddTime("time", record.time)
        .Add("program", record.program)
        .Add("kind", record.kind)
        .Add("com", record.comName)
        .Add("device", record.devicePath)
        .Add("version_before", record.versionBefore)
        .Add("image", record.image.path.string())
        .Add("image_sha256", record.image.sha256)
        .Add("image_lines", static_cast<std::int64_t>(record.image.lines))
        .Add("image_bytes", static_cast<std::int64_t>(record.image.bytes))
        .Add("outcome", record.outcome)
        .Add("message", record.message)
        .Add("duration_ms", static_cast<std::int64_t>(record.duration.count()))
        .Add("version_after", record.versionAfter)
        .Add("version_before_number", firmware::PlainVersion(record.versionBefore))
        .Add("version_after_number", firmware::PlainVersion(record.versionAfter))
        .Text();
}

void AppendUpdateRecord(const UpdateRecord& record) {
    const std::optional<std::filesystem::path> file = UpdateRecordPath();
    if (!file) {
        Warn(NoRecordPlace());
        return;
    }
    try {
        RecordFile out(*file);
        // Made before the lock is taken, so that the lock is held for less time.
        std::string line = RecordLine(record);
        out.LockBriefly(); // released as the file is closed
        if (!out.EndsWithNewline()) {
            // Put into the line itself, so that the newline and the record still go out in one
            // write.
            line.insert(0, 1, '\n'); // after a record cut short, as by a full disk
        }
        out.Append(line);
    } catch (const RecordFileError& error) {
        Warn(error.what());
    }
}

} // namespace nr::update
