#pragma once

// TComm: one serial port, its settings, reads and writes, and the notifications of its line
// events.
//
// Threads. Everything here is called on the main (Qt) thread. While the port is open a watch
// thread waits for line events; each one is handed to the main thread as a posted event and
// runs there as NotifyReceive, NotifyTransmit or NotifyEvent, which call the handlers. The
// watch thread waits until each notification has been handled before it waits for the next
// event, so handlers never overlap, and bytes that arrive while a handler runs are reported by
// one later notification. A notification of a connection that has been closed meanwhile does
// nothing. An exception thrown by a handler is caught at the end of its notification and given
// to OnHandlerError; the watch thread goes on.
//
// Disconnect may be called from inside a handler: it then closes the port without waiting for
// the watch thread, which leaves its loop when the handler returns.
//
// A line that goes away under an open port (an adapter unplugged, a hung-up line) is noticed
// by the watch thread at once, whether or not a read or write is under way: the port is closed
// and OnLineFailed called, once, unless a read or write has already thrown for that failure.

#include "comm/comm_errors.h"
#include "comm/comm_types.h"
#include "platform/serial.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class QEvent;

namespace nr::comm {

class WatchState;

class TComm : public QObject {
public:
    // Platform defaults to the POSIX serial layer.
    explicit TComm(QObject* Owner = nullptr,
                   std::shared_ptr<platform::SerialPlatform> Platform = nullptr);
    // Closes an open port first.
    ~TComm() override;
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    // OpenPort, then raises DTR; on an open port only raises DTR again.
    void Connect();
    // Opens "COM<Port>", applies every setting and starts the watch thread; nothing if open.
    // Throws ECommOpenError.
    void OpenPort();
    // Stops the watch thread, drops DTR, purges both directions and closes; nothing if closed.
    void Disconnect();
    bool IsOpen() const { return handle_ >= 0; }
    // Drops the bytes received and not yet read; nothing if closed.
    void PurgeInput();
    // Why the last open of the device failed; nothing once an open has succeeded.
    const std::optional<platform::OpenFailure>& LastOpenFailure() const { return lastOpenFailure_; }
    // The errno value of the platform call of this component that failed last, 0 while none
    // has: the cause behind an error raised and behind a failure that is ignored (a setting the
    // line refused). The watch thread's waits for line events are not counted.
    int LastPlatformError() const { return lastPlatformError_; }

    // Writes all Count bytes, after waiting for that much room in the output queue. It waits
    // as long as the device goes on taking bytes, calling OnWriteWait meanwhile. Throws
    // ECommError on a closed port or when Count > OutQueueSize (nothing sent), and
    // ECommReadWriteError when the device has taken no byte for 10 s (ETIMEDOUT), the line is
    // gone (EIO), or the write fails; the bytes it names as not sent were not sent.
    void WriteBuf(const void* Buffer, int Count);
    // Reads up to Count bytes, waiting at most the read timeout (1000 ms) for them, and
    // returns how many it read. Throws ECommError on a closed port, ECommReadWriteError when
    // the read fails (EIO: the device has gone).
    int ReadBuf(void* Buffer, int Count);
    // WriteBuf of the bytes of Text, without a terminator.
    void WriteText(std::string_view Text);
    // The bytes written that the driver still holds for output: 0 when the port is closed or
    // the driver does not say (a pseudo-terminal hands its bytes on at once).
    std::uint32_t OutQueueCount() const;
    // How long one character occupies the line at the rate and format set now.
    std::chrono::nanoseconds CharacterTime() const;

    // Settings. Those marked "applied" take effect on the line at once while the port is open;
    // all are applied at the next open. Failures of the line to take a setting are ignored.
    std::uint8_t Port() const { return port_; } // used at the next open
    void SetPort(std::uint8_t Value) { port_ = Value; }
    // An absolute device path that the next open uses instead of "COM<Port>"; empty (the
    // default) for "COM<Port>". The command names a device by its path; the window never does.
    const std::string& DevicePath() const { return devicePath_; }
    void SetDevicePath(std::string Value) { devicePath_ = std::move(Value); }
    std::int32_t BaudRate() const { return baudRate_; } // applied; -1: BaudRateUserDefined
    void SetBaudRate(std::int32_t Value);
    std::int32_t BaudRateUserDefined() const { return baudRateUserDefined_; }
    void SetBaudRateUserDefined(std::int32_t Value) { baudRateUserDefined_ = Value; }
    TCommParityBits ParityBits() const { return parityBits_; } // applied
    void SetParityBits(TCommParityBits Value);
    TCommByteSize ByteSize() const { return byteSize_; } // applied
    void SetByteSize(TCommByteSize Value);
    TCommStopBits StopBits() const { return stopBits_; } // applied
    void SetStopBits(TCommStopBits Value);
    TCommFlowControls FlowControls() const { return flowControls_; } // applied
    void SetFlowControls(TCommFlowControls Value);
    std::uint16_t InQueueSize() const { return inQueueSize_; }
    void SetInQueueSize(std::uint16_t Value) { inQueueSize_ = Value; }
    std::uint16_t OutQueueSize() const { return outQueueSize_; } // also the largest write
    void SetOutQueueSize(std::uint16_t Value) { outQueueSize_ = Value; }
    std::int32_t ReceiveNotifySize() const { return receiveNotifySize_; } // applied: XoffLim
    void SetReceiveNotifySize(std::int32_t Value);
    std::int32_t SendNotifySize() const { return sendNotifySize_; } // applied: XonLim
    void SetSendNotifySize(std::int32_t Value);
    // Applied: replaces the port's whole event mask; set while open, it ends the watch loop
    // (no notifications until the port is reopened).
    TCommEventMask EventMask() const { return eventMask_; }
    void SetEventMask(TCommEventMask Value);
    // Whether DSR is on; false when closed or unknown.
    bool DsrState() const;

