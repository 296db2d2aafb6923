// The web translation client against a server of the test's own on
// 127.0.0.1: the request of every built-in provider for a plain text and an
// HTML selection, the answers read by their paths, the normalisation's round
// trip, and answers that are broken, hostile, late or missing.
#include "TranslaterServer.h"

#include "CommonApp/SecuredValues.h"
#include "ExeModule.h"
#include "SettingsTestSupport.h"
#include "Translater.h"

#include "YxGenI/GumboHtml.h"
#include "YxGenI/Module.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Made only of letters, digits, a hyphen and an underscore, so neither form encoding nor JSON
// escaping changes it and one {K} substitution fits a body and a header alike.
const char kKey[] = "k3y-Secret_9";

// Stands in for the application around the client: it lends the HTTP session and turns a stored
// key back into text. The fixture's Provider protects keys with the same `secured` object that
// UnprotectKey reads them with, so both must stay on one host.
class TestHost : public CTranslater::Host
{
public:
    CInetExHttp http;
    CMainAppSecuredData secured;
    CInetExHttp& GetHttpSession() override { return http; }
    HRESULT UnprotectKey(const YxBsob& key, YxStrA& out) override
    {
        // Emptied first, so no earlier key is left in `out` when the record has none or the
        // unprotecting fails. A record without a key is no error: it gives an empty text and S_OK.
        out.Free();
        if (!key.GetSize())
            return S_OK;
        YX_VAL v;
        // The null second argument and the current-user level must match those of SetSecuredValue
        // in Provider, which wrote the bytes being read here.
        HRESULT hr = GetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, key.GetData(), key.GetSize(), &v);
        return FAILED(hr) ? hr : TranslaterKeyText(v, out);
    }
};

// The ASSERT returns from this helper only. A failed assignment marks the test as failed, but the
// caller carries on with its next line.
void SetText(YxStrA& field, const std::string& text) { ASSERT_EQ(S_OK, field.Assign(text.c_str(), static_cast<UINT>(text.size()))); }

// Lives on the stack of a test, so AddRef and Release return fixed numbers and nothing is ever
// deleted through them. The test sets `abort` before the call that is to see it.
class AbortFlag : public IYxAsyncTaskBase
{
public:
    bool abort = false;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    bool STDMETHODCALLTYPE IsDone() override { return false; }
    bool STDMETHODCALLTYPE IsAbortRequested() override { return abort; }
};

// gtest builds a new fixture for each test, so the server, the session and both records start
// fresh. Within one test the records are reused, and values from an earlier pass stay until they
// are overwritten.
class Translation : public ::testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use `settings` and
    // `data` without checking them. TearDown still runs in that case.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true));
        ASSERT_TRUE(server.IsUp());
        // The session has to be open before the loop below can set options on it.
        ASSERT_EQ(S_OK, host.http.Open("Tavrel-test", nullptr));
        // Short time-outs: the late answers of these tests need not take 30 s.
        for (DWORD option : {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT})
            ASSERT_EQ(S_OK, host.http.SetOption(option, YxSmallBuf(2000)));
        HRESULT hr = S_OK;
        settings = CreateSettingsRecordT<CTranslationSettings>(SettingsTypes(), settingsHolder, &hr);
        ASSERT_TRUE(settings);
        data = CreateSettingsRecordT<CTranslateData>(SettingsTypes(), dataHolder, &hr);
        ASSERT_TRUE(data);
    }
    void TearDown() override { EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false)); }

    // Built-in provider index, pointed at the test server (same path), with the key.
    CTranslationProvider* Provider(uint32_t index, const char* key = kKey)
    {
        // The count before appending is the index of the record about to be added: with 0 records
        // the new one is at 0.
        const uint32_t at = settings->Providers->GetCount();
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        // The null check below covers the failure instead.
        EXPECT_EQ(S_OK, AppendDefaultProvider(settings->Providers, index));
        CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(settings->Providers, at);
        if (!p)
            return nullptr;
        std::string url = TextOf(p->Url);
        size_t slash = url.find('/', url.find("://") + 3);
        SetText(p->Url, server.Url(url.substr(slash)));
        YX_VAL v;
        YxStrA k(key);
        v.SetStrA(k);
        // The record gets the protected bytes, as a saved setting would, so Run has to go through
        // UnprotectKey to obtain the clear key.
        EXPECT_EQ(S_OK, SetSecuredValue(host.secured, nullptr, SECUREDATA_LVL_CURUSER, &v, &p->LicKey));
        return p;
    }
    // Sets only these four fields. The country codes, ProcessSprintfPlaceholders and
    // SmartTrimLinkBold keep their last value, so a test that loops over cases has to set those
    // itself. LangFrom must be set again before each call, because a successful call can write the
    // detected language into it.
    void Data(const char* from, const char* to, const std::string& text, bool rich = false)
    {
        SetText(data->LangFrom, from);
        SetText(data->LangTo, to);
        SetText(data->Text, text);
        data->Rich = rich;
    }
    // Works on the calling thread and returns the final result, so a test can look at `data` and
    // at the server's requests right after it. Without a task there is nothing that could ask for
    // an abort.
    HRESULT Run(CTranslationProvider* p, IYxAsyncTaskBase* task = nullptr)
    {
        return CTranslater::ProcessFromAsyncTask(host, p, data, task);
    }

    // Declared before the host and therefore destroyed after it: the server still exists while the
    // client's session is being closed.
    TranslaterServer server;
    TestHost host;
    // Own the two records. `settings` and `data` below are plain pointers into them and are valid
    // only as long as these holders are.
    YxP<IYxFbj> settingsHolder, dataHolder;
    CTranslationSettings* settings = nullptr;
    CTranslateData* data = nullptr;
};

// The search goes on behind the inserted text, so a replacement that contains the pattern does not
// loop: "a" to "aa" in "aba" gives "aaba", resumes at 2, finds the last "a" at 3 and ends with
// "aabaa". The pattern must not be empty, since an empty one matches at every position.
std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
        s.replace(p, what.size(), with);
    return s;
}

