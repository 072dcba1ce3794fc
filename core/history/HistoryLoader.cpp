#include "core/history/HistoryLoader.h"
#include "core/history/HistoryReader.h"
#include <QMetaObject>

THistoryLoader::~THistoryLoader()
{
    Stop();
}

void THistoryLoader::Stop()
{
    if (cancel)
        cancel->store(true);
    if (thread.joinable())
        thread.join();
    cancel.reset();
    running = false;
}

void THistoryLoader::Start(const QString& path)
{
    Stop();
    const int mine = ++generation;
    cancel = std::make_shared<std::atomic<bool>>(false);
    running = true;
    thread = std::thread([this, path, mine, flag = cancel] {
        ReadHistoryFile(path, *flag, [&](THistoryBatch&& read) {
            auto batch = std::make_shared<THistoryBatch>(std::move(read));
            // Posted to this object, which outlives the thread (its destructor joins it); a batch
            // of an earlier reading that is still queued when a new one starts is dropped.
            QMetaObject::invokeMethod(
                this,
                [this, mine, batch] {
                    if (mine != generation)
                        return;
                    if (batch->Last)
                        running = false;
                    emit BatchRead(batch);
                },
                Qt::QueuedConnection);
        });
    });
}

void THistoryLoader::Cancel()
{
    if (cancel)
        cancel->store(true);
}
