// Opening the dictionary file, loading its word lists and the lookup.
#include "Dictionary.h"
#include "EngineText.h"

#include "Sys.h"

#include "YxGenI/File.h"
#include "YxGenI/Results.h"
#include "YxGenI/StmCryptXor.h"
#include "YxGenI/Trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

// Opens a zip archive through a XOR filter and answers whether a typed word is in its word lists.
// OpenDb stacks file, filter and archive, then LoadLangs loads four lists for each ordered pair of
// installed layouts. A list keeps its words as bare bytes, grouped by length and sorted, so Find
// is a binary search within one group. IsExist turns the word into UTF-8 and asks the lists of one
// layout against the others. OpenDb must succeed first; until then lookups answer false.
const BYTE CDictionary::kXorKey[8] = {
#include "DictionaryKeyValue.inc"
};

using namespace yxengine;

namespace {

void LogLine(uint32_t level, const wchar_t* text)
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
        sink->Write(level, L"Dictionary", text);
}

// An entry packs a word's place into 32 bits: 0x05000010 is a word of 5 bytes at offset 16. An
// offset must therefore stay below 16 MB, and a length fits because it comes from a single byte.
inline uint32_t EntryOffset(uint32_t e) { return e & 0xFFFFFFu; }
inline uint32_t EntryLength(uint32_t e) { return e >> 24; }

// The lists' order: shorter words first, equal lengths by bytes.
int Compare(const BYTE* words, uint32_t entry, const BYTE* word, uint32_t length)
{
    uint32_t n = EntryLength(entry);
    if (n != length)
        return n < length ? -1 : 1;
    // The lengths are equal here, so one comparison covers both words whole. Find searches by the
    // same byte order; the two must stay alike.
    return memcmp(words + EntryOffset(entry), word, length);
}

// Sorts entries by the words they point to. Equal words give false both ways, as std::sort
// requires.
struct EntryLess
{
    const BYTE* words;
    bool operator()(uint32_t a, uint32_t b) const
    {
        return Compare(words, a, words + EntryOffset(b), EntryLength(b)) < 0;
    }
};

// Put together byte by byte, so neither the alignment nor the machine's byte order matters: 01 02
// 00 00 gives 513.
uint32_t ReadLe32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps the low 32 bits of the handle. Layouts are stored and looked up through this function, so
// both sides are cut alike.
uint32_t HandleValue(HKL layout) { return static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(layout)); }

}  // namespace

// --- one list ------------------------------------------------------------------------------

void CDictionary::KeyWordsMap::Free()
{
    if (m_words)
        ::VirtualFree(m_words, 0, MEM_RELEASE);
    // With the counts and the longest length at zero, Find answers false without reading a word,
    // so a freed list can still be asked.
    m_words = nullptr;
    memset(m_runStart, 0, sizeof m_runStart);
    memset(m_runCount, 0, sizeof m_runCount);
    m_count = 0;
    m_longest = 0;
}

