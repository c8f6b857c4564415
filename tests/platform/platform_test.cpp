// The pure parts of the POSIX serial layer: COM-name resolution and the mapping of line
// settings onto termios.

#include "platform/com_names.h"
#include "platform/line_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace nr::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object; restores the old value after.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned. A null value removes the variable, which is not the same as
    // setting it to an empty text.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    // Empty when the variable was not set before, in which case the destructor removes it again.
    std::optional<std::string> old_;
};

class PortNames : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, since mkdtemp writes the chosen name over
        // the X characters.
        char pattern[] = "/tmp/nrfw-names-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "xdg/nr-fwupdate/ports");
        fs::create_directories(root / "home/.config/nr-fwupdate/ports");
    }
    // Links are removed without being followed, so /dev/null and other targets stay untouched.
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(PortNames, LinksInTheConfigHomeComeBeforeSerialDevices) {
    fs::create_symlink("/dev/null", root / "xdg/nr-fwupdate/ports/COM3");
    fs::create_symlink(root / "gone", root / "xdg/nr-fwupdate/ports/COM4");
    fs::create_symlink("/dev/null", root / "home/.config/nr-fwupdate/ports/COM5");
    // These strings own the text that the cases point into, so they must live as long as the
    // table.
    const std::string xdg = (root / "xdg").string();
    const std::string home = (root / "home").string();

    struct Case {
        const char* xdg;
        const char* home;
        const char* name;
        std::optional<fs::path> expected;
    };
    // Without a link, COMn stands for /dev/ttyS(n-1): COM5 gives ttyS4. Numbers run from 1 to 255
    // without leading zeros, in capitals. A link counts even when its target is gone. With an
    // absolute XDG_CONFIG_HOME the home folder is not consulted, so COM5, linked only there, falls
    // through to ttyS4; a relative one is ignored and .config under HOME is used.
    const std::vector<Case> cases = {
        {xdg.c_str(), home.c_str(), "COM3", root / "xdg/nr-fwupdate/ports/COM3"},
        {xdg.c_str(), home.c_str(), "COM4", root / "xdg/nr-fwupdate/ports/COM4"}, // dangling
        {xdg.c_str(), home.c_str(), "COM5", fs::path("/dev/ttyS4")}, // XDG wins over HOME
        {xdg.c_str(), home.c_str(), "COM1", fs::path("/dev/ttyS0")},
        {xdg.c_str(), home.c_str(), "COM255", fs::path("/dev/ttyS254")},
        {nullptr, home.c_str(), "COM5", root / "home/.config/nr-fwupdate/ports/COM5"},
        {"relative/xdg", home.c_str(), "COM5", root / "home/.config/nr-fwupdate/ports/COM5"},
        {"", home.c_str(), "COM5", root / "home/.config/nr-fwupdate/ports/COM5"},
        {nullptr, nullptr, "COM5", fs::path("/dev/ttyS4")},
        {xdg.c_str(), home.c_str(), "COM0", std::nullopt},
        {xdg.c_str(), home.c_str(), "COM256", std::nullopt},
        {xdg.c_str(), home.c_str(), "COM03", std::nullopt},
        {xdg.c_str(), home.c_str(), "COM", std::nullopt},
        {xdg.c_str(), home.c_str(), "com3", std::nullopt},
        {xdg.c_str(), home.c_str(), "COM3/../COM4", std::nullopt},
        {xdg.c_str(), home.c_str(), "COM-1", std::nullopt},
        // A device path is taken as it is, whatever the config home holds.
        {xdg.c_str(), home.c_str(), "/dev/ttyUSB0", fs::path("/dev/ttyUSB0")},
        {nullptr, nullptr, "/dev/serial/by-id/x", fs::path("/dev/serial/by-id/x")},
        {xdg.c_str(), home.c_str(), "dev/ttyUSB0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " xdg=" + (c.xdg ? c.xdg : "unset"));
        // Both are restored at the end of each round, so no case sees the variables of the one
        // before.
        const ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv homeEnv("HOME", c.home);
        EXPECT_EQ(ResolvePortName(c.name), c.expected);
    }
}

// Zeroed first because cfmakeraw changes only some flags: IXOFF and INPCK, which the tests check,
// are not among those it clears.
termios RawTermios() {
    termios settings{};
    ::cfmakeraw(&settings);
    return settings;
}

// Parity counts 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 means one, 1 means one and a
// half, 2 means two. The rate, limits and flow characters are fixed so that the tests can
// recognise them.
Dcb Line(std::uint8_t byteSize, std::uint8_t parity, std::uint8_t stopBits, std::uint32_t flags) {
    return Dcb{.BaudRate = 9600,
               .Flags = flags,
               .XonLim = 10,
               .XoffLim = 20,
               .ByteSize = byteSize,
               .Parity = parity,
               .StopBits = stopBits,
               .XonChar = 0x11,
               .XoffChar = 0x13};
}

constexpr std::uint32_t kPlain = dcb::kBinary | dcb::kDtrControlEnable | dcb::kRtsControlEnable;

TEST(LineSettings, TermiosFlagsFollowTheRecord) {
    struct Case {
        const char* name;
        Dcb state;
        // Bits that must all be set, then bits that must all be clear; control flags in neither
        // mask are not compared directly. The input flags are compared exactly, within IXON, IXOFF
        // and INPCK.
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
    };
    // CS5 is zero on Linux, so the 5 bits case proves its size through the mask of cleared bits.
    // One and a half stop bits also become CSTOPB, yet must read back as 1, which only the record
    // handed to DcbFromTermios can tell.
    const std::vector<Case> cases = {
        {"8N1", Line(8, 0, 0, kPlain), CS8, PARENB | CSTOPB | CRTSCTS, 0},
        {"5 bits", Line(5, 0, 0, kPlain), CS5, CS8 & ~CS5, 0},
        {"7 odd", Line(7, 1, 0, kPlain | dcb::kParity), CS7 | PARENB | PARODD, CMSPAR, INPCK},
        {"even", Line(8, 2, 0, kPlain), PARENB, PARODD | CMSPAR, 0},
        {"mark", Line(8, 3, 0, kPlain), PARENB | PARODD | CMSPAR, 0, 0},
        {"space", Line(8, 4, 0, kPlain), PARENB | CMSPAR, PARODD, 0},
        {"2 stop", Line(8, 0, 2, kPlain), CSTOPB, 0, 0},
        {"1.5 stop as 2", Line(8, 0, 1, kPlain), CSTOPB, 0, 0},
        {"rts/cts", Line(8, 0, 0, dcb::kBinary | dcb::kOutxCtsFlow | dcb::kRtsControlHandshake),
         CRTSCTS, 0, 0},
        {"xon/xoff", Line(8, 0, 0, kPlain | dcb::kOutX | dcb::kInX), 0, CRTSCTS, IXON | IXOFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LineCanHonour(c.state));
        termios settings = RawTermios();
        PutDcbOnTermios(c.state, settings);
        EXPECT_EQ(settings.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(settings.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | INPCK), c.iflagSet);
        EXPECT_EQ(settings.c_cc[VSTART], 0x11);
        EXPECT_EQ(settings.c_cc[VSTOP], 0x13);
        // Everything termios holds reads back as it was set.
        EXPECT_EQ(DcbFromTermios(settings, 9600, c.state), c.state);
    }
}

// Size, parity, stop bits and XON/XOFF come from termios, and the rate from the argument. So kInX,
// set only in the kept record, disappears and kOutX appears, while kAbortOnError and the limits,
// which termios has no place for, are taken from the kept record.
TEST(LineSettings, ReadingBackTakesTheLineOverTheKeptRecord) {
    termios settings = RawTermios();
    PutDcbOnTermios(Line(7, 2, 2, kPlain | dcb::kOutX), settings);
    const Dcb kept = Line(8, 0, 0, kPlain | dcb::kInX | dcb::kAbortOnError);
    const Dcb read = DcbFromTermios(settings, 115200, kept);
    EXPECT_EQ(read.BaudRate, 115200u);
    EXPECT_EQ(read.ByteSize, 7);
    EXPECT_EQ(read.Parity, 2);
    EXPECT_EQ(read.StopBits, 2);
    EXPECT_EQ(read.Flags, kPlain | dcb::kOutX | dcb::kAbortOnError);
    EXPECT_EQ(read.XoffLim, 20);
}

TEST(LineSettings, RequestsTheLineCannotHonourAreRefused) {
    // Each record asks for one thing that is refused, so the cause is plain. The DTR and RTS cases
    // spell out their flags instead of adding to kPlain, which would ask for plain enabling as
    // well. Rate 0 bypasses Line, which fixes the rate at 9600.
    const std::vector<std::pair<const char*, Dcb>> refused = {
        {"4 data bits", Line(4, 0, 0, kPlain)},
        {"9 data bits", Line(9, 0, 0, kPlain)},
        {"parity 5", Line(8, 5, 0, kPlain)},
        {"stop bits 3", Line(8, 0, 3, kPlain)},
        {"rate 0", Dcb{.BaudRate = 0, .Flags = kPlain, .ByteSize = 8}},
        {"dsr flow", Line(8, 0, 0, dcb::kBinary | dcb::kOutxDsrFlow | dcb::kRtsControlEnable)},
        {"dtr handshake",
         Line(8, 0, 0, dcb::kBinary | dcb::kDtrControlHandshake | dcb::kRtsControlEnable)},
        {"rts toggle",
         Line(8, 0, 0, dcb::kBinary | dcb::kDtrControlEnable | dcb::kRtsControlToggle)},
        {"dsr sensitivity", Line(8, 0, 0, kPlain | dcb::kDsrSensitivity)},
    };
    for (const auto& [name, state] : refused) {
        EXPECT_FALSE(LineCanHonour(state)) << name;
    }
    // No flag is required, not even kBinary.
    EXPECT_TRUE(LineCanHonour(Line(8, 0, 0, 0)));
}

// A writer that waits for room sleeps as long as the line needs for the bytes: every bit of a
// character counts, at the line's rate.
TEST(LineSettings, ACharacterTakesItsBitsAtTheRate) {
    using std::chrono::nanoseconds;
    const auto at = [](std::uint32_t rate, Dcb state) {
        state.BaudRate = rate;
        return state;
    };
    // A character is one start bit, the data bits, a parity bit if any, and the stop bits. 8O2 has
    // 1 + 8 + 1 + 2 = 12 bits, which take 1,250,000 ns at 9600; 8N1 has 10, which take 86,805 ns
    // at 115200, with the fraction cut off. Rate 0 gives no time instead of a division by zero.
    const std::vector<std::pair<const char*, std::pair<Dcb, nanoseconds>>> cases = {
        {"8N1 at 115200", {at(115200, Line(8, 0, 0, kPlain)), nanoseconds(86'805)}},
        {"8N1 at 9600", {at(9600, Line(8, 0, 0, kPlain)), nanoseconds(1'041'666)}},
        {"7E1 at 9600", {at(9600, Line(7, 2, 0, kPlain)), nanoseconds(1'041'666)}},
        {"8O2 at 9600", {at(9600, Line(8, 1, 2, kPlain)), nanoseconds(1'250'000)}},
        {"5N1.5 as 2 stop bits", {at(9600, Line(5, 0, 1, kPlain)), nanoseconds(833'333)}},
        {"no rate", {at(0, Line(8, 0, 0, kPlain)), nanoseconds(0)}},
    };
    for (const auto& [name, c] : cases) {
        EXPECT_EQ(CharacterTime(c.first), c.second) << name;
    }
}

} // namespace
} // namespace nr::platform
