// Texts kept once each and named by number: a shop's years of records repeat the same few ports,
// versions and checksums, and a million records must fit in a few hundred megabytes.
#pragma once
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TTextPool {
public:
    static constexpr int None = -1;

    // The number of the text, adding it when it is new.
    int Intern(std::string_view utf8) { return Intern(utf8, Hash(utf8)); }
    int Intern(std::string_view utf8, size_t hash);
    static size_t Hash(std::string_view utf8) { return std::hash<std::string_view>()(utf8); }
    // Adds the text without looking whether it is there already (texts that never repeat).
    int Add(std::string_view utf8);

    std::string_view Utf8(int id) const
    {
        return id < 0 ? std::string_view() : std::string_view(bytes.data() + starts[size_t(id)], Length(id));
    }
    QString Text(int id) const;
    int Size() const { return int(starts.size()); }

    // The texts from number `from` on, to be added to another pool by AddAll, in the same order;
    // with them, when asked for, the same texts folded (made on the thread that reads, not on
    // the one that filters).
    std::vector<std::string> From(int from, std::vector<std::string>* folded = nullptr) const;
    void AddAll(const std::vector<std::string>& texts, const std::vector<std::string>& foldedTexts = {});

    // Which texts contain the needle, in any case, as they are shown (ShownText); the needle must
    // be folded by Fold.
    // Folded texts are made on first use and kept.
    std::vector<bool> Containing(const std::string& foldedNeedle) const;
    static std::string Fold(std::string_view utf8);

private:
    size_t Length(int id) const
    {
        const size_t end = size_t(id) + 1 < starts.size() ? starts[size_t(id) + 1] : bytes.size();
        return end - starts[size_t(id)];
    }
    void Grow();

    std::string bytes;
    std::vector<size_t> starts;
    std::vector<int> buckets; // open addressing: id + 1, 0 for an empty slot
    int interned = 0;
    mutable std::string folded; // the texts in lower case, one after another
    mutable std::vector<size_t> foldedStarts;
};
