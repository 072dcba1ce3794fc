/*
 * Stores texts back to back in one string, an id being the index of a text's start. Intern finds
 * repeats through a hash table of ids; Add and AddAll bypass that table, so a later Intern does
 * not find their texts. Searches run over a second, folded string in the same order, which
 * Containing first brings up to date.
 */
#include "core/history/TextPool.h"
#include "core/history/ShownText.h"
#include <algorithm>
#include <functional>

QString TTextPool::Text(int id) const
{
    const std::string_view s = Utf8(id);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

int TTextPool::Add(std::string_view utf8)
{
    starts.push_back(bytes.size());
    bytes.append(utf8.data(), utf8.size());
    return int(starts.size()) - 1;
}

void TTextPool::Grow()
{
    // Sizes run 1024, 2048 and so on: a power of two lets size - 1 serve as the mask.
    std::vector<int> old(std::max<size_t>(1024, buckets.size() * 2), 0);
    old.swap(buckets);
    const size_t mask = buckets.size() - 1;
    for (int entry : old) {
        if (!entry)
            continue;
        // Hashes are not stored but computed again here, so the hash handed to Intern must be the
        // one Hash gives.
        size_t at = Hash(Utf8(entry - 1)) & mask;
        while (buckets[at])
            at = (at + 1) & mask;
        buckets[at] = entry;
    }
}

int TTextPool::Intern(std::string_view utf8, size_t hash)
{
    // At most half the slots are filled, so a probe always meets an empty one and ends: with 1024
    // slots, the 513th text makes 1026 and the table grows first.
    if (size_t(interned + 1) * 2 > buckets.size())
        Grow();
    const size_t mask = buckets.size() - 1;
    size_t at = hash & mask;
    while (buckets[at]) {
        if (Utf8(buckets[at] - 1) == utf8)
            return buckets[at] - 1;
        at = (at + 1) & mask;
    }
    const int id = Add(utf8);
    buckets[at] = id + 1;
    ++interned;
    return id;
}

std::vector<std::string> TTextPool::From(int from, std::vector<std::string>* foldedTexts) const
{
    std::vector<std::string> out;
    for (int id = from; id < Size(); ++id) {
        out.emplace_back(Utf8(id));
        if (foldedTexts)
            foldedTexts->push_back(Fold(out.back()));
    }
    return out;
}

void TTextPool::AddAll(const std::vector<std::string>& texts, const std::vector<std::string>& foldedTexts)
{
    // Ready-made folds are taken only while this pool's own are complete; otherwise they would
    // land under the wrong ids. Containing makes the skipped ones later.
    const bool foldedToo = foldedTexts.size() == texts.size() && foldedStarts.size() == starts.size();
    for (size_t i = 0; i < texts.size(); ++i) {
        Add(texts[i]);
        if (foldedToo) {
            foldedStarts.push_back(folded.size());
            folded += foldedTexts[i];
            folded += '\0';
        }
    }
}

std::string TTextPool::Fold(std::string_view utf8)
{
    std::string out(utf8);
    bool ascii = true;
    for (char& c : out) {
        // A control character leaves the quick path too, since ShownText spells it out: a tab is
        // found as "[u+0009]".
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (ascii)
        return out;
    // The filter finds what the table shows: a text folded as it is shown.
    return ShownText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), -1).toCaseFolded().toUtf8().toStdString();
}

std::vector<bool> TTextPool::Containing(const std::string& needle) const
{
    // Each text folded once, a zero byte behind it so that no match runs into the next text.
    for (int id = int(foldedStarts.size()); id < Size(); ++id) {
        foldedStarts.push_back(folded.size());
        folded += Fold(Utf8(id));
        folded += '\0';
    }
    std::vector<bool> hit(size_t(Size()), needle.empty());
    if (needle.empty())
        return hit;
    const std::string_view all(folded);
    size_t at = all.find(needle);
    while (at != std::string_view::npos) {
        // The last start not beyond the match names its text: "com1" and "com2" start at 0 and 5,
        // so a match at 8 gives id 1.
        const size_t id = size_t(std::upper_bound(foldedStarts.begin(), foldedStarts.end(), at) - foldedStarts.begin()) - 1;
        hit[id] = true;
        const size_t next = id + 1 < foldedStarts.size() ? foldedStarts[id + 1] : all.size();
        at = all.find(needle, next);
    }
    return hit;
}
