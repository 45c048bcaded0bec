#include "framework/posix/tcp_listeners.h"

#include "framework/posix/unique_fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace fw::posix {

namespace {

constexpr std::string_view listen_state = "0A";

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t const start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template<typename T>
bool parse_number(std::string_view text, T& value, int base)
{
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel's 32-bit words in host order, in hex, then
// the port in hex.
bool parse_endpoint(std::string_view text, bool v6, IpAddress& address, std::uint16_t& port)
{
    std::size_t const hex = v6 ? 32 : 8;
    if (text.size() != hex + 5 || text[hex] != ':') return false;
    address.v6 = v6;
    for (std::size_t word = 0; word < hex / 8; ++word) {
        std::uint32_t value = 0;
        if (!parse_number(text.substr(word * 8, 8), value, 16)) return false;
        std::memcpy(address.bytes.data() + word * 4, &value, 4);
    }
    return parse_number(text.substr(hex + 1), port, 16);
}

bool is_wildcard(IpAddress const& a)
{
    std::size_t const size = a.v6 ? 16 : 4;
    for (std::size_t i = 0; i < size; ++i)
        if (a.bytes[i] != 0) return false;
    return true;
}

IpAddress mapped(IpAddress const& v4)
{
    IpAddress a;
    a.v6 = true;
    a.bytes[10] = a.bytes[11] = 0xFF;
    std::memcpy(a.bytes.data() + 12, v4.bytes.data(), 4);
    return a;
}

std::string read_table(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::uint8_t tcp_listen = 10;  // the kernel's TCP_LISTEN
constexpr std::uint32_t loopback_ifindex = 1;  // lo, in every network namespace

struct DiagReply {
    alignas(nlmsghdr) char bytes[1024];
};

// The one reply to a request of sequence number `seq`; false when none came whole. The
// kernel answers a diagnostics request within the send, so nothing is waited for.
bool diag_reply(int fd, std::uint32_t seq, DiagReply& reply)
{
    for (;;) {
        ssize_t const got = ::recv(fd, reply.bytes, sizeof reply.bytes, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;
        auto const* h = reinterpret_cast<nlmsghdr const*>(reply.bytes);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > static_cast<std::size_t>(got)) return false;
        if (h->nlmsg_seq == seq) return true;
    }
}

// A diagnostics socket of this thread, kept open: opening and closing one costs more
// than the question itself.
struct DiagSocket {
    UniqueFd fd;
    std::uint32_t seq = 0;
};

DiagSocket& diag_socket()
{
    thread_local DiagSocket socket;
    if (!socket.fd) socket.fd.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return socket;
}

ListenerLookup ask_kernel(DiagSocket& diag, IpAddress const& destination, std::uint16_t port)
{
    if (!diag.fd) return {};
    // Without NLM_F_DUMP the kernel finds the socket a packet from idiag_dst:idiag_dport
    // to idiag_src:idiag_sport arriving on idiag_if would reach: the established ones
    // first (none has the remote end 0.0.0.0:0), then the listener it would choose.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    std::uint32_t const seq = ++diag.seq;
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = seq;
    request.body.sdiag_family = destination.v6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << tcp_listen;
    request.body.id.idiag_sport = htons(port);
    std::memcpy(request.body.id.idiag_src, destination.bytes.data(), destination.v6 ? 16 : 4);
    request.body.id.idiag_if = loopback_ifindex;
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr const*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return {};
    DiagReply reply;
    if (!diag_reply(diag.fd.get(), seq, reply)) return {};
    auto const* h = reinterpret_cast<nlmsghdr const*>(reply.bytes);
    char const* body = reply.bytes + NLMSG_HDRLEN;
    if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_HDRLEN + sizeof(nlmsgerr)) {
        if (reinterpret_cast<nlmsgerr const*>(body)->error == -ENOENT) return {Lookup::None, 0};
        return {};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_HDRLEN + sizeof(inet_diag_msg)) return {};
    auto const* m = reinterpret_cast<inet_diag_msg const*>(body);
    if (m->idiag_state != tcp_listen) return {Lookup::None, 0};
    return {Lookup::Listener, m->idiag_uid};
}

}  // namespace

ListenerLookup lookup_listener(IpAddress const& destination, std::uint16_t port)
{
    DiagSocket& diag = diag_socket();
    ListenerLookup const found = ask_kernel(diag, destination, port);
    if (found.found == Lookup::Unanswered) diag.fd.reset();  // the next question opens a new one
    return found;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

IpAddress IpAddress::v6_loopback()
{
    IpAddress address;
    address.v6 = true;
    address.bytes[15] = 1;
    return address;
}

std::vector<TcpListener> parse_tcp_listeners(std::string_view table, bool v6)
{
    std::vector<TcpListener> listeners;
    while (!table.empty()) {
        std::size_t const end = table.find('\n');
        std::string_view const line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        auto const f = fields(line);
        if (f.size() < 8 || f[3] != listen_state) continue;
        TcpListener listener;
        if (!parse_endpoint(f[1], v6, listener.address, listener.port)) continue;
        if (!parse_number(f[7], listener.uid, 10)) continue;
        listeners.push_back(listener);
    }
    return listeners;
}

ServedBy served_by(std::span<TcpListener const> listeners, std::span<IpAddress const> destinations,
                   std::uint16_t port, uid_t uid)
{
    bool any = false;
    for (IpAddress const& destination : destinations) {
        auto exact = [&](TcpListener const& l) {
            return l.address == destination || (!destination.v6 && l.address == mapped(destination));
        };
        auto wildcard = [&](TcpListener const& l) { return is_wildcard(l.address) && (l.address.v6 || !destination.v6); };
        bool have_exact = false;
        for (auto const& l : listeners) have_exact = have_exact || (l.port == port && exact(l));
        for (auto const& l : listeners) {
            if (l.port != port || !(have_exact ? exact(l) : wildcard(l))) continue;
            if (l.uid != uid) return {Served::ByOther, l.uid};
            any = true;
        }
    }
    return {any ? Served::ByUser : Served::Nobody, 0};
}

ServedBy local_port_served_by(std::span<IpAddress const> destinations, std::uint16_t port, uid_t uid)
{
    bool any = false;
    for (IpAddress const& destination : destinations) {
        auto const found = lookup_listener(destination, port);
        if (found.found == Lookup::Unanswered) return local_port_served_by(destinations, port, uid, "/proc/net");
        if (found.found == Lookup::None) continue;
        if (found.uid != uid) return {Served::ByOther, found.uid};
        any = true;
    }
    return {any ? Served::ByUser : Served::Nobody, 0};
}

ServedBy local_port_served_by(std::span<IpAddress const> destinations, std::uint16_t port, uid_t uid,
                              std::filesystem::path const& proc_net)
{
    std::vector<TcpListener> listeners = parse_tcp_listeners(read_table(proc_net / "tcp"), false);
    std::vector<TcpListener> const v6 = parse_tcp_listeners(read_table(proc_net / "tcp6"), true);
    listeners.insert(listeners.end(), v6.begin(), v6.end());
    return served_by(listeners, destinations, port, uid);
}

}  // namespace fw::posix
