// The INI reader: one read of the whole text, compacted in place into a block
// of terminated names and values, and lookups over sorted orders.
#include "YxGenI/Ini.h"

#include "YxGenI/ArrData.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/StmBsob.h"
#include "YxGenI/StrOps.h"

// Registered with YX_DEFINE_CLASS below and used by YxIniCreate to make the object, so both places
// have to name the same id.
const CLSID CLSID_YxIni = {0xAF83FD63, 0xB5E7, 0x4514, {0xA2, 0x42, 0x0C, 0x09, 0xEC, 0x6F, 0x44, 0x73}};

namespace {

// Line kinds, kept in bits 29-30 of a text's word.
const uint32_t kLineEmpty = 0;
// The kind shares a word with the value distance, and the low bits stay 0 unless a key has a
// value: a key whose value starts 4 bytes after its name has the word 0x20000004.
const uint32_t kLineKey = 1;
const uint32_t kLineSection = 2;
const uint32_t kLineComment = 3;
const uint32_t kValueMask = 0x1FFFFFFFu;
const uint32_t kKindShift = 29;

// Handed to the byte stream as its granularity, so a text of unknown size grows the block by 1 MiB
// at a time.
const uint32_t kUnsizedGrowth = 1u << 20;

// One entry for each name or kept line. Offsets instead of pointers keep the table right when a
// resize moves the block, and counting them in bytes lets one table serve both character widths.
struct IniText
{
    uint32_t offset;  // bytes from the block's start
    uint32_t word;    // bits 0-28 the byte distance to the value (0: none), 29-30 the line kind
};

// A section owns the entries firstKey to firstKey + keyCount - 1 of the key list. The run has no
// gaps because the parser adds a key to the section it opened last. nameText, like an entry of the
// key list, is an index into the text table.
struct IniSection
{
    uint32_t nameText;
    uint32_t firstKey;
    uint32_t keyCount;
};

// Copies the rest of the stream into the block, refusing more than the limit:
// before a byte is copied when the stream tells its size, else once the copy
// (which never takes more than one byte past the limit) has passed it.
HRESULT ReadAll(IUnknown* stream, YxBsob& block)
{
    block.Free();
    if (!stream)
        return E_INVALIDARG;
    bool sized = false;
    // One byte over the limit is enough to tell a text that is too long from one that just fits,
    // without reading the rest.
    uint64_t want = YX_INI_MAX_BYTES + 1ull;
    YxP<IYxSeqStm> framework;
    if (SUCCEEDED(framework.Query(stream)))
    {
        uint64_t size = framework->GetSize();
        YxP<IYxStm> positioned;
        // A stream that cannot tell its position counts as standing at 0. Bytes already read are
        // not part of the text: size 100 at position 40 makes want 60.
        uint64_t pos = SUCCEEDED(positioned.Query(stream)) ? positioned->GetPos() : 0;
        if (size != YX_STM_SIZE_UNKNOWN && size > pos && size - pos > YX_INI_MAX_BYTES)
            return YX_E_SIZE_LIMIT;
        if (size != YX_STM_SIZE_UNKNOWN)
        {
            sized = true;
            want = size > pos ? size - pos : 0;
        }
    }
    // A stream of known size is copied into one block of its size; one that
    // does not tell grows the block in large steps, not once per write.
    YxP<IEntryPoint_YxStmBsob> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmBsob::GetClassObject, &CLSID_YxStmBsob, &hr);
    if (FAILED(hr))
        return hr;
    YxP<IYxStmBsob> copy;
    copy.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, sized ? 1u : kUnsizedGrowth, nullptr));
    if (FAILED(hr))
        return hr;
    uint64_t written = 0;
    // Never more than one byte past the limit, whatever the stream said of its size.
    hr = YxStmCopy(copy, stream, YX_STMCOPY_SET, sized ? YX_STMCOPY_F_GROW : 0, want, nullptr, &written, nullptr);
    if (FAILED(hr))
        return hr;
    if (written > YX_INI_MAX_BYTES)
        return YX_E_SIZE_LIMIT;
    // The block changes owner here instead of being copied. With the large step a 5-byte text
    // arrives as 1048576 bytes and the resize below cuts it to 5. A stream that gave nothing
    // leaves an empty block and still counts as success.
    block.Attach(copy->Detach());
    // The growth steps leave zeros after what was written.
    return written ? block.Resize(static_cast<uint32_t>(written)) : (block.Free(), S_OK);
}

