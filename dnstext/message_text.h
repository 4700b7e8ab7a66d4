// A DNS message as text, as dig prints a reply it got: the header and flags, the EDNS
// pseudo-section, then each section that has records, one record a line in dig's tab-stopped
// columns. For the query tester, which shows what a client gets, and for anyone comparing a
// reply with dig's view of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::dnstext {

// Every line from ";; ->>HEADER<<-" to the blank line after the last section, each ending in
// "\n", as dig prints them between ";; Got answer:" and ";; Query time:". RDATA is written by
// records::PresentRdata, which writes the types this server serves as dig does and any other
// type in the generic form "\# length hex". A message that does not read whole starts with
// dig's warning line and shows the sections read before the fault.
std::string PresentMessage(std::span<const std::uint8_t> message);

// dig's line with the size of the message received: ";; MSG SIZE  rcvd: N".
std::string MessageSizeLine(std::size_t size);

}  // namespace corvane::dnstext
