// Helpers of the zip storage tests: archives built with the zip container
// into vector streams, storages over them, and the tree and the bytes read
// back through the storage interfaces.
#pragma once

#include "StmTestClasses.h"
#include "YxGenI/ArcZip.h"
#include "YxGenI/Prm.h"
#include "ZipTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zipstg {

using ziptest::Pattern;
using ziptest::TestEntry;

// Built from iterator ranges, so zero bytes inside the data are kept in both directions.
inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string PatternStr(uint32_t seed, size_t size) { return Str(Pattern(seed, size)); }

// An archive of the entries, made by the container alone.
inline std::string BuildArchive(const std::vector<TestEntry>& defs, int16_t level = 6)
{
    yxzip::MemStream ms;
    EXPECT_EQ(yxzip::kOk, ziptest::WriteArchive(&ms, defs, level));
    return Str(ms.Data());
}

// One raw entry: any name bytes, flag, host and attributes.
struct RawEntry
{
    std::string name;
    std::string data;
    uint16_t flag = yxzip::kFlagUtf8;
    uint8_t host = 0;
    uint32_t attributes = 0;
    uint16_t method = yxzip::kMethodDeflate;
    int64_t modified = 1600000000;
};

// Writes the entries one after another into one stream, collecting what each writer reports, then
// writes the directory from that list. This gives control over header fields that BuildArchive
// does not offer.
inline std::string BuildRaw(const std::vector<RawEntry>& defs)
{
    yxzip::MemStream ms;
    std::vector<yxzip::FileInfo> written;
    for (const RawEntry& e : defs)
    {
        yxzip::FileInfo fi;
        // The host goes in the high byte: host 3 gives 3 * 256 + 63 = 831.
        fi.versionMadeBy = static_cast<uint16_t>((e.host << 8) | 63);
        fi.flag = e.flag;
        fi.compressionMethod = e.method;
        fi.name = e.name;
        fi.modified = e.modified;
        fi.externalAttributes = e.attributes;
        yxzip::EntryWriter w;
        EXPECT_EQ(yxzip::kOk, w.Open(&ms, fi, 6));
        // An entry without data, such as a folder, is opened and closed with no write between.
        if (!e.data.empty())
        {
            EXPECT_EQ(static_cast<int32_t>(e.data.size()), w.Write(e.data.data(), static_cast<int32_t>(e.data.size())));
        }
        EXPECT_EQ(yxzip::kOk, w.Close());
        // Taken after Close, when the sizes of the written data are final.
        written.push_back(w.Info());
        // Put in again so that the central header carries the requested host whatever Info()
        // holds.
        written.back().versionMadeBy = fi.versionMadeBy;
    }
    EXPECT_EQ(yxzip::kOk, yxzip::WriteCentralDirectory(&ms, written.size(), [&](yxzip::Stream* s, uint64_t i) {
                  return yxzip::WriteCentralHeader(s, written[i]);
              }));
    return Str(ms.Data());
}

// With a result pointer the caller judges the code itself and a failure is not a test error;
// without one anything but S_OK is reported. The returned pointer may be empty after a failure.
inline YxP<IYxArcZip> OpenReader(IYxStm* stm, uint32_t flags = 0, HRESULT* result = nullptr)
{
    YxP<IYxArcZip> arc;
    HRESULT hr = YxArcZipReaderCreate(stm, flags, arc.GetAddressOf());
    if (result)
        *result = hr;
    else
        EXPECT_EQ(S_OK, hr);
    return arc;
}

// Treats the result pointer as OpenReader does, so tests of refused opens must pass one.
inline YxP<IYxArcZip> OpenWriter(IYxStm* stm, uint32_t flags = YX_STGOPEN_READWRITE, HRESULT* result = nullptr)
{
    YxP<IYxArcZip> arc;
    HRESULT hr = YxArcZipCreate(stm, flags, arc.GetAddressOf());
    if (result)
        *result = hr;
    else
        EXPECT_EQ(S_OK, hr);
    return arc;
}

// Creates the object through the storage that will fill it, then asks for the wanted interface.
// The result is empty if the creation failed or the object lacks that interface.
template <class I>
inline YxP<I> NewChild(IYxPropStg* stg, uint32_t kind)
{
    YxP<IUnknown> obj;
    EXPECT_EQ(S_OK, YxStgCreateChildObj(stg, kind, obj.GetAddressOf()));
    YxP<I> out;
    if (obj)
        out.Query(obj);
    return out;
}

