// The portable layout: what `pict` makes of a picture the module wrote, so
// that other readers open it. The module's own bytes follow its rules; other
// programs follow the published format, and they disagree with each other
// where it leaves room. After fltSave the host changes, in the file the
// module wrote:
//   - the header to the extended version-2 form at the image's resolution
//     (72 dpi where unknown; placed at its true size instead of several
//     times too large), and the pixel map's resolution the same;
//   - a colour profile, where the image has one, in ColorSync's comments
//     before the pixel map;
//   - palette rows shorter than 8 bytes: up to 4 bytes stored unpacked, as
//     rowBytes (made even) bytes; 5 to 7 bytes packed behind rowBytes 8;
//   - palette rows of 249 or 250 bytes: packed behind rowBytes 252, with
//     two-byte counts;
//   - a direct picture 1 pixel wide: its row stored unpacked, as one 32-bit
//     pixel (rowBytes 4) of 255, red, green, blue, with cmpCount 4;
//   - direct pictures 2 and 63 to 66 pixels wide: a fourth component plane,
//     all 255 (cmpCount 4), before the other three, packed again;
//   - direct pictures 63 to 83 pixels wide: two-byte counts, since rowBytes
//     (4 x width) is above 250;
//   - the end-of-picture opcode at an even offset.
// Rows change only for narrow pictures; for the others the header and the
// last bytes are patched in place.
#ifndef PICT_HOST_BRIDGE_PORTABLE_LAYOUT_H
#define PICT_HOST_BRIDGE_PORTABLE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/base/outcome.h"
#include "host/formats/image.h"

namespace host {

enum class Layout { Portable, Filter };

// The head of a picture in the module's layout.
struct ModuleLayout {
  bool direct = false;
  uint32_t width = 0, height = 0;
  size_t headLength = 0;  // offset of the first row
  size_t rowLength = 0;   // bytes of an unpacked row (3 planes at 24 bits)
};

// False when the bytes do not start like a picture the module writes.
bool readModuleHead(const uint8_t *data, size_t size, ModuleLayout &layout);

// Whether the portable layout stores the rows differently.
bool portableRowsDiffer(const ModuleLayout &layout);

// The whole picture in the portable layout, at `density` (72 dpi where
// unknown). False, with the reason, when `picture` is not in the module's layout.
bool portablePicture(const std::vector<uint8_t> &picture, std::vector<uint8_t> &portable, std::string &why,
                     const Density &density = {});

// Lays out the picture file at `path` (written by the module) portably: in
// place when the rows stay, else rewritten whole. A file not in the
// module's layout stays as it is, with a note. The header and the pixel
// map take `density`; a `profile` goes into ColorSync comments before the
// pixel map.
bool applyPortableLayout(const std::string &path, Outcome &outcome, std::vector<std::string> &notes,
                         const Density &density = {}, const std::vector<uint8_t> &profile = {});

}  // namespace host

#endif
