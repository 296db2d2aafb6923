// Response headers come from any server: mutated copies of valid header
// blocks are stored (or refused with a failure) and the jar still builds a
// header for the host, without a crash or a hang.
#include "YxGenI/InetCookies.h"

#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Runs a seeded mutation loop: each pass takes the next fixture in turn, edits it with Mutate,
// stores it into a fresh jar and asks that jar for headers with and without the secure flag. A
// refused store must return one of two known errors, but building the header must succeed either
// way. The random sequence starts from a fixed seed, so the run number in a failure message tells
// which block caused it.
const char* const kFixtures[] = {
    "HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: sid=abc123; Path=/; HttpOnly; Secure\r\n"
    "Set-Cookie: lang=en; Domain=.example.com; Max-Age=3600\r\n\r\n",
    "HTTP/1.1 200 OK\r\nSet-Cookie: __Host-t=1; Path=/; Secure; SameSite=Strict\r\n"
    "Set-Cookie: pref=\"a b\"; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/docs/\r\n"
    "Set-Cookie: gone=; Max-Age=0\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.0 301 Moved\r\nset-cookie:a=1;b=2;;=;domain=www.example.com;path=//x//\r\n"
    "SET-COOKIE: __Secure-z=9; SameSite=Lax; Expires=Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n",
};

// The NUL inside the string counts as noise; the sizeof minus one in Mutate leaves out only the
// closing one.
const char kNoise[] = ";=:,\" \t\r\n.-/_0123456789\x00\xFF\xC3\xA9";

std::string Mutate(std::string s, std::mt19937& rng)
{
    // An empty range yields 0, which avoids a modulo by zero once erase or resize has emptied the
    // text.
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    for (int steps = 1 + static_cast<int>(rng() % 4); steps > 0; --steps)
    {
        // Can equal the size: insert, erase and resize accept the end position.
        size_t at = pick(s.size() + 1);
        switch (rng() % 6)
        {
        case 0:
            if (!s.empty())
                s[pick(s.size())] = static_cast<char>(rng());
            break;
        case 1: s.insert(at, 1, kNoise[pick(sizeof(kNoise) - 1)]); break;
        case 2: s.erase(at, pick(12)); break;
        case 3: s.insert(at, s.substr(pick(s.size()), pick(40))); break;
        // The signed 32-bit cast gives negative and very large ages as well as ordinary ones.
        case 4: s.insert(at, "\r\nSet-Cookie: m=1; Max-Age=" + std::to_string(static_cast<int32_t>(rng()))); break;
        default: s.resize(at); break;
        }
    }
    return s;
}

TEST(InetCookiesMutation, MutatedHeaderBlocks_StoreOrFailCleanly)
{
    const uint32_t seed = 7717;
    std::mt19937 rng(seed);
    const DWORD start = ::GetTickCount();
    int runs = 0, stored = 0;
    // Unsigned subtraction stays right when the tick count wraps; the second condition keeps a
    // slow machine from ending after a few runs.
    while (::GetTickCount() - start < 3000 || runs < 50)
    {
        YxP<IYxPrm> jar;
        ASSERT_EQ(S_OK, jar.CreatePrm());
        std::string headers = Mutate(kFixtures[runs % 3], rng);
        HRESULT hr = YxInetCookiesStore(jar, YxStrPieceA(headers.data(), static_cast<UINT>(headers.size())),
                                        "www.example.com", "docs/a", 1000);
        ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG || hr == MK_E_SYNTAX)
            << std::hex << hr << " seed " << std::dec << seed << " run " << runs;
        if (hr == S_OK)
            ++stored;
        // Also done after a refused store, because cookies ahead of the bad one may already be in
        // the jar.
        for (bool secure : {false, true})
        {
            YxStrA header;
            EXPECT_EQ(S_OK, YxInetCookiesGetHeader(jar, header, secure, "www.example.com", "/docs/a", 1000));
        }
        ++runs;
    }
    printf("%d mutated header blocks, %d stored (seed %u)\n", runs, stored, seed);
}

}  // namespace