inline std::string Narrow(const wchar_t* w)
{
    std::string s;
    // With -1 as length the count includes the terminator: "ab" gives 3. A count of 0 is a failure
    // and 1 an empty text; both return an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1)
    {
        s.resize(static_cast<size_t>(n - 1));
        // Writes n bytes into a string of n - 1; the last is the terminator, which falls on the
        // string's own.
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    }
    return s;
}

inline std::wstring Wide(const std::string& s)
{
    std::wstring w;
    // The length -1 makes the conversion stop at the first zero character of the string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    if (n > 1)
    {
        w.resize(static_cast<size_t>(n - 1));
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    }
    return w;
}

// The sub-storage of a "/"-separated folder path ("" for the storage itself).
inline YxP<IYxPropStg> Folder(IYxPropStg* root, const std::string& path, HRESULT* result = nullptr)
{
    YxP<IYxPropStg> cur(root, true);
    size_t start = 0;
    while (start < path.size())
    {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::wstring wpart = Wide(part);
        // The child must exist before the call: OpenElement binds the object it is given instead
        // of returning one.
        YxP<IYxPropStg> next = NewChild<IYxPropStg>(cur, YX_STGELEM_STG);
        HRESULT hr = cur->OpenElement(wpart.c_str(), YX_STGELEM_STG, next, nullptr, YX_STGOPEN_EXISTING);
        if (FAILED(hr))
        {
            if (result)
                *result = hr;
            return nullptr;
        }
        cur = next;
        start = slash == std::string::npos ? path.size() : slash + 1;
    }
    if (result)
        *result = S_OK;
    return cur;
}

// The element stream of a file, "dir/name" relative to root.
inline YxP<IYxSeqStm> FileStream(IYxPropStg* root, const std::string& path, HRESULT* result = nullptr,
                                 uint32_t flags = YX_STGOPEN_EXISTING)
{
    size_t slash = path.rfind('/');
    HRESULT hr = S_OK;
    // Folder sets hr whether it succeeds or fails, so a missing folder skips both steps below and
    // its code reaches the caller.
    YxP<IYxPropStg> dir = Folder(root, slash == std::string::npos ? "" : path.substr(0, slash), &hr);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring wleaf = Wide(leaf);
    YxP<IYxPropStgProp> prop;
    if (dir)
    {
        prop = NewChild<IYxPropStgProp>(dir, YX_STGELEM_LEAF);
        hr = dir->OpenElement(wleaf.c_str(), YX_STGELEM_LEAF, prop, nullptr, flags);
    }
    YxP<IYxSeqStm> stm;
    if (SUCCEEDED(hr))
    {
        YX_VAL v;
        hr = prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        // A value of another kind leaves stm empty while hr stays a success, so callers must test
        // the pointer as well.
        if (SUCCEEDED(hr) && v.kind == YX_VALKIND_STM)
            stm.Query(static_cast<IUnknown*>(v.data.p));
    }
    if (result)
        *result = hr;
    return stm;
}

// The whole of a stream, read in pieces of the given size.
inline std::string ReadAll(IYxSeqStm* stm, HRESULT* result = nullptr, uint32_t piece = 7000)
{
    std::string out;
    std::vector<char> buf(piece);
    HRESULT hr = S_OK;
    // Bounds the loop, so a stream that never comes to an end cannot hang the test.
    for (int guard = 0; guard < 1000000; ++guard)
    {
        ULONG n = 0;
        hr = stm->Read(buf.data(), piece, &n);
        if (FAILED(hr))
            break;
        out.append(buf.data(), n);
        if (n < piece)
            break;
    }
    if (result)
        *result = hr;
    return out;
}

inline std::string ReadFile(IYxPropStg* root, const std::string& path, HRESULT* result = nullptr)
{
    HRESULT hr = S_OK;
    YxP<IYxSeqStm> stm = FileStream(root, path, &hr);
    if (!stm)
    {
        // A success code without a stream becomes E_FAIL, so that it cannot pass for an empty
        // file.
        if (result)
            *result = FAILED(hr) ? hr : E_FAIL;
        return std::string();
    }
    std::string s = ReadAll(stm, &hr);
    if (result)
        *result = hr;
    return s;
}

