/*
 * Plays a radio on the serial line: first an application that greets and sends status frames, then
 * a bootloader that reads and writes an in-memory flash. Incoming bytes go from Readable to
 * Handle, which gathers them until HandleBootCommand can answer through Send and FlushTx. With
 * options.Paced, both directions first wait in rxPending and txPending until 9600 baud would have
 * carried them, and ticker releases them. Start has to open the line before SwitchOn has any
 * effect.
 */
#include "tools/radio/VirtualRadio.h"
#include "tools/radio/RadioWire.h"
#include <QFile>
#include "tools/radio/RadioLine.h"
#include <QTimer>

// Integer division leaves 1041666 ns a byte, so a 1031-byte write command occupies the line for
// about 1.07 s.
static constexpr qint64 ByteNs = 10LL * 1000000000LL / 9600; // ten bit times at 9600 baud

TVirtualRadio::TVirtualRadio(const TRadioOptions& opts, QObject* parent) : TVirtualRadio(opts, nullptr, parent) {}

TVirtualRadio::TVirtualRadio(const TRadioOptions& opts, TRadioLine* ownLine, QObject* parent)
    : QObject(parent), options(opts), flash(radio::FlashSize, char(0xFF))
{
    InstallFactoryFirmware();
    clock.start();
    // A line handed in keeps its own Pair; setParent takes it over, so it is deleted with this
    // radio.
    line = ownLine ? ownLine : new TRadioLine(this);
    if (!ownLine)
        line->Pair = options.NullModemPair;
    line->setParent(this);
    ticker = new QTimer(this);
    ticker->setTimerType(Qt::PreciseTimer);
    ticker->setSingleShot(true);
    connect(ticker, &QTimer::timeout, this, &TVirtualRadio::Tick);
    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &TVirtualRadio::SendStatusFrames);
    regreetTimer = new QTimer(this);
    connect(regreetTimer, &QTimer::timeout, this, [this] {
        if (state == State::Application)
            Greet();
    });
    idleTimer = new QTimer(this);
    idleTimer->setSingleShot(true);
    connect(idleTimer, &QTimer::timeout, this, [this] {
        if (!options.FlashFile.isEmpty())
            SaveFlash(options.FlashFile);
        emit ProgrammingFinished();
        if (options.RestartAfterIdleMs > 0) {
            SwitchOff();
            SwitchOn();
        }
    });
}

void TVirtualRadio::InstallFactoryFirmware()
{
    flash.fill(char(0xFF));
    // Its first block holds the identification the bootloader reports.
    for (int i = 0; i < 16; ++i)
        flash[i] = char(0xA0 + i);
    // The cuts keep the fields apart: five characters from 17 end before the count byte at 22, six
    // from 23 end before the filler at 29. Shorter texts leave 0xFF behind them.
    const QByteArray name = options.Name.toLatin1().left(5);
    const QByteArray version = options.Version.toLatin1().left(6);
    flash[16] = char(name.size());
    for (int i = 0; i < name.size(); ++i)
        flash[17 + i] = name[i];
    flash[22] = char(version.size());
    for (int i = 0; i < version.size(); ++i)
        flash[23 + i] = version[i];
    for (int i = 29; i < radio::BlockBytes; ++i)
        flash[i] = char(i * 7);
}

TVirtualRadio::~TVirtualRadio()
{
    if (!options.FlashFile.isEmpty() && writesSinceGreeting > 0)
        SaveFlash(options.FlashFile);
    CloseFds();
}

bool TVirtualRadio::Start(QString* error)
{
    if (!line->Open(error))
        return false;
    // Start may follow a DropLink on the same line object; without UniqueConnection each call
    // would add a connection and Readable would run several times per signal.
    connect(line, &TRadioLine::Readable, this, &TVirtualRadio::Readable, Qt::UniqueConnection);
    return true;
}

QString TVirtualRadio::SlavePath() const
{
    return line->UpdaterEnd();
}