// What each built-in provider sends and how its answer reads. In the
// expected texts {C} is the content as the body or query carries it, {F}
// the source language field (empty: detection) and {K} the key; in the
// answers {T} is the translation as a JSON string's inside.
struct ProviderCase
{
    uint32_t index;
    const char* from;  // "" asks for detection
    const char* pathQuery;
    // Also decides which form of the selection replaces {C} in the expected body: the
    // percent-encoded one for kForm, the JSON-escaped one otherwise.
    const char* contentType;
    const char* keyHeader;  // lower-case name, or null: the key is in the body
    // Read only when keyHeader is not null.
    const char* keyHeaderValue;
    const char* body;
    const char* answer;
    const char* detected;  // LangFrom afterwards
};

const char kForm[] = "application/x-www-form-urlencoded";
const char kJson[] = "application/json";
const char kIntentoAnswer[] = "{\"results\":[\"{T}\"],\"meta\":{\"detected_source_language\":[\"en\"]}}";
// The service name is joined to its neighbours as adjacent string literals, so the argument has to
// be a literal and not a variable. The source language is fixed to "en"; the detection case for
// this request shape is a row of its own.
#define INTENTO(i, service)                                                                                     \
    {i, "en", "/ai/text/translate", kJson, "apikey", "{K}",                                                        \
     "{\"service\":{\"provider\":\"" service "\"},\"context\":{\"format\":\"html\",\"from\":\"en\",\"to\":\"ru\"," \
     "\"text\":\"{C}\"}}",                                                                                         \
     kIntentoAnswer, "en"}

// The country codes the test sets appear only in the requests of provider 9, where "en" and "US"
// become "en_US"; the others send the bare language. Detected languages are cut to the bare code
// as well: "en-US" is stored as "en", and the pair "de-ru" as its first half, "de".
const ProviderCase kProviderCases[] = {
    {0, "en", "/language/translate/v2", kForm, nullptr, nullptr, "source=en&target=ru&q={C}&key={K}",
     "{\"data\":{\"translations\":[{\"translatedText\":\"{T}\"}]}}", "en"},
    // Detection: no "source" field, the language read from the answer.
    {0, "", "/language/translate/v2", kForm, nullptr, nullptr, "target=ru&q={C}&key={K}",
     "{\"data\":{\"translations\":[{\"translatedText\":\"{T}\",\"detectedSourceLanguage\":\"en-US\"}]}}", "en"},
    {1, "en", "/api/v1.5/tr.json/translate", kForm, nullptr, nullptr, "lang=en-ru&text={C}&format=html&key={K}",
     "{\"code\":200,\"lang\":\"en-ru\",\"text\":[\"{T}\"]}", "en"},
    // No leading hyphen for detection: the target alone.
    {1, "", "/api/v1.5/tr.json/translate", kForm, nullptr, nullptr, "lang=ru&text={C}&format=html&key={K}",
     "{\"code\":200,\"lang\":\"de-ru\",\"text\":[\"{T}\"]}", "de"},
    INTENTO(2, "ai.text.translate.amazon.translate"),
    INTENTO(3, "ai.text.translate.deepl.api.v2"),
    INTENTO(4, "ai.text.translate.google.translate_api.2-0"),
    INTENTO(5, "ai.text.translate.microsoft.translator_text_api.3-0"),
    INTENTO(6, "ai.text.translate.systran.pnmt"),
    INTENTO(7, "ai.text.translate.ostrana.cloud-translate.v2"),
    {2, "", "/ai/text/translate", kJson, "apikey", "{K}",
     "{\"service\":{\"provider\":\"ai.text.translate.amazon.translate\"},\"context\":{\"format\":\"html\",\"to\":"
     "\"ru\",\"text\":\"{C}\"}}",
     "{\"results\":[\"{T}\"],\"meta\":{\"detected_source_language\":[\"fr\"]}}", "fr"},
    {8, "en", "/translate?api-version=3.0&textType=html&from=en&to=ru", kJson, "ocp-apim-subscription-key", "{K}",
     "[{\"Text\":\"{C}\"}]", "[{\"translations\":[{\"text\":\"{T}\",\"to\":\"ru\"}]}]", "en"},
    {8, "", "/translate?api-version=3.0&textType=html&to=ru", kJson, "ocp-apim-subscription-key", "{K}",
     "[{\"Text\":\"{C}\"}]",
     "[{\"detectedLanguage\":{\"language\":\"es\",\"score\":1.0},\"translations\":[{\"text\":\"{T}\",\"to\":\"ru\"}]}]",
     "es"},
    {9, "en", "/b1/api/v3/translate", kJson, "authorization", "Bearer {K}",
     "{\"data\":\"{C}\",\"from\":\"en_US\",\"to\":\"ru_RU\",\"platform\":\"api\",\"translateMode\":\"html\"}",
     "{\"err\":null,\"result\":\"{T}\"}", "en"},
    // No language path: with detection asked the call still succeeds, the
    // language stays empty, and no "from" with a lone underscore is sent.
    {9, "", "/b1/api/v3/translate", kJson, "authorization", "Bearer {K}",
     "{\"data\":\"{C}\",\"to\":\"ru_RU\",\"platform\":\"api\",\"translateMode\":\"html\"}",
     "{\"err\":null,\"result\":\"{T}\"}", ""},
    {10, "en", "/pts/Services/v1/rest.svc/TranslateFormattedText", kJson, "ptsapikey", "{K}",
     "{\"text\":\"{C}\",\"from\":\"en\",\"to\":\"ru\"}", "\"{T}\"", "en"},
    {10, "", "/pts/Services/v1/rest.svc/TranslateFormattedText", kJson, "ptsapikey", "{K}",
     "{\"text\":\"{C}\",\"to\":\"ru\"}", "\"{T}\"", ""},
};

