#include "comm/comm.h"

#include "comm/comm_watch.h"
#include "platform/line_format.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace nr::comm {
namespace {

using platform::Dcb;
namespace dcb = platform::dcb;
namespace ev = platform::ev;

constexpr std::uint32_t kPurgeAll = platform::purge::kTxAbort | platform::purge::kRxAbort |
                                    platform::purge::kTxClear | platform::purge::kRxClear;
// Closing discards what has not been read, but not what was written: a write that returned
// has handed its bytes on, and the last image lines must still reach the device when the
// window is closed during an upload.
constexpr std::uint32_t kPurgeInput = platform::purge::kRxAbort | platform::purge::kRxClear;

// Reads return what arrived within 1000 ms; writes get 1000 ms to put out all their bytes.
constexpr platform::CommTimeouts kTimeouts{
    .ReadIntervalTimeout = platform::CommTimeouts::kMaxTimeout,
    .ReadTotalTimeoutMultiplier = 0,
    .ReadTotalTimeoutConstant = 1000,
    .WriteTotalTimeoutMultiplier = 0,
    .WriteTotalTimeoutConstant = 1000,
};

// Flow control rewrites the handshake bits and keeps fBinary, fParity, fAbortOnError and the
// reserved bits outside 16..21 and 24.
constexpr std::uint32_t kKeptFlags = 0xFEC0C003;
constexpr std::uint32_t kRtsCtsFlags = dcb::kOutxCtsFlow | dcb::kRtsControlHandshake;
constexpr std::uint32_t kDtrDsrFlags = dcb::kOutxDsrFlow | dcb::kDtrControlHandshake;
constexpr std::uint32_t kXonXoffFlags = dcb::kOutX | dcb::kInX;
constexpr std::uint32_t kAlwaysFlags = dcb::kBinary | dcb::kParity;
constexpr std::uint8_t kXonChar = 0x11;
constexpr std::uint8_t kXoffChar = 0x13;

std::uint32_t FlowFlags(std::uint32_t flags, TCommFlowControls flow) {
    flags &= kKeptFlags;
    flags |= flow.Contains(cfcRtsCts) ? kRtsCtsFlags : dcb::kRtsControlEnable;
    flags |= flow.Contains(cfcDtrDsr) ? kDtrDsrFlags : dcb::kDtrControlEnable;
    if (flow.Contains(cfcXonXoff)) {
        flags |= kXonXoffFlags;
    }
    return flags | kAlwaysFlags;
}

// The events of a line-event word that notifications report: bit n of the word is the event
// of ordinal n. Received characters and an empty transmit queue have notifications of their
// own; the printer-error bit has no counterpart on a serial line.
constexpr std::uint32_t kReportedEvents =
    ev::kRxFlag | ev::kCts | ev::kDsr | ev::kRlsd | ev::kBreak | ev::kErr | ev::kRing;

// Marks a notification as running while it runs and releases its watch thread when it ends,
// also when a handler throws.
class HandlingScope {
public:
    explicit HandlingScope(WatchState& state) : state_(state) { state_.handling_ = true; }
    ~HandlingScope() {
        state_.handling_ = false;
        state_.Handled();
    }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    WatchState& state_;
};

} // namespace

TComm::TComm(QObject* Owner, std::shared_ptr<platform::SerialPlatform> Platform)
    : QObject(Owner), platform_(Platform ? std::move(Platform) : platform::MakeSystemPlatform()) {}

TComm::~TComm() {
    Disconnect();
}

void TComm::Connect() {
    OpenPort();
    if (IsOpen()) {
        // A line without DTR is still open; the refusal is kept for LastPlatformError.
        NoteOnly(platform_->Escape(handle_, platform::EscapeFunction::SetDtr));
    }
}

