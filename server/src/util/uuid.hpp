#pragma once
// Random identifiers for rows that travel to the cloud (outbox events, shifts, tabs).

#include <string>

namespace korvel::util {

// A new random UUID version 4: 36 characters, lower-case hex in groups of 8-4-4-4-12, with the
// RFC 4122 version and variant bits; from the operating system's cryptographic random source.
std::string new_uuid_v4();

}  // namespace korvel::util
