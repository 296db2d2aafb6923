// Damaged archives through both storages: seeded mutations (flipped bytes,
// cut files, forged fields) of valid fixtures are attached, listed, read and,
// in the read-write storage, edited and committed. Every step must end with
// a result, never a crash, a hang or output beyond the sizes recorded; an
// edit that commits leaves an archive with a directory of its own.
#include "ZipStgTestUtil.h"

#include <random>

using namespace zipstg;

namespace {

std::string Fixture()
{
    return BuildRaw({{"dir/", "", yxzip::kFlagUtf8, 0, 0x10},
                     {"dir/deflated.txt", PatternStr(1, 6000)},
                     {"dir/sub/stored.bin", PatternStr(2, 2000), yxzip::kFlagUtf8, 0, 0x20, yxzip::kMethodStore},
                     {"bzip2.txt", PatternStr(3, 3000), yxzip::kFlagUtf8, 3, 0100644u << 16, yxzip::kMethodBzip2},
                     {"lzma.txt", PatternStr(4, 3000), yxzip::kFlagUtf8, 0, 0x20, yxzip::kMethodLzma},
                     {"empty", ""}});
}

std::string PyFixture(const char* name)
{
    std::ifstream f(HostPath(std::string(YXZIP_PY_DIR) + "/" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Budget
{
    uint64_t bytes = 0;  // read in all, so that a forged size cannot make a mutation run long
};

// Lists and reads everything the storage shows; reads stop at the size
// recorded, and never go on past it.
void ReadTree(IYxPropStg* stg, Budget& budget, int depth = 0)
{
    if (depth > 260)
    {
        ADD_FAILURE() << "a tree deeper than the names allow";
        return;
    }
    YxP<IYxPropStgEnum> e = NewChild<IYxPropStgEnum>(stg, 0);
    if (!e)
        return;
    int guard = 0;
    while (e->Next() == S_OK)
    {
        if (++guard > 100000)
        {
            ADD_FAILURE() << "an enumeration without end";
            return;
        }
        YxP<IYxPrm> bag = Bag({{1, YX_VALKIND_U64}, {2, 0}, {3, 0}, {4, 0}});
        Member(bag, 1)->data.u64 = 0x3F;
        if (e->GetKind(nullptr) == YX_STGELEM_STG)
        {
            YxP<IYxPropStg> sub = NewChild<IYxPropStg>(stg, YX_STGELEM_STG);
            if (sub && SUCCEEDED(e->OpenCurrent(sub, DispOf(bag), YX_STGOPEN_GETPROPS)))
                ReadTree(sub, budget, depth + 1);
            continue;
        }
        YxP<IYxPropStgProp> prop = NewChild<IYxPropStgProp>(stg, YX_STGELEM_LEAF);
        if (!prop || FAILED(e->OpenCurrent(prop, DispOf(bag), YX_STGOPEN_GETPROPS)))
            continue;
        YX_VAL v;
        if (FAILED(prop->Value(&v, YX_OBJOP_GET, 7, nullptr)) || v.kind != YX_VALKIND_STM)
            continue;
        YxP<IYxSeqStm> s;
        s.Query(static_cast<IUnknown*>(v.data.p));
        uint64_t size = s->GetSize();
        uint64_t got = 0;
        char buf[16384];
        for (int reads = 0; budget.bytes < (64u << 20); ++reads)
        {
            ULONG n = 0;
            if (FAILED(s->Read(buf, sizeof buf, &n)) || n == 0)
                break;
            got += n;
            budget.bytes += n;
            if (got > size)
            {
                ADD_FAILURE() << "more bytes than the entry's size";
                return;
            }
            if (reads > 100000)
            {
                ADD_FAILURE() << "a read without end";
                return;
            }
        }
    }
}

// Edits whatever it finds first: a longer name, a delete, a new entry.
void EditAndCommit(IYxArcZip* arc, IYxStm* stm)
{
    YxP<IYxPropStgEnum> e = NewChild<IYxPropStgEnum>(arc, 0);
    std::vector<std::pair<std::wstring, uint32_t>> names;
    while (e && e->Next() == S_OK && names.size() < 3)
        names.push_back({Wide(Narrow(e->GetName(nullptr))), e->GetKind(nullptr)});
    if (names.size() > 0 && names[0].second == YX_STGELEM_LEAF)
        arc->MoveCopy(names[0].first.c_str(), 1, (names[0].first + L" renamed longer").c_str(), nullptr, 2, 0, nullptr,
                      nullptr);
    if (names.size() > 1)
        arc->MoveCopy(names[1].first.c_str(), names[1].second, nullptr, nullptr, 0, 0, nullptr, nullptr);
    {
        HRESULT hr = S_OK;
        YxP<IYxSeqStm> s = FileStream(arc, "added by the test", &hr, YX_STGOPEN_MODE_MASK);
        ULONG n = 0;
        if (s && SUCCEEDED(s->Write("added", 5, &n)))
            s->Commit(0);
    }
    if (arc->Commit(0) == S_OK)
    {
        bool ok = false;
        ContainerRead(VecOf(stm)->Text(), &ok);
        EXPECT_TRUE(ok) << "a committed archive has a directory of its own";
    }
}

void Exercise(const std::string& bytes, uint32_t flags, Budget& budget)
{
    {
        HRESULT hr = S_OK;
        YxP<IYxArcZip> arc = OpenReader(NewVecStm(bytes), flags & YX_STGOPEN_NOCASE, &hr);
        if (arc)
            ReadTree(arc, budget);
    }
    {
        HRESULT hr = S_OK;
        YxP<IYxStm> stm = NewVecStm(bytes);
        YxP<IYxArcZip> arc = OpenWriter(stm, YX_STGOPEN_READWRITE | flags, &hr);
        if (arc)
        {
            ReadTree(arc, budget);
            EditAndCommit(arc, stm);
        }
    }
}

uint32_t Seed()
{
    const char* s = std::getenv("YX_ZIP_MUTATION_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20240611u;
}

TEST(ArcZipCorrupt, SeededMutationsThroughBothStorages_EndWithResults)
{
    const uint32_t seed = Seed();
    std::mt19937 rng(seed);
    std::vector<std::string> fixtures = {Fixture(), PyFixture("py_stream_deflated.zip"), PyFixture("py_zip64.zip")};
    Budget budget;
    for (const std::string& base : fixtures)
    {
        ASSERT_FALSE(base.empty());
        const size_t n = base.size();
        std::uniform_int_distribution<size_t> pos(0, n - 1);
        for (int round = 0; round < 400; ++round)
        {
            std::string bytes = base;
            int kind = round % 4;
            if (kind == 0)
            {
                // A few flipped bytes anywhere.
                for (int i = 0; i < 1 + round % 3; ++i)
                    bytes[pos(rng)] ^= static_cast<char>(1 + rng() % 255);
            }
            else if (kind == 1)
            {
                // A forged 16- or 32-bit field: all ones, or a small number.
                size_t at = pos(rng) & ~static_cast<size_t>(1);
                uint32_t value = rng() % 2 ? 0xFFFFFFFFu : rng() % 64;
                for (size_t i = 0; i < (rng() % 2 ? 2u : 4u) && at + i < n; ++i)
                    bytes[at + i] = static_cast<char>(value >> (8 * i));
            }
            else if (kind == 2)
            {
                bytes.resize(pos(rng));
            }
            else
            {
                // A run of bytes copied from elsewhere (a signature lands where it should not).
                size_t from = pos(rng), to = pos(rng), len = 1 + rng() % 64;
                for (size_t i = 0; i < len && from + i < n && to + i < n; ++i)
                    bytes[to + i] = base[from + i];
            }
            Exercise(bytes, round % 8 == 0 ? YX_STGOPEN_NOCASE : 0, budget);
            if (HasFailure())
            {
                ADD_FAILURE() << "seed " << seed << ", round " << round;
                return;
            }
        }
    }
}

}  // namespace