void TComm::OpenPort() {
    if (IsOpen()) {
        return;
    }
    const platform::Result<platform::EventHandle> readEvent = Noted(platform_->CreateEvent());
    if (!readEvent.Ok()) {
        throw ECommOpenError(-2);
    }
    const platform::Result<platform::EventHandle> writeEvent = Noted(platform_->CreateEvent());
    if (!writeEvent.Ok()) {
        NoteOnly(platform_->CloseEvent(readEvent.value)); // the open fails either way
        throw ECommOpenError(-3);
    }
    const platform::OpenResult opened =
        platform_->Open(devicePath_.empty() ? "COM" + std::to_string(port_) : devicePath_);
    if (opened.handle < 0) {
        lastPlatformError_ = opened.failure.error;
        // The open fails either way; its own cause is what LastPlatformError keeps.
        NoteOnly(platform_->CloseEvent(readEvent.value));
        NoteOnly(platform_->CloseEvent(writeEvent.value));
        lastOpenFailure_ = opened.failure;
        throw ECommOpenError(-1);
    }
    lastOpenFailure_.reset();
    lineFailureThrown_ = false;
    handle_ = opened.handle;
    readEvent_ = readEvent.value;
    writeEvent_ = writeEvent.value;
    // What the port refuses here is ignored: the open goes on.
    NoteOnly(platform_->SetupQueues(handle_, inQueueSize_, outQueueSize_));
    NoteOnly(platform_->Purge(handle_, kPurgeAll));
    NoteOnly(platform_->SetTimeouts(handle_, kTimeouts));
    ApplySettings();
    StartWatch();
}

// Each setter reads and writes the line by itself, so one refused setting does not keep the
// later ones off the line.
void TComm::ApplySettings() {
    SetBaudRate(baudRate_);
    SetByteSize(byteSize_);
    SetParityBits(parityBits_);
    SetStopBits(stopBits_);
    SetFlowControls(flowControls_);
    SetReceiveNotifySize(receiveNotifySize_);
    SetSendNotifySize(sendNotifySize_);
    SetEventMask(eventMask_);
}

// Received characters are always watched, whatever EventMask holds.
void TComm::StartWatch() {
    const platform::Result<std::uint32_t> mask = Noted(platform_->GetMask(handle_));
    // As with every setting, a refusal is kept for LastPlatformError and the open goes on.
    NoteOnly(platform_->SetMask(handle_, (mask.Ok() ? mask.value : 0) | ev::kRxChar));
    watch_ = std::make_shared<WatchState>();
    try {
        StartWatchThread(watch_, platform_, handle_, this);
    } catch (...) {
        watch_->Finish(); // no thread to wait for
        throw;
    }
}

void TComm::PurgeInput() {
    if (IsOpen()) {
        NoteOnly(platform_->Purge(handle_, kPurgeInput));
    }
}

void TComm::Disconnect() {
    if (!IsOpen()) {
        return;
    }
    if (const auto watch = std::exchange(watch_, nullptr)) {
        watch->Stop();
        NoteOnly(platform_->SetMask(handle_, 0)); // ends the pending wait
        // Inside one of its notifications the thread waits for us; it leaves as soon as the
        // notification ends, finding the connection stopped.
        if (!watch->handling_) {
            watch->WaitFinished();
        }
    }
    // The close goes on whatever the port refuses on the way.
    NoteOnly(platform_->Escape(handle_, platform::EscapeFunction::ClrDtr));
    NoteOnly(platform_->Purge(handle_, kPurgeInput));
    // Whatever runs while the last bytes go out finds the port closed.
    NoteOnly(platform_->Close(std::exchange(handle_, platform::kInvalidHandle), OnCloseWait));
    NoteOnly(platform_->CloseEvent(readEvent_));
    NoteOnly(platform_->CloseEvent(writeEvent_));
}

void TComm::WriteBuf(const void* Buffer, int Count) {
    if (!IsOpen()) {
        throw ECommError(kNotStartedMessage);
    }
    if (Count > outQueueSize_) {
        throw ECommError(kTooLongMessage);
    }
    if (Count < 0) {
        throw ECommReadWriteError(EINVAL);
    }
    const auto count = static_cast<std::size_t>(Count);
    const platform::Status room =
        Noted(platform_->WaitOutQueue(handle_, outQueueSize_ - count, OnWriteWait));
    if (!room.Ok()) {
        ThrowReadWriteError(room.error);
    }
    const platform::IoResult result = Noted(platform_->Write(handle_, Buffer, count, OnWriteWait));
    if (result.error != 0 || result.transferred != count) {
        ThrowReadWriteError(result.error != 0 ? result.error : EIO);
    }
}

