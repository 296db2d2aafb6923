// The dictionary the layout decision checks typed words against: the file
// "Db.Dat" beside the executable, a zip archive scrambled by XOR with a fixed
// key, read through the file stream, the XOR filter and the read-only zip
// storage. For every installed layout it holds, for every other installed
// layout, four sorted lists of UTF-8 words: whole and partial words, each
// ordinary ("i") and for words typed in capitals ("u").
#pragma once

#include "YxGenI/ArcZip.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

#include <memory>

class CDictionary
{
public:
    // The largest list element: a replaced file cannot make one list take
    // more memory than this.
    static const uint32_t kMaxElementBytes = (1u << 24) - 1;

    // One list: the words in one buffer of word bytes, sorted shorter words
    // first, equal lengths by bytes. Words of one length lie side by side,
    // so a run start and a count per length find any word without an entry
    // per word.
    class KeyWordsMap
    {
    public:
        KeyWordsMap() : m_count(0), m_words(nullptr), m_longest(0) {}
        ~KeyWordsMap() { Free(); }
        KeyWordsMap(const KeyWordsMap&) = delete;
        KeyWordsMap& operator=(const KeyWordsMap&) = delete;

        // Loads the element of the name; a missing element is an empty list.
        // YX_E_FILE_CORRUPT (0x80070570) for an element that is too large,
        // ends early or announces more words than it holds.
        HRESULT Load(IYxArcZip* archive, const wchar_t* name);
        // Loads from bytes in the element's format. The buffer, from
        // VirtualAlloc, is the list's from a success on (it becomes the word
        // buffer, compacted in place, or is released for a sorted copy);
        // on failure it stays the caller's.
        HRESULT Parse(BYTE* data, uint32_t size);
        bool Find(const BYTE* word, uint32_t length) const;
        void Free();

        uint32_t GetCount() const { return m_count; }
        uint32_t GetLongest() const { return m_longest; }

    private:
        // Words of length n: m_runCount[n] of them from m_words + m_runStart[n].
        uint32_t m_runStart[256] = {};
        uint32_t m_runCount[256] = {};
        uint32_t m_count;
        BYTE* m_words;  // virtual memory
        uint32_t m_longest;
    };

    struct Lang
    {
        struct To
        {
            uint32_t layout;
            KeyWordsMap lists[2][2];  // [whole, partial][i, u]
        };
        uint32_t layout;
        YxStrA code;
        std::unique_ptr<To[]> targets;
        uint32_t targetCount;
        uint32_t longest;
        Lang() : layout(0), targetCount(0), longest(0) {}
    };

    CDictionary() : m_langCount(0), m_longest(0) {}
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    // Opens the archive and loads the lists of the installed layouts.
    // E_INVALIDARG without a path; the error of the file, of the filter, of
    // the zip storage (a file the key does not turn into a zip archive) or of
    // a damaged list.
    HRESULT OpenDb(const wchar_t* path);
    // Empties the language list and closes the archive.
    void Clear();
    bool IsOpen() const { return m_archive != nullptr; }
    // The opened archive, for the word lists.
    IYxArcZip* GetArchive() const { return m_archive.Get(); }

    // Whether the word is in one of the layout's lists of the kind ('i' or
    // 'u'), whole or partial. False for the empty word, a word longer than
    // any entry and a layout that was not installed at the load.
    bool IsExist(HKL layout, const wchar_t* word, uint32_t length, char kind, bool whole) const;

    uint32_t GetLangCount() const { return m_langCount; }
    const Lang* GetLang(uint32_t index) const { return index < m_langCount ? &m_langs[index] : nullptr; }
    uint32_t GetLongest() const { return m_longest; }

    // The key every byte is combined with, repeated from the file's start.
    static const BYTE kXorKey[8];

private:
    HRESULT LoadLangs();

    YxP<IYxArcZip> m_archive;
    std::unique_ptr<Lang[]> m_langs;
    uint32_t m_langCount;
    uint32_t m_longest;
};