// The carriage return counts as blank, so trimming a line also takes off the first half of a CR LF
// line end. The line feed is absent because Run has already split on it.
template <class C>
bool IsBlank(C c)
{
    return c == C(' ') || c == C('\t') || c == C('\r');
}

// The line parser over text of n characters, followed by at least one spare
// character. Everything it keeps is moved to the front of the same text:
// what a line keeps never needs more room than the line and its line end,
// so writing never overtakes reading; Put checks it all the same.
template <class C>
class Parser
{
public:
    // n counts the characters to parse, capacity also the spare ones behind them. The tables
    // belong to the caller; after a failure they may hold part of the text, which Load then
    // clears.
    Parser(C* text, uint32_t n, uint32_t capacity, bool keepLayout, YxArrDataT<IniText>& texts,
           YxArrDataT<IniSection>& sections, YxArrDataT<uint32_t>& keys)
        : m_t(text), m_n(n), m_capacity(capacity), m_keep(keepLayout), m_texts(texts), m_sections(sections),
          m_keys(keys)
    {}

    // Traced on a char text of [a], a line feed and k=v, 7 characters: the section name goes to
    // places 0-1, the key name to 2-3 and the value to 4-5, each with its terminator. Written then
    // gives 6, and the key's word holds the distance 2.
    HRESULT Run()
    {
        HRESULT hr = S_OK;
        for (uint32_t pos = 0; pos < m_n && SUCCEEDED(hr);)
        {
            uint32_t end = pos;
            while (end < m_n && m_t[end] != C('\n'))
                ++end;
            // The line may also use the place of its own line end. For a last line without a line
            // feed that place is n, which is where the spare character is needed.
            m_limit = end + 1;
            hr = Line(pos, end);
            pos = end + 1;
        }
        // A text whose last line ends in a backslash leaves its value open; it is closed here with
        // what has been gathered.
        if (SUCCEEDED(hr))
            hr = EndValue();
        return hr;
    }

    uint32_t Written() const { return m_out; }

private:
    // Copies [from, from + len) to the write position and terminates it;
    // returns the start through *at.
    HRESULT Put(uint32_t from, uint32_t len, uint32_t* at)
    {
        // The text and its terminator have to end within the current line and its line end, or the
        // next line would be overwritten before it is read. A source that starts before the write
        // position is already partly overwritten.
        if (m_out + len + 1 > m_limit || m_out + len + 1 > m_capacity || from < m_out)
            return YX_E_FILE_CORRUPT;
        *at = m_out;
        // Source and target overlap whenever a text moves by less than its own length, so this has
        // to be memmove.
        if (len)
            memmove(m_t + m_out, m_t + from, len * sizeof(C));
        m_out += len;
        m_t[m_out++] = 0;
        return S_OK;
    }

    HRESULT AddText(uint32_t at, uint32_t kind, uint32_t* index)
    {
        HRESULT hr = S_OK;
        IniText* t = m_texts.Add(&hr);
        if (!t)
            return hr;
        t->offset = at * sizeof(C);
        t->word = kind << kKindShift;
        if (index)
            *index = m_texts.GetCount() - 1;
        return S_OK;
    }

    // A line kept only for the layout.
    HRESULT Keep(uint32_t s, uint32_t e, uint32_t kind)
    {
        // Without the layout flag the line leaves no trace, neither in the block nor in the text
        // table.
        if (!m_keep)
            return S_OK;
        uint32_t at = 0;
        HRESULT hr = Put(s, e - s, &at);
        return SUCCEEDED(hr) ? AddText(at, kind, nullptr) : hr;
    }

    // The key whose value may still grow: the value's final length decides
    // whether the key has one.
    HRESULT EndValue()
    {
        if (!m_pending)
            return S_OK;
        m_pending = false;
        m_continuing = false;
        IniText* t = m_texts.GetAt(m_pendingText);
        // The value is the last thing written, so it runs from its start up to the terminator at
        // m_out - 1. That holds as long as nothing else is Put between the value and this call.
        uint32_t valueLength = m_out - 1 - m_pendingValue;
        uint32_t distance = (m_pendingValue * sizeof(C)) - t->offset;
        // An empty value keeps the distance 0, the mark for no value, so k= reads back just like a
        // bare k.
        if (valueLength && distance <= kValueMask)
            t->word = (t->word & ~kValueMask) | distance;
        return S_OK;
    }

