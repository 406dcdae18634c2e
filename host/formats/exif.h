// What pict takes from EXIF (JPEG's APP1, WebP's EXIF chunk): the
// orientation and the resolution; and the small EXIF block it writes to
// carry a resolution where the format has no field of its own (WebP).
#ifndef PICT_HOST_FORMATS_EXIF_H
#define PICT_HOST_FORMATS_EXIF_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/formats/image.h"

namespace host {

struct ExifFacts {
  int orientation = 1;  // 1 to 8; 1 when absent or unreadable
  Density density;      // 0 when absent
};

// Reads the first directory of an EXIF block: the TIFF structure, with or
// without the "Exif\0\0" in front of it. Anything out of bounds is ignored.
ExifFacts readExif(const uint8_t *data, size_t size);

// A TIFF-structured EXIF block (no "Exif\0\0") holding just the resolution.
std::vector<uint8_t> exifForDensity(const Density &density);

}  // namespace host

#endif
