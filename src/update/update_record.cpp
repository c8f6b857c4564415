#include "update/update_record.h"

#include "base/unique_fd.h"
#include "firmware/sha256.h"
#include "update/json_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// "2026-12-15T16:09:29.123Z"
std::string IsoUtc(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t whole = seconds.count();
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>((sinceEpoch - seconds).count()));
    return text;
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

} // namespace

ImageFacts ImageFactsOf(const std::filesystem::path& path, std::size_t lines) {
    std::error_code ignored;
    ImageFacts facts{std::filesystem::absolute(path, ignored), {}, lines, 0};
    std::ifstream file(path, std::ios::binary);
    firmware::Sha256 digest;
    std::array<char, 64 * 1024> chunk;
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        const auto count = static_cast<std::size_t>(file.gcount());
        digest.Update(std::string_view(chunk.data(), count));
        facts.bytes += count;
    }
    if (file.bad() || !file.eof()) {
        facts.bytes = 0;
        return facts;
    }
    facts.sha256 = firmware::Sha256::Hex(digest.Finish());
    return facts;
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
    return JsonLine()
        .Add("time", IsoUtc(record.time))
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
    const base::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        Warn(*file, errno);
        return;
    }
    const std::string line = RecordLine(record);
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
