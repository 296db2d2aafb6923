// Db.Dat through the typing engine's road: the file stream, the XOR filter
// with the dictionary key, the read-only zip storage. Every element is read
// with one read of its size and checked against the manifest the dictionary
// builder's own reader wrote from the same file.
#include "DictionaryKey.h"
#include "YxGenI/ArcZip.h"
#include "YxGenI/File.h"
#include "YxGenI/StmCryptXor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A leading slash marks a Unix path, which gets the Z: drive put before it: "/a/b" becomes
// "Z:/a/b". Any other path, an empty one too, passes unchanged.
std::string HostPath(const std::string& p) { return !p.empty() && p[0] == '/' ? "Z:" + p : p; }

// Each byte becomes one wide character without decoding, so the result is right for ASCII paths
// only. Slashes turn after the drive is added: "/a/b" ends as "Z:\a\b".
std::wstring WidePath(const std::string& p)
{
    std::string h = HostPath(p);
    std::wstring w(h.begin(), h.end());
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

struct Element
{
    uint64_t size;
    uint32_t crc;
};

// Each line holds name, size and CRC parted by tabs, both numbers in decimal. A line without a
// number makes std::stoull or std::stoul throw, while a file that cannot be opened gives an empty
// map, which the test's count check catches.
std::map<std::string, Element> Manifest()
{
    std::map<std::string, Element> out;
    std::ifstream in(HostPath(YX_DB_DAT_MANIFEST));
    std::string line;
    while (std::getline(in, line))
    {
        std::stringstream ss(line);
        std::string name, size, crc;
        std::getline(ss, name, '\t');
        std::getline(ss, size, '\t');
        std::getline(ss, crc, '\t');
        out[name] = {std::stoull(size), static_cast<uint32_t>(std::stoul(crc))};
    }
    return out;
}

uint32_t Crc32(const uint8_t* p, size_t n)
{
    static uint32_t table[256];
    // Entry 0 of a CRC table is 0 even when built, but entry 1 is not, so entry 1 tells whether
    // the table is filled.
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            // The mask is all ones when the low bit is set and zero otherwise, so the polynomial
            // is applied without a branch.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A null pointer gives an empty string. Only the low byte of each character is kept.
std::string Narrow(const wchar_t* w)
{
    std::string s;
    for (; w && *w; ++w)
        s += static_cast<char>(*w);
    return s;
}

TEST(DictionaryFile, EveryElementReadsWholeInOneRead_AndMatchesTheBuildersManifest)
{
    std::map<std::string, Element> manifest = Manifest();
    ASSERT_EQ(8u, manifest.size());

    YxP<IYxStmFile> file;
    ASSERT_EQ(S_OK, YxFileOpen(WidePath(YX_DB_DAT).c_str(),
                               YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD, file.GetAddressOf()));
    YX_STMCRYPTXOR_KEY key = {sizeof(YX_STMCRYPTXOR_KEY), kDictionaryXorKey, sizeof(kDictionaryXorKey)};
    YxP<IYxStmCryptXor> filter;
    ASSERT_EQ(S_OK, YxStmCryptXorCreate(file, &key, filter.GetAddressOf()));
    YxP<IYxStm> seekable;
    ASSERT_EQ(S_OK, seekable.Query(filter));
    YxP<IYxArcZip> arc;
    // The reader gets the filter, not the file, so what it parses has already passed through the
    // XOR.
    ASSERT_EQ(S_OK, YxArcZipReaderCreate(seekable, 0, arc.GetAddressOf()));

    YxP<IUnknown> enumObj;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(arc, 0, enumObj.GetAddressOf()));
    YxP<IYxPropStgEnum> e;
    ASSERT_EQ(S_OK, e.Query(enumObj));
    std::vector<std::string> names;
    while (e->Next() == S_OK)
    {
        EXPECT_EQ(YX_STGELEM_LEAF, e->GetKind(nullptr));
        names.push_back(Narrow(e->GetName(nullptr)));
    }
    std::vector<std::string> expected;
    for (const auto& m : manifest)
        expected.push_back(m.first);
    // The map iterates in byte order of the names, so this demands the same order from the
    // storage, with nothing missing, added or repeated.
    EXPECT_EQ(expected, names);
    EXPECT_EQ("en-ru.w.i", names.empty() ? "" : names[2]);
    EXPECT_EQ("ru-en.m.u", names.size() < 6 ? "" : names[5]);

    for (const std::string& name : names)
    {
        YxP<IUnknown> propObj;
        ASSERT_EQ(S_OK, YxStgCreateChildObj(arc, YX_STGELEM_LEAF, propObj.GetAddressOf()));
        YxP<IYxPropStgProp> prop;
        ASSERT_EQ(S_OK, prop.Query(propObj));
        std::wstring w(name.begin(), name.end());
        ASSERT_EQ(S_OK, arc->OpenElement(w.c_str(), YX_STGELEM_LEAF, prop, nullptr, YX_STGOPEN_EXISTING));
        YX_VAL v;
        ASSERT_EQ(S_OK, prop->Value(&v, YX_OBJOP_GET, 7, nullptr));
        // The kind is settled first, because the query below takes v.data.p for an interface
        // pointer.
        ASSERT_EQ(YX_VALKIND_STM, v.kind);
        YxP<IYxSeqStm> s;
        ASSERT_EQ(S_OK, s.Query(static_cast<IUnknown*>(v.data.p)));
        uint64_t size = s->GetSize();
        // A name absent from the manifest gets a zeroed entry from operator[], so it is compared
        // with size 0 and CRC 0.
        EXPECT_EQ(manifest[name].size, size) << name;
        // The spare byte keeps the buffer non-empty for an element of size 0 and leaves room for
        // the one-byte read at the end.
        std::vector<uint8_t> buf(static_cast<size_t>(size) + 1);
        ULONG n = 0;
        ASSERT_EQ(S_OK, s->Read(buf.data(), static_cast<ULONG>(size), &n)) << name;
        EXPECT_EQ(size, n) << name << ": one read delivers the whole element";
        EXPECT_EQ(manifest[name].crc, Crc32(buf.data(), n)) << name;
        // The end: a read gives nothing, and no failure.
        EXPECT_EQ(S_OK, s->Read(buf.data(), 1, &n)) << name;
        EXPECT_EQ(0u, n) << name;
    }
}

}  // namespace
