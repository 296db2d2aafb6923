/*
 * Checks that the DIB and icon directory readers stay inside the block they are given and find the
 * right place in it. Tables of hand-built blocks fix the exact offsets, indexes and refusals, and
 * timed loops then feed mutated copies of valid blocks and check each accepted result against the
 * block's bounds. Both kinds run on a GuardedBlock, so a read past the end stops the test. The
 * loops take their randomness from one seed and print it with the run number on failure. The icon
 * loop also needs the fixture files.
 */
#include "YxGenI/ModuleRes.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A packed DIB: the header, `colours` table entries, then `bitsBytes` bytes.
std::string MakeDib(UINT headerSize, LONG width, LONG height, WORD bits, DWORD compression, DWORD clrUsed, UINT colours,
                    UINT bitsBytes)
{
    // The colour table's real size comes from `colours` and the count in the header from
    // `clrUsed`, so a test can make the two disagree. The full 40-byte header is copied whatever
    // headerSize says, so the whole block must have at least 40 bytes; the 12-byte header case
    // gets there with 40 bytes of bits.
    std::string dib(headerSize + colours * 4 + bitsBytes, '\0');
    BITMAPINFOHEADER h = {};
    h.biSize = headerSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biClrUsed = clrUsed;
    memcpy(&dib[0], &h, sizeof(h));
    // Bytes after the first 40 get a pattern, also the rest of a longer header, so nothing there
    // can pass for a field set to zero.
    for (size_t i = sizeof(h); i < dib.size(); ++i)
        dib[i] = (char)(i * 31);
    return dib;
}

