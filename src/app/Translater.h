// The web translation client: translates the text of a translation record
// with one provider, whose description (address, verb, content types,
// arguments with placeholders, result paths) says how to ask and where the
// answer lies. The HTML of the text is normalised first, so that a service
// cannot damage markup, printf placeholders or attributes, and restored after.
//
// It runs on a task-pool thread; the abort request of the task is polled
// between steps and while the answer is read.
#pragma once

#include "SettingsRecords.h"
#include "YxGenI/AsyncTask.h"
#include "YxGenI/InetHttp.h"
#include "YxQuellix.h"

#include <string>
#include <vector>

#define YX_E_TRANSLATE_ABORTED ((HRESULT)0x800704C7)  // E_ABORTED
#define YX_E_TRANSLATE_CORRUPTED ((HRESULT)0x80070570)  // E_DATACORRUPTED: the answer cannot be read
// A placeholder value with a line break where it would go into a header, a
// cookie or the path.
#define YX_E_TRANSLATE_BAD_VALUE E_INVALIDARG

// An answer longer than this is not read to its end: it is no translation.
#define YX_TRANSLATE_MAX_ANSWER (4u * 1024u * 1024u)
// What the record keeps of such an answer, for the message.
#define YX_TRANSLATE_KEPT_OF_LONG_ANSWER 65536u

// Application event that opens the in-place translator.
#define APPEVENT_TRANSLATER_WND 102u

class CTranslater
{
public:
    // What a translation needs of the application.
    class Host
    {
    public:
        // The session every request goes through.
        virtual CInetExHttp& GetHttpSession() = 0;
        // The provider's key (protected bytes at the current-user level) in
        // clear, into a text marked to be wiped. Empty bytes give an empty text.
        virtual HRESULT UnprotectKey(const YxBsob& key, YxStrA& out) = 0;

    protected:
        ~Host() {}
    };

    // One translation's normalisation state, kept from pre- to post-processing.
    struct NormalizeCtx
    {
        struct STR_REPL
        {
            std::string text;    // the protected text
            std::string marker;  // what replaced it
            uint32_t flags;      // bit 0: a space before it; bit 1: a space after it
        };
        struct ATTR
        {
            std::string name;
            std::string value;
        };
        bool rich = false;
        char quote = '"';
        std::vector<STR_REPL> replacements;
        std::vector<std::vector<ATTR>> attrSets;
    };

    // One request as it goes to the wire (tests compare it).
    struct UrlArg
    {
        std::string name;
        std::string value;
        ~UrlArg()
        {
            if (!value.empty())
                SecureZeroMemory(&value[0], value.size());
        }
    };
    struct Request
    {
        bool secure = false;
        std::string host;
        INTERNET_PORT port = 0;
        std::string verb;
        std::string pathQuery;
        std::string headers;  // header lines joined by "\r\n"
        std::string body;
        ~Request();  // the key may sit in any of them: wiped
    };

    // The task's work: translates data->Text with the provider. HRESULT of
    // the translation; on failure data->Text is left as it came.
    static HRESULT ProcessFromAsyncTask(Host& host, CTranslationProvider* provider, CTranslateData* data,
                                        IYxAsyncTaskBase* task);

    // Raises APPEVENT_TRANSLATER_WND with the record and the item that wraps
    // the window (the engine's failure to find or make it is returned).
    static HRESULT SendTranslaterWndEvent(IYxQuellixEngine* engine, IUnknown* data, HWND window);

    // The steps, for the tests.
    static HRESULT _TextProcessPre(NormalizeCtx& ctx, CTranslateData* data);
    static HRESULT _TextProcessPost(NormalizeCtx& ctx, CTranslateData* data);
    // key: the key in clear (wiped by the caller).
    static HRESULT BuildRequest(const CTranslationProvider* provider, const CTranslateData* data, const char* key,
                                Request& out);
    // Reads the content (and, when wantLang, the language at langPath) out of
    // a JSON answer.
    static HRESULT ReadAnswer(const char* text, size_t length, const char* contentPath, const char* langPath,
                              bool wantLang, std::string& content, std::string& lang);
};

class CMainAppBaseImpl;

// The application base as the host: its one HTTP session and its secured
// values (the key unprotected on the main thread).
class CTranslaterAppHost final : public CTranslater::Host
{
public:
    explicit CTranslaterAppHost(CMainAppBaseImpl& app) : m_app(app) {}
    CInetExHttp& GetHttpSession() override;
    HRESULT UnprotectKey(const YxBsob& key, YxStrA& out) override;

private:
    CMainAppBaseImpl& m_app;
};

// The text of an unprotected key value (a UTF-8 or UTF-16 text), marked to be
// wiped; other kinds give an empty text.
HRESULT TranslaterKeyText(const YX_VAL& value, YxStrA& out);

// The translation task that the application runs on its pool: holds the two
// records (and the host) until it ends.
HRESULT CreateTranslateTask(CTranslater::Host* host, IYxFbj* provider, IYxFbj* data, IYxAsyncTask** out);
