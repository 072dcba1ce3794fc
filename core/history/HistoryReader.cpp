/*
 * Turns the bytes of a record file into batches of compact records. ReadHistoryFile reads a piece,
 * feeds it to a THistoryReader, which cuts it into lines and judges each one, and hands on what
 * TakeBatch gives. Texts are referred to by their numbers in the reader's pools, and a batch
 * carries only the texts added since the one before, so the batches have to be taken up in order
 * and without gaps. Finish or StopHere comes before the last TakeBatch, which then adds the order
 * of all records.
 */
#include "core/history/HistoryReader.h"
#include "core/record/RecordFile.h"
#include "core/settings/RegularFile.h"
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#ifndef _WIN32
#include <cerrno>
#include <unistd.h>
#endif

// Parses the line in place, so its bytes are changed afterwards. It adds one record or one damaged
// line to the batch, or nothing for a blank line or another event.
void THistoryReader::Judge(char* line, size_t size, bool last)
{
    // Counted before the verdict, so that blank lines and other events have numbers too and a
    // reported line is found at that number in the file.
    ++lineNumber;
    TRecordValues values;
    std::string why;
    switch (ReadRecordLine(line, size, &values, &why)) {
    case TLineKind::Blank:
    case TLineKind::OtherEvent:
        return;
    case TLineKind::Broken:
        // Only broken JSON at the file's end may be a line still being written. A last line that
        // is whole JSON with a wrong value is counted as damaged.
        if (last) {
            beingWritten = true;
            return;
        }
        [[fallthrough]];
    case TLineKind::Damaged:
        // Every damaged line is counted, but reasons are kept only for the first ones of the whole
        // file; damagedKept therefore runs on from batch to batch.
        ++batch.Damaged;
        if (damagedKept < THistoryStore::DamagedLinesKept) {
            ++damagedKept;
            batch.DamagedLines.push_back({lineNumber, std::move(why)});
        }
        return;
    case TLineKind::Record:
        break;
    }
    THistoryRecord r;
    r.TimeMs = values.TimeMs;
    r.Line = lineNumber;
    for (size_t t = 0; t < size_t(TRecordText::Count); ++t) {
        int& id = r.Text[t];
        switch (values.State[t]) {
        case TRecordValues::Absent:
            id = THistoryRecord::Absent;
            break;
        case TRecordValues::Null:
            id = THistoryRecord::Null;
            break;
        case TRecordValues::Given:
            if (t == size_t(TRecordText::Time)) {
                id = IsCanonicalRecordTime(values.Text[t]) ? THistoryRecord::CanonicalTime : timePool.Add(values.Text[t]);
            } else if (t == size_t(TRecordText::Id) && ParseRecordId(values.Text[t], &r.Uuid)) {
                // One number per record: a million of them as texts would be a million texts kept.
                id = THistoryRecord::CanonicalId;
            } else {
                // The low 8 bits of the hash choose one of the member's 256 slots, so 0x1234 looks
                // in slot 52. Different texts can share a slot, hence the comparison of the whole
                // text. On a miss the pool is asked with the same hash, and the slot then takes
                // the newer text.
                const size_t hash = TTextPool::Hash(values.Text[t]);
                int& seen = recent[t][hash & 255];
                id = seen >= 0 && pool.Utf8(seen) == values.Text[t] ? seen : pool.Intern(values.Text[t], hash);
                seen = id;
            }
            break;
        }
    }
    r.Radio = values.Radio;
    r.Status = values.Status;
    r.BlocksWritten = values.BlocksWritten;
    r.BlocksTotal = values.BlocksTotal;
    r.Seconds = values.Seconds;
    // Kept apart from the records, which leave with each batch, because the order at the end needs
    // the times of all of them.
    times.push_back(r.TimeMs);
    batch.Records.push_back(r);
}

// Each line end is overwritten with a zero, which the parser in place needs as its stop. For
// "a\nb\nc" two lines are judged and 4 is returned, where c begins; if the bytes end with a line
// end, their size is returned.
size_t THistoryReader::JudgeLines(char* data, size_t size)
{
    size_t start = 0;
    for (;;) {
        char* begin = data + start;
        char* end = static_cast<char*>(std::memchr(begin, '\n', size - start));
        if (!end)
            return start;
        *end = '\0';
        Judge(begin, size_t(end - begin), false);
        start = size_t(end - data) + 1;
    }
}

void THistoryReader::SkipByteOrderMark(std::string_view* bytes)
{
    // A byte order mark, as Notepad writes it before the first line.
    if (!started && pending.size() + bytes->size() >= 3) {
        // Set whether or not a mark is found: the look is made once, at the first moment when
        // three bytes are there.
        started = true;
        if (pending.empty() && bytes->substr(0, 3) == "\xEF\xBB\xBF")
            bytes->remove_prefix(3);
        else if (!pending.empty() && (pending + std::string(bytes->substr(0, 3))).compare(0, 3, "\xEF\xBB\xBF") == 0) {
            // The mark came in two pieces. With EF pending, the other two of its bytes are dropped
            // from the new piece.
            const size_t fromBytes = 3 - pending.size();
            pending.clear();
            bytes->remove_prefix(fromBytes);
        }
    }
}

