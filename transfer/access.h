// Who may transfer what: the Secondaries rows and the TsigKeys, read from the database, with the
// addresses compared as addresses (IPv4 or IPv6 text in any of their forms).
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "store/transfer_tables.h"
#include "tsig/key.h"

namespace corvane::transfer {

// An address as 16 bytes: IPv6, or IPv4 mapped into it (RFC 4291 section 2.5.5.2), so that
// ::ffff:192.0.2.1 and 192.0.2.1 are the same.
using Address = std::array<std::uint8_t, 16>;
std::optional<Address> ParseAddress(const std::string& text);
// The address of a socket peer.
std::optional<Address> AddressOf(const sockaddr* peer, socklen_t length);
// The text of an address: dotted for IPv4, RFC 5952 for IPv6.
std::string AddressText(const Address& address);

struct Secondary {
    store::SecondaryRow row;
    std::optional<Address> address;  // none: the row's address does not read
};

// What a transfer request is checked against.
class Access {
  public:
    // Reads both tables; each row that does not read is left out, with a line to `log` naming
    // it (a key by name, never its secret).
    static Access Read(store::Connection& connection,
                       const std::function<void(const std::string&)>& log);

    [[nodiscard]] const tsig::Key* FindKey(const records::Name& name) const;
    [[nodiscard]] const std::vector<Secondary>& secondaries() const { return secondaries_; }

    enum class Verdict {
        Allowed,
        Unlisted,  // no row names the address for the zone: REFUSED
        WrongKey,  // a row names it, with another key or none: NOTAUTH when signed
        NeedsKey,  // every row naming it for the zone asks for a key, and none was used
    };
    // Whether `peer` may transfer the zone (`zoneId` none: the catalog), signed with `keyName`
    // (none: unsigned).
    [[nodiscard]] Verdict Check(const Address& peer, std::optional<std::int64_t> zoneId,
                                const std::optional<records::Name>& keyName) const;

  private:
    std::map<std::string, tsig::Key> keys_;  // by the name's key()
    std::vector<Secondary> secondaries_;
};

}  // namespace corvane::transfer