void TVirtualRadio::CloseFds()
{
    line->Close();
}

// The line reads Pair when it opens, and on Windows again in Unplug, so change it while the line
// is closed.
void TVirtualRadio::UsePair(int pair)
{
    options.NullModemPair = pair;
    line->Pair = pair;
}

// Unlike SwitchOff this closes the line, so Start has to come before the next SwitchOn. A running
// idleTimer goes on: blocks stored before the drop are still saved to FlashFile if one is set.
void TVirtualRadio::DropLink()
{
    line->Unplug();
    state = State::Off;
    statusTimer->stop();
    regreetTimer->stop();
    rxPending.clear();
    txPending.clear();
    txBlocked.clear();
}

void TVirtualRadio::SwitchOn()
{
    if (state != State::Off || !line->IsOpen())
        return;
    state = State::Application;
    writesSinceGreeting = 0;
    greetMatch.clear();
    command.clear();
    Greet();
    if (options.StatusIntervalMs > 0)
        statusTimer->start(options.StatusIntervalMs);
    if (options.RegreetEveryMs > 0)
        regreetTimer->start(options.RegreetEveryMs);
}

void TVirtualRadio::SwitchOff()
{
    state = State::Off;
    statusTimer->stop();
    regreetTimer->stop();
    idleTimer->stop();
    rxPending.clear();
    txPending.clear();
    txBlocked.clear();
    command.clear();
}

void TVirtualRadio::Greet()
{
    if (options.Noise)
        Send(QByteArray("\x00O\x7FK\r\xFF", 6));
    Send(QByteArray("OK\r"));
    // The bootloader listens for the program command before its application starts talking.
    bootWindowEndsNs = clock.nsecsElapsed() + 800000000LL;
    emit Greeted();
}

void TVirtualRadio::SendStatusFrames()
{
    if (state != State::Application || clock.nsecsElapsed() < bootWindowEndsNs)
        return;
    ++statusSeconds;
    auto send = [this](const std::vector<std::uint8_t>& f) {
        Send(QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size())));
    };
    send(radio::StatusFrame(0x04, 20, statusFill));
    if (statusSeconds % 3 == 0)
        send(radio::StatusFrame(0x01, 8, statusFill));
    if (statusSeconds % 4 == 0)
        send(radio::StatusFrame(0x02, 4, statusFill));
    if (statusSeconds % 5 == 0)
        send(radio::StatusFrame(0x06, 1, statusFill));
    statusFill = static_cast<std::uint8_t>(statusFill + 21);
}

void TVirtualRadio::Send(const QByteArray& bytes)
{
    if (!line->IsOpen() || state == State::Off)
        return;
    if (!options.Paced) {
        txBlocked += bytes;
        FlushTx();
        return;
    }
    const qint64 now = clock.nsecsElapsed();
    for (char c : bytes) {
        // Each byte starts when the one before has ended, or now on an idle line: three bytes
        // queued at t are due at t + 1041666, t + 2083332 and t + 3124998 ns.
        txLineFreeNs = std::max(txLineFreeNs, now) + ByteNs;
        txPending.emplace_back(txLineFreeNs, static_cast<std::uint8_t>(c));
    }
    ScheduleTick();
}

void TVirtualRadio::FlushTx()
{
    while (!txBlocked.isEmpty() && line->IsOpen()) {
        const qint64 n = line->Write(txBlocked.constData(), txBlocked.size());
        if (n > 0) {
            txBlocked.remove(0, n);
        } else {
            // Nobody is reading: keep a little, as a line would lose the rest.
            if (txBlocked.size() > 65536)
                txBlocked.clear();
            ScheduleTick();
            return;
        }
    }
}

