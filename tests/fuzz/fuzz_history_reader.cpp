// Any record file, in any pieces: History's reader counts each line once, as a record, another
// event, a damaged line or the last line being written, and hands over texts that the store can
// show and filter.
#include "core/history/HistoryReader.h"
#include "core/history/ShownText.h"
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes say where the pieces end, as reads of a file on a share may.
    const size_t first = data[0] % (size - 1);
    const size_t second = first + data[1] % (size - 1 - first + 1);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const size_t n = size - 2;
    const size_t cuts[] = {std::min(first, n), std::min(second, n), n};
    THistoryReader reader;
    THistoryStore store;
    size_t at = 0;
    for (size_t cut : cuts) {
        reader.Feed(bytes + at, cut - at);
        store.Add(reader.TakeBatch());
        at = cut;
    }
    reader.Finish();
    store.Add(reader.TakeBatch());
    if (!store.Complete || store.NewestFirst.size() != store.Records.size())
        std::abort();
    size_t lines = 0;
    for (size_t i = 0; i < n; ++i)
        lines += bytes[i] == '\n';
    if (store.Records.size() + size_t(store.Damaged) > lines + 1)
        std::abort();
    for (const THistoryRecord& r : store.Records) {
        for (int t = 0; t < int(TRecordText::Count); ++t)
            ShownText(store.Text(r, TRecordText(t)));
    }
    store.Rows(QStringLiteral("tv"));
    return 0;
}