int TComm::ReadBuf(void* Buffer, int Count) {
    if (!IsOpen()) {
        throw ECommError(kNotStartedMessage);
    }
    if (Count < 0) {
        throw ECommReadWriteError(EINVAL);
    }
    const platform::IoResult result =
        Noted(platform_->Read(handle_, Buffer, static_cast<std::size_t>(Count)));
    if (result.error != 0) {
        ThrowReadWriteError(result.error);
    }
    return static_cast<int>(result.transferred);
}

void TComm::ThrowReadWriteError(int error) {
    lineFailureThrown_ = lineFailureThrown_ || IsLineGone(error);
    throw ECommReadWriteError(error);
}

void TComm::WriteText(std::string_view Text) {
    // A text too long for an int is refused as too long all the same.
    const auto count = static_cast<int>(std::min<std::size_t>(Text.size(), INT_MAX));
    WriteBuf(Text.data(), count);
}

std::uint32_t TComm::OutQueueCount() const {
    if (!IsOpen()) {
        return 0;
    }
    const platform::Result<std::uint32_t> queued = Noted(platform_->GetOutQueue(handle_));
    return queued.Ok() ? queued.value : 0;
}

std::chrono::nanoseconds TComm::CharacterTime() const {
    return platform::CharacterTime(platform::LineFormat{
        .rate = static_cast<std::uint32_t>(baudRate_ == -1 ? baudRateUserDefined_ : baudRate_),
        .dataBits = static_cast<unsigned>(byteSize_ + 4),
        .parity = static_cast<platform::Parity>(parityBits_),
        .stopBits = stopBits_ == csb1 ? 1u : 2u,
    });
}

template <typename Answer> Answer TComm::Noted(Answer answer) const {
    if (answer.error != 0) {
        lastPlatformError_ = answer.error;
    }
    return answer;
}

template <typename Answer> void TComm::NoteOnly(Answer answer) const {
    [[maybe_unused]] const Answer noted = Noted(answer);
}

template <typename Change> void TComm::ApplyToLine(Change change) {
    if (!IsOpen()) {
        return;
    }
    // Failures are ignored: a refused read leaves the settings read last to be changed.
    if (const platform::Result<Dcb> state = Noted(platform_->GetState(handle_)); state.Ok()) {
        dcb_ = state.value;
    }
    change(dcb_);
    NoteOnly(platform_->SetState(handle_, dcb_));
}

void TComm::SetBaudRate(std::int32_t Value) {
    baudRate_ = Value;
    const std::int32_t rate = Value == -1 ? baudRateUserDefined_ : Value;
    ApplyToLine([rate](Dcb& d) { d.BaudRate = static_cast<std::uint32_t>(rate); });
}

void TComm::SetByteSize(TCommByteSize Value) {
    byteSize_ = Value;
    ApplyToLine([Value](Dcb& d) { d.ByteSize = static_cast<std::uint8_t>(Value + 4); });
}

void TComm::SetParityBits(TCommParityBits Value) {
    parityBits_ = Value;
    ApplyToLine([Value](Dcb& d) { d.Parity = Value; });
}

void TComm::SetStopBits(TCommStopBits Value) {
    stopBits_ = Value;
    ApplyToLine([Value](Dcb& d) { d.StopBits = Value; });
}

void TComm::SetFlowControls(TCommFlowControls Value) {
    flowControls_ = Value;
    ApplyToLine([Value](Dcb& d) {
        d.Flags = FlowFlags(d.Flags, Value);
        d.XonChar = kXonChar;
        d.XoffChar = kXoffChar;
    });
}

