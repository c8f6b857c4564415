// The USB vendor and product in a device identifier as Windows names devices.

#include "platform/found_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace nr::platform {
namespace {

TEST(UsbIdIn, ReadsVendorAndProductWhereverTheBusPutsThem) {
    struct Case {
        std::string_view id;
        std::optional<UsbId> usb;
    };
    const Case cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", UsbId{0x0403, 0x6001}},
        // Some adapters' own bus joins the parts with '+'.
        {"FTDIBUS\\VID_0403+PID_6015+DK0AB1CDA\\0000", UsbId{0x0403, 0x6015}},
        // A composite device's interface; hex digits in either case.
        {"USB\\VID_2341&PID_8036&MI_00\\6&2B4E3C3F&0&0000", UsbId{0x2341, 0x8036}},
        {"usb\\vid_067b&pid_23a3\\5&1c2d", UsbId{0x067b, 0x23a3}},
        // The product before the vendor.
        {"XYZ\\PID_ABCD&VID_1A86", UsbId{0x1a86, 0xabcd}},
        // No USB device: a port on the board, or a Bluetooth link.
        {"ACPI\\PNP0501\\1", std::nullopt},
        {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F", std::nullopt},
        // A part missing, or fewer than four hex digits after its key (the id's end included).
        {"USB\\VID_0403\\A50285BI", std::nullopt},
        {"USB\\VID_04G3&PID_6001", std::nullopt},
        {"USB\\VID_0403&PID_600", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsbIdIn(c.id), c.usb) << c.id;
    }
}

} // namespace
} // namespace nr::platform
