#pragma once
// Who listens on a local TCP port, each listening socket with the user that owns it: from
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG), else from /proc/net/tcp and tcp6.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace fw::posix {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first four

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddress v6_loopback();
    friend bool operator==(IpAddress const&, IpAddress const&) = default;
};

struct TcpListener {
    IpAddress address;
    std::uint16_t port = 0;
    uid_t uid = 0;
};

// The LISTEN rows of one table in the kernel's text form (`v6`: the tcp6 table). Rows
// that do not parse are skipped.
std::vector<TcpListener> parse_tcp_listeners(std::string_view table, bool v6);

enum class Served { ByUser, ByOther, Nobody };

struct ServedBy {
    Served served = Served::Nobody;
    uid_t other = 0;  // with ByOther: that user
};

// Who takes a connection to `port` on each of `destinations` (loopback addresses), as
// the kernel picks a listener: the sockets bound to exactly that address (an IPv4 one
// also as IPv4-mapped IPv6), else the wildcard ones (0.0.0.0, and :: which may take IPv4
// too). ByUser only when every socket that may take one of them belongs to `uid`.
ServedBy served_by(std::span<TcpListener const> listeners, std::span<IpAddress const> destinations,
                   std::uint16_t port, uid_t uid);

enum class Lookup { Listener, None, Unanswered };

struct ListenerLookup {
    Lookup found = Lookup::Unanswered;
    uid_t uid = 0;  // with Listener: the user that owns it
};

// The listening socket that the kernel would hand a connection to `port` on `destination`
// (a loopback address), by its own lookup through the socket diagnostics
// (NETLINK_SOCK_DIAG): one hash lookup, where the text tables list every socket of the
// machine. Unanswered when the kernel gives no answer (no diagnostics for TCP).
ListenerLookup lookup_listener(IpAddress const& destination, std::uint16_t port);

// The same from the live sockets: lookup_listener for each destination, else the text
// tables of /proc/net.
ServedBy local_port_served_by(std::span<IpAddress const> destinations, std::uint16_t port, uid_t uid);

// The same from `proc_net`/tcp and tcp6; a table that cannot be read has no rows.
ServedBy local_port_served_by(std::span<IpAddress const> destinations, std::uint16_t port, uid_t uid,
                              std::filesystem::path const& proc_net);

}  // namespace fw::posix
