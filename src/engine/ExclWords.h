// The excluded words: words the user never wants converted, and the memory of
// words switched back by hand that joins them once switched often enough. The
// words are typed text, so every entry is kept only as memory protection's
// output and is unprotected for the moment of one comparison.
#pragma once

#include "YxGenI/CryptDataBlob.h"
#include "YxGenI/CryptItf.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

#include <memory>
#include <vector>

// The tick counter the undo memory ages by (GetTickCount unless a test gives
// its own).
typedef DWORD (*YxTickSource)(void* context);

// One case class's list: protected lower-case UTF-16 words, sorted by their
// plain text in code-unit order.
class CExclWordsInfo
{
public:
    std::vector<std::unique_ptr<CYxCryptDataBlob>> items;
    // Bit n (63: 63 and longer) set when an entry has n units: a piece of a
    // length no entry has needs no search (the decision asks on every key).
    uint64_t lengths = 0;
    static uint64_t LengthBit(UINT length) { return 1ull << (length < 63 ? length : 63); }
};

// A search key of the lists.
struct CExclWordKey
{
    const wchar_t* text;
    UINT length;
    IYxCrypt* crypt;
    bool exact;  // else the shorter length decides
};

// A word switched back by hand: how often and when last.
struct CLastUndoWord
{
    CYxCryptDataBlob word;  // protected lower-case UTF-16
    uint32_t count = 0;
    uint32_t tick = 0;
};

// One case class's undo memory, sorted by the protected bytes (size first).
class CLastUndoWordsInfo
{
public:
    std::vector<std::unique_ptr<CLastUndoWord>> items;
};

// How long a manual switch is remembered, in ms.
#define YX_EXCL_UNDO_MEMORY_MS 900000u

class CExclWords
{
public:
    CExclWords();
    CExclWords(const CExclWords&) = delete;
    CExclWords& operator=(const CExclWords&) = delete;

    void SetCrypt(IYxCrypt* crypt) { m_crypt.Assign(crypt); }
    void SetClock(YxTickSource clock, void* context);

    // Builds both protected lists from UTF-8 words (empty ones skipped); on
    // failure the lists are left empty and the HRESULT returned.
    static HRESULT Build(IYxCrypt* crypt, const char* const* words, uint32_t count, CExclWordsInfo lists[2]);
    // Takes the new lists; the old ones go back through lists.
    void Exchange(CExclWordsInfo lists[2]);

    // The list of the class holds exactly the lower-case piece.
    bool IsExclWordExact(const wchar_t* piece, UINT length, int caseClass) const;
    // The trimmed, lower-cased word and an entry of its class agree over the
    // shorter of their lengths.
    bool IsExclWord(const wchar_t* piece, UINT length) const;
    // After a manual switch back: S_OK when the word joined the excluded
    // words (word = the trimmed piece as typed, UTF-8), else S_FALSE.
    HRESULT AutoAddExcl(const wchar_t* piece, UINT length, bool autoAdd, uint32_t threshold, YxStrA& word);

    // The layout decision's callback; context is a CExclWords.
    static bool DecisionCheck(void* context, const wchar_t* piece, UINT length, int caseClass);

    UINT GetCount(int caseClass) const { return static_cast<UINT>(m_lists[caseClass ? 1 : 0].items.size()); }
    UINT GetUndoCount(int caseClass) const { return static_cast<UINT>(m_undo[caseClass ? 1 : 0].items.size()); }

private:
    void ForgetOldSwitches(DWORD now);

    YxP<IYxCrypt> m_crypt;
    YxTickSource m_clock;
    void* m_clockContext;
    CExclWordsInfo m_lists[2];
    CLastUndoWordsInfo m_undo[2];
};