    // Takes a line without its line feed and tests the cases in a fixed order: continuation,
    // empty, comment, section, key. Continuation has to come first, since a line after a trailing
    // backslash is value text even if it starts with a semicolon or a bracket.
    HRESULT Line(uint32_t ls, uint32_t le)
    {
        uint32_t s = ls;
        while (s < le && IsBlank(m_t[s]))
            ++s;
        uint32_t e = le;
        while (e > s && IsBlank(m_t[e - 1]))
            --e;

        if (m_continuing)
        {
            // Appended to the value as it stands, over its terminator.
            bool more = e > s && m_t[e - 1] == C('\\');
            // The blanks before the backslash go as well, and the next line is trimmed in turn, so
            // parts are joined without a gap: "k=a \" followed by "  b" gives the value ab.
            if (more)
            {
                --e;
                while (e > s && IsBlank(m_t[e - 1]))
                    --e;
            }
            // Writing starts one place back, on the old terminator. That is why the source may
            // begin at m_out - 1 and why the new terminator needs no extra place in the sum.
            if (m_out + (e - s) > m_limit || s < m_out - 1)
                return YX_E_FILE_CORRUPT;
            --m_out;
            if (e > s)
                memmove(m_t + m_out, m_t + s, (e - s) * sizeof(C));
            m_out += e - s;
            m_t[m_out++] = 0;
            m_continuing = more;
            // An empty line carries no backslash, so it ends the value too.
            return more ? S_OK : EndValue();
        }

        if (s == e)
            return Keep(s, e, kLineEmpty);
        if (m_t[s] == C(';'))
            return Keep(s, e, kLineComment);

        if (m_t[s] == C('['))
        {
            // Text behind the closing bracket is ignored, and without a bracket the name runs to
            // the end of the line: "[ a ] x" and "[a" both give a.
            uint32_t a = s + 1;
            while (a < e && IsBlank(m_t[a]))
                ++a;
            uint32_t b = a;
            while (b < e && m_t[b] != C(']'))
                ++b;
            while (b > a && IsBlank(m_t[b - 1]))
                --b;
            // A header without a name opens no section, so keys after it still go to the section
            // before it.
            if (a == b)
                return Keep(s, e, kLineEmpty);
            uint32_t at = 0, index = 0;
            HRESULT hr = Put(a, b - a, &at);
            if (SUCCEEDED(hr))
                hr = AddText(at, kLineSection, &index);
            // A repeated name gets an entry of its own; sections are not merged. The key range
            // starts at the present end of the key list and grows with the key lines that follow.
            IniSection* sec = SUCCEEDED(hr) ? m_sections.Add(&hr) : nullptr;
            if (!sec)
                return hr;
            *sec = IniSection{index, m_keys.GetCount(), 0};
            return S_OK;
        }

        uint32_t nameStart, nameEnd, eq;
        if (m_t[s] == C('"'))
        {
            // A quoted name may hold equals signs and keeps its blanks: "a=b" = 1 gives the name
            // a=b and the value 1. Whatever stands between the closing quote and the equals sign
            // is skipped. Without a closing quote the name takes the rest of the line and there is
            // no value.
            nameStart = s + 1;
            nameEnd = nameStart;
            while (nameEnd < e && m_t[nameEnd] != C('"'))
                ++nameEnd;
            eq = nameEnd < e ? nameEnd + 1 : e;
            while (eq < e && m_t[eq] != C('='))
                ++eq;
        }
        else
        {
            nameStart = s;
            eq = s;
            while (eq < e && m_t[eq] != C('='))
                ++eq;
            nameEnd = eq;
            while (nameEnd > nameStart && IsBlank(m_t[nameEnd - 1]))
                --nameEnd;
        }
        if (nameStart == nameEnd)
            return Keep(s, e, kLineEmpty);
        // Before the first section a key is a comment.
        if (!m_sections.GetCount())
            return Keep(s, e, kLineComment);

        // The name goes into the block before the value. The value therefore lies behind it, which
        // keeps the distance positive, and cannot overwrite a name that has not been moved yet.
        uint32_t at = 0, index = 0;
        HRESULT hr = Put(nameStart, nameEnd - nameStart, &at);
        if (SUCCEEDED(hr))
            hr = AddText(at, kLineKey, &index);
        uint32_t* key = SUCCEEDED(hr) ? m_keys.Add(&hr) : nullptr;
        if (!key)
            return hr;
        *key = index;
        // Raised after the key is in the list, so the count does not run ahead of the entries.
        ++m_sections.GetAt(m_sections.GetCount() - 1)->keyCount;
        if (eq >= e)
            return S_OK;  // no '=': no value

        // Quotes and semicolons inside a value stay as they are; just the outer blanks and a
        // trailing backslash are taken off.
        uint32_t vs = eq + 1;
        while (vs < e && IsBlank(m_t[vs]))
            ++vs;
        uint32_t ve = e;
        bool more = ve > vs && m_t[ve - 1] == C('\\');
        if (more)
        {
            --ve;
            while (ve > vs && IsBlank(m_t[ve - 1]))
                --ve;
        }
        uint32_t valueAt = 0;
        hr = Put(vs, ve - vs, &valueAt);
        if (FAILED(hr))
            return hr;
        // Input for EndValue, which runs right below or after the last continuing line. The key is
        // remembered by its text index, the value by its character position.
        m_pending = true;
        m_pendingText = index;
        m_pendingValue = valueAt;
        m_continuing = more;
        return more ? S_OK : EndValue();
    }