void TVirtualRadio::ScheduleTick()
{
    if (ticker->isActive())
        return;
    qint64 next = -1;
    if (!rxPending.empty())
        next = rxPending.front().first;
    if (!txPending.empty() && (next < 0 || txPending.front().first < next))
        next = txPending.front().first;
    if (!txBlocked.isEmpty() || !command.isEmpty()) {
        // Blocked output and an unfinished command have no due time of their own, so they are
        // looked at again after 2 ms, for a new write or for the timeout in Tick.
        const qint64 soon = clock.nsecsElapsed() + 2000000;
        if (next < 0 || soon < next)
            next = soon;
    }
    if (next < 0)
        return;
    // Rounded up: a timer due before the byte has fully arrived would fire again and again until it has.
    const qint64 waitMs = std::max<qint64>(0, (next - clock.nsecsElapsed() + 999999) / 1000000);
    ticker->start(static_cast<int>(waitMs));
}

void TVirtualRadio::Tick()
{
    const qint64 now = clock.nsecsElapsed();
    QByteArray due;
    while (!txPending.empty() && txPending.front().first <= now) {
        due += char(txPending.front().second);
        txPending.pop_front();
    }
    if (!due.isEmpty()) {
        txBlocked += due;
        FlushTx();
    } else if (!txBlocked.isEmpty()) {
        FlushTx();
    }
    while (!rxPending.empty() && rxPending.front().first <= now) {
        const std::uint8_t b = rxPending.front().second;
        // Taken off before Handle runs, because handling it may end in SwitchOff or DropLink,
        // which clear rxPending.
        rxPending.pop_front();
        Handle(b);
    }
    // A command broken off (the updater went away mid-packet) is given up after half a second.
    if (!command.isEmpty() && rxPending.empty() && now - commandStartNs > 500000000LL + ByteNs * radio::WriteCommandSize) {
        // The limit counts from the first byte: 0.5 s plus the 1.07 s of a full write command. A
        // broken write is answered with Nak but gets no entry in Writes; a broken read is dropped
        // silently.
        const bool write = command[0] == 'W';
        command.clear();
        if (write)
            Send(QByteArray(1, char(radio::Nak)));
    }
    ScheduleTick();
}

void TVirtualRadio::Readable()
{
    std::uint8_t buf[4096];
    const qint64 n = line->Read(reinterpret_cast<char*>(buf), sizeof buf);
    if (n <= 0)
        return;
    if (!options.Paced) {
        for (qint64 i = 0; i < n && line->IsOpen(); ++i)
            Handle(buf[i]);
        ScheduleTick();
        return;
    }
    const qint64 now = clock.nsecsElapsed();
    for (qint64 i = 0; i < n; ++i) {
        rxLineFreeNs = std::max(rxLineFreeNs, now) + ByteNs;
        rxPending.emplace_back(rxLineFreeNs, buf[i]);
    }
    ScheduleTick();
}

void TVirtualRadio::Handle(std::uint8_t b)
{
    if (state == State::Off)
        return;
    if (state == State::Application) {
        greetMatch += char(b);
        // Keeps the last six bytes, the length of the program command, so the command is found
        // after any other bytes, even after an extra 0x1B.
        if (greetMatch.size() > 6)
            greetMatch.remove(0, greetMatch.size() - 6);
        if (greetMatch == QByteArray("\x1B\x1BPROG")) {
            ++ProgramCommands;
            greetMatch.clear();
            emit CommandArrived('P', ProgramCommands);
            if (state != State::Application) // switched off or unplugged by a slot
                return;
            if (options.NoHash)
                return;
            // Status frames stop here so that none lands among bootloader replies. Only SwitchOn
            // after SwitchOff or DropLink leads back to the application.
            state = State::Bootloader;
            statusTimer->stop();
            regreetTimer->stop();
            Send(QByteArray("#"));
        }
        return;
    }
    // Bootloader: 'R' or 'W' commands; anything else between commands is line noise.
    if (command.isEmpty()) {
        if (b != 'R' && b != 'W')
            return;
        commandStartNs = clock.nsecsElapsed();
    }
    command += char(b);
    // The first byte fixes the length, 5 for a read and 1031 for a write, so an R or W among the
    // data bytes starts nothing new.
    const int size = command[0] == 'R' ? radio::ReadCommandSize : radio::WriteCommandSize;
    if (command.size() == size)
        HandleBootCommand();
}

