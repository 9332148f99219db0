// Test helper: decodes PNG bytes with libpng into 8-bit RGBA pixels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/barcodes/barcodes.h"

namespace vell::barcodes::testing_png {

// Decodes a PNG held in memory through libpng's simplified API, recording a failure in the running
// test when the bytes are bad, and gives access to single RGBA pixels.
struct Image {
  int width = 0;
  int height = 0;
  png_uint_32 stored_format = 0;  // the file's own form, before conversion
  png_uint_32 colormap_entries = 0;
  std::vector<std::uint8_t> rgba;

  Rgba at(int x, int y) const {
    // Rows are packed top to bottom, four bytes a pixel. Coordinates aren't checked, so they must
    // lie inside the image.
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

inline Image decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return out;
  }
  // Must be read before format is overwritten below, or the palette flag of the file is lost.
  out.stored_format = image.format;
  out.colormap_entries = image.colormap_entries;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // The macro computes the size from image.format, so the RGBA request has to come first.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "bad PNG: " << image.message;
  }
  return out;
}

}  // namespace vell::barcodes::testing_png
