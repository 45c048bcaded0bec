#pragma once
// The page's message channel: every call a page makes through `window.__velmo.invoke`
// arrives here as one text message. Its head is checked first (invocation key and sending
// document, then origin and authority), before anything of its payload is built; then its
// form, payload and all; then it goes to a plug-in or to the application's command handler,
// once the owner of a loopback page's server is this user. Its answer goes back into the
// page once.

#include "framework/backend.h"
#include "framework/ipc/message_reader.h"
#include "framework/access/page_origin.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

class BoundedErrorLines;
class ChannelHost;

// The request header in which the page script sends the invocation key with a call of
// the bulk road (BackendDelegate::channel_script): the backend reads it before the body.
inline constexpr char const bulk_key_header[] = "X-Velmo-Key";

class MessageChannel {
public:
    // Draws a fresh random invocation key.
    explicit MessageChannel(OriginRules rules);

    std::string const& invocation_key() const { return m_key; }
    // Whether `text` is the invocation key, in constant time for text of the key's length.
    bool is_key(std::string_view text) const;

    // The script that defines `window.__velmo` in a page; `post` is a script expression
    // for a function that sends one text message to this channel; `bulk_url`, when given,
    // takes calls whose big byte arrays travel as bytes (BackendDelegate::channel_script).
    std::string page_script(std::string_view post, std::string_view bulk_url = {}) const;

    // The longest message text read; the default is max_message_size. Tests set a smaller
    // one, so that a text past it need not be hundreds of megabytes.
    std::size_t max_size() const { return m_max_size; }
    void set_max_size(std::size_t size) { m_max_size = size; }

    // Main thread. Never throws on any message text.
    void receive(ChannelHost& host, PageMessage const& message, PageReply reply);

private:
    PageOrigin const* origin_of(std::string_view page_url);

    OriginRules m_rules;
    std::string m_key;
    std::size_t m_max_size = max_message_size;
    // The last page seen: most messages come from the page before.
    std::string m_last_page;
    Url m_last_url;
    PageOrigin m_last_origin;
};

// A page message dropped unanswered, whichever road it came by, on standard error:
// "velmo: dropped a page message: <what>", bounded as page_line_limits says, since a
// page (or any frame in it) can post as many as it likes.
void log_dropped_message(std::string_view what);
// Those lines' bound (tests may set other limits).
BoundedErrorLines& dropped_message_lines();

// The script that settles one call in the page, with the JSON value.
std::string answer_script(std::uint32_t callback, std::string const& json);

}  // namespace fw