// XoffLim is InQueueSize - ReceiveNotifySize in 16 bits: a notify size above the queue size
// wraps.
void TComm::SetReceiveNotifySize(std::int32_t Value) {
    receiveNotifySize_ = Value;
    const auto limit =
        static_cast<std::uint16_t>(std::uint32_t{inQueueSize_} - static_cast<std::uint32_t>(Value));
    ApplyToLine([limit](Dcb& d) { d.XoffLim = limit; });
}

void TComm::SetSendNotifySize(std::int32_t Value) {
    sendNotifySize_ = Value;
    ApplyToLine([Value](Dcb& d) { d.XonLim = static_cast<std::uint16_t>(Value); });
}

void TComm::SetEventMask(TCommEventMask Value) {
    eventMask_ = Value;
    if (IsOpen()) {
        // As with every setting, a refusal is kept for LastPlatformError.
        NoteOnly(platform_->SetMask(handle_, Value.ToBits()));
    }
}

bool TComm::DsrState() const {
    if (!IsOpen()) {
        return false;
    }
    const platform::Result<std::uint32_t> status = Noted(platform_->GetModemStatus(handle_));
    return status.Ok() && (status.value & platform::modem::kDsrOn) != 0;
}

void TComm::NotifyEvent(std::uint32_t Flags) {
    if (IsOpen() && OnCommEvent) {
        OnCommEvent(this,
                    TCommEventMask::FromBits(static_cast<std::uint16_t>(Flags & kReportedEvents)));
    }
}

void TComm::NotifyReceive() {
    if (!IsOpen() || !OnCommReceive) {
        return;
    }
    const platform::Result<platform::CommStatus> status = Noted(platform_->GetStatus(handle_));
    if (status.Ok() && status.value.InQueue > 0) {
        OnCommReceive(this, static_cast<std::uint16_t>(status.value.InQueue));
    }
}

void TComm::NotifyTransmit() {
    if (!IsOpen() || !OnCommTransmit) {
        return;
    }
    const platform::Result<platform::CommStatus> status = Noted(platform_->GetStatus(handle_));
    if (status.Ok()) {
        OnCommTransmit(this, static_cast<std::uint16_t>(status.value.OutQueue));
    }
}

// One line-event word runs one notification: received characters first, then an empty
// transmit queue, else the other events. Events that come with a received character or an
// empty transmit queue are not reported.
void TComm::Dispatch(std::uint32_t word) {
    if ((word & ev::kRxChar) != 0) {
        NotifyReceive();
    } else if ((word & ev::kTxEmpty) != 0) {
        NotifyTransmit();
    } else {
        NotifyEvent(word);
    }
}

// The line has gone: the port is of no more use, and the next open starts afresh (an adapter
// plugged back comes as a new device). A failure that a read or write has thrown has been
// reported by its caller already.
void TComm::LineFailed(int error) {
    const bool reported = lineFailureThrown_;
    Disconnect();
    if (!reported && OnLineFailed) {
        OnLineFailed(this, error);
    }
}

void TComm::ReportHandlerError(std::exception_ptr error) {
    if (OnHandlerError) {
        OnHandlerError(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        qWarning("%s: a port notification failed: %s",
                 qPrintable(QCoreApplication::applicationName()), caught.what());
    } catch (...) {
        qWarning("%s: a port notification failed", qPrintable(QCoreApplication::applicationName()));
    }
}

bool TComm::event(QEvent* Event) {
    AcquirePostedEvents();
    if (Event->type() != NotificationEvent::Type()) {
        return QObject::event(Event);
    }
    auto& notification = static_cast<NotificationEvent&>(*Event);
    const HandlingScope scope(*notification.state_);
    // A notification of a connection that has been closed does nothing, also after a new open.
    if (notification.state_ == watch_ && IsOpen()) {
        // Qt's event dispatch must not be unwound by an exception.
        try {
            if (notification.error_ != 0) {
                LineFailed(notification.error_);
            } else {
                Dispatch(notification.word_);
            }
        } catch (...) {
            ReportHandlerError(std::current_exception());
        }
    }
    return true;
}

} // namespace nr::comm
