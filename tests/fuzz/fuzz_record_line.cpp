// Any line another program or a person may have written into the record: it is judged without
// reading past its end, and a record's values are what a record may hold.
#include "core/history/RecordLine.h"
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy with the zero byte that the parser wants behind it.
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    TRecordValues values;
    std::string why;
    const TLineKind kind = ReadRecordLine(line.data(), size, &values, &why);
    const char* begin = line.data();
    const char* end = line.data() + line.size();
    if (kind == TLineKind::Record) {
        for (size_t t = 0; t < size_t(TRecordText::Count); ++t) {
            const std::string_view v = values.Text[t];
            if (values.State[t] == TRecordValues::Given && !v.empty() && (v.data() < begin || v.data() + v.size() > end))
                std::abort(); // a value that is not inside the line
        }
        if (values.BlocksWritten < -1 || values.BlocksTotal < -1 || values.Radio < -1 || values.Status < -1)
            std::abort();
        // The time read back from the form the programs write is the same moment.
        qint64 again = 0;
        if (!ParseRecordTime(CanonicalRecordTime(values.TimeMs), &again) || again != values.TimeMs)
            std::abort();
    } else if ((kind == TLineKind::Broken || kind == TLineKind::Damaged) && why.empty()) {
        std::abort(); // a damaged line always says why
    }
    return 0;
}