// Reads one archive element into pages of its own and has Parse turn it into the list. When Parse
// succeeds the pages are the list's concern; when it fails they are released here.
HRESULT CDictionary::KeyWordsMap::Load(IYxArcZip* archive, const wchar_t* name)
{
    Free();
    YxP<IUnknown> propObj;
    HRESULT hr = YxStgCreateChildObj(archive, YX_STGELEM_LEAF, propObj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxP<IYxPropStgProp> prop;
    hr = prop.Query(propObj);
    if (FAILED(hr))
        return hr;
    hr = archive->OpenElement(name, YX_STGELEM_LEAF, prop, nullptr, YX_STGOPEN_EXISTING);
    // Not having a list for a pair of languages is normal: the list stays empty and the load goes
    // on.
    if (hr == YX_E_NOT_FOUND)
        return S_OK;
    if (FAILED(hr))
        return hr;
    YX_VAL value;
    hr = prop->Value(&value, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr))
        return hr;
    if (value.kind != YX_VALKIND_STM || !value.data.p)
        return E_UNEXPECTED;
    YxP<IYxSeqStm> stream;
    hr = stream.Query(static_cast<IUnknown*>(value.data.p));
    if (FAILED(hr))
        return hr;
    ULONGLONG size = stream->GetSize();
    // The size is checked before anything is reserved: a replaced file cannot
    // make the load take more than one element's worth.
    if (size < 4 || size > kMaxElementBytes)
        return YX_E_FILE_CORRUPT;
    // Taken directly as pages because Parse gives unused ones back to the system and Free releases
    // with VirtualFree.
    BYTE* buffer = static_cast<BYTE*>(
        ::VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer)
        return E_OUTOFMEMORY;
    // Held by the member while reading, so the Free calls on the error paths below release it.
    m_words = buffer;
    uint32_t got = 0;
    // One Read may bring less than was asked for, so it is repeated until the element is complete
    // or no more bytes come.
    while (got < size)
    {
        ULONG n = 0;
        hr = stream->Read(buffer + got, static_cast<ULONG>(size - got), &n);
        if (FAILED(hr))
        {
            Free();
            return hr;
        }
        if (!n)
            break;
        got += n;
    }
    if (got != size)
    {
        Free();
        return YX_E_FILE_CORRUPT;
    }
    // Parse begins with Free, which would release the very buffer it is about to read. The member
    // therefore lets go of it first.
    m_words = nullptr;
    hr = Parse(buffer, got);
    if (FAILED(hr))
        ::VirtualFree(buffer, 0, MEM_RELEASE);
    return hr;
}