    C* m_t;
    uint32_t m_n;
    uint32_t m_capacity;
    bool m_keep;
    YxArrDataT<IniText>& m_texts;
    YxArrDataT<IniSection>& m_sections;
    YxArrDataT<uint32_t>& m_keys;
    // The next free character. What lies before it is finished output; input still to be read lies
    // at or behind it.
    uint32_t m_out = 0;
    // One past the last place the current line may write to; Run sets it anew for each line.
    uint32_t m_limit = 0;
    // Set while the last value line ended in a backslash, which sends the next line to the value
    // whatever it looks like.
    bool m_continuing = false;
    // Set from the writing of a value until EndValue has recorded its distance. The two positions
    // below have a meaning just for that time.
    bool m_pending = false;
    uint32_t m_pendingText = 0;
    uint32_t m_pendingValue = 0;
};

}  // namespace

// All texts have one width, chosen by YX_INI_UTF16, and the methods of the other width answer with
// the default, null, zero hits or an error. Names and values are handed out as pointers into the
// block, so callers must not use them after the next Load.
class YxIni : public ObjApiImplBase, public IYxIni
{
    YX_DECLARE_CLASS(YxIni)

public:
    using YxItfs = YxItfList<IYxIni>;

    HRESULT InitApi(uint32_t flags, IUnknown* stream)
    {
        SetFlags(flags);
        // The flags have to be set first, because Load reads them for the width, the layout and
        // the sort order. Without a stream the object starts empty.
        return stream ? Load(stream) : S_OK;
    }

    // To be called before Load: texts already parsed and their sorted order are not rebuilt for
    // new flags, while lookups go by the flags of the moment.
    void STDMETHODCALLTYPE SetFlags(uint32_t flags) override { m_flags = flags & YX_INI_FLAG_MASK; }
    uint32_t STDMETHODCALLTYPE GetFlags() override { return m_flags; }
    HRESULT STDMETHODCALLTYPE Load(IUnknown* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IUnknown* stream) override
    {
        static const BYTE kVersion = 1;
        YxP<ISequentialStream> seq;
        if (SUCCEEDED(seq.Query(stream)))
            seq->Write(&kVersion, 1, nullptr);
        return E_NOTIMPL;
    }