// Every element under the storage, "dir/" for folders, in enumeration order.
inline void ListInto(IYxPropStg* stg, const std::string& prefix, std::vector<std::string>* out, int depth = 0)
{
    YxP<IYxPropStgEnum> e = NewChild<IYxPropStgEnum>(stg, 0);
    // The depth limit ends the recursion on a tree that nests too deeply or contains itself.
    if (!e || depth > 300)
        return;
    while (e->Next() == S_OK)
    {
        HRESULT hr = S_OK;
        std::string name = Narrow(e->GetName(&hr));
        if (e->GetKind(nullptr) == YX_STGELEM_STG)
        {
            out->push_back(prefix + name + "/");
            YxP<IYxPropStg> sub = NewChild<IYxPropStg>(stg, YX_STGELEM_STG);
            // A folder that cannot be opened stays in the list, only without contents.
            if (sub && SUCCEEDED(e->OpenCurrent(sub, nullptr, 0)))
                ListInto(sub, prefix + name + "/", out, depth + 1);
        }
        else
            out->push_back(prefix + name);
    }
}

// Joins the paths with single spaces, so a whole tree can be compared with one literal such as "a/
// a/b.txt c.txt".
inline std::string List(IYxPropStg* stg)
{
    std::vector<std::string> v;
    ListInto(stg, "", &v);
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

// The names, methods and bytes of an archive as the container reads it.
struct Listed
{
    std::string name;
    uint16_t method;
    std::string data;
    // The code from opening the entry or, once that worked, from reading its data.
    int32_t result;
};

// Reads without the storage layer, so it can judge what that layer wrote. An archive that does not
// open gives an empty list; an entry that does not open is kept with its code and no data.
inline std::vector<Listed> ContainerRead(const std::string& bytes, bool* ok = nullptr, bool recover = false)
{
    std::vector<Listed> out;
    yxzip::MemStream ms(Bytes(bytes));
    yxzip::Archive a;
    a.SetRecover(recover);
    int32_t r = a.Open(&ms, yxzip::kModeRead);
    // An archive that needed recovery is readable but not ok, since its own directory was not
    // used.
    if (ok)
        *ok = r == yxzip::kOk && !a.WasRecovered();
    if (r != yxzip::kOk)
        return out;
    std::vector<yxzip::FileInfo> list;
    a.LoadEntries(&list);
    for (const yxzip::FileInfo& fi : list)
    {
        yxzip::EntryReader er;
        int32_t res = er.Open(&ms, fi);
        std::vector<uint8_t> data;
        if (res == yxzip::kOk)
            data = ziptest::ReadEntry(er, &res);
        out.push_back({fi.name, fi.compressionMethod, Str(data), res});
    }
    return out;
}

inline std::string Names(const std::vector<Listed>& list)
{
    std::string s;
    for (const Listed& l : list)
        s += (s.empty() ? "" : " ") + l.name;
    return s;
}

inline TestVecStm* Vec(IYxStm* s) { return VecOf(s); }

inline std::string HostPath(const std::string& p) { return ziptest::HostPath(p); }

// A property bag with the numbered members given, of the kinds given.
inline YxP<IYxPrm> Bag(const std::vector<std::pair<uint32_t, uint32_t>>& idKinds)
{
    YxP<IYxPrm> prm;
    EXPECT_EQ(S_OK, YxPrmCreate(prm.GetAddressOf()));
    for (const auto& ik : idKinds)
    {
        HRESULT hr = S_OK;
        // Added at the end, so the members keep the order of the list; each name is derived from
        // its number.
        YX_VAL* v = prm->InsertAt(YX_PRM_POS_END, YxPrmNumName(ik.first), &hr);
        EXPECT_TRUE(v);
        if (v)
            v->ResetToKind(ik.second);
    }
    return prm;
}

// Null if the bag has no such member. The value stays the bag's own, so the pointer must not
// outlive it.
inline YX_VAL* Member(IYxPrm* prm, uint32_t id)
{
    uint32_t i = prm->FindByName(YxPrmNumName(id));
    return i == YX_PRM_NO_INDEX ? nullptr : prm->GetAt(i, nullptr);
}

inline IYxDisp* DispOf(IYxPrm* prm)
{
    IYxDisp* d = nullptr;
    prm->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(&d));
    // Gives back the reference from QueryInterface, so the caller gets a borrowed pointer that is
    // valid only while the bag lives and must not be released.
    if (d)
        d->Release();
    return d;
}

// Moves the epoch from 1970 back to 1601, 11644473600 seconds, and turns seconds into units of 100
// ns. For 1600000000 that is 13244473600 seconds, or 132444736000000000.
inline uint64_t FileTimeOf(int64_t unix) { return static_cast<uint64_t>(unix + 11644473600LL) * 10000000u; }

}  // namespace zipstg
