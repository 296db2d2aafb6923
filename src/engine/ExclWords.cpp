// The excluded words' lists and the undo memory of the hook thread.
#include "ExclWords.h"

#include "LayoutDecision.h"
#include "EngineText.h"

#include "YxGenI/StrOps.h"

#include <algorithm>
#include <new>

using namespace yxengine;

namespace {

DWORD SystemTicks(void*) { return ::GetTickCount(); }

// The lower-case copy of a piece in a wiped string.
HRESULT LowerCopy(YxStrW& copy, const wchar_t* piece, UINT length)
{
    MakeWiped(copy);
    if (!copy.GetBuffer())
        return E_OUTOFMEMORY;
    HRESULT hr = copy.AssignPart(piece, length, YX_STROP_SET);
    if (FAILED(hr))
        return hr;
    if (copy.GetLength() != length)
        return E_OUTOFMEMORY;
    ::CharLowerBuffW(copy.GetBuffer(), length);
    return S_OK;
}

HRESULT Protect(IYxCrypt* crypt, const wchar_t* text, UINT length, CYxCryptDataBlob& out)
{
    if (!crypt)
        return YX_E_INVALID_STATE;
    CYxCryptDataBlob blob;
    // Wiped as well: memory protection may leave the bytes as they were.
    blob.SetWipe(1);
    CYxMemCryptDataBlobImpl mem(blob);
    HRESULT hr = crypt->ProtectMemory(YX_CRYPT_PROTECT, text, length * sizeof(wchar_t), &mem, 0);
    if (FAILED(hr))
        return hr;
    if (!blob.GetSize())
        return E_UNEXPECTED;
    out.MoveFrom(blob);
    return S_OK;
}

// Compares the key with an entry: <0, 0, >0 as the key sorts before, with or
// after the entry; hr is set when the entry cannot be read.
int CompareKey(const CExclWordKey& key, const CYxCryptDataBlob& entry, HRESULT& hr)
{
    CYxCryptDataBlob plain;
    plain.SetWipe(1);
    CYxMemCryptDataBlobImpl mem(plain);
    hr = key.crypt ? key.crypt->ProtectMemory(YX_CRYPT_UNPROTECT, entry.GetData(), entry.GetSize(), &mem, 0)
                   : YX_E_INVALID_STATE;
    if (FAILED(hr))
        return 0;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(plain.GetData());
    UINT length = plain.GetSize() / sizeof(wchar_t);
    int result = YxStrCmpW(key.text, text ? text : L"", key.exact ? 0 : YX_STRCMP_PREFIX, key.length, length);
    plain.Free();
    return result;
}

// The binary search: the position of the first entry not before the key;
// found tells whether that entry compares equal. false when an entry could
// not be read.
bool Search(const CExclWordsInfo& list, const CExclWordKey& key, size_t& pos, bool& found)
{
    size_t low = 0;
    size_t high = list.items.size();
    found = false;
    while (low < high)
    {
        size_t mid = low + (high - low) / 2;
        HRESULT hr = S_OK;
        int c = CompareKey(key, *list.items[mid], hr);
        if (FAILED(hr))
            return false;
        if (c > 0)
            low = mid + 1;
        else
        {
            if (!c)
                found = true;
            high = mid;
        }
    }
    pos = low;
    if (found && pos < list.items.size())
    {
        HRESULT hr = S_OK;
        found = CompareKey(key, *list.items[pos], hr) == 0 && SUCCEEDED(hr);
    }
    return true;
}

bool Contains(const CExclWordsInfo& list, IYxCrypt* crypt, const wchar_t* text, UINT length)
{
    CExclWordKey key = {text, length, crypt, true};
    size_t pos = 0;
    bool found = false;
    return Search(list, key, pos, found) && found;
}

// Entries agreeing with the text over the shorter length are the entries
// that begin with the whole text, which sort together right where the text
// would go, and the entries equal to one of its shorter beginnings. A binary
// search with a prefix comparison alone misses the latter when an entry
// between them ends the range ({"a", "abb"} with "abc").
bool ContainsPrefixMatch(const CExclWordsInfo& list, IYxCrypt* crypt, const wchar_t* text, UINT length)
{
    CExclWordKey key = {text, length, crypt, true};
    size_t pos = 0;
    bool found = false;
    if (!Search(list, key, pos, found))
        return false;
    if (found)
        return true;
    if (pos < list.items.size())
    {
        CExclWordKey prefix = {text, length, crypt, false};
        HRESULT hr = S_OK;
        if (!CompareKey(prefix, *list.items[pos], hr) && SUCCEEDED(hr))
            return true;
    }
    for (UINT shorter = 1; shorter < length; ++shorter)
        if ((list.lengths & CExclWordsInfo::LengthBit(shorter)) && Contains(list, crypt, text, shorter))
            return true;
    return false;
}

bool ProtectedLess(const CYxCryptDataBlob& a, const CYxCryptDataBlob& b)
{
    if (a.GetSize() != b.GetSize())
        return a.GetSize() < b.GetSize();
    return memcmp(a.GetData(), b.GetData(), a.GetSize()) < 0;
}

}  // namespace

