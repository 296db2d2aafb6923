// Checks and fixtures the stream-class tests share: the clone check every
// stream class must pass, a platform-only sequential stream, and a temporary
// folder of the test's own that is removed with everything in it.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/StmAttached.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

// Reads n bytes from stm; the text read, or "<hr>" when the read failed.
inline std::string ReadStr(IYxSeqStm* stm, ULONG n)
{
    std::string s(n, '\0');
    ULONG got = 0;
    HRESULT hr = stm->Read(&s[0], n, &got);
    if (FAILED(hr))
        return "<" + std::to_string(static_cast<unsigned long>(hr)) + ">";
    s.resize(got);
    return s;
}

// A clone starts at 0, reads the stream's content beside it, and neither
// moves the other. stm must hold content (at least 8 bytes) and be at 0.
inline void ExpectCloneReadsBeside(IYxStm* stm, const std::string& content)
{
    ASSERT_GE(content.size(), 8u);
    ASSERT_EQ(S_OK, stm->Seek(3, YX_STM_SEEK_SET, nullptr));
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, stm->Clone(clone.GetAddressOf()));
    ASSERT_TRUE(clone);
    EXPECT_EQ(0u, clone->GetPos());
    EXPECT_EQ(content.size(), clone->GetSize());
    EXPECT_EQ(3u, stm->GetPos());

    EXPECT_EQ(content.substr(0, 4), ReadStr(clone, 4));
    EXPECT_EQ(3u, stm->GetPos());
    EXPECT_EQ(content.substr(3, 2), ReadStr(stm, 2));
    EXPECT_EQ(4u, clone->GetPos());
    EXPECT_EQ(content.substr(4, 3), ReadStr(clone, 3));
    EXPECT_EQ(5u, stm->GetPos());
    EXPECT_EQ(content.substr(5, 1), ReadStr(stm, 1));

    // Seeking the clone leaves the stream alone.
    ASSERT_EQ(S_OK, clone->Seek(0, YX_STM_SEEK_END, nullptr));
    EXPECT_EQ(content.size(), clone->GetPos());
    EXPECT_EQ(6u, stm->GetPos());
    EXPECT_EQ(S_OK, clone->Rewind());
    EXPECT_EQ(6u, stm->GetPos());
    EXPECT_EQ(content.substr(0, 2), ReadStr(clone, 2));
    EXPECT_EQ(6u, stm->GetPos());
}

// A stream that is only a platform ISequentialStream (no position, no size).
class TestPlatformSeqStm : public ISequentialStream
{
public:
    std::string data;
    size_t pos = 0;
    std::string written;

    explicit TestPlatformSeqStm(std::string content = std::string()) : data(std::move(content)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream)
        {
            *out = static_cast<ISequentialStream*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override
    {
        size_t left = data.size() - pos;
        ULONG n = count < left ? count : static_cast<ULONG>(left);
        memcpy(buffer, data.data() + pos, n);
        pos += n;
        if (done)
            *done = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override
    {
        written.append(static_cast<const char*>(buffer), count);
        if (done)
            *done = count;
        return S_OK;
    }
};

// True while the process heap holds the allocation that starts at address (a
// freed block is no longer listed as busy).
inline bool HeapHoldsBlock(const void* address)
{
    HANDLE heap = GetProcessHeap();
    bool found = false;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (!found && HeapWalk(heap, &entry))
        found = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.lpData == address;
    HeapUnlock(heap);
    return found;
}

// The allocation of a length-prefixed heap block (its header word comes first).
inline const void* BlockAllocation(const void* data) { return static_cast<const BYTE*>(data) - sizeof(UINT); }

// %TEMP%\yxtest-<process>-<n>, created at construction and removed, with
// everything in it, at destruction.
class TestTempDir
{
public:
    TestTempDir()
    {
        static LONG counter = 0;
        wchar_t base[MAX_PATH];
        DWORD n = GetTempPathW(MAX_PATH, base);
        if (n == 0 || n >= MAX_PATH)
            return;
        // Process ids come back (Wine hands out small ones again and again): a
        // name a killed run left behind is skipped, never reused.
        for (int tries = 0; tries < 100; ++tries)
        {
            std::wstring path = base;
            path += L"yxtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) +
                    L"-" + std::to_wstring(InterlockedIncrement(&counter));
            if (CreateDirectoryW(path.c_str(), nullptr))
            {
                m_path = path;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return;
        }
    }
    ~TestTempDir()
    {
        if (!m_path.empty())
            TestRemoveTree(m_path);
    }
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const wchar_t* name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};
