#include "framework/url.h"

#include <glib.h>

#include <memory>

namespace fw {

namespace {
struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct CharFree {
    void operator()(char* text) const { g_free(text); }
};
}  // namespace

Result<std::string> parse_absolute_url(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) return fail("invalid URL");
    std::string const owned(text);
    GError* raw_error = nullptr;
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!uri) return fail(error ? error->message : "invalid URL");
    std::unique_ptr<char, CharFree> normalised(g_uri_to_string(uri.get()));
    return std::string(normalised.get());
}

}  // namespace fw
