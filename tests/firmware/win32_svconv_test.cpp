// nr-svconv.exe run as a program: its conversions, and its output replaced whole or not at all.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "data_file.h"
#include "firmware/scramble.h"

namespace nr::firmware {
namespace {

using testing::DataFile;
using testing::ReadBytes;
using testing::TempDir;

struct Outcome {
    // Stays at this value when the program cannot be started, so that it matches neither the 0 nor
    // the 1 that the tests expect.
    DWORD exitCode = ~DWORD{0};
    std::string out;
    std::string err;
};

// A file the child writes its output into, inherited by it.
HANDLE InheritableOutput(const std::filesystem::path& file) {
    // The TRUE marks the handle as inheritable; without it the child would not receive the handle,
    // even though CreateProcessW is told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs nr-svconv with the arguments, its output and errors caught in files outside `dir`.
Outcome RunSvconv(const std::vector<std::wstring>& args) {
    // A folder of its own, because the tests compare the complete listing of the folder they hand
    // to the program.
    const TempDir capture;
    // Each part is quoted so that a path with spaces stays one argument. Nothing is escaped, so an
    // argument must not hold a quote itself.
    std::wstring commandLine = L"\"" + std::filesystem::path(NR_SVCONV).wstring() + L"\"";
    for (const std::wstring& arg : args) {
        commandLine += L" \"" + arg + L"\"";
    }
    const HANDLE out = InheritableOutput(capture / "stdout");
    const HANDLE err = InheritableOutput(capture / "stderr");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag Windows ignores the three handles set below, and the child's output would
    // not reach the files.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    // With no application name given, Windows takes the program from the first quoted part of the
    // command line. CreateProcessW may write into that buffer, hence the modifiable string. The
    // first TRUE lets the child inherit the two output handles. The wait must come before the exit
    // code is asked for, as a running process only answers that it is still active.
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &outcome.exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        // A failure that does not end the function: the fatal assertions need a function returning
        // void, and this one has to return an Outcome.
        ADD_FAILURE() << "cannot start " << NR_SVCONV << ": error " << ::GetLastError();
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    // Read only after the child has ended and both handles are closed, while the capture folder
    // still exists.
    outcome.out = ReadBytes(capture / "stdout");
    outcome.err = ReadBytes(capture / "stderr");
    return outcome;
}

// Bare names, sorted because a directory iterator promises no order. Subfolders are not entered,
// but would be listed by name.
std::vector<std::filesystem::path> FilesIn(const TempDir& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One run in a fresh folder that holds the files `given` (name, bytes): what it must answer and
// which files, with which bytes, it must leave there (nothing more: no temporary file).
struct RunCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> given;
    // A function rather than a list, since the paths depend on a folder that is made only when the
    // case runs.
    std::function<std::vector<std::wstring>(const TempDir&)> args;
    DWORD exitCode;
    // A part of the error text, searched for anywhere in it, so the wording around it is free to
    // change.
    std::string errHolds;
    std::vector<std::pair<std::string, std::string>> left;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class SvconvRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(SvconvRunTest, AnswersAndLeavesTheFiles) {
    const RunCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : c.given) {
        dir.Write(name, bytes);
    }

    const Outcome outcome = RunSvconv(c.args(dir));

    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_NE(outcome.err.find(c.errHolds), std::string::npos) << outcome.err;
    std::vector<std::filesystem::path> names;
    for (const auto& [name, bytes] : c.left) {
        names.emplace_back(name);
        EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
    }
    // Sorted like the result of FilesIn, so a case may list its files in any order. The comparison
    // then fails on a missing file as well as on an extra one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FilesIn(dir), names);
}

// The two sample files are each other's conversion, so one pair serves both directions.
const std::string kSample = ReadBytes(DataFile("sample.s"));
const std::string kSampleScrambled = ReadBytes(DataFile("sample.sv"));
// A line whose scrambled form holds LF: the conversion is refused.
const std::string kSplitting = "S0\r\n" + DescrambleLine("\n") + "\r\n";

std::vector<std::wstring> Convert(const TempDir& dir, const wchar_t* command, const char* in,
                                  const char* out) {
    return {command, (dir / in).wstring(), (dir / out).wstring()};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SvconvRunTest,
    ::testing::Values(
        RunCase{"ScramblesTheSample",
                {{"rom.s", kSample}},
                [](const TempDir& dir) { return Convert(dir, L"scramble", "rom.s", "rom.sv"); },
                0,
                "",
                {{"rom.s", kSample}, {"rom.sv", kSampleScrambled}}},
        RunCase{"DescramblesTheSample",
                {{"rom.sv", kSampleScrambled}},
                [](const TempDir& dir) { return Convert(dir, L"descramble", "rom.sv", "rom.s"); },
                0,
                "",
                {{"rom.s", kSample}, {"rom.sv", kSampleScrambled}}},
        RunCase{"ReplacesAnExistingOutput",
                {{"rom.s", kSample}, {"rom.sv", "earlier image\r\n"}},
                [](const TempDir& dir) { return Convert(dir, L"scramble", "rom.s", "rom.sv"); },
                0,
                "",
                {{"rom.s", kSample}, {"rom.sv", kSampleScrambled}}},
        RunCase{"RefusalLeavesAnExistingOutput",
                {{"in.s", kSplitting}, {"out.sv", "earlier image\r\n"}},
                [](const TempDir& dir) { return Convert(dir, L"scramble", "in.s", "out.sv"); },
                1,
                "line 2",
                {{"in.s", kSplitting}, {"out.sv", "earlier image\r\n"}}},
        RunCase{"MissingFolderWritesNothing",
                {{"rom.s", kSample}},
                [](const TempDir& dir) {
                    // The folder in the output path is never made, so the output cannot be
                    // created, and the message must name it. The vector type is spelled out
                    // because a lambda cannot deduce its return type from a braced list.
                    return std::vector<std::wstring>{L"scramble", (dir / "rom.s").wstring(),
                                                     (dir / "no-folder" / "rom.sv").wstring()};
                },
                1,
                "no-folder",
                {{"rom.s", kSample}}},
        RunCase{"MissingInput",
                {},
                [](const TempDir& dir) { return Convert(dir, L"scramble", "rom.s", "rom.sv"); },
                1,
                "No such file or directory",
                {}}),
    [](const auto& info) { return info.param.name; });

TEST(SvconvTest, AnswersItsVersion) {
    const Outcome outcome = RunSvconv({L"--version"});
    // The expected text below is joined from adjacent literals at compile time, so NRFW_VERSION
    // has to be defined as a string literal.
    EXPECT_EQ(outcome.exitCode, 0U);
    // Standard output is in text mode: a line ends with CR LF, as Windows programs' lines do.
    EXPECT_EQ(outcome.out, "nr-svconv " NRFW_VERSION "\r\n");
}

} // namespace
} // namespace nr::firmware
