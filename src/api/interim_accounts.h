// Stand-ins for the accounts operations the upload needs (quota charge,
// audit entry), until the accounts work lands; same names and signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace lumora {

inline const Sentinel ErrOverQuota{"over storage quota"};

struct auditEntry {
  std::optional<int64_t> UserID;
  std::string Action;
  std::string RefType;
  std::optional<int64_t> RefID;
  std::string Reason;
  std::string Metadata;
};

}  // namespace lumora
