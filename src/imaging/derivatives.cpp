/*
 * Decodes an original once and derives its BlurHash while the decoder runs. OriginalImage::image
 * passes decoded-row reports to a BlurhashFollower, whose thread adds each finished 32-row block.
 * The text is kept in blurhash_ when the decode succeeded, and renderVariants and computeBlurhash
 * reuse both that decode and that text.
 */
#include "imaging/derivatives.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "imaging/blurhash.h"
#include "imaging/image_decode.h"

namespace lumora {

namespace {

// Sums BlurHash blocks on a second thread while the decoder is still filling
// later rows, so the BlurHash costs no time of its own. It keeps the pixel
// buffer's address, not the Image, which the decoder moves when it returns.
class BlurhashFollower {
 public:
  BlurhashFollower() = default;
  BlurhashFollower(const BlurhashFollower&) = delete;
  BlurhashFollower& operator=(const BlurhashFollower&) = delete;
  ~BlurhashFollower() { finish(false); }

  // If the thread cannot be created, image() decodes without a follower.
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void onRows(const Image& image, int rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    pixels_ = image.data();
    stride_ = image.stride();
    width_ = image.width();
    height_ = image.height();
    // Wakes the thread only when a block boundary is crossed or the last row arrives: rows_ going
    // from 30 to 40 crosses 32.
    const bool newBlock =
        rows == height_ || rows / BlurhashEncoder::kBlockRows > rows_ / BlurhashEncoder::kBlockRows;
    rows_ = rows;
    if (newBlock) wake_.notify_one();
  }

  // Waits for the thread; with `decoded`, after it has summed the rest.
  void finish(bool decoded) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
      decoded_ = decoded;
      // After a full decode every row counts as ready, including a short last block.
      if (decoded) rows_ = height_;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<Result<std::string>> result;

 private:
  int readyBlocks() const {
    if (height_ == 0) return 0;
    // Height 100: 70 rows give 2 ready blocks, and 100 rows give all 4.
    return rows_ >= height_
               ? (height_ + BlurhashEncoder::kBlockRows - 1) / BlurhashEncoder::kBlockRows
               : rows_ / BlurhashEncoder::kBlockRows;
  }

  void run() {
    std::optional<BlurhashEncoder> enc;
    int next = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || readyBlocks() > next; });
      // A failed decode (finish(false), also called by the destructor) ends the thread without a
      // result.
      if ((done_ && !decoded_) || height_ == 0) return;
      const int ready = readyBlocks();
      // The buffer address is copied under the lock, and the blocks are summed unlocked so that
      // onRows never waits for them.
      const uint8_t* pixels = pixels_;
      const size_t stride = stride_;
      if (!enc) {
        auto created =
            BlurhashEncoder::create(width_, height_, kBlurhashComponentsX, kBlurhashComponentsY);
        if (!created) {
          result = fail(created.error());
          return;
        }
        enc.emplace(std::move(*created));
      }
      lock.unlock();
      for (; next < ready; ++next) enc->addBlock(pixels, stride, next);
      lock.lock();
      if (next == enc->blockCount()) {
        result = enc->finish();
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  const uint8_t* pixels_ = nullptr;
  size_t stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  int rows_ = 0;
  bool done_ = false;
  bool decoded_ = false;
};

}  // namespace

const Result<Image>& OriginalImage::image() {
  if (loaded_) return *loaded_;
  BlurhashFollower follower;
  // When a BlurHash is already kept, for example after release(), the decode runs without a
  // follower.
  if (!blurhash_ && follower.start()) {
    loaded_.emplace(
        loadImage(path_, [&follower](const Image& img, int rows) { follower.onRows(img, rows); }));
    follower.finish(loaded_->has_value());
    // After a failed decode the follower gives no result, and blurhash_ stays empty.
    if (follower.result) blurhash_ = std::move(follower.result);
  } else {
    loaded_.emplace(loadImage(path_));
  }
  return *loaded_;
}

Status renderVariants(OriginalImage& original, std::string_view photoRoot, int64_t photoId,
                      const VariantWritten& onWritten) {
  const Result<Image>& img = original.image();
  if (!img) return fail(wrap("decode original", img.error()));
  // Renders plain variants when the BlurHash is already known; otherwise a task that encodes it on
  // one thread goes to the overload along with the variants.
  if (original.blurhash_) return renderVariants(*img, photoRoot, photoId, onWritten);
  // No BlurHash from the decode (no second thread then): make it beside the variants.
  const Image& pixels = *img;
  return renderVariants(pixels, photoRoot, photoId, onWritten, [&original, &pixels] {
    original.blurhash_ = encodeBlurhash(pixels, kBlurhashComponentsX, kBlurhashComponentsY, 1);
  });
}

Result<std::string> computeBlurhash(OriginalImage& original) {
  // Returns the kept text, or its error, without touching the pixels.
  if (original.blurhash_) return *original.blurhash_;
  const Result<Image>& img = original.image();
  if (!img) return fail(img.error());
  return encodeBlurhash(*img, kBlurhashComponentsX, kBlurhashComponentsY);
}

}  // namespace lumora
