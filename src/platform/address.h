#pragma once
// A network address of either family, as the resolver answers it and the
// connector takes it: the family and its bytes in network order, so that
// nothing above platform/ handles a socket address.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Address {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // The 4 bytes of an IPv4 address or the 16 of an IPv6 one, in network
    // order; an IPv4 address leaves the rest zero.
    std::array<std::uint8_t, 16> bytes{};

    // The IPv4 address of a 32-bit number in network byte order.
    static Address v4(std::uint32_t networkOrder);

    // The dotted form of an IPv4 address, the usual text of an IPv6 one
    // ("::1", "2001:db8::5").
    std::string text() const;

    friend bool operator==(const Address&, const Address&) = default;
};

// The IPv6 address written in text, without brackets and without a zone
// ("::1", "2001:db8::5", "::ffff:10.0.0.1"); nullopt for anything else.
std::optional<Address> parseIpv6(std::string_view text);

}  // namespace platform
