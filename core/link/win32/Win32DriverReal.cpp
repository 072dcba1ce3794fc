// The Win32 serial calls as they are: each method passes one call to Windows and its result back.
#include "core/link/win32/Win32DriverReal.h"
#include <QWinEventNotifier>
#include <windows.h>

namespace {

// Undoes the cast made in CreateFileOverlapped, so the two must change together.
HANDLE H(TWinHandle h)
{
    return reinterpret_cast<HANDLE>(h);
}

// The argument is the API call itself, so GetLastError runs straight after it, with nothing
// between to overwrite the code. An overlapped call that has merely started also returns FALSE: it
// comes back as ERROR_IO_PENDING (997), which callers must not take for a failure.
std::uint32_t Result(BOOL ok)
{
    return ok ? 0 : GetLastError();
}

// One transfer's block. Windows keeps the addresses of overlapped and events while the transfer
// runs, so the object must neither be freed nor used for a second transfer until the first has
// ended.
class TRealIo final : public TWinIo {
public:
    // Manual reset, initially unset: looking at the event or waiting for it does not clear it, so
    // ResetEvent has to be called before the block is used again.
    TRealIo() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~TRealIo() override
    {
        // The notifier watches the event, so it goes before the event's handle is closed.
        delete notifier;
        CloseHandle(overlapped.hEvent);
    }
    OVERLAPPED overlapped{};
    // Filled in by Windows when a wait ends, perhaps long after WaitCommEvent has returned, so it
    // cannot be a local variable there.
    DWORD events = 0;
    QWinEventNotifier* notifier = nullptr;
};

// An unchecked downcast: valid only for blocks that came from this driver's NewIo.
TRealIo& R(TWinIo& io)
{
    return static_cast<TRealIo&>(io);
}

class TRealWin32Driver final : public TWin32Driver {
public:
    std::uint32_t CreateFileOverlapped(const QString& path, TWinHandle* handle) override
    {
        // Share mode 0 and OPEN_EXISTING are what Windows requires for a serial device. Without
        // FILE_FLAG_OVERLAPPED the reads, writes and waits below would block their caller.
        const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. *handle is then left as
        // it was.
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        *handle = reinterpret_cast<TWinHandle>(h);
        return 0;
    }

    std::uint32_t CloseHandle(TWinHandle handle) override { return Result(::CloseHandle(H(handle))); }

    std::uint32_t GetCommState(TWinHandle handle, TWinLineState* s) override
    {
        DCB dcb{};
        // Windows wants the structure's size filled in before the call.
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(H(handle), &dcb))
            return GetLastError();
        s->BaudRate = dcb.BaudRate;
        s->ByteSize = dcb.ByteSize;
        s->Parity = dcb.Parity;
        s->StopBits = dcb.StopBits;
        s->Binary = dcb.fBinary;
        s->ParityCheck = dcb.fParity;
        s->OutxCtsFlow = dcb.fOutxCtsFlow;
        s->OutxDsrFlow = dcb.fOutxDsrFlow;
        s->DtrControl = std::uint8_t(dcb.fDtrControl);
        s->DsrSensitivity = dcb.fDsrSensitivity;
        s->TxContinueOnXoff = dcb.fTXContinueOnXoff;
        s->OutX = dcb.fOutX;
        s->InX = dcb.fInX;
        s->ErrorChar = dcb.fErrorChar;
        s->Null = dcb.fNull;
        s->RtsControl = std::uint8_t(dcb.fRtsControl);
        s->AbortOnError = dcb.fAbortOnError;
        s->XonLim = dcb.XonLim;
        s->XoffLim = dcb.XoffLim;
        s->XonChar = dcb.XonChar;
        s->XoffChar = dcb.XoffChar;
        s->ErrorCharValue = dcb.ErrorChar;
        s->EofChar = dcb.EofChar;
        s->EvtChar = dcb.EvtChar;
        return 0;
    }