// One selection as each body kind carries it, and its translation.
struct Selection
{
    const char* name;
    bool rich;
    const char* text;
    // Every character with a meaning in a form is percent-encoded: a space is %20, a quote %22 and
    // a slash %2F. A space sent as a plus sign would fail the comparison.
    const char* formContent;
    // The same content inside a JSON string, where only the quotes of the attribute need a
    // backslash.
    const char* jsonContent;
    const char* answerJson;  // the service's translation, inside a JSON string
    // What the record's text must be afterwards, with JSON escapes decoded and hidden attributes
    // put back.
    const char* result;
};

const Selection kSelections[] = {
    {"plain", false, "Hello", "Hello", "Hello", "\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"html", true, "<p class=\"x\">Hello <b>world</b></p>",
     "%3Cp%20i%3D%220%22%3EHello%20%3Cb%3Eworld%3C%2Fb%3E%3C%2Fp%3E", "<p i=\\\"0\\\">Hello <b>world</b></p>",
     "<p i=\\\"0\\\">Hola <b>mundo</b></p>", "<p class=\"x\">Hola <b>mundo</b></p>"},
};

// Each of the 17 provider rows runs with both selections, 34 calls in all. Requests are compared
// as whole strings, so the order of the fields matters as much as their values.
TEST_F(Translation, EveryProviderSendsItsRequestAndReadsItsAnswer)
{
    for (const Selection& sel : kSelections)
        for (const ProviderCase& c : kProviderCases)
        {
            SCOPED_TRACE(std::string(sel.name) + " provider " + std::to_string(c.index) + " from '" + c.from + "'");
            // Drops the provider of the previous pass, so the new one is always the only record in
            // the list.
            settings->Providers->SetCount(0);
            CTranslationProvider* p = Provider(c.index);
            ASSERT_TRUE(p);
            Data(c.from, "ru", sel.text, sel.rich);
            // Set on each pass because Data leaves the country fields alone. With detection the
            // source country must be empty too, or the "US" of an earlier row would remain.
            SetText(data->LangCountryFrom, c.from[0] ? "US" : "");
            SetText(data->LangCountryTo, "RU");
            ServerAnswer a;
            a.body = Replace(c.answer, "{T}", sel.answerJson);
            server.SetAnswer(a);
            // The server collects requests across calls; without this the check for exactly one
            // request would fail from the second pass on.
            server.ClearRequests();

            ASSERT_EQ(S_OK, Run(p));
            std::vector<RecordedRequest> got = server.Requests();
            // Fatal, because the next line takes the first element.
            ASSERT_EQ(1u, got.size());
            const RecordedRequest& r = got[0];
            // Compared as a std::string, so it is the characters that count and not the addresses
            // of the two arrays.
            const bool form = std::string(c.contentType) == kForm;
            EXPECT_EQ("POST", r.method);
            std::string pq = Replace(c.pathQuery, "{K}", kKey);
            EXPECT_EQ(pq, r.pathQuery);
            EXPECT_EQ(c.contentType, r.Header("content-type"));
            EXPECT_EQ("application/json", r.Header("accept"));
            if (c.keyHeader) {
                EXPECT_EQ(Replace(c.keyHeaderValue, "{K}", kKey), r.Header(c.keyHeader));
            }
            // The key goes in before the content, so a "{K}" inside a selection would stay as it
            // is.
            std::string body = Replace(Replace(c.body, "{K}", kKey), "{C}", form ? sel.formContent : sel.jsonContent);
            EXPECT_EQ(body, r.body);
            EXPECT_EQ(sel.result, TextOf(data->Text));
            EXPECT_EQ(c.detected, TextOf(data->LangFrom));
            // The raw answer is kept byte for byte, with its JSON escapes, and not in the decoded
            // form that went into Text.
            EXPECT_EQ(a.body, TextOf(data->RawRequestResult));
        }
}

TEST_F(Translation, KeyIsProtectedInTheRecordAndClearOnlyOnTheWire)
{
    CTranslationProvider* p = Provider(4);
    ASSERT_TRUE(p);
    // Built with an explicit length, because protected bytes may contain a zero that would
    // otherwise cut the search short.
    const std::string stored(reinterpret_cast<const char*>(p->LicKey.GetData()), p->LicKey.GetSize());
    EXPECT_EQ(std::string::npos, stored.find(kKey));
    Data("en", "ru", "Hi");
    ServerAnswer a;
    // There is no "meta" part here. As the source language is given, a missing language in the
    // answer is no failure.
    a.body = "{\"results\":[\"x\"]}";
    server.SetAnswer(a);
    ASSERT_EQ(S_OK, Run(p));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(kKey, server.Requests()[0].Header("apikey"));
    // A key that comes back in an answer is the service's business; the
    // record keeps no copy of its own.
    EXPECT_EQ(std::string::npos, TextOf(data->Text).find(kKey));
}

// The request built from made arguments: placeholders in the URI encoded,
// literal text not, arrays, cookies, and values that would split a header.
struct ArgCase
{
    const char* name;
    uint32_t type;
    const char* argName;
    const char* val;
    const char* content;
    // When this is a failure, the expected texts after it are not looked at.
    HRESULT hr;
    const char* pathQuery;  // expected (null: not checked)
    // The complete header text, not a part of it: cookies come first, lines are separated by CR
    // LF, and no line break follows the last one.
    const char* headers;
    // A row with a body also gets a JSON content type; the other rows leave that field as the
    // record was created.
    const char* body;
};

