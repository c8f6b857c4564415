#include "update/update_record.h"

#include "base/json_line.h"
#include "base/unique_fd.h"
#include "firmware/version.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace nr::update {

namespace {

// The absolute path in the variable, or nothing when it is unset, empty or relative.
std::optional<std::filesystem::path> AbsolutePathIn(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Creates the folder and any missing above it, each for the user alone as the XDG rules ask;
// the errno of the step that failed, or 0.
int MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

void Warn(const std::string& what) {
    std::fprintf(stderr, "%s: the update record was not written: %s\n",
                 program_invocation_short_name, what.c_str());
}

void Warn(const std::filesystem::path& file, int error) {
    Warn(file.string() + ": " + std::strerror(error));
}

// Opens the record for appending, and for reading its last byte: never through a symbolic link,
// and only a regular file. Non-blocking, so that a FIFO put in its place is refused at once
// instead of holding the update until some reader comes. On failure an invalid descriptor and
// why.
base::UniqueFd OpenRecord(const std::filesystem::path& file, std::string& why) {
    base::UniqueFd fd(
        ::open(file.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
        why = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return {};
    }
    return fd;
}

// Takes the record for this writer alone while it looks at the file's end and appends: another
// writer's append grows the file page by page, and its last byte read meanwhile would be a
// record's middle. Writers hold it for microseconds; after a second without it the record goes
// out unlocked rather than wait on a writer that hangs.
void LockBriefly(int fd) {
    constexpr auto kPatience = std::chrono::seconds(1);
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           std::chrono::steady_clock::now() < giveUp) {
        ::usleep(1000);
    }
}

// Whether the file is empty or ends with a newline, so that a record appended starts a line of
// its own; nothing, with errno set, when that cannot be read.
std::optional<bool> EndsWithNewline(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    if (info.st_size == 0) {
        return true;
    }
    char last = 0;
    if (::pread(fd, &last, 1, info.st_size - 1) != 1) {
        return std::nullopt;
    }
    return last == '\n';
}

} // namespace

ImageFacts ImageFactsOf(const firmware::ImageFile& image, std::size_t lines) {
    std::error_code ignored;
    return {std::filesystem::absolute(image.path, ignored), image.sha256, lines, image.bytes};
}

std::optional<std::filesystem::path> UpdateRecordPath() {
    std::optional<std::filesystem::path> state = AbsolutePathIn("XDG_STATE_HOME");
    if (!state) {
        const std::optional<std::filesystem::path> home = AbsolutePathIn("HOME");
        if (!home) {
            return std::nullopt;
        }
        state = *home / ".local" / "state";
    }
    return *state / "nr-fwupdate" / "updates.jsonl";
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
        Warn("neither XDG_STATE_HOME nor HOME is an absolute path");
        return;
    }
    if (const int error = MakeFolders(file->parent_path()); error != 0) {
        Warn(file->parent_path(), error);
        return;
    }
    std::string why;
    const base::UniqueFd fd = OpenRecord(*file, why);
    if (!fd.Valid()) {
        Warn(file->string() + ": " + why);
        return;
    }
    std::string line = RecordLine(record);
    LockBriefly(fd.Get()); // released as the file is closed
    const std::optional<bool> endsLine = EndsWithNewline(fd.Get());
    if (!endsLine) {
        Warn(*file, errno);
        return;
    }
    if (!*endsLine) {
        line.insert(0, 1, '\n'); // after a record cut short, as by a full disk
    }
    ssize_t written = 0;
    do {
        written = ::write(fd.Get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        Warn(*file, errno);
    } else if (static_cast<std::size_t>(written) != line.size()) {
        Warn(file->string() + ": only " + std::to_string(written) + " of " +
             std::to_string(line.size()) + " bytes");
    }
}

} // namespace nr::update
