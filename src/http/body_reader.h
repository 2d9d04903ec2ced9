// Pull interface over a request body, so handlers can stream uploads without
// holding them in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/error.h"

namespace lumora {

// Reading past the limit of a LimitedBodyReader. The server closes the
// connection after answering a request that hit it.
inline const Sentinel ErrBodyTooLarge{"http: request body too large"};

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads at most n (> 0) bytes into buf; 0 means the body has ended.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// A body held in memory. A non-zero chunk size makes every read return at
// most that many bytes, which lets tests split the stream at every offset.
class StringBodyReader : public BodyReader {
 public:
  explicit StringBodyReader(std::string data, size_t chunk = 0)
      : data_(std::move(data)), chunk_(chunk) {}

  Result<size_t> read(char* buf, size_t n) override {
    size_t take = std::min(n, data_.size() - pos_);
    if (chunk_ != 0) take = std::min(take, chunk_);
    if (take != 0) std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Passes at most `limit` bytes through. A body of exactly `limit` bytes reads
// normally; the first read that finds more fails with ErrBodyTooLarge, and so
// does every read after it.
class LimitedBodyReader : public BodyReader {
 public:
  LimitedBodyReader(BodyReader& inner, uint64_t limit) : inner_(inner), remaining_(limit) {}

  Result<size_t> read(char* buf, size_t n) override {
    if (exceeded_) return fail(ErrBodyTooLarge);
    if (remaining_ == 0) {
      // One byte is enough to tell the end of the body from an excess.
      char probe;
      auto got = inner_.read(&probe, 1);
      if (!got) return got;
      if (*got == 0) return size_t{0};
      exceeded_ = true;
      return fail(ErrBodyTooLarge);
    }
    auto got = inner_.read(buf, static_cast<size_t>(std::min<uint64_t>(n, remaining_)));
    if (got) remaining_ -= *got;
    return got;
  }

  // True once the body was found to be longer than the limit.
  bool exceeded() const { return exceeded_; }

 private:
  BodyReader& inner_;
  uint64_t remaining_;
  bool exceeded_ = false;
};

}  // namespace lumora