void TVirtualRadio::HandleBootCommand()
{
    const char kind = command[0];
    // The number is the one this command is about to get. A slot may switch the radio off, which
    // empties command, so kind is copied first and the state tested again afterwards.
    emit CommandArrived(kind, kind == 'R' ? ReadCommands + 1 : static_cast<int>(Writes.size()) + 1);
    if (state != State::Bootloader) {
        command.clear();
        return;
    }
    if (kind == 'R')
        ++ReadCommands;
    if (kind == 'R' && options.SilentAfterWrite && writesSinceGreeting > 0) {
        command.clear();
        return;
    }
    // Points into command, so command must not be cleared until the address and, for a write, the
    // whole check are done.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.constData());
    const std::uint32_t address = radio::BigEndian32(bytes + 1);
    if (bytes[0] == 'R') {
        QByteArray reply(radio::ReadReplySize, char(0xFF));
        for (int i = 0; i < radio::ReadReplySize; ++i) {
            // A read at 0x0005FF80 returns the last 128 flash bytes, encoded, then 128 plain 0xFF
            // from beyond the end.
            const std::uint32_t at = address + static_cast<std::uint32_t>(i);
            std::uint8_t plain = 0xFF;
            if (at >= radio::FlashBase && at - radio::FlashBase < radio::FlashSize)
                plain = static_cast<std::uint8_t>(flash[static_cast<int>(at - radio::FlashBase)]);
            reply[i] = char(i < radio::EncodedReplyBytes ? radio::EncodeForUpdater(plain, radio::KeyAt(options.Seed, i)) : plain);
        }
        command.clear();
        if (options.ShortRead >= 0)
            reply.truncate(options.ShortRead);
        Send(reply);
        if (options.RegreetInBoot)
            Send(QByteArray("OK\r"));
        return;
    }

    // Counts complete write commands from 1, refused ones and repeats included; DropAt, SilentAt,
    // RefuseAt and MisstoreAt refer to this number.
    const int number = static_cast<int>(Writes.size()) + 1;
    std::uint8_t plain[radio::BlockBytes];
    const radio::WriteCheck check = radio::CheckWriteCommand(bytes, options.Seed, plain);
    // A Reply of 0 stays in the record when the command goes unanswered.
    TWriteRecord record{address, 0};
    command.clear();
    if (number == options.DropAt) {
        Writes.append(record);
        DropLink();
        return;
    }
    if (number == options.SilentAt) {
        Writes.append(record);
        emit WriteHandled(number);
        return;
    }
    std::uint8_t reply = radio::Nak;
    if (check == radio::WriteCheck::Ok && number != options.RefuseAt) {
        // A cell that does not take its charge: the sum over what arrived was right all the same.
        if (number == options.MisstoreAt)
            plain[100] ^= 0x5A;
        std::copy(plain, plain + radio::BlockBytes, flash.begin() + static_cast<int>(address - radio::FlashBase));
        reply = radio::Ack;
        ++writesSinceGreeting;
    }
    record.Reply = reply;
    Writes.append(record);
    Send(QByteArray(1, char(reply)));
    // Once a block is stored, each further answered write restarts the wait, refused ones too. It
    // lasts at least 3 s: a RestartAfterIdleMs of 500 still gives 3000.
    if (writesSinceGreeting > 0 && (options.RestartAfterIdleMs > 0 || !options.FlashFile.isEmpty()))
        idleTimer->start(std::max(options.RestartAfterIdleMs, 3000));
    emit WriteHandled(number);
}

// Writes the raw flash, byte 0 being address 0x00020000; true when file.write takes all 262144
// bytes.
bool TVirtualRadio::SaveFlash(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(flash) == flash.size();
}
