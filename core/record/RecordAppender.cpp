/*
 * Runs AppendToHistory on one worker thread fed by a queue. Append adds a line and wakes the
 * worker, which takes lines from the front, writes them and posts each result to the receiver's
 * thread as Appended. The mutex guards the queue, the count, the stop flag and the receiver.
 * Destruction lets the queue drain before it joins the thread.
 */
#include "core/record/RecordAppender.h"
#include "core/record/HistoryFile.h"
#include <QMetaObject>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TRecordAppender::TShared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<QString, std::string>> queue;
    int pending = 0;
    bool stopping = false;
    TRecordAppender* receiver = nullptr; // null once it has gone
    std::thread thread;
};

TRecordAppender::TRecordAppender(QObject* parent) : QObject(parent), shared(std::make_shared<TShared>())
{
    shared->receiver = this;
    shared->thread = std::thread([s = shared.get()] {
        for (;;) {
            std::pair<QString, std::string> next;
            {
                std::unique_lock<std::mutex> lock(s->mutex);
                // The condition is tested before sleeping, so a line queued before the worker got
                // here is not missed.
                s->wake.wait(lock, [&] { return !s->queue.empty() || s->stopping; });
                // Empty here means stopping is set; while lines remain they are written first,
                // even when stopping.
                if (s->queue.empty())
                    return;
                next = std::move(s->queue.front());
                s->queue.pop_front();
            }
            QString why;
            // The mutex is free during the write, so Append and Pending don't wait for a slow
            // file.
            const bool written = AppendToHistory(next.first, next.second, &why);
            // Told under the lock: the receiver is there, or has said it has gone.
            std::lock_guard<std::mutex> lock(s->mutex);
            // Lowered after the write, not when the line leaves the queue, so Pending still counts
            // the line being written.
            --s->pending;
            if (TRecordAppender* to = s->receiver)
                QMetaObject::invokeMethod(to, [to, written, why] { emit to->Appended(written, why); }, Qt::QueuedConnection);
        }
    });
}

TRecordAppender::~TRecordAppender()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
        // Lines written from here on are no longer reported through Appended.
        shared->receiver = nullptr;
        shared->wake.notify_all();
    }
    // Joined after the mutex is released, since the worker needs it to finish; this blocks until
    // the remaining lines are written or have failed.
    shared->thread.join();
}

void TRecordAppender::Append(const QString& path, const std::string& line)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->queue.emplace_back(path, line);
    ++shared->pending;
    shared->wake.notify_all();
}

int TRecordAppender::Pending() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->pending;
}
