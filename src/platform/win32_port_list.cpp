// The ports of a Windows system: every serial driver names its ports in the SERIALCOMM key of the
// registry (Wine too, for the ports of its configuration); SetupAPI adds, where it knows the
// port, the device's friendly name and its identifier, which holds a USB adapter's VID and PID.
// No port is opened: Windows cannot say who holds one, and an open would fail while it is in use.

#include "base/win32_utf16.h"
#include "platform/com_number.h"
#include "platform/found_port.h"
#include "platform/port_list.h"

#include <windows.h>
// After windows.h: makes this file define the device class GUIDs it uses.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <memory>

namespace nr::platform {
namespace {

// A registry value or property text, without the terminating nul(s) it may hold.
std::wstring Trimmed(std::wstring text) {
    text.erase(std::find(text.begin(), text.end(), L'\0'), text.end());
    return text;
}

// n of a port name that is COMn, 0 otherwise (names are ASCII; anything else is no COM name).
int ComNumberOf(const std::wstring& name) {
    std::string ascii;
    for (const wchar_t c : name) {
        if (c > 0x7f) {
            return 0;
        }
        ascii.push_back(static_cast<char>(c));
    }
    return ComNumber(ascii);
}

struct KeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The numbers of the COMn ports that the SERIALCOMM key names: each value's name is the driver's
// device ("\Device\Serial0"), its text the port's name. Other names (some virtual port drivers
// choose their own) are left out: only COMn opens through this layer.
std::vector<int> RegisteredPorts() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &opened) != ERROR_SUCCESS) {
        return {};
    }
    const Key key(opened);
    std::vector<int> numbers;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameSize = std::size(name);
        wchar_t text[256];
        DWORD textBytes = sizeof text - sizeof(wchar_t); // room for a nul the value may lack
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key.get(), index, name, &nameSize, nullptr, &type,
                                               reinterpret_cast<BYTE*>(text), &textBytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        if (const int number = ComNumberOf(Trimmed({text, textBytes / sizeof(wchar_t)}));
            number != 0) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

// What SetupAPI knows of a port.
struct PortDetails {
    std::string description;
    std::optional<UsbId> usb;
};

std::wstring TextProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[512] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                             reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr)) {
        return {};
    }
    return Trimmed(text);
}

// The number of the COMn that the device's key names ("PortName"), or 0.
int PortNumberOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY opened =
        ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (opened == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const Key key(opened);
    wchar_t name[64] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                           &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return 0;
    }
    return ComNumberOf(Trimmed(name));
}

// The ports of the Ports class present now, by number. Wine enumerates none.
std::map<int, PortDetails> DetailsFromSetup() {
    std::map<int, PortDetails> details;
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return details;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const int number = PortNumberOf(devices, device);
        if (number == 0) {
            continue;
        }
        wchar_t id[MAX_DEVICE_ID_LEN] = {};
        const bool hasId =
            ::SetupDiGetDeviceInstanceIdW(devices, &device, id, std::size(id), nullptr) != FALSE;
        details[number] = {base::Utf8(TextProperty(devices, device, SPDRP_FRIENDLYNAME)),
                           hasId ? UsbIdIn(base::Utf8(id)) : std::nullopt};
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return details;
}

} // namespace

std::vector<FoundPort> ListSystemPorts() {
    std::vector<int> numbers = RegisteredPorts();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::map<int, PortDetails> details = DetailsFromSetup();
    std::vector<FoundPort> ports;
    for (const int number : numbers) {
        FoundPort port;
        port.com = "COM" + std::to_string(number);
        // On Windows COMn is the port itself: its path and its device are the same name.
        port.path = "\\\\.\\" + port.com;
        port.device = port.path;
        port.kind = PortKind::kSerial;
        if (const auto found = details.find(number); found != details.end()) {
            port.description = std::move(found->second.description);
            port.usb = found->second.usb;
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

// COMn names the port itself, not a node that another device may take anew under the same name:
// there is no identity to compare.
std::optional<NodeIdentity> IdentityOf(const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace nr::platform
