// The Win32 calls that the serial port makes, one to one, so that the port's own code runs on every
// platform: on Windows each goes straight to the system (Win32DriverReal.cpp); elsewhere, and in the
// tests everywhere, a scripted fake plays the drivers that users have (waits that abort, removal
// codes, closes that block). May be called from more than one thread at once.
#pragma once
#include "core/link/win32/WindowsPortList.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QObject;

namespace win32 {
// The system's error codes that the port tells apart (GetLastError).
enum TError : std::uint32_t {
    Success = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    AccessDenied = 5,
    InvalidHandle = 6,
    NotReady = 21,
    BadCommand = 22,
    GenFailure = 31,
    DevNotExist = 55,
    InvalidParameter = 87,
    SemTimeout = 121,
    NoSuchDevice = 433,
    OperationAborted = 995,
    IoIncomplete = 996,
    IoPending = 997,
    IoDevice = 1117,
    DeviceNotConnected = 1167,
    DeviceRemoved = 1617,
    // Ours (bit 29 marks a code that is no system's): the name opened, but is no serial port.
    NotASerialPort = 0x20000001,
    OpenStillUnderWay = 0x20000002, // an earlier opening of the port has not returned
    DriverBacklog = 0x20000003,     // the port's driver holds too many closes of ours
};
constexpr std::uint32_t EvRxChar = 0x0001;
constexpr std::uint32_t PurgeTxAbort = 0x0001, PurgeRxAbort = 0x0002, PurgeTxClear = 0x0004, PurgeRxClear = 0x0008;
constexpr std::uint8_t NoParity = 0, OneStopBit = 0, DtrControlEnable = 1, RtsControlEnable = 1;
} // namespace win32

using TWinHandle = std::uintptr_t;
constexpr TWinHandle NoWinHandle = ~TWinHandle(0);

// Every field of the DCB: the driver reads and sets them all as they are, and the port decides which
// it changes.
struct TWinLineState {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    bool Binary = true;
    bool ParityCheck = false;
    bool OutxCtsFlow = false;
    bool OutxDsrFlow = false;
    std::uint8_t DtrControl = 0;
    bool DsrSensitivity = false;
    bool TxContinueOnXoff = false;
    bool OutX = false;
    bool InX = false;
    bool ErrorChar = false;
    bool Null = false;
    std::uint8_t RtsControl = 0;
    bool AbortOnError = false;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorCharValue = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

struct TWinTimeouts {
    std::uint32_t ReadInterval = 0;
    std::uint32_t ReadTotalMultiplier = 0;
    std::uint32_t ReadTotalConstant = 0;
    std::uint32_t WriteTotalMultiplier = 0;
    std::uint32_t WriteTotalConstant = 0;
};

// One overlapped transfer: its OVERLAPPED block and event, which the system may write into until
// the transfer has ended. Made and freed by the driver.
class TWinIo {
public:
    virtual ~TWinIo() = default;
    std::uint32_t Events = 0; // what a finished WaitCommEvent reports
};

class TWin32Driver {
public:
    virtual ~TWin32Driver() = default;

    // Each returns 0 (win32::Success) or the system's error code.
    virtual std::uint32_t CreateFileOverlapped(const QString& path, TWinHandle* handle) = 0; // exclusive
    virtual std::uint32_t CloseHandle(TWinHandle handle) = 0;
    virtual std::uint32_t GetCommState(TWinHandle handle, TWinLineState* state) = 0;
    virtual std::uint32_t SetCommState(TWinHandle handle, const TWinLineState& state) = 0;
    virtual std::uint32_t SetCommTimeouts(TWinHandle handle, const TWinTimeouts& timeouts) = 0;
    virtual std::uint32_t SetCommMask(TWinHandle handle, std::uint32_t mask) = 0;
    // ClearCommError: the errors it cleared, and the bytes the driver holds.
    virtual std::uint32_t ClearCommError(TWinHandle handle, std::uint32_t* errors, std::uint32_t* inQueue) = 0;
    virtual std::uint32_t PurgeComm(TWinHandle handle, std::uint32_t flags) = 0;
    virtual std::uint32_t CancelIoEx(TWinHandle handle) = 0; // every transfer of the handle, any thread's

    // Overlapped starts: 0 when done at once, win32::IoPending when under way, else the error.
    virtual std::uint32_t WaitCommEvent(TWinHandle handle, TWinIo& io) = 0;
    virtual std::uint32_t ReadFile(TWinHandle handle, TWinIo& io, char* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t WriteFile(TWinHandle handle, TWinIo& io, const char* buffer, std::uint32_t count) = 0;
    // GetOverlappedResult without waiting: win32::IoIncomplete while under way.
    virtual std::uint32_t GetOverlappedResult(TWinHandle handle, TWinIo& io, std::uint32_t* transferred) = 0;
    virtual bool IoCompleted(TWinIo& io) = 0; // HasOverlappedIoCompleted

    virtual TWinIo* NewIo() = 0;
    virtual void DeleteIo(TWinIo* io) = 0;
    virtual void ResetEvent(TWinIo& io) = 0;
    virtual bool EventSet(TWinIo& io) = 0;               // WaitForSingleObject(event, 0)
    virtual bool WaitForEvent(TWinIo& io, int ms) = 0;    // WaitForSingleObject(event, ms)
    // Calls activated on context's thread each time the io's event is set (QWinEventNotifier); until
    // Unwatch.
    virtual void Watch(TWinIo& io, QObject* context, std::function<void()> activated) = 0;
    virtual void Unwatch(TWinIo& io) = 0;

    // QueryDosDevice: the COM name exists (a pulled-out adapter takes its name along).
    virtual bool DosDeviceExists(const QString& name) = 0;
    // QueryDosDevice of every name: those that begin with COM.
    virtual QStringList DosComNames() = 0;
    // From the device manager's records (SetupAPI): every present device, of any class, that has a
    // PortName.
    virtual QList<TDeviceEntry> PortDevices() = 0;
    // FormatMessage of a code.
    virtual QString Message(std::uint32_t code) = 0;
};