// Encoding touches only what replaces a placeholder. With the content "x&y z", "a&b=__CONTENT__"
// becomes "a&b=x%26y%20z": the written ampersand stays, the inserted one is encoded. Inserted text
// is not searched again, so a content of "__KEY__" stays literal. A line break is encoded in a
// URI, but in a header or cookie it fails the whole request, as it would start a new header line.
const ArgCase kArgCases[] = {
    {"an ampersand of a value is encoded, one written in Val is not", REQUESTPRM_TYPE_URI, "q", "a&b=__CONTENT__",
     "x&y z", S_OK, "/p?q=a&b=x%26y%20z", nullptr, nullptr},
    {"a value that is only a placeholder is trimmed", REQUESTPRM_TYPE_URI, "q", " __LANGTO__ ", "", S_OK,
     "/p?q=ru", nullptr, nullptr},
    {"no placeholder: used as written", REQUESTPRM_TYPE_URI, "q", " a ", "", S_OK, "/p?q= a ", nullptr, nullptr},
    {"an empty result is skipped", REQUESTPRM_TYPE_URI, "q", "__LANGFROM__", "", S_OK, "/p", nullptr, nullptr},
    {"placeholders are found ignoring case", REQUESTPRM_TYPE_URI, "q", "__langto__", "", S_OK, "/p?q=ru", nullptr,
     nullptr},
    {"the key in the text is the user's text, not the key", REQUESTPRM_TYPE_URI, "q", "__CONTENT__", "__KEY__", S_OK,
     "/p?q=__KEY__", nullptr, nullptr},
    {"a cookie header becomes cookies", REQUESTPRM_TYPE_HEADER, "Cookie", "a=1; b=__LANGTO__", "", S_OK, "/p",
     "Cookie: a=1; b=ru\r\nAccept: application/json", nullptr},
    {"a cookie argument", REQUESTPRM_TYPE_HEADER_COOKIE, "sid", "__LANGTO__", "", S_OK, "/p",
     "Cookie: sid=ru\r\nAccept: application/json", nullptr},
    {"a header with a line break in its value is refused", REQUESTPRM_TYPE_HEADER, "X-Text", "__CONTENT__",
     "a\r\nX-Evil: 1", E_INVALIDARG, nullptr, nullptr, nullptr},
    {"a cookie with a line break is refused", REQUESTPRM_TYPE_HEADER_COOKIE, "c", "__CONTENT__", "a\nb",
     E_INVALIDARG, nullptr, nullptr, nullptr},
    {"a header name with a colon is refused", REQUESTPRM_TYPE_HEADER, "X: y", "1", "", E_INVALIDARG, nullptr, nullptr,
     nullptr},
    {"a line break of the URI is encoded", REQUESTPRM_TYPE_URI, "q", "__CONTENT__", "a\r\nb", S_OK, "/p?q=a%0D%0Ab",
     nullptr, nullptr},
    {"nested body members", REQUESTPRM_TYPE_BODY, "a.b.c", "__CONTENT__", "x", S_OK, "/p", nullptr,
     "{\"a\":{\"b\":{\"c\":\"x\"}}}"},
    {"a JSON array body", REQUESTPRM_TYPE_BODY, "", "[]", "", S_OK, "/p", nullptr, "[]"},
    {"a JSON object argument merged into the body", REQUESTPRM_TYPE_BODY, "", "{\"t\":\"__CONTENT__\",\"n\":[1]}",
     "hi", S_OK, "/p", nullptr, "{\"t\":\"hi\",\"n\":[1]}"},
    {"a JSON array argument with content", REQUESTPRM_TYPE_BODY, "", "[{\"Text\":\"__CONTENT__\"}]", "hi", S_OK,
     "/p", nullptr, "[{\"Text\":\"hi\"}]"},
};

// Looks at the built request directly and never runs it, so nothing has to listen at the address
// used here.
TEST_F(Translation, BuildRequest_ArgumentsByKind)
{
    for (const ArgCase& c : kArgCases)
    {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        YxP<IYxFbj> holder;
        // A new record for every row keeps the argument of one row out of the request of the next.
        CTranslationProvider* p = CreateSettingsRecordT<CTranslationProvider>(SettingsTypes(), holder, &hr);
        ASSERT_TRUE(p && p->GetMethodTranslate());
        CRestApiMethodTranslate* m = p->GetMethodTranslate();
        SetText(p->Url, "http://127.0.0.1:1/p");
        SetText(m->Type, "POST");
        SetText(m->AcceptContentType, "application/json");
        if (c.body)
            SetText(m->ContentType, "application/json");
        CRequestPrm* arg = AppendSettingsRecordT<CRequestPrm>(m->Args, &hr);
        ASSERT_TRUE(arg);
        arg->Type = c.type;
        SetText(arg->Name, c.argName);
        SetText(arg->Val, c.val);
        // The source language is left empty on purpose: it is what makes the __LANGFROM__ row
        // produce an empty argument.
        Data("", "ru", c.content);
        CTranslater::Request r;
        ASSERT_EQ(c.hr, CTranslater::BuildRequest(p, data, kKey, r));
        if (FAILED(c.hr))
            continue;
        if (c.pathQuery) {
            EXPECT_EQ(c.pathQuery, r.pathQuery);
        }
        if (c.headers) {
            EXPECT_EQ(c.headers, r.headers);
        }
        if (c.body) {
            EXPECT_EQ(c.body, r.body);
        }
    }
}

TEST_F(Translation, KeyWithLineBreakIsRefusedAndNothingIsSent)
{
    // Provider 2 carries its key in a header, where the line break would add a second header. The
    // refusal comes before anything is sent, which the empty request list shows.
    CTranslationProvider* p = Provider(2, "abc\r\nX-Evil: 1");
    ASSERT_TRUE(p);
    Data("en", "ru", "Hello");
    EXPECT_EQ(E_INVALIDARG, Run(p));
    EXPECT_EQ(0u, server.Requests().size());
    EXPECT_EQ("Hello", TextOf(data->Text));
}

