-- The built-in web translation providers, in the order the translator offers
-- them (the first enabled one is its default). Each entry has the shape of a
-- translation provider record; the translation client reads every one the
-- same way, so a provider is added here, or by the user, without code.
-- LicKey is left out: the user enters the key in the settings window.

local BODY, URI, HEADER = 0, 1, 2

local JSON = "application/json"
local FORM = "application/x-www-form-urlencoded"

local function arg(type, name, val)
  return { Type = type, Name = name, Val = val }
end

local function provider(id, name, url, method)
  method.Type = "POST"
  method.AcceptContentType = JSON
  method.UriSubPath = method.UriSubPath or ""
  return { Enable = true, Id = id, Name = name, Url = url, MethodTranslate = method }
end

-- The aggregator's providers differ only in the service they ask for.
local INTENTO_URL = "https://api.inten.to/ai/text/translate"
local function intento(id, name, service)
  return provider(id, name, INTENTO_URL, {
    ContentType = JSON,
    Args = {
      arg(BODY, "service.provider", service),
      arg(BODY, "context.format", "html"),
      arg(BODY, "context.from", "__LANGFROM__"),
      arg(BODY, "context.to", "__LANGTO__"),
      arg(BODY, "context.text", "__CONTENT__"),
      arg(HEADER, "apikey", "__KEY__"),
    },
    ResContentPath = "results.0",
    ResLangPath = "meta.detected_source_language.0",
  })
end

function getDefProviders()
  return {
    provider("s_google_2", "Google", "https://translation.googleapis.com/language/translate/v2", {
      ContentType = FORM,
      Args = {
        arg(BODY, "source", "__LANGFROM__"),
        arg(BODY, "target", "__LANGTO__"),
        arg(BODY, "q", "__CONTENT__"),
        arg(BODY, "key", "__KEY__"),
      },
      ResContentPath = "data.translations.0.translatedText",
      ResLangPath = "data.translations.0.detectedSourceLanguage",
    }),
    provider("s_ostrana_1_5", "Ostrana", "https://translate.ostrana.net/api/v1.5/tr.json/", {
      UriSubPath = "translate",
      ContentType = FORM,
      Args = {
        arg(BODY, "lang", "__LANGFROM__-__LANGTO__"),
        arg(BODY, "text", "__CONTENT__"),
        arg(BODY, "format", "html"),
        arg(BODY, "key", "__KEY__"),
      },
      ResContentPath = "text.0",
      ResLangPath = "lang",
    }),
    intento("s_intento_amazon_translate", "Amazon by Intento", "ai.text.translate.amazon.translate"),
    intento("s_intento_deepl_api_2", "DeepL by Intento", "ai.text.translate.deepl.api.v2"),
    intento("s_intento_google_translate_api_2_0", "Google by Intento", "ai.text.translate.google.translate_api.2-0"),
    intento("s_intento_microsoft_translator_text_api_3_0", "Microsoft by Intento",
            "ai.text.translate.microsoft.translator_text_api.3-0"),
    intento("s_intento_systran_pnmt", "SYSTRAN by Intento", "ai.text.translate.systran.pnmt"),
    intento("s_intento_ostrana_cloud_translate_2", "Ostrana by Intento", "ai.text.translate.ostrana.cloud-translate.v2"),
    provider("s_microsoft_3", "Microsoft", "https://api.cognitive.microsofttranslator.com/translate", {
      ContentType = JSON,
      Args = {
        arg(URI, "api-version", "3.0"),
        arg(URI, "textType", "html"),
        arg(URI, "from", "__LANGFROM__"),
        arg(URI, "to", "__LANGTO__"),
        arg(BODY, "", "[]"),
        arg(BODY, "0.Text", "__CONTENT__"),
        arg(HEADER, "Ocp-Apim-Subscription-Key", "__KEY__"),
      },
      ResContentPath = "0.translations.0.text",
      ResLangPath = "0.detectedLanguage.language",
    }),
    provider("s_lingvanex_3", "Lingvanex", "https://api-b2b.backenster.com/b1/api/v3/", {
      UriSubPath = "translate",
      ContentType = JSON,
      Args = {
        arg(BODY, "data", "__CONTENT__"),
        -- language, one "_", country
        arg(BODY, "from", "__LANGFROM_____LANGCOUNTRYFROM__"),
        arg(BODY, "to", "__LANGTO_____LANGCOUNTRYTO__"),
        arg(BODY, "platform", "api"),
        arg(BODY, "translateMode", "html"),
        arg(HEADER, "Authorization", "Bearer __KEY__"),
      },
      ResContentPath = "result",
      ResLangPath = "",
    }),
    provider("s_promt_1", "PROMT", "https://pts.promt.ru/pts/Services/v1/rest.svc/", {
      UriSubPath = "TranslateFormattedText",
      ContentType = JSON,
      Args = {
        arg(BODY, "text", "__CONTENT__"),
        arg(BODY, "from", "__LANGFROM__"),
        arg(BODY, "to", "__LANGTO__"),
        arg(HEADER, "PTSAPIKEY", "__KEY__"),
      },
      ResContentPath = "",
      ResLangPath = "",
    }),
  }
end
