// A terminal's size from the kernel (TIOCGWINSZ); whether it can redraw from TERM.

#include "cli/screen.h"

#include "base/number.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace nr::cli {

TextScreen ScreenOf(std::FILE* out) {
    const int fd = ::fileno(out);
    const char* term = std::getenv("TERM");
    TextScreen screen;
    screen.redraw =
        ::isatty(fd) != 0 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
    winsize size{};
    const char* variable = std::getenv("COLUMNS");
    const std::optional<std::size_t> columns =
        base::WholeNumber<std::size_t>(variable != nullptr ? variable : "");
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        screen.columns = size.ws_col;
    } else if (columns.value_or(0) > 0) {
        screen.columns = *columns;
    }
    return screen;
}

// A terminal takes the locale's encoding and escape sequences as they are: nothing to set.
void SetUpConsole() {}

} // namespace nr::cli
