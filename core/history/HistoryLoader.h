// Reads a record file on a thread of its own and hands the batches to the thread that started it,
// so that a window stays responsive through a million records and can stop the reading.
#pragma once
#include "core/history/HistoryStore.h"
#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

class THistoryLoader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stops the reading and waits for its thread: nothing is handed over afterwards.
    ~THistoryLoader() override;

    // Reads the file anew; a reading still under way is stopped first, and its batches dropped.
    void Start(const QString& path);
    // Stops the reading: a last batch follows, with what was read.
    void Cancel();
    bool Running() const { return running; }

signals:
    // Each batch in the file's order; the last one has Last set.
    void BatchRead(std::shared_ptr<THistoryBatch> batch);

private:
    void Stop();

    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;
    int generation = 0;
    bool running = false;
};