TEST_F(Translation, UnsupportedKindsAndBadAddresses)
{
    HRESULT hr = S_OK;
    YxP<IYxFbj> holder;
    // An empty record rather than a built-in provider, so the test decides on every field that
    // matters.
    CTranslationProvider* p = CreateSettingsRecordT<CTranslationProvider>(SettingsTypes(), holder, &hr);
    ASSERT_TRUE(p && p->GetMethodTranslate());
    CRestApiMethodTranslate* m = p->GetMethodTranslate();
    SetText(m->Type, "POST");
    SetText(m->ContentType, "text/xml");
    SetText(m->AcceptContentType, "application/json");
    SetText(m->ResContentPath, "r");
    Data("en", "ru", "Hello");
    CTranslater::Request r;
    SetText(p->Url, "127.0.0.1/p");
    // The content type is unsupported at this point too, so E_INVALIDARG also shows that the
    // address is judged first. Once the address is valid, the same record gives E_NOTIMPL.
    EXPECT_EQ(E_INVALIDARG, CTranslater::BuildRequest(p, data, "", r));
    SetText(p->Url, server.Url("/p"));
    EXPECT_EQ(E_NOTIMPL, CTranslater::BuildRequest(p, data, "", r));

    // An answer of another kind than JSON is not read; the HTTP error's
    // answer is kept for the message.
    SetText(m->ContentType, "application/json");
    SetText(m->AcceptContentType, "text/plain");
    ServerAnswer a;
    // Valid JSON that holds the content path "r", so the refusal comes from the accepted type and
    // not from the body.
    a.body = "{\"r\":\"x\"}";
    server.SetAnswer(a);
    EXPECT_EQ(E_NOTIMPL, Run(p));
    EXPECT_EQ("Hello", TextOf(data->Text));
    // The accepted type is still text/plain, so the HTTP status is judged before the kind of the
    // answer.
    a.status = 403;
    a.body = "{\"error\":\"bad key\"}";
    server.SetAnswer(a);
    EXPECT_EQ(E_ACCESSDENIED, Run(p));
    EXPECT_EQ(a.body, TextOf(data->RawRequestResult));
}

// --- normalisation ---------------------------------------------------------------------------

struct RoundTrip
{
    const char* name;
    bool rich;
    bool printf;
    const char* text;
    const char* sent;  // what the service sees (null: not checked)
};

// Hidden attributes are numbered from 0, and the number travels in an "i" attribute. An unknown
// tag is sent as "s" with such a number, so its name has to come back from the context as well.
const RoundTrip kRoundTrips[] = {
    {"nested tags", true, false, "<p>a <i>b <u>c</u></i> d</p>", "<p>a <i>b <u>c</u></i> d</p>"},
    {"attributes are hidden", true, false, "<a href=\"u?x=1&amp;y=2\" title=\"t\">go</a>", "<a i=\"0\">go</a>"},
    {"entities of markup characters", true, false, "1 &lt; 2 &gt; 0", "1 &lt; 2 &gt; 0"},
    {"line breaks", true, false, "a<br/>b\nc", nullptr},
    {"an unknown tag keeps its name and attributes", true, false, "<zz class=\"c\">w</zz>", "<s i=\"0\">w</s>"},
    {"plain text with markup characters", false, false, "Tom & Jerry <3", nullptr},
    {"printf markers with their spaces", false, true, "Files: %s of %2$d done", nullptr},
    {"printf markers at the edges", false, true, "%s%u", nullptr},
    {"printf markers and line breaks", false, true, "a %d\nb %1$s", nullptr},
};

TEST_F(Translation, Normalisation_RoundTripIsExact)
{
    for (const RoundTrip& c : kRoundTrips)
    {
        SCOPED_TRACE(c.name);
        Data("en", "ru", c.text, c.rich);
        // Set for every row, since the record is shared by all of them and Data does not touch
        // this flag.
        data->ProcessSprintfPlaceholders = c.printf;
        // Pre fills the context with what it takes out of the text and Post puts it back from
        // there. Both calls need the same context, and each text needs a new one.
        CTranslater::NormalizeCtx ctx;
        ctx.rich = c.rich;
        ASSERT_EQ(S_OK, CTranslater::_TextProcessPre(ctx, data));
        if (c.sent) {
            EXPECT_EQ(c.sent, TextOf(data->Text));
        }
        // Runs on the output of Pre as it is, like a service that returned its input unchanged;
        // the original must come back to the last character.
        ASSERT_EQ(S_OK, CTranslater::_TextProcessPost(ctx, data));
        EXPECT_EQ(c.text, TextOf(data->Text));
    }
}

// What services do to the markup: markers rewritten, spaces moved, one
// marker dropped.
TEST_F(Translation, Normalisation_MarkersComeBackWhateverTheServiceWrote)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* service;  // the service's answer to the pre-processed text
        const char* result;
    } cases[] = {
        {"spaces around the markers as they were", "Files: %s of %2$d done",
         "Dateien:<br i=\"0\">von <br i='1' /> fertig", "Dateien: %s von %2$d fertig"},
        {"a dropped marker is skipped", "%s and %d", "und <br i=\"1\">", "und %d"},
        {"markers in another order", "%s-%d", "<br i=\"1\">-<br i=\"0\">", "%d-%s"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Data("en", "de", c.text);
        data->ProcessSprintfPlaceholders = true;
        CTranslater::NormalizeCtx ctx;
        ASSERT_EQ(S_OK, CTranslater::_TextProcessPre(ctx, data));
        // Replaces the prepared text with the service's version. The number in "i" picks the
        // marker, not its position: in the first case 0 is "%s" and 1 is "%2$d". The space before
        // "%s", which the service dropped, is restored from the source text, and single quotes or
        // a closing slash in the tag make no difference.
        SetText(data->Text, c.service);
        ASSERT_EQ(S_OK, CTranslater::_TextProcessPost(ctx, data));
        EXPECT_EQ(c.result, TextOf(data->Text));
    }
}

TEST_F(Translation, Normalisation_LinkEdgesAndLanguageMarks)
{
    // The comma and space at the end of the link move behind it: "see, " followed by "now" becomes
    // a link on "see" and then ", now".
    Data("en", "ru", "<a href=\"x\">see, </a>now", true);
    data->SmartTrimLinkBold = true;
    CTranslater::NormalizeCtx ctx;
    ctx.rich = true;
    ASSERT_EQ(S_OK, CTranslater::_TextProcessPre(ctx, data));
    ASSERT_EQ(S_OK, CTranslater::_TextProcessPost(ctx, data));
    EXPECT_EQ("<a href=\"x\">see</a>, now", TextOf(data->Text));

    // Both marks of the source language, in the lang attribute and in the style, have to name the
    // target afterwards: "ru" and "RU" give "ru-RU", whatever the case of the old value.
    Data("en", "ru", "<span lang=\"en-US\" style=\"mso-ansi-language:EN-US\">hi</span>", true);
    SetText(data->LangCountryTo, "RU");
    CTranslater::NormalizeCtx ctx2;
    ctx2.rich = true;
    ASSERT_EQ(S_OK, CTranslater::_TextProcessPre(ctx2, data));
    ASSERT_EQ(S_OK, CTranslater::_TextProcessPost(ctx2, data));
    EXPECT_EQ("<span lang=\"ru-RU\" style=\"mso-ansi-language:ru-RU\">hi</span>", TextOf(data->Text));
}

