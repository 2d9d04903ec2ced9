// bcrypt password hashes (modular crypt form "$2a$<cost>$...").
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

// Cost of account passwords.
inline constexpr int bcryptCost = 12;
// bcrypt reads at most this many bytes; a longer password is refused rather
// than silently cut.
inline constexpr size_t kMaxPasswordBytes = 72;

inline const Sentinel ErrPasswordTooLong{"password length exceeds 72 bytes"};
// The hash function reads a C string: a NUL byte would end the password early.
inline const Sentinel ErrPasswordHasNul{"password contains a NUL byte"};

// A "$2a$" hash of password at the given cost with a fresh salt from the
// operating system's random source.
Result<std::string> hashPassword(std::string_view password, int cost = bcryptCost);

// True when password hashes to storedHash under the salt and cost it carries;
// the digests are compared in constant time.
bool checkPassword(std::string_view storedHash, std::string_view password);

}  // namespace lumora
