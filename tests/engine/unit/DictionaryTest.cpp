// Opening the dictionary file: the scrambled archive, a missing file, the
// wrong key, damaged copies.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace yxet;

namespace {

std::string ReadAll(const std::wstring& path)
{
    std::string data;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return data;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
        data.append(buf, n);
    ::CloseHandle(h);
    return data;
}

void WriteAll(const std::wstring& path, const std::string& data)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD n = 0;
    ::WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr);
    ::CloseHandle(h);
}

class DictionaryOpen : public testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        m_path = std::wstring(tmp) + L"YxEngineDb-" + std::to_wstring(::GetCurrentProcessId()) + L".dat";
        m_valid = ReadAll(ExeDir() + L"\\Db.Dat");
        ASSERT_GT(m_valid.size(), 22u);
    }
    void TearDown() override { ::DeleteFileW(m_path.c_str()); }

    HRESULT Open(const std::string& data)
    {
        WriteAll(m_path, data);
        CDictionary db;
        return db.OpenDb(m_path.c_str());
    }

    std::wstring m_path;
    std::string m_valid;
};

TEST_F(DictionaryOpen, ScrambledArchiveOpens)
{
    CDictionary db;
    EXPECT_EQ(S_OK, db.OpenDb((ExeDir() + L"\\Db.Dat").c_str()));
    EXPECT_TRUE(db.IsOpen());
    db.Clear();
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(DictionaryOpen, MissingPathFileOrKeyFails)
{
    CDictionary db;
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(db.OpenDb(nullptr)));
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(db.OpenDb(L"")));
    HRESULT missing = db.OpenDb((ExeDir() + L"\\NoSuch.Dat").c_str());
    EXPECT_TRUE(missing == YX_E_NOT_FOUND || missing == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << Hex(missing);
    EXPECT_FALSE(db.IsOpen());

    // The same archive without the scrambling is not taken for the dictionary.
    std::string plain = m_valid;
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char)(plain[i] ^ CDictionary::kXorKey[i % 8]);
    ASSERT_EQ(0, plain.compare(0, 2, "PK"));
    EXPECT_TRUE(FAILED(Open(plain))) << "an unscrambled archive";
    EXPECT_TRUE(FAILED(Open(std::string()))) << "an empty file";
    EXPECT_EQ(S_OK, Open(m_valid));
}

TEST_F(DictionaryOpen, MutatedCopiesFailCleanly)
{
    std::mt19937 rng(1219);
    DWORD start = ::GetTickCount();
    int runs = 0;
    while (::GetTickCount() - start < 2000 || runs < 50)
    {
        std::string data = m_valid;
        int edits = 1 + rng() % 8;
        for (int e = 0; e < edits; ++e)
        {
            size_t pos = rng() % data.size();
            switch (rng() % 3)
            {
            case 0: data[pos] = (char)(rng() & 0xFF); break;
            case 1: data.resize(pos); break;
            default: data.insert(pos, 1, (char)(rng() & 0xFF)); break;
            }
            if (data.empty())
                break;
        }
        // A damaged copy opens or fails; it never crashes or hangs.
        HRESULT hr = Open(data);
        ASSERT_TRUE(hr == S_OK || FAILED(hr)) << Hex(hr);
        ++runs;
    }
}

}  // namespace