void THistoryReader::FeedInPlace(char* data, size_t size)
{
    std::string_view bytes(data, size);
    SkipByteOrderMark(&bytes);
    // Fewer than three bytes so far may still be the start of a mark, so they wait unjudged, even
    // if a line end is among them.
    if (!started) {
        pending.append(bytes);
        return;
    }
    char* at = data + (bytes.data() - data);
    size_t left = bytes.size();
    if (!pending.empty()) {
        // The line that the last piece began ends in this one.
        char* end = static_cast<char*>(std::memchr(at, '\n', left));
        if (!end) {
            pending.append(at, left);
            return;
        }
        // Only up to the first line end is copied; the rest of the piece is judged where it lies.
        // JudgeLines is used because the bytes held back at the start may contain a line end of
        // their own.
        pending.append(at, size_t(end - at) + 1);
        const size_t rest = JudgeLines(pending.data(), pending.size());
        pending.erase(0, rest);
        left -= size_t(end - at) + 1;
        at = end + 1;
    }
    const size_t rest = JudgeLines(at, left);
    pending.append(at + rest, left - rest);
}

void THistoryReader::Feed(const char* data, size_t size)
{
    // The judging writes into the bytes, which the caller's const data does not allow.
    std::string copy(data, size);
    FeedInPlace(copy.data(), copy.size());
}

void THistoryReader::Finish()
{
    if (finished)
        return;
    started = true;
    // Whatever is pending here has no line end, and only such a line is judged as the last one.
    if (!pending.empty())
        Judge(pending.data(), pending.size(), true);
    pending.clear();
    finished = true;
}

void THistoryReader::StopHere()
{
    // Where the reading stopped a line may be cut: that is neither a record nor one being written.
    pending.clear();
    finished = true;
}

THistoryBatch THistoryReader::TakeBatch()
{
    THistoryBatch out = std::move(batch);
    // A move leaves plain numbers as they were, so without a fresh batch the damaged lines would
    // be counted again in the next one.
    batch = THistoryBatch();
    // With 10 texts shipped and 14 in the pool, the last 4 go out, and their numbers follow on
    // from those the receiver has.
    out.NewTexts = pool.From(shipped, &out.NewFolded);
    shipped = pool.Size();
    out.NewTimes = timePool.From(timesShipped);
    timesShipped = timePool.Size();
    if (finished) {
        out.Last = true;
        out.BeingWritten = beingWritten;
        out.Lines = lineNumber;
        // Newest first; records of one moment keep the file's order, the later line first.
        std::vector<int> order(times.size());
        // Filled from the back, so three records start as 2, 1, 0. With the times 5, 9, 5 the
        // stable sort gives 1, 2, 0: of the two equal ones the later line stays first.
        std::iota(order.rbegin(), order.rend(), 0);
        const auto newer = [&](int a, int b) { return times[size_t(a)] > times[size_t(b)]; };
        // A file written in the order of time is in order already, and is spared the sort.
        if (!std::is_sorted(order.begin(), order.end(), newer))
            std::stable_sort(order.begin(), order.end(), newer);
        out.NewestFirst = std::move(order);
    }
    return out;
}

void ReadHistoryFile(const QString& path, const std::atomic<bool>& cancel, const std::function<void(THistoryBatch&&)>& onBatch)
{
    THistoryReader reader;
    qint64 read = 0;
    qint64 total = 0;
    // Each way out of the function goes through here, so the receiver gets exactly one last batch,
    // also after an error or a cancel.
    const auto end = [&](const QString& error, bool cancelled) {
        if (cancelled)
            reader.StopHere();
        else
            reader.Finish();
        THistoryBatch last = reader.TakeBatch();
        last.Error = error;
        last.Cancelled = cancelled;
        last.BytesRead = read;
        // The file may grow while it is read, so the total is never given as less than what was
        // read.
        last.BytesTotal = std::max(total, read);
        onBatch(std::move(last));
    };
    if (!QFileInfo::exists(path))
        return end(QString(), false);
    const QString notAFile = NotAFileReason(path, false);
    if (!notAFile.isEmpty())
        return end(path + QLatin1Char(' ') + notAFile, false);
    QFile file;
#ifdef _WIN32
    file.setFileName(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const QString openError = file.errorString();
#else
    // Without blocking: a FIFO put in the file's place after the look above must not hold us.
    const int fd = OpenRegularFileToRead(path);
    const QString openError = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
    const bool opened = fd >= 0 && file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
#endif
    if (!opened)
        return end(QStringLiteral("cannot read %1: %2").arg(path, openError), false);
    total = file.size();
    // Small pieces first, so that the first rows show at once; larger ones for the rest.
    constexpr qint64 Largest = 4 << 20;
    const std::unique_ptr<char[]> buffer(new char[Largest]); // not cleared: every byte used is read first
    qint64 piece = 256 << 10;
    for (;;) {
        // Looked at once per piece, so a cancel takes effect after the piece in hand. The flag
        // carries no other data with it, so relaxed order is enough.
        if (cancel.load(std::memory_order_relaxed))
            return end(QString(), true);
        const qint64 n = file.read(buffer.get(), piece);
        if (n < 0)
            return end(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()), false);
        if (n == 0)
            break;
        read += n;
        reader.FeedInPlace(buffer.get(), size_t(n));
        THistoryBatch batch = reader.TakeBatch();
        batch.BytesRead = read;
        batch.BytesTotal = std::max(total, read);
        onBatch(std::move(batch));
        // The pieces grow from 256 KiB through 512 KiB, 1 MiB and 2 MiB to 4 MiB, the size of the
        // buffer.
        piece = std::min(piece * 2, Largest);
    }
    end(QString(), false);
}

THistoryStore ReadHistory(const QString& path)
{
    THistoryStore store;
    const std::atomic<bool> never{false};
    ReadHistoryFile(path, never, [&](THistoryBatch&& batch) { store.Add(std::move(batch)); });
    return store;
}
