// Saved pictures load back: fltSave through the fake kernel, then fltInfo
// (as the host's getFileInfo) and fltLoad on the same file give the rows
// and the palette that were saved, at every depth, with one- and two-byte
// row counts, random and flat rows.
#include <gtest/gtest.h>

#include <vector>

#include "fake_kernel.h"
#include "module_host.h"
#include "save_host.h"

namespace {

using fake::kernel;
using savehost::Bytes;
using savehost::Host;

// What keepRow collects. The test must set rowSize before fltLoad, because the callback copies
// that many bytes from each row.
struct Loaded {
  BitmapDescriptor bitmap{};
  std::vector<Bytes> rows;
  size_t rowSize = 0;
};

// Copies each row, so the comparison after the load does not depend on how long the row pointer
// stays valid.
int32_t FLT_CALL keepRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  Loaded &loaded = *reinterpret_cast<Loaded *>(data);
  loaded.rows.emplace_back(row, row + loaded.rowSize);
  return 1;
}

class RoundTrip : public fake::KernelTest {};

TEST_F(RoundTrip, SavedPicturesLoadBackUnchanged) {
  // The widths put the row length on both sides of 250, where the stored count grows from one byte
  // to two: 500 pixels of 4 bits make 250 bytes, 501 make 251. At 24 bits, 83 pixels make 249 and
  // 84 make 252.
  struct Case {
    int depth, width, colours;
  } cases[] = {
      {1, 1, 2},    {1, 9, 2},    {1, 2000, 2},  {1, 2001, 2},   // rowLength 250, 251
      {4, 1, 16},   {4, 3, 5},    {4, 500, 16},  {4, 501, 16},
      {8, 1, 1},    {8, 250, 256}, {8, 251, 256}, {8, 1000, 77},
      {24, 1, 0},   {24, 83, 0},  {24, 84, 0},   {24, 1400, 0},  // rowLength 249, 252, 4200
  };
  for (const Case &c : cases) {
    for (bool flat : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.depth << " bits, width " << c.width
                                      << (flat ? ", flat" : ", random"));
      kernel().reset();
      Host host = savehost::makeHost(c.depth, c.width, 5, c.colours, flat);
      host.rows = savehost::makeRows(c.depth, c.width, 5, flat, static_cast<unsigned>(c.width));
      ASSERT_EQ(savehost::save(host), FLT_OK);

      Loaded loaded;
      loaded.rowSize = host.rows[0].size();
      loaded.bitmap.bitsPerPixel = c.depth;
      LoadRequest request{};
      request.fileName = savehost::FILE_NAME;
      request.bitmap = &loaded.bitmap;
      request.rowCallback = keepRow;
      // The opaque value is the address of loaded, which keepRow casts back, so loaded has to
      // outlive the fltLoad call.
      request.rowCallbackData = reinterpret_cast<FltOpaque>(&loaded);
      request.getFileInfo = testhost::fileInfoFromPicture;
      // Less than a single row of the widest case, which has 3 * 1400 = 4200 bytes unpacked.
      request.readBufferSize = 1000;
      ASSERT_EQ(fltLoad(&request), FLT_OK);

      // Compares number, order and content of the rows. At 24 bits this also requires the load to
      // undo the split into planes.
      EXPECT_EQ(loaded.rows, host.rows);
      EXPECT_EQ(loaded.bitmap.width, c.width);
      EXPECT_EQ(loaded.bitmap.height, 5);
      if (c.depth == 24) {
        EXPECT_EQ(loaded.bitmap.directColor, 1);
        EXPECT_EQ(loaded.bitmap.flags & FLT_BITMAP_PALETTE, 0u);
      } else {
        // Stops here on a wrong count, before entries are compared one by one. rgbReserved is left
        // out, as the file does not carry it.
        ASSERT_EQ(loaded.bitmap.colorsUsed, c.colours);
        for (int k = 0; k < c.colours; ++k) {
          const RGBQUAD &saved = host.work.bitmapInfo.bmiColors[k];
          const RGBQUAD &back = loaded.bitmap.bitmapInfo.bmiColors[k];
          EXPECT_EQ(back.rgbRed, saved.rgbRed) << k;
          EXPECT_EQ(back.rgbGreen, saved.rgbGreen) << k;
          EXPECT_EQ(back.rgbBlue, saved.rgbBlue) << k;
        }
      }
    }
  }
}

}  // namespace
