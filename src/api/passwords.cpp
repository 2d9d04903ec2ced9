#include "api/passwords.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/crypto.h"

namespace lumora {
namespace {

Status checkHashable(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return fail(ErrPasswordTooLong);
  if (password.find('\0') != std::string_view::npos) return fail(ErrPasswordHasNul);
  return ok();
}

// crypt_rn over a heap work area (struct crypt_data is 32 KiB).
Result<std::string> runCrypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  errno = 0;
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') {
    int e = errno;
    return fail(std::string("crypt: ") + (e ? std::strerror(e) : "invalid setting"));
  }
  return std::string(out);
}

}  // namespace

Result<std::string> hashPassword(std::string_view password, int cost) {
  if (auto st = checkHashable(password); !st) return fail(st.error());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  // No random bytes given: libxcrypt draws the salt from the operating system.
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    int e = errno;
    return fail(std::string("gensalt: ") + (e ? std::strerror(e) : "failed"));
  }
  return runCrypt(std::string(password), setting);
}

bool checkPassword(std::string_view storedHash, std::string_view password) {
  // No stored hash was made from such a password, and bcrypt would compare a
  // shortened form of it.
  if (!checkHashable(password)) return false;
  // Only bcrypt hashes: the library would also run older, weaker schemes.
  if (storedHash.substr(0, 2) != "$2" || storedHash.find('\0') != std::string_view::npos)
    return false;
  auto computed = runCrypt(std::string(password), std::string(storedHash));
  if (!computed) return false;
  return constantTimeEqual(*computed, storedHash);
}

}  // namespace lumora
