#include "flash/LineInput.h"
#include <QMetaObject>
#include <QStringDecoder>
#include <condition_variable>
#include <cerrno>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <mutex>
#include <string>
#include <thread>

struct TLineInput::TShared {
    std::mutex mutex;
    std::condition_variable wanted;
    int requests = 0;
    bool alive = true; // the object is there to take what is read
    TLineInput* receiver = nullptr;
};

namespace {
// One line of standard input; false at the end of the input with nothing read. Read below the C
// library's streams, whose lock a read that waits would hold while the program ends.
bool ReadLine(std::string* line)
{
    line->clear();
    for (;;) {
        char c;
#ifdef _WIN32
        const int n = _read(0, &c, 1);
#else
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return !line->empty();
        if (c == '\n')
            return true;
        // A label is short; a line without end (a file fed by mistake) stops growing here.
        if (line->size() < 4096)
            line->push_back(c);
    }
}
} // namespace

TLineInput::TLineInput(QObject* parent) : QObject(parent), shared(std::make_shared<TShared>())
{
    shared->receiver = this;
    std::thread([s = shared] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(s->mutex);
                s->wanted.wait(lock, [&] { return s->requests > 0 || !s->alive; });
                if (!s->alive)
                    return;
                --s->requests;
            }
            std::string line;
            const bool got = ReadLine(&line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Handed over under the lock: the object cannot go meanwhile, and once it has gone
            // nothing reaches it.
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->alive)
                return;
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8(QByteArrayView(line.data(), qsizetype(line.size())));
            const bool valid = !utf8.hasError();
            TLineInput* to = s->receiver;
            QMetaObject::invokeMethod(to, [to, text, got, valid] { emit to->LineRead(text, !got, valid); }, Qt::QueuedConnection);
            if (!got)
                return;
        }
    }).detach();
}

TLineInput::~TLineInput()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->alive = false;
    shared->wanted.notify_all();
}

void TLineInput::Request()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    ++shared->requests;
    shared->wanted.notify_all();
}