// --- bad answers -----------------------------------------------------------------------------

TEST_F(Translation, BadAnswersFailAndLeaveTheSelection)
{
    TranslaterServer other;  // the host a redirect points at
    ASSERT_TRUE(other.IsUp());
    struct Case
    {
        const char* name;
        ServerAnswer answer;
        HRESULT hr;
    };
    auto with = [](int status, const char* body, const std::string& extra = "") {
        ServerAnswer a;
        a.status = status;
        a.body = body;
        a.extraHeaders = extra;
        return a;
    };
    ServerAnswer late;
    // Twice the 2000 ms time-out that SetUp gives the session, so the client gives up before the
    // server answers.
    late.delayMs = 4000;
    late.body = "{\"results\":[\"late\"]}";
    ServerAnswer closed;
    closed.closeAtOnce = true;
    ServerAnswer huge;
    huge.hugeBytes = 12u * 1024u * 1024u;
    // 0x80070570 is expected when no non-empty string can be read from the answer, 0x80070490 when
    // the document is sound but lacks the content path. The status counts before the body: the 403
    // row carries a usable result and still fails.
    const Case cases[] = {
        {"not JSON", with(200, "<html>oops</html>"), (HRESULT)0x80070570},
        {"a cut document", with(200, "{\"results\":[\"abc"), (HRESULT)0x80070570},
        {"no result path", with(200, "{\"error\":\"quota\"}"), (HRESULT)0x80070490},
        {"a result of the wrong shape", with(200, "{\"results\":[{\"text\":\"x\"}]}"), (HRESULT)0x80070570},
        {"a number for a result", with(200, "{\"results\":[5]}"), (HRESULT)0x80070570},
        {"an empty translation", with(200, "{\"results\":[\"\"]}"), (HRESULT)0x80070570},
        {"an empty answer", with(200, ""), (HRESULT)0x80070570},
        {"access denied", with(403, "{\"results\":[\"x\"]}"), E_ACCESSDENIED},
        {"a server error", with(500, "{}"), (HRESULT)0x80072F78},
        {"a redirect to another host", with(302, "{}", "Location: " + other.Url("/steal") + "\r\n"),
         HRESULT_FROM_WIN32(ERROR_WINHTTP_REDIRECT_FAILED)},
        {"a late answer", late, HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT)},
        {"many megabytes", huge, (HRESULT)0x80070570},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings->Providers->SetCount(0);
        CTranslationProvider* p = Provider(2);
        ASSERT_TRUE(p);
        Data("", "ru", "<b>Hello</b> &amp; bye", true);
        server.SetAnswer(c.answer);
        DWORD start = GetTickCount();
        EXPECT_EQ(c.hr, Run(p));
        // Unsigned subtraction gives the right duration even if the tick counter wraps during the
        // call. The limit is well above the time-outs but still catches a call that hangs.
        EXPECT_LT(GetTickCount() - start, 10000u);
        // The normalising step rewrites the text before it is sent, so this also checks that the
        // prepared form does not stay in the record.
        EXPECT_EQ("<b>Hello</b> &amp; bye", TextOf(data->Text));
        EXPECT_EQ("", TextOf(data->LangFrom));
        // Matters above all for the 12 MB answer: only a bounded part of a long answer may remain
        // in the record.
        EXPECT_LE(data->RawRequestResult.GetLength(), YX_TRANSLATE_KEPT_OF_LONG_ANSWER);
    }
    // Checked once for all cases: the redirect must fail without the request, and the key in its
    // header, reaching the second server.
    EXPECT_EQ(0u, other.Requests().size());

    // A connection closed without an answer: any failure, the text kept.
    settings->Providers->SetCount(0);
    CTranslationProvider* p = Provider(2);
    Data("en", "ru", "Hello");
    server.SetAnswer(closed);
    EXPECT_TRUE(FAILED(Run(p)));
    EXPECT_EQ("Hello", TextOf(data->Text));
}

// A translation nested 100,000 deep comes back in a bounded tree, at once.
TEST_F(Translation, DeeplyNestedAnswerIsBounded)
{
    CTranslationProvider* p = Provider(2);
    Data("en", "ru", "<b>Hello</b>", true);
    ServerAnswer a;
    std::string deep;
    // The tags are never closed, so the parser alone decides how deep the tree becomes.
    for (int i = 0; i < 100000; ++i)
        deep += "<i>";
    a.body = "{\"results\":[\"" + deep + "x\"]}";
    server.SetAnswer(a);
    DWORD start = GetTickCount();
    ASSERT_EQ(S_OK, Run(p));
    EXPECT_LT(GetTickCount() - start, 10000u);
    const std::string text = TextOf(data->Text);
    size_t opened = 0;
    // Moving on by one character is enough, since "<i>" cannot overlap itself.
    for (size_t at = text.find("<i>"); at != std::string::npos; at = text.find("<i>", at + 1))
        ++opened;
    EXPECT_LE(opened, YX_GUMBO_MAX_DEPTH);
    // The letter sits inside the innermost tag and occurs nowhere in the source text, so finding
    // it shows that the depth limit drops tags but not their content.
    EXPECT_NE(std::string::npos, text.find('x'));
}

TEST_F(Translation, AbortEndsTheCallAndKeepsTheText)
{
    CTranslationProvider* p = Provider(2);
    Data("en", "ru", "Hello");
    AbortFlag task;
    // Set before the call, so the abort has to be noticed before the request goes out; the server
    // must have seen nothing.
    task.abort = true;
    EXPECT_EQ((HRESULT)0x800704C7, Run(p, &task));
    EXPECT_EQ("Hello", TextOf(data->Text));
    EXPECT_EQ(0u, server.Requests().size());
}