    const wchar_t* STDMETHODCALLTYPE GetValueW(const wchar_t* section, const wchar_t* key, const wchar_t* def) override
    {
        if (!Wide())
            return def;
        // An unknown section gives YX_INI_NONE, and the key is then looked up among the section
        // names. ValueByIndex still ends in def, as long as YX_INI_NONE is not a valid section
        // index.
        int32_t s = FindT(section, YX_INI_NONE);
        return ValueByIndex<wchar_t>(s, FindT(key, s), def);
    }
    HRESULT STDMETHODCALLTYPE SetValueW(const wchar_t*, const wchar_t*, const wchar_t*) override
    {
        return Wide() ? Refusal() : CO_E_NOT_SUPPORTED;
    }
    const char* STDMETHODCALLTYPE GetValueA(const char* section, const char* key, const char* def) override
    {
        if (Wide())
            return def;
        int32_t s = FindT(section, YX_INI_NONE);
        return ValueByIndex<char>(s, FindT(key, s), def);
    }
    HRESULT STDMETHODCALLTYPE SetValueA(const char*, const char*, const char*) override
    {
        return Wide() ? CO_E_NOT_SUPPORTED : Refusal();
    }
    HRESULT STDMETHODCALLTYPE WriteReserved11() override { return Refusal(); }
    uint32_t STDMETHODCALLTYPE GetCount(int32_t section) override
    {
        // YX_INI_NONE asks for the number of sections; an index out of range counts as a section
        // without keys.
        if (section == YX_INI_NONE)
            return m_sections.GetCount();
        return ValidSection(section) ? m_sections.GetAt(section)->keyCount : 0;
    }
    const wchar_t* STDMETHODCALLTYPE GetNameW(int32_t section, int32_t key) override
    {
        return Wide() ? NameT<wchar_t>(section, key) : nullptr;
    }
    const char* STDMETHODCALLTYPE GetNameA(int32_t section, int32_t key) override
    {
        return Wide() ? nullptr : NameT<char>(section, key);
    }
    int32_t STDMETHODCALLTYPE FindW(const wchar_t* name, int32_t section) override
    {
        return Wide() ? FindT(name, section) : YX_INI_NONE;
    }
    int32_t STDMETHODCALLTYPE FindA(const char* name, int32_t section) override
    {
        return Wide() ? YX_INI_NONE : FindT(name, section);
    }
    const wchar_t* STDMETHODCALLTYPE GetValueByIndexW(int32_t section, int32_t key, const wchar_t* def) override
    {
        return Wide() ? ValueByIndex<wchar_t>(section, key, def) : def;
    }
    const char* STDMETHODCALLTYPE GetValueByIndexA(int32_t section, int32_t key, const char* def) override
    {
        return Wide() ? def : ValueByIndex<char>(section, key, def);
    }
    HRESULT STDMETHODCALLTYPE WriteReserved19() override { return Refusal(); }

private:
    bool Wide() const { return (m_flags & YX_INI_UTF16) != 0; }
    HRESULT Refusal() const { return (m_flags & YX_INI_KEEP_LAYOUT) ? E_NOTIMPL : E_ACCESSDENIED; }
    // The sign is tested before the cast, which would turn a negative index into a large positive
    // one.
    bool ValidSection(int32_t s) const { return s >= 0 && static_cast<uint32_t>(s) < m_sections.GetCount(); }
    void Clear();
    template <class C>
    HRESULT ParseAs(uint32_t skip);
    HRESULT BuildOrder();

