#include "e2e_support.h"

#include <cstdio>

namespace nr::testing {

std::vector<std::string> StampedImage(int count) {
    std::vector<std::string> lines{"S00600004844521B", "S3150001008001085673003230302020FFFFAB"};
    char line[64];
    for (int address = 0; static_cast<int>(lines.size()) < count - 1; address += 16) {
        std::snprintf(line, sizeof line, "S113%04X000102030405060708090A0B0C0D0E0F%02X", address,
                      address & 0xFF);
        lines.emplace_back(line);
    }
    lines.emplace_back("S705000000FA");
    return lines;
}

std::string ImageBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + '\r';
    }
    return bytes + '\r';
}

std::vector<std::string> RequestRates(const std::filesystem::path& transcript) {
    std::vector<std::string> rates;
    for (Event& event : ReadEvents(transcript)) {
        if (event["event"] == "garbled" || event["event"] == "command") {
            rates.push_back(event["rate"]);
        }
    }
    return rates;
}

} // namespace nr::testing
