// Writes a gradient JPEG of the given size, as an upload for the load benchmark.
// usage: make_test_jpeg <path> [width] [height]
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "imaging/image.h"
#include "imaging/jpeg_encode.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int w = argc > 2 ? std::atoi(argv[2]) : 4000;
  int h = argc > 3 ? std::atoi(argv[3]) : 3000;
  auto img = lumora::Image::uninitialized(w, h);
  if (!img) return 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = img->row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      p[3] = 255;
    }
  }
  auto jpeg = lumora::encodeJpeg(*img, 90);
  if (!jpeg) return 1;
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  return 0;
}