TEST_F(Translation, RawAnswerOfAFailureIsLoggedOnlyAsSensitive)
{
    // Has to exist before the call, because it collects the log lines written while it is alive.
    TestLogSink sink;
    CTranslationProvider* p = Provider(2);
    Data("en", "ru", "Hello");
    ServerAnswer a;
    // Not JSON, so the call fails and the raw answer is logged. The two CR LF pairs become two
    // spaces, which keeps the entry on one line and stops an answer from forging further ones.
    a.body = "secret\r\n\r\nanswer";
    server.SetAnswer(a);
    EXPECT_EQ((HRESULT)0x80070570, Run(p));
    bool found = false;
    for (const std::string& line : sink.lines)
    {
        if (line.find("secret") == std::string::npos)
            continue;
        EXPECT_EQ("ES Translater: Raw API response: \"secret  answer\"", line);
        found = true;
    }
    // Without this the test would also pass if nothing had been logged, as the loop would then
    // compare nothing.
    EXPECT_TRUE(found);
}

// --- the task and the window event ------------------------------------------------------------

TEST_F(Translation, TaskRunsTheTranslationOnItsRecords)
{
    CTranslationProvider* p = Provider(4);
    ASSERT_TRUE(p);
    Data("en", "ru", "Hello");
    ServerAnswer a;
    a.body = "{\"results\":[\"Privet\"]}";
    server.SetAnswer(a);
    YxP<IYxFbj> provider;
    // The task takes the objects that own the records, not the plain record pointers, so the
    // provider's owner is fetched first.
    ASSERT_EQ(S_OK, provider.Query(p->GetFbjOwner()));

    YxP<IYxAsyncTask> wrong;
    // The translation record is passed where a provider belongs. The wrong type is refused on
    // creation, and the output pointer stays null.
    EXPECT_EQ(E_INVALIDARG, CreateTranslateTask(&host, dataHolder, dataHolder, wrong.GetAddressOf()));
    EXPECT_FALSE(wrong);

    YxP<IYxAsyncTask> task;
    ASSERT_EQ(S_OK, CreateTranslateTask(&host, provider, dataHolder, task.GetAddressOf()));
    // Runs the whole task on this thread, so its state and result can be checked on the following
    // lines without waiting.
    EXPECT_EQ(S_OK, task->Run());
    EXPECT_TRUE(task->IsDone());
    EXPECT_EQ(S_OK, task->GetResult());
    EXPECT_EQ("Privet", TextOf(data->Text));

    // Aborted before it runs: nothing is sent.
    server.ClearRequests();
    YxP<IYxAsyncTask> aborted;
    ASSERT_EQ(S_OK, CreateTranslateTask(&host, provider, dataHolder, aborted.GetAddressOf()));
    aborted->Abort();
    // The return value is not used; the outcome of an aborted task is read through GetResult, with
    // the same code as an abort during a direct call.
    aborted->Run();
    EXPECT_EQ((HRESULT)0x800704C7, aborted->GetResult());
    EXPECT_EQ(0u, server.Requests().size());
}

