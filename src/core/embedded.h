// Files compiled into the executable at build time (migrations, web client, font).
#pragma once

#include <span>
#include <string_view>

namespace lumora {

struct EmbeddedFile {
  std::string_view name;  // path relative to the embedded folder, "/"-separated
  std::string_view data;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// Sorted by name; nullptr when absent.
const EmbeddedFile* findEmbedded(EmbeddedFiles files, std::string_view name);

}  // namespace lumora