    // Builds the DCB from zero rather than from the port's present settings, so s must be
    // complete: callers get it from GetCommState, change it and pass it back. A setting added to
    // one of the two methods is needed in the other too, or it would be reset to zero here.
    std::uint32_t SetCommState(TWinHandle handle, const TWinLineState& s) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = s.BaudRate;
        dcb.ByteSize = s.ByteSize;
        dcb.Parity = s.Parity;
        dcb.StopBits = s.StopBits;
        dcb.fBinary = s.Binary;
        dcb.fParity = s.ParityCheck;
        dcb.fOutxCtsFlow = s.OutxCtsFlow;
        dcb.fOutxDsrFlow = s.OutxDsrFlow;
        // A two-bit field, as fRtsControl is: only values 0 to 3 fit.
        dcb.fDtrControl = s.DtrControl;
        dcb.fDsrSensitivity = s.DsrSensitivity;
        dcb.fTXContinueOnXoff = s.TxContinueOnXoff;
        dcb.fOutX = s.OutX;
        dcb.fInX = s.InX;
        dcb.fErrorChar = s.ErrorChar;
        dcb.fNull = s.Null;
        dcb.fRtsControl = s.RtsControl;
        dcb.fAbortOnError = s.AbortOnError;
        dcb.XonLim = s.XonLim;
        dcb.XoffLim = s.XoffLim;
        dcb.XonChar = s.XonChar;
        dcb.XoffChar = s.XoffChar;
        dcb.ErrorChar = s.ErrorCharValue;
        dcb.EofChar = s.EofChar;
        dcb.EvtChar = s.EvtChar;
        return Result(::SetCommState(H(handle), &dcb));
    }

    std::uint32_t SetCommTimeouts(TWinHandle handle, const TWinTimeouts& t) override
    {
        // Filled by position, so the order must stay that of the COMMTIMEOUTS members.
        COMMTIMEOUTS c{t.ReadInterval, t.ReadTotalMultiplier, t.ReadTotalConstant, t.WriteTotalMultiplier, t.WriteTotalConstant};
        return Result(::SetCommTimeouts(H(handle), &c));
    }

    std::uint32_t SetCommMask(TWinHandle handle, std::uint32_t mask) override { return Result(::SetCommMask(H(handle), mask)); }

    // Besides reporting, the call clears the driver's error state. The outputs are written only on
    // success.
    std::uint32_t ClearCommError(TWinHandle handle, std::uint32_t* errors, std::uint32_t* inQueue) override
    {
        COMSTAT stat{};
        DWORD e = 0;
        if (!::ClearCommError(H(handle), &e, &stat))
            return GetLastError();
        *errors = e;
        *inQueue = stat.cbInQue;
        return 0;
    }

    std::uint32_t PurgeComm(TWinHandle handle, std::uint32_t flags) override { return Result(::PurgeComm(H(handle), flags)); }
    // A null block cancels every pending transfer of the handle, whichever thread began it. It
    // only asks: each block stays in use until its own transfer has ended.
    std::uint32_t CancelIoEx(TWinHandle handle) override { return Result(::CancelIoEx(H(handle), nullptr)); }

    std::uint32_t WaitCommEvent(TWinHandle handle, TWinIo& io) override
    {
        // Clears the last wait's events, so that they cannot be taken for this one's.
        R(io).events = 0;
        if (::WaitCommEvent(H(handle), &R(io).events, &R(io).overlapped)) {
            // The wait ended at once and its events are final. Otherwise they are copied by
            // GetOverlappedResult once the wait has ended.
            io.Events = R(io).events;
            return 0;
        }
        return GetLastError();
    }

    std::uint32_t ReadFile(TWinHandle handle, TWinIo& io, char* buffer, std::uint32_t count) override
    {
        // No byte count is taken here, since it would mean nothing for a transfer still running;
        // GetOverlappedResult gives it. The buffer must stay valid until then.
        return Result(::ReadFile(H(handle), buffer, count, nullptr, &R(io).overlapped));
    }

    std::uint32_t WriteFile(TWinHandle handle, TWinIo& io, const char* buffer, std::uint32_t count) override
    {
        return Result(::WriteFile(H(handle), buffer, count, nullptr, &R(io).overlapped));
    }

    std::uint32_t GetOverlappedResult(TWinHandle handle, TWinIo& io, std::uint32_t* transferred) override
    {
        DWORD n = 0;
        // FALSE means do not wait: a transfer still running gives ERROR_IO_INCOMPLETE (996), and
        // the caller asks again later.
        const BOOL ok = ::GetOverlappedResult(H(handle), &R(io).overlapped, &n, FALSE);
        *transferred = n;
        io.Events = R(io).events;
        if (ok)
            return 0;
        const DWORD code = GetLastError();
        return code ? code : ERROR_GEN_FAILURE; // 0 always means success
    }

    // Reads only the status in the block, without a system call. A block never used is all zero
    // there and counts as completed.
    bool IoCompleted(TWinIo& io) override { return HasOverlappedIoCompleted(&R(io).overlapped); }

    TWinIo* NewIo() override { return new TRealIo; }
    void DeleteIo(TWinIo* io) override { delete static_cast<TRealIo*>(io); }
    void ResetEvent(TWinIo& io) override { ::ResetEvent(R(io).overlapped.hEvent); }
    // A timeout of 0 makes this a look, not a wait.
    bool EventSet(TWinIo& io) override { return WaitForSingleObject(R(io).overlapped.hEvent, 0) == WAIT_OBJECT_0; }
    // ms must not be negative: -1 becomes 0xFFFFFFFF, which Windows takes as INFINITE.
    bool WaitForEvent(TWinIo& io, int ms) override { return WaitForSingleObject(R(io).overlapped.hEvent, DWORD(ms)) == WAIT_OBJECT_0; }

    // Calls activated from the event loop whenever the block's event is set. A second Watch
    // replaces the first, and the connection ends with the notifier or with context, whichever
    // goes first.
    void Watch(TWinIo& io, QObject* context, std::function<void()> activated) override
    {
        delete R(io).notifier;
        R(io).notifier = new QWinEventNotifier(R(io).overlapped.hEvent);
        QObject::connect(R(io).notifier, &QWinEventNotifier::activated, context, [activated] { activated(); });
    }

    void Unwatch(TWinIo& io) override
    {
        delete R(io).notifier;
        // Nulled so that a second Unwatch, or the block's destructor, deletes nothing twice.
        R(io).notifier = nullptr;
    }

    bool DosDeviceExists(const QString& name) override
    {
        wchar_t target[512];
        // Only whether the name resolves counts; the target text is dropped.
        return QueryDosDeviceW(reinterpret_cast<const wchar_t*>(name.utf16()), target, 512) != 0;
    }

    QStringList DosComNames() override { return RealDosComNames(); }
    QList<TDeviceEntry> PortDevices() override { return RealPortDevices(); }

    QString Message(std::uint32_t code) override
    {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER Windows stores a pointer to its own buffer in text, hence the cast
        // of the pointer's address. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
        // arguments are given for them.
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // System texts end in a line break, which trimmed() removes. A code without a text gives,
        // say, "system error 1234".
        QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("system error %1").arg(code);
        if (text)
            LocalFree(text);
        return message;
    }
};

} // namespace

std::shared_ptr<TWin32Driver> RealWin32Driver()
{
    // Made on the first call and shared by all callers; what belongs to a single transfer lives in
    // its TRealIo.
    static const std::shared_ptr<TWin32Driver> driver = std::make_shared<TRealWin32Driver>();
    return driver;
}