    template <class C>
    const C* TextAt(uint32_t textIndex) const
    {
        return reinterpret_cast<const C*>(m_block.GetData() + m_texts.GetAt(textIndex)->offset);
    }
    // The absolute key index of a section's key, or -1.
    int32_t KeyIndex(int32_t section, int32_t key) const
    {
        if (!ValidSection(section))
            return -1;
        // Checking against keyCount keeps an index from running into the next section's keys. With
        // sections of 3 and 2 keys, section 1 starts at 3: its key 1 is entry 4, and its key 2
        // gives -1.
        const IniSection* sec = m_sections.GetAt(section);
        if (key < 0 || static_cast<uint32_t>(key) >= sec->keyCount)
            return -1;
        return static_cast<int32_t>(sec->firstKey + key);
    }
    template <class C>
    const C* NameT(int32_t section, int32_t key) const
    {
        if (!ValidSection(section))
            return nullptr;
        // With YX_INI_NONE as the key the answer is the name of the section itself.
        if (key == YX_INI_NONE)
            return TextAt<C>(m_sections.GetAt(section)->nameText);
        int32_t k = KeyIndex(section, key);
        return k < 0 ? nullptr : TextAt<C>(*m_keys.GetAt(k));
    }
    template <class C>
    const C* ValueByIndex(int32_t section, int32_t key, const C* def) const
    {
        int32_t k = KeyIndex(section, key);
        if (k < 0)
            return def;
        uint32_t text = *m_keys.GetAt(k);
        // Distance 0 means the key has no value, so the caller gets def just as for a key that
        // does not exist.
        uint32_t distance = m_texts.GetAt(text)->word & kValueMask;
        if (!distance)
            return def;
        return reinterpret_cast<const C*>(reinterpret_cast<const BYTE*>(TextAt<C>(text)) + distance);
    }
    // Sorting and searching both compare through here. They must agree on case, or the binary
    // search would turn the wrong way and miss entries.
    int Compare(const char* a, const char* b) const
    {
        return YxStrCmpA(a, b, (m_flags & YX_INI_MATCH_CASE) ? 0 : YX_STRCMP_NOCASE);
    }
    int Compare(const wchar_t* a, const wchar_t* b) const
    {
        return YxStrCmpW(a, b, (m_flags & YX_INI_MATCH_CASE) ? 0 : YX_STRCMP_NOCASE);
    }
    // Binary search over the sorted order: of the sections, or of a section's keys.
    template <class C>
    int32_t FindT(const C* name, int32_t section) const
    {
        if (!name)
            return YX_INI_NONE;
        uint32_t sectionCount = m_sections.GetCount();
        uint32_t from, count;
        if (section == YX_INI_NONE)
        {
            from = 0;
            count = sectionCount;
        }
        else if (ValidSection(section))
        {
            // The sections take the first sectionCount places of the order, and a section's keys
            // follow at the same offset they have in the key list. With 2 sections of 3 and 2
            // keys, those of section 1 are at places 5 and 6.
            const IniSection* sec = m_sections.GetAt(section);
            from = sectionCount + sec->firstKey;
            count = sec->keyCount;
        }
        else
            return YX_INI_NONE;
        uint32_t lo = 0, hi = count;
        while (lo < hi)
        {
            uint32_t mid = lo + (hi - lo) / 2;
            uint32_t item = *m_order.GetAt(from + mid);
            const C* other =
                section == YX_INI_NONE ? TextAt<C>(m_sections.GetAt(item)->nameText) : TextAt<C>(*m_keys.GetAt(item));
            int r = Compare(name, other);
            // The order holds absolute key indices, while callers count from the section's first
            // key, hence the subtraction. Among equal names the hit is the one the halving meets
            // first, which need not be the first in the text.
            if (!r)
                return section == YX_INI_NONE ? static_cast<int32_t>(item)
                                              : static_cast<int32_t>(item - m_sections.GetAt(section)->firstKey);
            if (r < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return YX_INI_NONE;
    }

    uint32_t m_flags = 0;
    YxBsob m_block;
    YxArrDataT<IniText> m_texts;
    YxArrDataT<IniSection> m_sections;
    // Text indices of the keys in the order of the text, so the keys of one section stand
    // together.
    YxArrDataT<uint32_t> m_keys;
    // The sections sorted by name, then each section's keys sorted by name.
    YxArrDataT<uint32_t> m_order;
};
YX_DEFINE_CLASS(YxIni, CLSID_YxIni, 0, L"", IEntryPoint_YxIni)

void YxIni::Clear()
{
    m_block.Free();
    m_texts.SetCount(0);
    m_sections.SetCount(0);
    m_keys.SetCount(0);
    m_order.SetCount(0);
}

template <class C>
HRESULT YxIni::ParseAs(uint32_t skip)
{
    uint32_t bytes = m_block.GetSize();
    uint32_t data = bytes - skip;
    uint32_t n = data / sizeof(C);
    // A terminator after the text (and the odd byte of a UTF-16 text made a
    // character of its own), so that the parser always has a spare character.
    uint32_t padded = (n + 1 + (data % sizeof(C) ? 1 : 0)) * sizeof(C);
    // Example for UTF-16 with 5 bytes of data: n is 2 and padded is 8, so bytes 5 to 7 become
    // zero, n rises to 3 and the parser gets a capacity of 4.
    HRESULT hr = S_OK;
    // The byte order mark is moved away before the resize, which can shrink the block and would
    // then cut off the end of the text.
    if (skip)
    {
        memmove(m_block.GetData(), m_block.GetData() + skip, data);
    }
    hr = m_block.Resize(padded);
    if (FAILED(hr))
        return hr;
    memset(m_block.GetData() + data, 0, padded - data);
    if (data % sizeof(C))
        ++n;  // the odd byte with a zero byte as a character
    // Taken after the resize, which may have moved the block.
    C* text = reinterpret_cast<C*>(m_block.GetData());
    Parser<C> parser(text, n, padded / sizeof(C), (m_flags & YX_INI_KEEP_LAYOUT) != 0, m_texts, m_sections, m_keys);
    hr = parser.Run();
    if (FAILED(hr))
        return hr;
    uint32_t written = parser.Written() * sizeof(C);
    if (!written)
    {
        m_block.Free();
        return S_OK;
    }
    // The tables hold offsets, so they stay right if cutting the block to size moves it.
    return m_block.Resize(written);
}

namespace {

// items points at the slice being sorted, and positions given to the two functions below count
// from there. The slice holds indices; the tables they refer to are not moved.
struct SortCtx
{
    uint32_t* items;
    const void* ini;
    int (*cmp)(const void* ini, uint32_t a, uint32_t b);
};

int SortCompare(UINT i, UINT j, void* ctx)
{
    SortCtx* c = static_cast<SortCtx*>(ctx);
    return c->cmp(c->ini, c->items[i], c->items[j]);
}

void SortSwap(UINT i, UINT j, void* ctx)
{
    SortCtx* c = static_cast<SortCtx*>(ctx);
    uint32_t t = c->items[i];
    c->items[i] = c->items[j];
    c->items[j] = t;
}

}  // namespace

HRESULT YxIni::BuildOrder()
{
    uint32_t sections = m_sections.GetCount();
    uint32_t keys = m_keys.GetCount();
    HRESULT hr = m_order.SetCount(sections + keys);
    if (FAILED(hr))
        return hr;
    uint32_t* order = m_order.GetData();
    for (uint32_t i = 0; i < sections; ++i)
        order[i] = i;
    for (uint32_t k = 0; k < keys; ++k)
        order[sections + k] = k;
    // As a local struct of a member function it can read the private tables, and its static
    // functions fit the plain function pointer in SortCtx.
    struct Cmp
    {
        static int Sections(const void* p, uint32_t a, uint32_t b)
        {
            const YxIni* ini = static_cast<const YxIni*>(p);
            uint32_t ta = ini->m_sections.GetAt(a)->nameText, tb = ini->m_sections.GetAt(b)->nameText;
            return ini->Wide() ? ini->Compare(ini->TextAt<wchar_t>(ta), ini->TextAt<wchar_t>(tb))
                               : ini->Compare(ini->TextAt<char>(ta), ini->TextAt<char>(tb));
        }
        static int Keys(const void* p, uint32_t a, uint32_t b)
        {
            const YxIni* ini = static_cast<const YxIni*>(p);
            uint32_t ta = *ini->m_keys.GetAt(a), tb = *ini->m_keys.GetAt(b);
            return ini->Wide() ? ini->Compare(ini->TextAt<wchar_t>(ta), ini->TextAt<wchar_t>(tb))
                               : ini->Compare(ini->TextAt<char>(ta), ini->TextAt<char>(tb));
        }
    };
    SortCtx all = {order, this, &Cmp::Sections};
    YxQuickSort(sections, &SortCompare, &SortSwap, &all);
    // Each section's slice is sorted on its own. The slices stay where the text order puts them,
    // so FindT can compute a slice's start from firstKey however the sections themselves were
    // sorted.
    for (uint32_t i = 0; i < sections; ++i)
    {
        const IniSection* sec = m_sections.GetAt(i);
        SortCtx one = {order + sections + sec->firstKey, this, &Cmp::Keys};
        YxQuickSort(sec->keyCount, &SortCompare, &SortSwap, &one);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxIni::Load(IUnknown* stream)
{
    Clear();
    HRESULT hr = ReadAll(stream, m_block);
    uint32_t skip = 0;
    if (SUCCEEDED(hr) && (m_flags & YX_INI_DETECT_BOM))
    {
        // The size is tested before a byte is read, which also covers an empty block.
        const BYTE* b = m_block.GetData();
        uint32_t size = m_block.GetSize();
        // Detection overrides the caller's choice of width: without a mark the text is read as
        // char, even if YX_INI_UTF16 was set. The mark EF BB BF is skipped and leaves the width at
        // char.
        m_flags &= ~YX_INI_UTF16;
        if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        {
            m_flags |= YX_INI_UTF16;
            skip = 2;
        }
        else if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
            skip = 3;
    }
    if (SUCCEEDED(hr))
        hr = Wide() ? ParseAs<wchar_t>(skip) : ParseAs<char>(skip);
    if (SUCCEEDED(hr))
        hr = BuildOrder();
    // A failed load leaves the object empty rather than half filled; the width flag stays as
    // detected.
    if (FAILED(hr))
        Clear();
    return hr;
}

HRESULT YxIniCreate(uint32_t flags, IUnknown* stream, IYxIni** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxIni> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxIni::GetClassObject, &CLSID_YxIni, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, flags, stream);
    return FAILED(hr) ? hr : S_OK;
}