// Records what SendTranslaterWndEvent passes to its two calls, GetExtWindowItem and SendEvent. It
// is used as a local object, so the reference counts are fixed numbers. The pointers from
// SendEvent are stored without a reference and may be used only while the test keeps the objects
// alive.
class FakeEngine : public IYxQuellixEngine
{
public:
    HWND window = nullptr;
    std::wstring eid;
    // 0 means that no event was sent; the failure check below relies on it.
    uint32_t eventId = 0;
    IYxDisp* eventPrms = nullptr;
    IUnknown* eventItem = nullptr;
    HRESULT itemResult = S_OK;
    // Must be set before a successful GetExtWindowItem, which calls AddRef on it.
    IUnknown* item = nullptr;

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetHost(IYxLog*, IYxQuellixEngineCb*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStateStorage(IYxPropStg*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAppObject(IYxDisp*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateData(bool) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SendEvent(uint32_t id, IYxDisp* prms, IUnknown* it) override
    {
        eventId = id;
        eventPrms = prms;
        eventItem = it;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLocId(uint16_t) override { return E_NOTIMPL; }
    uint32_t STDMETHODCALLTYPE GetLocId() override { return 1033; }
    HRESULT STDMETHODCALLTYPE GetLocIdList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(IYxPropStg*, const wchar_t*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadItem(IUnknown**, const wchar_t*, IUnknown*, YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunModal(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtWindowItem(IUnknown** out, HWND w, const wchar_t* id) override
    {
        window = w;
        // A null identifier is stored as a readable marker, because a std::wstring must not be
        // built from a null pointer.
        eid = id ? id : L"<null>";
        *out = nullptr;
        if (FAILED(itemResult))
            return itemResult;
        *out = item;
        // By COM's rule the caller gets a reference of its own and releases it. On failure the
        // output is null and no reference is handed out.
        item->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemsList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, const BYTE*, uint32_t,
                                                  YX_VAL*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, YX_VAL*, YxBsob*) override
    {
        return E_NOTIMPL;
    }
};

TEST_F(Translation, WindowEventCarriesTheRecordAndTheWrappedWindow)
{
    FakeEngine engine;
    FakeEngine itemObject;  // any object stands for the item
    engine.item = &itemObject;
    // Not a real window: the value is only passed through and compared.
    HWND target = reinterpret_cast<HWND>(0x1234);
    ASSERT_EQ(S_OK, CTranslater::SendTranslaterWndEvent(&engine, dataHolder, target));
    EXPECT_EQ(target, engine.window);
    EXPECT_EQ(L"ExtAppWnd", engine.eid);
    EXPECT_EQ(102u, engine.eventId);
    EXPECT_EQ(&itemObject, engine.eventItem);
    ASSERT_TRUE(engine.eventPrms);
    // Equal pointers, so the event carries the very record of the test and not a copy of it.
    EXPECT_EQ(data, YxFbjGetDataT<CTranslateData>(engine.eventPrms));

    FakeEngine failing;
    failing.itemResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, CTranslater::SendTranslaterWndEvent(&failing, dataHolder, target));
    // Without an item for the window the error is passed on and no event goes out.
    EXPECT_EQ(0u, failing.eventId);
}

// --- the answer reader under mutation ----------------------------------------------------------

TEST(TranslaterAnswer, MutatedAnswersNeverCrashAndFailCleanly)
{
    struct Fixture
    {
        const char* text;
        // A path of names and array indexes joined by dots: "results.0" is the first element of
        // "results". An empty path means the whole document, as for an answer that is just a
        // string.
        const char* content;
        const char* lang;
    } fixtures[] = {
        {"{\"data\":{\"translations\":[{\"translatedText\":\"T\",\"detectedSourceLanguage\":\"en\"}]}}",
         "data.translations.0.translatedText", "data.translations.0.detectedSourceLanguage"},
        {"{\"results\":[\"T\"],\"meta\":{\"detected_source_language\":[\"en\"]}}", "results.0",
         "meta.detected_source_language.0"},
        {"[{\"detectedLanguage\":{\"language\":\"en\"},\"translations\":[{\"text\":\"T\"}]}]", "0.translations.0.text",
         "0.detectedLanguage.language"},
        {"\"T\"", "", ""},
    };
    // The fixed seed makes the sequence of mutations the same on every run; how far it gets
    // depends on the three seconds. The failing text is printed with the check.
    std::mt19937 rng(20261219);
    // Holds a zero byte on purpose. The uses below take sizeof minus one, which leaves out the
    // terminator but keeps that zero, where strlen would stop at it.
    const char kBytes[] = "{}[]\":,.0\\ \x00\xff";
    const DWORD end = GetTickCount() + 3000;
    unsigned runs = 0;
    while (GetTickCount() < end)
    {
        const Fixture& f = fixtures[rng() % 4];
        std::string t = f.text;
        const unsigned edits = 1 + rng() % 4;
        // The text can become empty through erasing or cutting; the check prevents a modulo by
        // zero on the next line.
        for (unsigned e = 0; e < edits && !t.empty(); ++e)
        {
            size_t at = rng() % t.size();
            switch (rng() % 4)
            {
            case 0: t[at] = kBytes[rng() % (sizeof(kBytes) - 1)]; break;
            case 1: t.erase(at, 1 + rng() % 3); break;
            case 2: t.insert(at, 1, kBytes[rng() % (sizeof(kBytes) - 1)]); break;
            default: t.resize(at); break;
            }
        }
        std::string content, lang;
        // The length is passed along because a mutated text may contain zero bytes.
        HRESULT hr = CTranslater::ReadAnswer(t.data(), t.size(), f.content, f.lang, true, content, lang);
        if (hr == S_OK) {
            // Success promises a usable translation, so S_OK with an empty content counts as a
            // failure of the reader.
            EXPECT_FALSE(content.empty()) << t;
        }
        else {
            EXPECT_TRUE(hr == (HRESULT)0x80070570 || hr == (HRESULT)0x80070490) << std::hex << hr << " " << t;
        }
        ++runs;
    }
    // Guards against a loop that passes only because it hardly ran.
    EXPECT_GT(runs, 100u);
}

// Post-processing of whatever markup a service sends back: mutated copies of
// answers with attribute indexes, markers and hidden tags.
TEST(TranslaterAnswer, MutatedMarkupComesBackWithoutCrash)
{
    // The numbers go wrong in different ways: 2 and 3 are beyond the two entries of the source
    // text, 4294967295 is the largest 32-bit value, 99999999999 does not fit into 32 bits, and one
    // is empty.
    const char* const fixtures[] = {
        "<p i=\"0\">Hallo <b>Welt</b></p><br i=\"1\"/>",
        "<s i=\"2\">x</s><br i='3'> <a i=\"4294967295\">y</a>",
        "<span i=\"99999999999\" lang=\"en\">z</span><i i=\"\">q</i>",
    };
    HRESULT hr = S_OK;
    YxP<IYxFbj> holder;
    CTranslateData* data = CreateSettingsRecordT<CTranslateData>(SettingsTypes(), holder, &hr);
    ASSERT_TRUE(data);
    std::mt19937 rng(19122026);
    const char kBytes[] = "<>/\"'= i0123&;";
    const DWORD end = GetTickCount() + 3000;
    unsigned runs = 0;
    while (GetTickCount() < end)
    {
        for (bool rich : {false, true})
        {
            // Written again on every pass, since Post leaves its result in the same field. The
            // rich text gives two hidden tags, the plain one two markers, so the numbers 0 and 1
            // are valid in both.
            SetText(data->Text, rich ? "<a href=\"u\">%s</a> <zz c=\"1\">t</zz>" : "a %s b %2$d");
            SetText(data->LangTo, "de");
            data->Rich = rich;
            data->ProcessSprintfPlaceholders = !rich;
            data->SmartTrimLinkBold = true;
            CTranslater::NormalizeCtx ctx;
            ctx.rich = rich;
            ASSERT_EQ(S_OK, CTranslater::_TextProcessPre(ctx, data));
            std::string t = fixtures[rng() % 3];
            for (unsigned e = 0, n = 1 + rng() % 5; e < n && !t.empty(); ++e)
            {
                // Edits only replace or insert, so a text never gets shorter and most of its
                // markup stays recognisable to the parser.
                size_t at = rng() % t.size();
                if (rng() % 2)
                    t[at] = kBytes[rng() % (sizeof(kBytes) - 1)];
                else
                    t.insert(at, 1, kBytes[rng() % (sizeof(kBytes) - 1)]);
            }
            SetText(data->Text, t);
            // There is no failure code to accept here: whatever markup comes back, this step has
            // to cope with it and return S_OK.
            EXPECT_EQ(S_OK, CTranslater::_TextProcessPost(ctx, data)) << t;
            ++runs;
        }
    }
    EXPECT_GT(runs, 100u);
}

}  // namespace
