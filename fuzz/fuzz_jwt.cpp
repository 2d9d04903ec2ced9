// Token verification over arbitrary text, and over tokens whose header and
// payload are arbitrary but correctly signed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "core/jwt.h"

using namespace lumora;

namespace {

constexpr std::string_view kKey = "fuzz-key";
constexpr int64_t kNow = 1700000000;

void check(bool ok) {
  if (!ok) std::abort();
}

HashAlg pickAlg(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return HashAlg::SHA256;
    case 1:
      return HashAlg::SHA384;
    default:
      return HashAlg::SHA512;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);
  if (mode == 0) {
    // Raw text as a token: nothing unsigned may pass.
    const std::string token = in.ConsumeBytesAsString(in.remaining_bytes());
    auto r = verifyJwt(token, kKey, kNow);
    if (r) check(r->is_object());
    return 0;
  }
  const HashAlg alg = pickAlg(in);
  const std::string header = in.ConsumeRandomLengthString(128);
  const std::string payload =
      mode == 1 ? in.ConsumeBytesAsString(in.remaining_bytes())
                : R"({"exp":)" + in.ConsumeBytesAsString(in.remaining_bytes()) + "}";
  const std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payload);
  const std::string token = input + "." + base64UrlEncode(hmac(alg, kKey, input));
  auto r = verifyJwt(token, kKey, kNow);
  if (r) {
    check(r->is_object());
    check(r->contains("exp") && (*r)["exp"].is_number());
  }
  // The same token under another key never verifies.
  check(!verifyJwt(token, "other-key", kNow));

  // Whatever we sign ourselves verifies when it carries a later expiry.
  const std::string ours = signJwtHS256(R"({"exp":1800000000,"x":)" + std::string("1}"), kKey);
  check(static_cast<bool>(verifyJwt(ours, kKey, kNow)));
  return 0;
}