CExclWords::CExclWords() : m_clock(&SystemTicks), m_clockContext(nullptr) {}

void CExclWords::SetClock(YxTickSource clock, void* context)
{
    m_clock = clock ? clock : &SystemTicks;
    m_clockContext = clock ? context : nullptr;
}

HRESULT CExclWords::Build(IYxCrypt* crypt, const char* const* words, uint32_t count, CExclWordsInfo lists[2])
{
    lists[0].items.clear();
    lists[1].items.clear();
    lists[0].lengths = lists[1].lengths = 0;
    if (!crypt)
        return YX_E_INVALID_STATE;
    if (count && !words)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    try
    {
        std::vector<std::unique_ptr<YxStrW>> plain[2];
        for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i)
        {
            if (!words[i] || !words[i][0])
                continue;
            std::unique_ptr<YxStrW> word(new YxStrW);
            MakeWiped(*word);
            if (!word->GetBuffer())
                hr = E_OUTOFMEMORY;
            if (SUCCEEDED(hr))
                hr = word->AssignA(words[i], YX_SZ, YX_STROP_SET, CP_UTF8);
            if (FAILED(hr) || !word->GetLength())
                continue;
            int caseClass = IsAllUpperCase(word->GetBuffer(), word->GetLength());
            ::CharLowerBuffW(word->GetBuffer(), word->GetLength());
            plain[caseClass].push_back(std::move(word));
        }
        for (int c = 0; c < 2 && SUCCEEDED(hr); ++c)
        {
            std::sort(plain[c].begin(), plain[c].end(),
                      [](const std::unique_ptr<YxStrW>& a, const std::unique_ptr<YxStrW>& b) {
                          return YxStrCmpW(a->GetBuffer(), b->GetBuffer(), 0, a->GetLength(), b->GetLength()) < 0;
                      });
            for (size_t i = 0; i < plain[c].size() && SUCCEEDED(hr); ++i)
            {
                std::unique_ptr<CYxCryptDataBlob> blob(new CYxCryptDataBlob);
                hr = Protect(crypt, plain[c][i]->GetBuffer(), plain[c][i]->GetLength(), *blob);
                if (SUCCEEDED(hr))
                {
                    lists[c].items.push_back(std::move(blob));
                    lists[c].lengths |= CExclWordsInfo::LengthBit(plain[c][i]->GetLength());
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr))
    {
        lists[0].items.clear();
        lists[1].items.clear();
        lists[0].lengths = lists[1].lengths = 0;
    }
    return hr;
}

void CExclWords::Exchange(CExclWordsInfo lists[2])
{
    for (int c = 0; c < 2; ++c)
    {
        m_lists[c].items.swap(lists[c].items);
        std::swap(m_lists[c].lengths, lists[c].lengths);
    }
}

bool CExclWords::IsExclWordExact(const wchar_t* piece, UINT length, int caseClass) const
{
    if (!piece || !length)
        return false;
    const CExclWordsInfo& list = m_lists[caseClass ? 1 : 0];
    if (!(list.lengths & CExclWordsInfo::LengthBit(length)))
        return false;
    return Contains(list, m_crypt.Get(), piece, length);
}

bool CExclWords::IsExclWord(const wchar_t* piece, UINT length) const
{
    TrimWordTail(piece, length);
    TrimWordHead(piece, length);
    if (!piece || !length)
        return false;
    int caseClass = IsAllUpperCase(piece, length);
    YxStrW lower;
    if (FAILED(LowerCopy(lower, piece, length)))
        return false;
    return ContainsPrefixMatch(m_lists[caseClass], m_crypt.Get(), lower.GetBuffer(), length);
}

void CExclWords::ForgetOldSwitches(DWORD now)
{
    for (int c = 0; c < 2; ++c)
    {
        auto& items = m_undo[c].items;
        for (size_t i = items.size(); i-- > 0;)
            // Unsigned difference: right across the counter's wrap-around.
            if (static_cast<uint32_t>(now - items[i]->tick) > YX_EXCL_UNDO_MEMORY_MS)
                items.erase(items.begin() + i);
    }
}

HRESULT CExclWords::AutoAddExcl(const wchar_t* piece, UINT length, bool autoAdd, uint32_t threshold, YxStrA& word)
{
    DWORD now = m_clock(m_clockContext);
    ForgetOldSwitches(now);
    if (!autoAdd)
        return S_FALSE;
    TrimWordTail(piece, length);
    TrimWordHead(piece, length);
    if (!piece || !length)
        return S_FALSE;
    int caseClass = IsAllUpperCase(piece, length);
    YxStrW lower;
    HRESULT hr = LowerCopy(lower, piece, length);
    if (FAILED(hr))
        return hr;
    IYxCrypt* crypt = m_crypt.Get();
    try
    {
        std::unique_ptr<CLastUndoWord> fresh(new CLastUndoWord);
        hr = Protect(crypt, lower.GetBuffer(), length, fresh->word);
        if (FAILED(hr))
            return hr;
        auto& undo = m_undo[caseClass].items;
        auto at =
            std::lower_bound(undo.begin(), undo.end(), fresh,
                             [](const std::unique_ptr<CLastUndoWord>& a, const std::unique_ptr<CLastUndoWord>& b) {
                                 return ProtectedLess(a->word, b->word);
                             });
        if (at == undo.end() || ProtectedLess(fresh->word, (*at)->word))
            at = undo.insert(at, std::move(fresh));
        CLastUndoWord& element = **at;
        ++element.count;
        element.tick = now;
        if (element.count < threshold)
            return S_FALSE;

        CExclWordsInfo& list = m_lists[caseClass];
        CExclWordKey key = {lower.GetBuffer(), length, crypt, true};
        size_t pos = 0;
        bool found = false;
        if (!Search(list, key, pos, found))
            return S_FALSE;
        if (found)
        {
            undo.erase(at);
            return S_FALSE;
        }
        std::unique_ptr<CYxCryptDataBlob> blob(new CYxCryptDataBlob);
        hr = Protect(crypt, lower.GetBuffer(), length, *blob);
        if (FAILED(hr))
            return hr;
        if (!word.GetBuffer())
            word.Resize(1);
        word.SetWipeOnFree(YX_WIPE_ON_FREE);
        hr = word.AssignW(piece, length, YX_STROP_SET, CP_UTF8);
        if (FAILED(hr))
            return hr;
        list.items.insert(list.items.begin() + pos, std::move(blob));
        list.lengths |= CExclWordsInfo::LengthBit(length);
        undo.erase(at);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

bool CExclWords::DecisionCheck(void* context, const wchar_t* piece, UINT length, int caseClass)
{
    return context && static_cast<const CExclWords*>(context)->IsExclWordExact(piece, length, caseClass);
}
