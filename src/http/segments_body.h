// A Beast body whose bytes come from in-memory strings and file ranges; file
// ranges are read in small chunks while sending, so a large file never sits
// in memory.
#pragma once

#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <vector>

#include "http/response.h"

namespace lumora {

struct SegmentsBody {
  struct value_type {
    std::vector<BodySegment> segments;
    uint64_t size = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.size; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      while (index_ < body_.segments.size()) {
        const BodySegment& seg = body_.segments[index_];
        if (!seg.file) {
          ++index_;
          if (seg.bytes.empty()) continue;
          return {{const_buffers_type(seg.bytes.data(), seg.bytes.size()),
                   index_ < body_.segments.size()}};
        }
        if (done_ >= seg.length) {
          ++index_;
          done_ = 0;
          continue;
        }
        if (chunk_.empty()) chunk_.resize(kChunk);
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, seg.length - done_));
        ssize_t n =
            ::pread(seg.file->fd(), chunk_.data(), want, static_cast<off_t>(seg.offset + done_));
        if (n <= 0) {
          // The file shrank or failed under us: end the connection rather
          // than send fewer bytes than Content-Length promised.
          ec = boost::beast::http::error::partial_message;
          return boost::none;
        }
        done_ += static_cast<uint64_t>(n);
        bool more = done_ < seg.length || index_ + 1 < body_.segments.size();
        return {{const_buffers_type(chunk_.data(), static_cast<size_t>(n)), more}};
      }
      return boost::none;
    }

   private:
    static constexpr size_t kChunk = 64 * 1024;
    const value_type& body_;
    size_t index_ = 0;
    uint64_t done_ = 0;
    std::vector<char> chunk_;
  };
};

}  // namespace lumora