    // Handlers, called on the main thread with this component as the sender: OnCommReceive
    // with the bytes waiting to be read, OnCommTransmit with the bytes still to go out,
    // OnCommEvent with the other line events.
    TCommNotifyEvent OnCommEvent;
    TCommNotifyRxTxEvent OnCommReceive;
    TCommNotifyRxTxEvent OnCommTransmit;
    // Called with the errno value (EIO, ENODEV, ENXIO) when the watch thread has found the line
    // gone; the port has been closed just before. Not called when a read or write has already
    // thrown ECommReadWriteError for the line's failure.
    std::function<void(TComm* Sender, int Error)> OnLineFailed;
    // Called with what a handler above let escape, at the end of its notification; without it
    // the error is written to the log.
    std::function<void(std::exception_ptr)> OnHandlerError;
    // Called on the main thread about every 50 ms while a write waits for the device to take
    // its bytes; may be empty.
    std::function<void()> OnWriteWait;
    // Called on the main thread about every 50 ms while Disconnect waits for the bytes written
    // to go out; may be empty. The port counts as closed meanwhile.
    std::function<void()> OnCloseWait;

protected:
    // Flags is the line-event word: calls OnCommEvent with the events it holds.
    virtual void NotifyEvent(std::uint32_t Flags);
    // Calls OnCommReceive with the bytes in the input queue (low 16 bits), if there are any.
    virtual void NotifyReceive();
    // Calls OnCommTransmit with the bytes in the output queue (low 16 bits).
    virtual void NotifyTransmit();

    bool event(QEvent* Event) override;

private:
    // Keeps the error of a platform call's answer for LastPlatformError and hands it on.
    template <typename Answer> Answer Noted(Answer answer) const;
    // Noted for a call that the port goes on past whatever it answers: the error is kept for
    // LastPlatformError, and nothing else comes of it (each caller says why).
    template <typename Answer> void NoteOnly(Answer answer) const;
    template <typename Change> void ApplyToLine(Change change);
    void ApplySettings();
    void StartWatch();
    void Dispatch(std::uint32_t word);
    void LineFailed(int error);
    // Throws ECommReadWriteError for error, noting a line that has gone.
    [[noreturn]] void ThrowReadWriteError(int error);
    void ReportHandlerError(std::exception_ptr error);

    std::shared_ptr<platform::SerialPlatform> platform_;
    platform::PortHandle handle_ = platform::kInvalidHandle;
    // The line settings last read from the port.
    platform::Dcb dcb_;
    std::uint8_t port_ = 1;
    std::string devicePath_;
    std::int32_t baudRate_ = 9600;
    std::int32_t baudRateUserDefined_ = 9600;
    TCommByteSize byteSize_ = cbs8;
    TCommParityBits parityBits_ = cpbNone;
    TCommStopBits stopBits_ = csb1;
    TCommFlowControls flowControls_{cfcRtsCts};
    std::uint16_t inQueueSize_ = 4096;
    std::uint16_t outQueueSize_ = 4096;
    std::int32_t receiveNotifySize_ = 3072;
    std::int32_t sendNotifySize_ = 1024;
    TCommEventMask eventMask_;
    platform::EventHandle readEvent_ = platform::kInvalidHandle;
    platform::EventHandle writeEvent_ = platform::kInvalidHandle;
    // The watch thread of the open connection.
    std::shared_ptr<WatchState> watch_;
    std::optional<platform::OpenFailure> lastOpenFailure_;
    // A read or write of the open connection has thrown for a line that has gone.
    bool lineFailureThrown_ = false;
    // Set by const operations too: it records what the line did, not a setting.
    mutable int lastPlatformError_ = 0;
};

} // namespace nr::comm
