// Reading a record file piece by piece, as the History window does off its own thread: each line
// judged by its values, records made compact, the file's end looked at for a line still being
// written.
#pragma once
#include "core/history/HistoryStore.h"
#include <QString>
#include <atomic>
#include <array>
#include <functional>

class THistoryReader {
public:
    THistoryReader()
    {
        for (auto& member : recent)
            member.fill(TTextPool::None);
    }
    // Takes the next bytes of the file: whole lines are judged at once, a line that goes on in
    // the next piece waits for it.
    void Feed(const char* data, size_t size);
    // The same with bytes that may be changed: lines are judged where they lie, not copied.
    void FeedInPlace(char* data, size_t size);
    // The file's end: a last line without its line end is judged too. One that is not whole JSON
    // is being written by another program (every writer puts a line out in one write), so it is
    // neither shown nor counted as damaged.
    void Finish();
    // The reading stopped before the file's end: the last batch follows, without the line that
    // the stop cut.
    void StopHere();
    // What was judged since the last batch; the last one (after Finish) has the order of all.
    THistoryBatch TakeBatch();

private:
    void Judge(char* line, size_t size, bool last);
    // Judges the whole lines of the bytes; returns where the unfinished one begins.
    size_t JudgeLines(char* data, size_t size);
    void SkipByteOrderMark(std::string_view* bytes);

    std::string pending; // the start of a line not yet judged
    TTextPool pool;
    TTextPool timePool;
    int shipped = 0;            // texts of the pool already in a batch
    int timesShipped = 0;
    // The texts each member had lately: most members take a few values again and again, found
    // here without a look into the whole pool.
    std::array<std::array<int, 256>, size_t(TRecordText::Count)> recent;
    std::vector<qint64> times;  // of every record, for the order at the end
    int lineNumber = 0;
    int damagedKept = 0;
    bool started = false;
    bool finished = false;
    bool beingWritten = false;
    THistoryBatch batch;
};

// Reads the file, handing each piece's batch to onBatch as it comes and always ending with the
// last batch; stops early, with what was read so far, when cancel is set. A missing file is an
// empty history; one that is not a regular file (a FIFO, a directory) is an error, never opened.
void ReadHistoryFile(const QString& path, const std::atomic<bool>& cancel,
                     const std::function<void(THistoryBatch&&)>& onBatch);

// The whole file at once.
THistoryStore ReadHistory(const QString& path);