// Turns an element, a 4-byte count followed by words with a length byte before each, into the
// list. On success the list owns data or has released it; on failure data still belongs to the
// caller and the list is empty. data must come from VirtualAlloc.
HRESULT CDictionary::KeyWordsMap::Parse(BYTE* data, uint32_t size)
{
    Free();
    if (size < 4 || size > kMaxElementBytes)
        return YX_E_FILE_CORRUPT;
    uint32_t count = ReadLe32(data);
    // Every word takes at least its length byte.
    if (count > size - 4)
        return YX_E_FILE_CORRUPT;
    // The bounds, the lengths and the order first, with nothing moved: a
    // damaged element leaves the buffer as it came.
    uint32_t runCount[256] = {};
    uint32_t pos = 4;
    uint32_t used = 0;
    uint32_t longest = 0;
    // The builder writes the lists sorted: this pass finds that and saves the sort.
    bool sorted = true;
    const BYTE* previous = nullptr;
    uint32_t previousLength = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (pos >= size)
            return YX_E_FILE_CORRUPT;
        uint32_t length = data[pos++];
        // Written as a subtraction so that nothing can overflow; pos is at most size here.
        if (length > size - pos)
            return YX_E_FILE_CORRUPT;
        // Once false it stays false. Equal neighbours count as sorted, so duplicates do not force
        // a sort.
        if (sorted && previous)
            sorted = previousLength < length ||
                     (previousLength == length && memcmp(previous, data + pos, length) <= 0);
        previous = data + pos;
        previousLength = length;
        runCount[length]++;
        used += length;
        pos += length;
        if (length > longest)
            longest = length;
    }
    uint32_t runStart[256];
    // A run starts after the bytes of all shorter words: with two words of 1 byte and three of 2,
    // the run of length 2 starts at 2 and that of length 3 at 2 + 6 = 8.
    for (uint32_t n = 0, at = 0; n < 256; at += n * runCount[n], ++n)
        runStart[n] = at;

    BYTE* words = data;
    if (sorted)
    {
        // The words move down over the count and the length bytes: the
        // buffer ends up holding only word bytes, in their runs.
        pos = 4;
        for (uint32_t i = 0, at = 0; i < count; ++i)
        {
            uint32_t length = data[pos++];
            // The target lies before the source but can overlap it: a first word of 6 bytes moves
            // from offset 5 to 0 and shares one byte. That is why memcpy will not do here.
            memmove(data + at, data + pos, length);
            at += length;
            pos += length;
        }
        // Whole pages past the words go back to the system.
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        uint32_t page = si.dwPageSize ? si.dwPageSize : 4096;
        // Rounded up to whole pages: 5000 bytes of words with pages of 4096 keep 8192. The page
        // holding the last word must stay, since decommitting takes away whole pages.
        uint32_t keep = (used + page - 1) / page * page;
        if (keep < size)
            ::VirtualFree(data + keep, size - keep, MEM_DECOMMIT);
    }
    else
    {
        // Sorted through entries over the element (offset in the low 24
        // bits, length in the high 8), then copied in that order into a
        // buffer of the words' size; neither the entries nor the element
        // outlive the load.
        uint32_t* entries = static_cast<uint32_t*>(::VirtualAlloc(
            nullptr, static_cast<SIZE_T>(count) * sizeof(uint32_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!entries)
            return E_OUTOFMEMORY;
        words = static_cast<BYTE*>(::VirtualAlloc(nullptr, used ? used : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!words)
        {
            ::VirtualFree(entries, 0, MEM_RELEASE);
            return E_OUTOFMEMORY;
        }
        pos = 4;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t length = data[pos++];
            // pos already stands behind the length byte, so the entry points at the word itself: a
            // first word of 5 bytes gives 0x05000005.
            entries[i] = pos | (length << 24);
            pos += length;
        }
        EntryLess less = {data};
        std::sort(entries, entries + count, less);
        // Copied in sorted order, shorter words first, so the runs land exactly where runStart
        // says.
        for (uint32_t i = 0, at = 0; i < count; ++i)
        {
            memcpy(words + at, data + EntryOffset(entries[i]), EntryLength(entries[i]));
            at += EntryLength(entries[i]);
        }
        ::VirtualFree(entries, 0, MEM_RELEASE);
        ::VirtualFree(data, 0, MEM_RELEASE);
    }
    // The members are set last, when nothing can fail any more, so an error above leaves the list
    // empty and not half filled.
    memcpy(m_runStart, runStart, sizeof runStart);
    memcpy(m_runCount, runCount, sizeof runCount);
    m_count = count;
    m_words = words;
    m_longest = longest;
    return S_OK;
}

// A binary search among the words of the same length; length counts bytes, not characters.
bool CDictionary::KeyWordsMap::Find(const BYTE* word, uint32_t length) const
{
    // Also keeps the index into the two tables in range: the longest word has at most 255 bytes,
    // while IsExist may ask with more.
    if (length > m_longest)
        return false;
    const BYTE* run = m_words + m_runStart[length];
    uint32_t lo = 0;
    uint32_t hi = m_runCount[length];
    while (lo < hi)
    {
        uint32_t mid = lo + (hi - lo) / 2;
        // Words in a run have equal length and nothing between them, so word number mid starts at
        // mid * length.
        int c = memcmp(run + static_cast<size_t>(mid) * length, word, length);
        if (c == 0)
            return true;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

// --- the dictionary ------------------------------------------------------------------------

HRESULT CDictionary::OpenDb(const wchar_t* path)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Dictionary", L"OpenDb");
    // The old dictionary goes before anything is tried, so a failed open leaves an empty one and
    // not the previous one.
    Clear();
    if (!path || !*path)
        return hr = E_INVALIDARG;
    YxP<IYxStmFile> file;
    hr = YxFileOpen(path, YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD, file.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The filter keeps a pointer to the key: the key is static.
    static const YX_STMCRYPTXOR_KEY key = {sizeof(YX_STMCRYPTXOR_KEY), kXorKey, sizeof kXorKey};
    YxP<IYxStmCryptXor> filter;
    // Bytes pass from the file through the filter to the zip reader. The reader is given the
    // filter's seekable interface, queried below.
    hr = YxStmCryptXorCreate(file, &key, filter.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxP<IYxStm> seekable;
    hr = seekable.Query(filter);
    if (FAILED(hr))
        return hr;
    YxP<IYxArcZip> archive;
    hr = YxArcZipReaderCreate(seekable, YX_STGOPEN_READ, archive.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Set before LoadLangs, which reads the lists through the member. After a success the archive
    // stays held until Clear.
    m_archive = archive;
    hr = LoadLangs();
    if (FAILED(hr))
        Clear();
    return hr;
}

// Makes an entry for each installed layout, holding its lists against each of the other layouts.
// Needs m_archive. The result is stored at the very end, so an error on the way leaves the members
// as they were.
HRESULT CDictionary::LoadLangs()
{
    YxArrDataT<HKL> layouts;
    HRESULT hr = Sys::GetKeyboardLayouts(layouts);
    if (FAILED(hr))
        return hr;
    uint32_t n = layouts.GetCount();
    if (TraceOpen())
    {
        YxStrW line(L"Keyboard layouts: ");
        for (uint32_t i = 0; i < n; ++i)
        {
            wchar_t item[16];
            _snwprintf(item, ARRAYSIZE(item), i ? L", 0x%08X" : L"0x%08X", HandleValue(layouts[i]));
            // _snwprintf writes no terminating zero when the text fills the buffer, so the last
            // place is set by hand here and after the similar calls below.
            item[ARRAYSIZE(item) - 1] = 0;
            line.AssignPart(item, YX_SZ, YX_STROP_ADD);
        }
        LogLine(YX_LOG_INFO, YxStrOrEmptyW(line.GetStr()));
    }
    // No layouts is no error: the dictionary is then open but empty.
    if (!n)
        return S_OK;
    std::unique_ptr<Lang[]> langs(new (std::nothrow) Lang[n]);
    if (!langs)
        return E_OUTOFMEMORY;
    // The codes are filled in for all layouts before the lists are loaded, since an element's name
    // takes the codes of both layouts of a pair.
    for (uint32_t i = 0; i < n; ++i)
    {
        langs[i].layout = HandleValue(layouts[i]);
        langs[i].code = Sys::GetLayoutLangCode(layouts[i]);
    }
    // The first index is 0 for whole words and 1 for partial ones, the second is 1 for kind 'u'
    // and 0 otherwise. IsExist picks its list by the same numbers, so the order here must not
    // change alone.
    static const wchar_t* const kSuffixes[2][2] = {{L".w.i", L".w.u"}, {L".m.i", L".m.u"}};
    uint32_t longest = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        Lang& lang = langs[i];
        wchar_t scope[40];
        _snwprintf(scope, ARRAYSIZE(scope), L"Init keyboard layout %08X", lang.layout);
        scope[ARRAYSIZE(scope) - 1] = 0;
        CYxTraceHRES trace(&hr, L"Dictionary", scope);
        // A layout has no lists against itself. With a single layout there are no targets, and no
        // word will be found.
        lang.targetCount = n - 1;
        if (lang.targetCount)
        {
            lang.targets.reset(new (std::nothrow) Lang::To[lang.targetCount]);
            if (!lang.targets)
                return hr = E_OUTOFMEMORY;
        }
        uint32_t t = 0;
        for (uint32_t j = 0; j < n; ++j)
        {
            if (j == i)
                continue;
            // t counts just the other layouts, so the n - 1 places are filled without a gap where
            // i is skipped.
            Lang::To& to = lang.targets[t++];
            to.layout = langs[j].layout;
            for (int whole = 0; whole < 2; ++whole)
                for (int kind = 0; kind < 2; ++kind)
                {
                    wchar_t name[64];
                    // With the codes "en" and "ru" the four names are en-ru.w.i, en-ru.w.u,
                    // en-ru.m.i and en-ru.m.u. The order of the codes matters: ru-en names other
                    // lists.
                    _snwprintf(name, ARRAYSIZE(name), L"%S-%S%s", YxStrOrEmptyA(lang.code.GetStr()),
                               YxStrOrEmptyA(langs[j].code.GetStr()), kSuffixes[whole][kind]);
                    name[ARRAYSIZE(name) - 1] = 0;
                    KeyWordsMap& list = to.lists[whole][kind];
                    hr = list.Load(m_archive, name);
                    if (FAILED(hr))
                        return hr;
                    // Measured in UTF-8 bytes, as the lists store their words.
                    lang.longest = std::max(lang.longest, list.GetLongest());
                }
        }
        longest = std::max(longest, lang.longest);
    }
    m_langs = std::move(langs);
    m_langCount = n;
    m_longest = longest;
    return S_OK;
}

// Leaves an empty dictionary in which IsExist answers false, since no word is as short as a
// longest length of 0.
void CDictionary::Clear()
{
    m_langs.reset();
    m_langCount = 0;
    m_longest = 0;
    m_archive = nullptr;
}

// Tells whether one of the layout's lists, against whichever other layout, holds the word. length
// counts UTF-16 units. An unknown layout, an empty word and one that is too long all answer false;
// the trace tells them apart.
bool CDictionary::IsExist(HKL layout, const wchar_t* word, uint32_t length, char kind, bool whole) const
{
    bool trace = TraceOpen();
    const Lang* lang = nullptr;
    for (uint32_t i = 0; i < m_langCount && !lang; ++i)
        if (m_langs[i].layout == HandleValue(layout))
            lang = &m_langs[i];
    wchar_t head[48];
    if (trace)
    {
        // The code is kept in a local string because the pointer taken from it must stay valid
        // during the formatting. head is filled just when tracing, and the lines using it are
        // under the same test.
        YxStrA code = lang ? YxStrA() : Sys::GetLayoutLangCode(layout);
        _snwprintf(head, ARRAYSIZE(head), L"IsExist(KL = %08X,%S)", HandleValue(layout),
                   YxStrOrEmptyA(lang ? lang->code.GetStr() : code.GetStr()));
        head[ARRAYSIZE(head) - 1] = 0;
    }
    wchar_t line[96];
    if (!word || !length)
    {
        if (trace)
        {
            _snwprintf(line, ARRAYSIZE(line), L"%s: Empty chars", head);
            line[ARRAYSIZE(line) - 1] = 0;
            LogLine(YX_LOG_INFO, line);
        }
        return false;
    }
    // Units are compared with bytes on purpose: a unit takes at least one byte in UTF-8, so 21
    // units cannot match when the longest word has 20 bytes. The test also bounds the conversion
    // below.
    if (length > m_longest)
    {
        if (trace)
        {
            _snwprintf(line, ARRAYSIZE(line), L"%s: Too large chars", head);
            line[ARRAYSIZE(line) - 1] = 0;
            LogLine(YX_LOG_INFO, line);
        }
        return false;
    }
    if (!lang)
    {
        if (trace)
        {
            _snwprintf(line, ARRAYSIZE(line), L"%s: Lang not found", head);
            line[ARRAYSIZE(line) - 1] = 0;
            LogLine(YX_LOG_INFO, line);
        }
        return false;
    }
    // At most 255 units here, three bytes each at most: the conversion needs
    // no allocation on the hook thread.
    char utf8[3 * 255 + 1];
    int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, word, static_cast<int>(length), utf8, sizeof utf8 - 1, nullptr, nullptr);
    bool found = false;
    const wchar_t* which = L"Whole";
    if (bytes > 0)
    {
        if (trace)
        {
            // The conversion was given a length and so writes no terminating zero. The buffer
            // keeps one byte spare for it.
            utf8[bytes] = 0;
            YxStrW text;
            text.Resize(1);
            text.SetWipeOnFree(YX_WIPE_ON_FREE);
            text.Format(L"IsExist(%S)", utf8);
            LogLine(YX_LOG_INFO | YX_LOG_SENSITIVE, YxStrOrEmptyW(text.GetStr()));
        }
        int k = kind == 'u' ? 1 : 0;
        int w = whole ? 0 : 1;
        which = whole ? L"Whole" : L"Partial";
        // Stops at the first list that holds the word; which of the other layouts it belongs to is
        // not reported.
        for (uint32_t t = 0; t < lang->targetCount && !found; ++t)
            found =
                lang->targets[t].lists[w][k].Find(reinterpret_cast<const BYTE*>(utf8), static_cast<uint32_t>(bytes));
    }
    // The typed word must not stay readable on the stack, whether it was found or not.
    YxSecureZero(utf8, sizeof utf8);
    if (found && trace)
    {
        _snwprintf(line, ARRAYSIZE(line), L"%s: %s word found", head, which);
        line[ARRAYSIZE(line) - 1] = 0;
        LogLine(YX_LOG_INFO, line);
    }
    return found;
}