// Bytes at the very end of committed pages, a no-access page right after them:
// a read past the block's end faults at once instead of passing unseen.
class GuardedBlock
{
public:
    explicit GuardedBlock(const std::string& bytes)
    {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        // Rounds up to whole pages and adds one, so an empty block has a page too. With 4096-byte
        // pages, 56 bytes take two pages and the no-access page is the third.
        m_dataPages = (bytes.size() + page - 1) / page + 1;
        m_base = static_cast<BYTE*>(
            ::VirtualAlloc(nullptr, (m_dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        ::VirtualProtect(m_base + m_dataPages * page, page, PAGE_NOACCESS, &old);
        // Lays the block against the no-access page. Its start therefore has whatever alignment
        // the size leaves: 56 bytes in two pages of 4096 start at 8136.
        m_data = m_base + m_dataPages * page - bytes.size();
        memcpy(m_data, bytes.data(), bytes.size());
        m_size = (UINT)bytes.size();
    }
    // MEM_RELEASE frees the whole reservation and requires a size of 0.
    ~GuardedBlock() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
    // A copy would free the same pages a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    const BYTE* Data() const { return m_data; }
    UINT Size() const { return m_size; }

private:
    BYTE* m_base = nullptr;
    BYTE* m_data = nullptr;
    size_t m_dataPages = 0;
    UINT m_size = 0;
};

// --- YxDibGetBits -----------------------------------------------------------------

TEST(YxDibGetBits, Table_FindsBitsAndRowsOrRefusesTheBlock)
{
    struct Case
    {
        const char* what;
        std::string dib;
        int cut;          // bytes taken off the end
        // Header plus table: 16 colours give 40 + 16 * 4 = 104, and three masks after a 124-byte
        // header give 136. A used-colour count moves the bits at 24 bits per pixel as well: 40 + 5
        // * 4 = 60.
        int bitsOffset;   // -1: refused
        // The top row. A bottom-up image stores it last: 33 pixels at 1 bit and 3 rows have the
        // bits at 48 and the top row at 48 + 2 * 8 = 64. With a negative height it equals
        // bitsOffset.
        int firstOffset;  // the first row's offset
        // Rows are padded to 4 bytes, so 9 pixels at 4 bits, 36 bits in all, take 8 bytes. The
        // sign is negative for bottom-up images, so adding the stride always goes one row down.
        int stride;
    } cases[] = {
        {"bottom-up 2x2 24 bits", MakeDib(40, 2, 2, 24, BI_RGB, 0, 0, 16), 0, 40, 48, -8},
        {"top-down 2x2 24 bits", MakeDib(40, 2, -2, 24, BI_RGB, 0, 0, 16), 0, 40, 40, 8},
        {"8 bits, full palette", MakeDib(40, 3, 1, 8, BI_RGB, 0, 256, 4), 0, 40 + 1024, 40 + 1024, -4},
        {"8 bits, short palette", MakeDib(40, 3, 1, 8, BI_RGB, 2, 2, 4), 0, 48, 48, -4},
        {"4 bits, 16 colours", MakeDib(40, 9, 2, 4, BI_RGB, 0, 16, 16), 0, 104, 112, -8},
        {"1 bit, 33 wide", MakeDib(40, 33, 3, 1, BI_RGB, 0, 2, 24), 0, 48, 64, -8},
        {"16 bits, bit fields", MakeDib(40, 2, 2, 16, BI_BITFIELDS, 0, 3, 8), 0, 52, 56, -4},
        {"32 bits, V5 bit fields", MakeDib(124, 1, -2, 32, BI_BITFIELDS, 0, 3, 8), 0, 136, 136, 4},
        {"32 bits, no table", MakeDib(40, 1, 1, 32, BI_RGB, 0, 0, 4), 0, 40, 40, -4},
        {"24 bits with a used-colour table", MakeDib(40, 1, 1, 24, BI_RGB, 5, 5, 4), 0, 60, 60, -4},
        {"rows one byte short", MakeDib(40, 2, 2, 24, BI_RGB, 0, 0, 16), 1, -1, 0, 0},
        {"palette cut", MakeDib(40, 3, 1, 8, BI_RGB, 0, 256, 4), 4 + 900, -1, 0, 0},
        {"header cut", MakeDib(124, 1, 1, 32, BI_RGB, 0, 0, 0), 30, -1, 0, 0},
        {"used colours above 2^bits", MakeDib(40, 3, 1, 8, BI_RGB, 257, 257, 4), 0, -1, 0, 0},
        {"used colours above 2^bits at 1 bit", MakeDib(40, 3, 1, 1, BI_RGB, 3, 3, 4), 0, -1, 0, 0},
        {"core header", MakeDib(12, 1, 1, 24, BI_RGB, 0, 0, 40), 0, -1, 0, 0},
        {"V4 header", MakeDib(108, 1, 1, 24, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"width 0", MakeDib(40, 0, 1, 24, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"width -1", MakeDib(40, -1, 1, 24, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"height 0", MakeDib(40, 1, 0, 24, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"height INT_MIN", MakeDib(40, 1, INT_MIN, 24, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"2 bits", MakeDib(40, 1, 1, 2, BI_RGB, 0, 4, 4), 0, -1, 0, 0},
        {"0 bits", MakeDib(40, 1, 1, 0, BI_RGB, 0, 0, 4), 0, -1, 0, 0},
        {"run-length compressed", MakeDib(40, 4, 1, 8, BI_RLE8, 0, 256, 4), 0, -1, 0, 0},
        {"width overflowing 32 bits", MakeDib(40, 0x7FFFFFFF, 1, 32, BI_RGB, 0, 0, 64), 0, -1, 0, 0},
        {"height overflowing the block", MakeDib(40, 1, 0x7FFFFFFF, 32, BI_RGB, 0, 0, 64), 0, -1, 0, 0},
        {"huge used-colour count", MakeDib(40, 1, 1, 24, BI_RGB, 0xFFFFFFFF, 0, 64), 0, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        GuardedBlock block(c.dib.substr(0, c.dib.size() - c.cut));
        // Starts as a pointer that is not null, so the check after a refusal proves that the
        // function cleared it.
        YX_DIB_ROWS rows = {reinterpret_cast<const BYTE*>(1), 1};
        const BYTE* bits = YxDibGetBits(block.Data(), block.Size(), &rows);
        if (c.bitsOffset < 0)
        {
            EXPECT_EQ(nullptr, bits) << c.what;
            EXPECT_EQ(nullptr, rows.first) << c.what;
            continue;
        }
        ASSERT_NE(nullptr, bits) << c.what;
        EXPECT_EQ(c.bitsOffset, bits - block.Data()) << c.what;
        EXPECT_EQ(c.firstOffset, rows.first - block.Data()) << c.what;
        EXPECT_EQ(c.stride, rows.stride) << c.what;
        // The row view is optional, and leaving it out must not change the answer.
        EXPECT_EQ(bits, YxDibGetBits(block.Data(), block.Size())) << c.what;
    }
    EXPECT_EQ(nullptr, YxDibGetBits(nullptr, 100));
    std::string small = MakeDib(40, 1, 1, 32, BI_RGB, 0, 0, 4);
    // The string has 44 bytes, but the size given is one short of the header. The argument has to
    // decide, not what lies in memory.
    EXPECT_EQ(nullptr, YxDibGetBits(small.data(), 39));
}

// --- icon directories ---------------------------------------------------------------

// A directory of `type` with entries {width, height, bits}, each entrySize bytes.
std::string MakeIconDir(WORD type, std::vector<std::vector<UINT>> entries, UINT entrySize)
{
    std::string dir(6 + entries.size() * entrySize, '\0');
    // Three 16-bit words: 0, the type and the number of entries. The count is at offset 4.
    WORD head[3] = {0, type, (WORD)entries.size()};
    memcpy(&dir[0], head, 6);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        char* e = &dir[6 + i * entrySize];
        // Cursor entries store the size as two 16-bit words, icon entries as one byte each. That
        // is why 300 can be found only among cursors, and why an icon of 256 is stored as 0.
        if (type == YX_ICON_DIR_CURSORS)
        {
            WORD wh[2] = {(WORD)entries[i][0], (WORD)entries[i][1]};
            memcpy(e, wh, 4);
        }
        else
        {
            e[0] = (char)entries[i][0];
            e[1] = (char)entries[i][1];
        }
        WORD bits = (WORD)entries[i][2];
        // The bit count is at offset 6 in both entry formats. The table also uses entries of 6
        // bytes, where this write would run past the end of the last one.
        if (entrySize >= 8)
            memcpy(e + 6, &bits, 2);
    }
    return dir;
}

TEST(YxIconDir, FindEntry_TableOfDirectories)
{
    const UINT R = YX_ICON_DIR_ENTRY_RES, F = YX_ICON_DIR_ENTRY_FILE;
    struct Case
    {
        const char* what;
        std::string dir;
        UINT entrySize;
        int cut;
        UINT width, height, bits;
        // The first entry of the wanted size with the largest bit count not above the wanted one,
        // or -1. With 4, 8 and 32 bits stored and 24 wanted, 8 is the best and the answer is 1.
        int index;
    } cases[] = {
        {"largest bit count not above the wanted", MakeIconDir(1, {{16, 16, 4}, {16, 16, 8}, {16, 16, 32}}, R), R, 0,
         16, 16, 24, 1},
        {"the same in a file", MakeIconDir(1, {{16, 16, 4}, {16, 16, 8}, {16, 16, 32}}, F), F, 0, 16, 16, 24, 1},
        {"first of equals", MakeIconDir(1, {{32, 32, 8}, {16, 16, 8}, {16, 16, 8}}, R), R, 0, 16, 16, 8, 1},
        {"size must match", MakeIconDir(1, {{32, 32, 8}, {16, 32, 8}}, R), R, 0, 16, 16, 8, -1},
        {"all above the wanted", MakeIconDir(1, {{16, 16, 8}}, R), R, 0, 16, 16, 4, -1},
        {"256 stored as 0", MakeIconDir(1, {{0, 0, 32}}, R), R, 0, 256, 256, 32, 0},
        {"cursors: first of that 16-bit size", MakeIconDir(2, {{32, 32, 1}, {300, 300, 1}, {300, 300, 1}}, R), R, 0,
         300, 300, 1, 1},
        {"cursors: no such size", MakeIconDir(2, {{32, 32, 1}}, R), R, 0, 48, 48, 1, -1},
        {"another type", MakeIconDir(3, {{16, 16, 8}}, R), R, 0, 16, 16, 8, -1},
        {"empty", MakeIconDir(1, {}, R), R, 0, 16, 16, 8, -1},
        {"entries past the size", MakeIconDir(1, {{16, 16, 8}, {16, 16, 8}}, R), R, 1, 16, 16, 8, -1},
        {"head cut", MakeIconDir(1, {}, R), R, 1, 16, 16, 8, -1},
        {"entries too small for a bit count", MakeIconDir(1, {{16, 16, 8}}, 6), 6, 0, 16, 16, 8, -1},
        {"bytes after the entries", MakeIconDir(1, {{16, 16, 8}}, R) + std::string("\0", 1), R, 0, 16, 16, 8, 0},
    };
    for (const Case& c : cases)
    {
        // Cutting a byte takes it off the guarded copy, so a lookup that trusts the count instead
        // of the size faults here.
        GuardedBlock block(c.dir.substr(0, c.dir.size() - c.cut));
        const YX_ICON_DIR* dir = reinterpret_cast<const YX_ICON_DIR*>(block.Data());
        EXPECT_EQ(c.index, dir->FindEntry(c.entrySize, c.width, c.height, c.bits, block.Size())) << c.what;
    }
    // A count that names more entries than the block holds refuses the whole.
    std::string lying = MakeIconDir(1, {{16, 16, 8}}, R);
    // The low byte of the count. The first entry is complete and matches, yet the answer is -1, so
    // the count is checked against the size before any entry is looked at.
    lying[4] = 2;
    GuardedBlock block(lying);
    EXPECT_EQ(-1, reinterpret_cast<const YX_ICON_DIR*>(block.Data())->FindEntry(R, 16, 16, 8, block.Size()));
    EXPECT_EQ(48u, YxIconDirSize(14, 3));
    // The largest count a 16-bit word can hold gives over a million bytes, so the size must not be
    // computed in 16 bits.
    EXPECT_EQ(6u + 16ull * 0xFFFF, YxIconDirSize(16, 0xFFFF));
}

// --- mutations --------------------------------------------------------------------

// Mutated copies of valid blocks: random bytes changed (the header and the
// counts most often), random cuts and extensions. Each result must lie inside
// the block; every row of an accepted DIB is read in full through the row view
// and every entry of a directory that finds one, on a block followed by a
// no-access page.
class Mutator
{
public:
    explicit Mutator(uint32_t seed) : m_rng(seed) {}

    // Applies one to four steps to a copy, each on the result of the one before. Three of the six
    // choices aim at the first hotBytes, so about half of the steps hit the fields that control
    // the parsing. The result may be empty, and each step has to cope with that.
    std::string Mutate(const std::string& valid, size_t hotBytes)
    {
        std::string b = valid;
        int steps = 1 + (int)(m_rng() % 4);
        for (int s = 0; s < steps; ++s)
        {
            switch (m_rng() % 6)
            {
            case 0:
            case 1:  // one byte of the header region
                if (!b.empty())
                    b[m_rng() % std::min(b.size(), hotBytes)] = (char)Interesting();
                break;
            case 2:  // any byte
                if (!b.empty())
                    b[m_rng() % b.size()] = (char)m_rng();
                break;
            case 3:  // a 32-bit word of the header region
                if (b.size() >= 4)
                {
                    // Either a random word or one table value in all four bytes, so 0xFF gives
                    // 0xFFFFFFFF and 0x80 gives 0x80808080.
                    uint32_t v = (m_rng() & 1) ? m_rng() : (uint32_t)Interesting() * 0x01010101u;
                    // Taking 3 from the region keeps all four bytes inside it, and the mask aligns
                    // the word. With 12 hot bytes the start is at most 8, so the write ends at 12.
                    memcpy(&b[(m_rng() % (std::min(b.size(), hotBytes) - 3)) & ~3u], &v, 4);
                }
                break;
            case 4:  // cut
                // The new size is always below the old one, unless the block is empty already.
                b.resize(b.empty() ? 0 : m_rng() % b.size());
                break;
            default:  // extend
                b.append(m_rng() % 64, (char)m_rng());
                break;
            }
        }
        return b;
    }

private:
    uint8_t Interesting()
    {
        static const uint8_t values[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0C, 0x10,
                                         0x18, 0x20, 0x28, 0x7C, 0x7F, 0x80, 0xFE, 0xFF};
        return values[m_rng() % sizeof(values)];
    }
    // Each choice comes from this one generator, so run n depends on all the runs before it. A
    // replay needs the same seed and the same order of calls.
    std::mt19937 m_rng;
};

uint32_t Seed()
{
    // A fixed seed unless YXPT_SEED asks for another one (to replay a failure).
    wchar_t text[32] = {};
    // The call returns 0 when the variable is not set. Base 0 accepts decimal as well as 0x
    // notation, the second being handy for a copied seed.
    return ::GetEnvironmentVariableW(L"YXPT_SEED", text, 32) ? (uint32_t)wcstoul(text, nullptr, 0) : 0x5EED1234u;
}

TEST(YxDibGetBits, Mutations_NeverPassTheBlock)
{
    const std::string valid[] = {
        MakeDib(40, 2, 2, 24, BI_RGB, 0, 0, 16),         MakeDib(40, 3, -2, 8, BI_RGB, 0, 256, 8),
        MakeDib(40, 5, 3, 8, BI_RGB, 4, 4, 24),          MakeDib(40, 17, 2, 1, BI_RGB, 0, 2, 8),
        MakeDib(40, 3, 3, 4, BI_RGB, 0, 16, 12),         MakeDib(40, 2, 2, 16, BI_BITFIELDS, 0, 3, 8),
        MakeDib(124, 2, -2, 32, BI_BITFIELDS, 0, 3, 16), MakeDib(124, 1, 1, 32, BI_RGB, 0, 0, 4),
    };
    uint32_t seed = Seed();
    Mutator mutator(seed);
    // The limit is time and not a count, so a slower machine makes fewer runs, but run n is the
    // same everywhere for one seed.
    ULONGLONG until = ::GetTickCount64() + 2000;
    unsigned runs = 0, accepted = 0;
    // Volatile, so the compiler cannot drop the reads whose only purpose is to fault.
    volatile BYTE sink = 0;
    for (; ::GetTickCount64() < until; ++runs)
    {
        // The 8 is the number of blocks in `valid`. The 56 hot bytes are the 40-byte header and
        // the 16 bytes after it, where the table or the masks begin.
        std::string dib = mutator.Mutate(valid[runs % 8], 56);
        GuardedBlock block(dib);
        YX_DIB_ROWS rows;
        const BYTE* bits = YxDibGetBits(block.Data(), block.Size(), &rows);
        if (!bits)
            continue;
        ++accepted;
        const BYTE* end = block.Data() + block.Size();
        ASSERT_TRUE(bits >= block.Data() && bits <= end) << "seed " << seed << " run " << runs;
        BITMAPINFOHEADER h;
        // Copied and not cast, because a mutated size can leave the block at an unaligned address.
        memcpy(&h, block.Data(), sizeof(h));
        // Widened before the sign changes, as the negative of the smallest 32-bit height does not
        // fit in 32 bits.
        int64_t height = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
        size_t rowSize = (size_t)(rows.stride < 0 ? -rows.stride : rows.stride);
        ASSERT_GT(rowSize, 0u) << "seed " << seed << " run " << runs;
        for (int64_t r = 0; r < height; ++r)
        {
            const BYTE* row = rows.first + r * rows.stride;
            // Checked before the row is read, so a bad row is reported with its seed instead of a
            // bare fault.
            ASSERT_TRUE(row >= bits && row + rowSize <= end) << "seed " << seed << " run " << runs;
            // A step of 61 bytes is far below the page size, so together with the last byte each
            // page the row covers is touched without reading every byte of it.
            for (size_t i = 0; i < rowSize; i += 61)
                sink = sink + row[i];
            sink = sink + row[rowSize - 1];
        }
    }
    // The mutations must reach both answers, or the test proves little.
    EXPECT_GT(accepted, runs / 50) << runs << " runs";
    EXPECT_LT(accepted, runs) << runs << " runs";
    (void)sink;
}

TEST(YxIconDir, Mutations_NeverPassTheDirectory)
{
    std::string file = yxpt::ReadFileBytes(yxpt::Fixture(L"Icons.ico"));
    ASSERT_FALSE(file.empty());
    // Mapped as data only, so none of the module's code runs.
    HMODULE module = ::LoadLibraryExW(yxpt::Fixture(L"YxTestMod.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    std::string group;
    {
        YxResData res;
        ASSERT_EQ(S_OK, res.Load(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1)));
        // Copied while the module is still loaded, as the resource's bytes are part of its
        // mapping. The inner scope also ends `res` before FreeLibrary.
        group.assign(static_cast<const char*>(res.GetData()), res.GetSize());
    }
    ::FreeLibrary(module);
    struct Valid
    {
        std::string bytes;
        UINT entrySize;
    } valid[] = {
        {file.substr(0, 6 + 16 * 4), YX_ICON_DIR_ENTRY_FILE},
        {group, YX_ICON_DIR_ENTRY_RES},
        {MakeIconDir(2, {{32, 32, 1}, {48, 48, 1}}, YX_ICON_DIR_ENTRY_RES), YX_ICON_DIR_ENTRY_RES},
    };
    const UINT sizes[][3] = {{16, 16, 32}, {16, 16, 8}, {32, 32, 32}, {48, 48, 1}, {0, 0, 0xFFFF}};
    uint32_t seed = Seed();
    Mutator mutator(seed);
    ULONGLONG until = ::GetTickCount64() + 1500;
    unsigned runs = 0, found = 0;
    for (; ::GetTickCount64() < until; ++runs)
    {
        const Valid& v = valid[runs % 3];
        // The 12 hot bytes are the 6-byte head and the first half of the first entry up to its bit
        // count.
        std::string bytes = mutator.Mutate(v.bytes, 12);
        if (bytes.size() < 2)
            continue;
        GuardedBlock block(bytes);
        const YX_ICON_DIR* dir = reinterpret_cast<const YX_ICON_DIR*>(block.Data());
        // Three directories and five sizes have no common factor, so 15 runs in a row pair each
        // directory with each size.
        const UINT* want = sizes[runs % 5];
        // The head itself may be cut: FindEntry reads nothing then.
        int index = dir->FindEntry(v.entrySize, want[0], want[1], want[2], block.Size());
        if (index < 0)
            continue;
        ++found;
        ASSERT_LT((UINT)index, dir->GetCount()) << "seed " << seed << " run " << runs;
        // The entry found has to lie inside the block in full. An index of 2 with 16-byte entries
        // needs 6 + 3 * 16 = 54 bytes.
        ASSERT_LE(YxIconDirSize(v.entrySize, (UINT)index + 1), block.Size()) << "seed " << seed << " run " << runs;
    }
    // Without a single hit the two bounds above would never have been checked.
    EXPECT_GT(found, 0u) << runs << " runs";
}

}  // namespace
