// fltSave through the fake kernel and a recording host: what reaches the
// file and in which blocks, the callbacks' arguments, the bitmaps it
// refuses, and what every exit gives back, in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_kernel.h"
#include "save_host.h"
#include "write/picture_layout.h"

namespace {

using fake::kernel;
using savehost::Bytes;
using savehost::FILE_NAME;
using savehost::Host;
using savehost::makeHost;
using savehost::save;

class Save : public fake::KernelTest {};

// Computed apart from buildPictureHeader, so that expectPicture notices a wrong returned length:
// head() is cut to that length and compared with this many bytes of the file.
size_t headLength(const Host &host) {
  return host.depth == 24 ? 636u : 640u + 8u * static_cast<size_t>(host.work.colorsUsed);
}

// Builds the head with the module's own function from the working bitmap, the one fltSave
// describes. The bytes themselves are checked in picture_layout_test.cpp.
Bytes head(const Host &host) {
  Bytes buffer(pict::WRITE_BUFFER_SIZE, 0);
  int32_t length = pict::buildPictureHeader(host.depth, host.work, host.rowLength(), buffer.data());
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

// The file holds the head, every row in the picture's order, and the end.
void expectPicture(const Host &host) {
  Bytes file = kernel().file(FILE_NAME);
  // The iterators below would run past the end of a shorter file. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  ASSERT_GE(file.size(), headLength(host));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(headLength(host))), head(host));
  savehost::Saved saved =
      savehost::readSaved(file, headLength(host), static_cast<size_t>(host.rowLength()),
                          static_cast<size_t>(host.source.height));
  EXPECT_TRUE(saved.wellFormed);
  ASSERT_EQ(saved.rows.size(), host.rows.size());
  for (size_t r = 0; r < host.rows.size(); ++r) {
    // host.rows holds 24-bit rows as the triplets the host delivers, while the file holds them as
    // planes, so they are converted before comparing.
    Bytes expected = host.depth == 24 ? savehost::planes(host.rows[r]) : host.rows[r];
    EXPECT_EQ(saved.rows[r], expected) << "row " << r;
  }
  EXPECT_EQ(file.size() % 2, 0u);
  savehost::expectBlocks(file.size());
}

TEST_F(Save, WritesEveryDepthInBlocks) {
  struct Case {
    int depth, width, height, colours;
    bool flat;
  } cases[] = {
      {1, 10, 3, 2, false},    {1, 2000, 7, 2, false},  {4, 5, 4, 16, false},
      {4, 501, 40, 16, true},  {8, 1, 1, 256, false},   {8, 250, 300, 256, false},
      {8, 251, 300, 7, true},  {24, 1, 2, 0, false},    {24, 83, 50, 0, false},
      {24, 84, 200, 0, false}, {24, 700, 30, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " x " << c.height);
    kernel().reset();
    Host host = makeHost(c.depth, c.width, c.height, c.colours, c.flat);
    EXPECT_EQ(save(host), FLT_OK);
    expectPicture(host);
    // The first 16 characters cover exactly these three calls, which makes the log indices below
    // valid: 0 is the open, 1 and 2 are the allocations.
    EXPECT_EQ(savehost::kernelOps().substr(0, 16), "open alloc alloc");
    EXPECT_EQ(kernel().log[0].a, 0x8302);
    EXPECT_EQ(kernel().log[0].b, 0x80);
    // The packed buffer grows with the row, four times its unpacked length: 8 bytes for 10 pixels
    // of 1 bit, whose rows have 2 bytes. The write buffer has a fixed size of one block.
    EXPECT_EQ(kernel().log[1].a, 4 * host.rowLength());
    EXPECT_EQ(kernel().log[2].a, 32767);
    EXPECT_EQ(host.releases, 1);
    fake::KernelTest::expectBalanced();
  }
}

TEST_F(Save, PadsBeforeTheEndOfPictureWhenItWouldStandOdd) {
  // 8 bits, two colours: head 656, one-pixel rows add 3 bytes each.
  for (int height : {1, 2}) {
    kernel().reset();
    Host host = makeHost(8, 1, height);
    host.rows = std::vector<Bytes>(static_cast<size_t>(height), Bytes{0x42});
    ASSERT_EQ(save(host), FLT_OK);
    Bytes expected = head(host);
    // Each row is a count of 2, a literal header for one byte, and the pixel. One row ends at 659
    // and needs the padding byte; two rows end at 662 and need none.
    for (int r = 0; r < height; ++r) expected.insert(expected.end(), {0x02, 0x00, 0x42});
    if (height == 1) expected.push_back(0x00);  // 659 would be odd
    expected.insert(expected.end(), {0x00, 0xFF});
    EXPECT_EQ(kernel().file(FILE_NAME), expected) << height;
  }
}

// An 8-bit picture of rows without equal neighbours (102 bytes each in the
// file) whose palette size and height make the file `size` bytes long.
Host hostForFileSize(size_t size) {
  // Searches for a palette size and height that meet the requested length. A row takes 102 bytes:
  // one of count, one literal header and 100 pixels. For 32768 the search finds 25 colours and 313
  // rows, as 640 + 200 + 31926 + 2 = 32768.
  for (int colours = 1; colours <= 256; ++colours)
    for (int height = 1; height < 1000; ++height) {
      size_t beforeEnd = 640u + 8u * static_cast<size_t>(colours) + 102u * static_cast<size_t>(height);
      if (beforeEnd + beforeEnd % 2 + 2 != size) continue;
      Host host = makeHost(8, 100, height, colours);
      // Replaces the generated rows with a ramp from 0 to 99. Without equal neighbours each row
      // packs to a single literal, which the 102 bytes above rely on.
      for (Bytes &row : host.rows)
        for (size_t k = 0; k < row.size(); ++k) row[k] = static_cast<uint8_t>(k);
      return host;
    }
  // The failure is recorded, and a valid host is still returned so that the caller can go on.
  ADD_FAILURE() << "no picture of " << size << " bytes";
  return makeHost(8, 100, 1);
}

TEST_F(Save, LastWriteOnlyForWhatIsLeftOver) {
  // One byte more than a block, exactly two blocks, and two blocks with two bytes over. At 65534
  // nothing is left over, so no third, empty write may follow.
  for (size_t size : {32768u, 65534u, 65536u}) {
    kernel().reset();
    Host host = hostForFileSize(size);
    ASSERT_EQ(save(host), FLT_OK);
    ASSERT_EQ(kernel().file(FILE_NAME).size(), size);
    std::vector<int64_t> expected = size == 32768u   ? std::vector<int64_t>{32767, 1}
                                    : size == 65534u ? std::vector<int64_t>{32767, 32767}
                                                     : std::vector<int64_t>{32767, 32767, 2};
    EXPECT_EQ(savehost::writeSizes(), expected) << size;
    expectPicture(host);
  }
}

TEST_F(Save, FetchesTheTopRowFirstInEitherRowOrder) {
  // Only FLT_ROWS_BOTTOM_UP reverses the indices; 0, 1 and 3 all count upwards from 0. The working
  // bitmap gets the opposite order, so reading the wrong bitmap would fail the index check.
  for (int32_t rowOrder : {FLT_ROWS_BOTTOM_UP, 0, 1, 3}) {
    kernel().reset();
    Host host = makeHost(8, 20, 3);
    host.source.rowOrder = rowOrder;
    host.work.rowOrder = rowOrder == FLT_ROWS_BOTTOM_UP ? 0 : FLT_ROWS_BOTTOM_UP;  // not read
    ASSERT_EQ(save(host), FLT_OK);
    std::vector<int32_t> expected = rowOrder == FLT_ROWS_BOTTOM_UP
                                        ? std::vector<int32_t>{2, 1, 0}
                                        : std::vector<int32_t>{0, 1, 2};
    EXPECT_EQ(host.rowIndices, expected) << rowOrder;
    expectPicture(host);
  }
}

TEST_F(Save, NoRowsGivesTheHeadAndTheEndAndPrepareBitmapsResult) {
  Host host = makeHost(4, 9, 0, 16);
  // Any accepted value other than 1 will do here: without rows no getRow result replaces it, so 7
  // must come back from fltSave.
  host.prepareResult = 7;
  EXPECT_EQ(save(host), 7);
  EXPECT_TRUE(host.rowIndices.empty());
  Bytes expected = head(host);
  // The head is 640 + 8 * 16 = 768 bytes long, already even, so the end follows without padding.
  expected.insert(expected.end(), {0x00, 0xFF});
  EXPECT_EQ(kernel().file(FILE_NAME), expected);

  // With rows the result is getRow's 1, whatever prepareBitmap returned.
  kernel().reset();
  Host tall = makeHost(4, 9, 2, 16);
  tall.prepareResult = 7;
  EXPECT_EQ(save(tall), FLT_OK);
}

TEST_F(Save, CallbackArguments) {
  for (int depth : {1, 4, 8, 24}) {
    kernel().reset();
    Host host = makeHost(depth, 13, 2, 2);
    // 0x5 stands for flags the host had set before the call, 0x40 for one added during
    // prepareBitmap. Both must survive next to the 24-bit flag.
    host.convertFlags = 0x5;
    host.prepareAddsFlags = 0x40;
    ASSERT_EQ(save(host), FLT_OK);
    const int32_t bit = depth == 24 ? FLT_CONVERT_24BIT : 0;
    EXPECT_EQ(host.depthAtPrepare, depth);
    EXPECT_EQ(host.oneAtPrepare, 1);
    EXPECT_EQ(host.data2AtPrepare, 0x2222);
    EXPECT_TRUE(host.workNullOnEntry);
    EXPECT_TRUE(host.rowBufferNullOnEntry);
    EXPECT_EQ(host.flagsAtPrepare, 0x5 | bit);
    // The flags' value as it is at each fetch, prepareBitmap's change included.
    EXPECT_EQ(host.rowFlags, (std::vector<int32_t>{0x45 | bit, 0x45 | bit}));
    EXPECT_EQ(host.rowOnes, (std::vector<int32_t>{1, 1}));
    // The change stays in the host's variable after the save; fltSave does not restore the old
    // flags.
    EXPECT_EQ(host.convertFlags, 0x45 | bit);
    // Prepare and release must get the same flags variable and the same scratch area, not copies,
    // so that what the first callback leaves there reaches the last.
    EXPECT_EQ(host.flagsAddressAtPrepare, host.flagsAddressAtRelease);
    EXPECT_EQ(host.scratchAtPrepare, host.scratchAtRelease);
    EXPECT_EQ(host.workAtRelease, &host.work);
    EXPECT_TRUE(host.argumentsMatch);
    // 24-bit rows are fetched into the module's own buffer, then split.
    for (const uint8_t *destination : host.rowDestinations) {
      if (depth == 24) {
        EXPECT_NE(destination, host.rowStorage.data());
      } else {
        EXPECT_EQ(destination, host.rowStorage.data());
      }
    }
  }
}

TEST_F(Save, RefusesOtherDepthsBeforeAnything) {
  for (int32_t depth : {0, 2, 16, 32, -24, 25}) {
    kernel().reset();
    // The bitmap itself is a valid 8-bit one. Only the depth handed to saveAs is wrong, so nothing
    // else can cause the refusal.
    Host host = makeHost(8, 4, 4);
    host.convertFlags = 0x5;
    EXPECT_EQ(savehost::saveAs(host, depth), FLT_ERR_BITS_PER_PIXEL) << depth;
    // None of the counts can be negative, so a sum of 0 means that no callback ran.
    EXPECT_EQ(host.prepares + host.releases + static_cast<int>(host.rowIndices.size()), 0);
    EXPECT_TRUE(kernel().log.empty());
    // The flags are still as the host set them, so the depth has to be checked before the flags
    // are touched.
    EXPECT_EQ(host.convertFlags, 0x5);
  }
}

// After prepareBitmap: what the format cannot hold is refused before the
// file is created, and the working bitmap goes back.
TEST_F(Save, RefusesBitmapsThePictureCannotHold) {
  struct Case {
    const char *name;
    int depth;
    std::function<void(Host &)> change;
    bool accepted;
  };
  // Changes source and working bitmap together, or the check for different heights could refuse
  // the case first. The bitmaps keep the bad size, while makeRows gets at least width 1 and height
  // 0. The inner lambda captures by value because it outlives this call.
  auto size = [](int width, int height) {
    return [=](Host &host) {
      host.work.width = host.source.width = width;
      host.work.height = host.source.height = height;
      host.rows = savehost::makeRows(host.depth, std::max(width, 1), std::max(height, 0), true);
    };
  };
  // Sets only the count in the working bitmap. It may run from 1 to 256 at every palette depth, so
  // even 1 bit accepts 256.
  auto colours = [](int n) { return [=](Host &host) { host.work.colorsUsed = n; }; };
  // Refused sizes stand next to accepted neighbours. Width and height must fit 16 bits, and a
  // palette row may have at most 32767 bytes: 65535 pixels of 4 bits need 32768, 65534 need 32767.
  // At 24 bits the limit comes from four bytes per pixel, 4 * 8191 = 32764 against 4 * 8192 =
  // 32768, though the row itself holds only three.
  const Case cases[] = {
      {"width 0", 8, size(0, 1), false},
      {"width -1", 8, size(-1, 1), false},
      {"width 65536, 1 bit", 1, size(65536, 1), false},
      {"height -1", 8, size(4, -1), false},
      {"height 65536", 8, size(1, 65536), false},
      {"8 bits, width 32768", 8, size(32768, 1), false},
      {"4 bits, width 65535", 4, size(65535, 1), false},
      {"24 bits, width 8192", 24, size(8192, 1), false},
      {"no colours", 8, colours(0), false},
      {"257 colours", 4, colours(257), false},
      {"-1 colours", 1, colours(-1), false},
      {"working bitmap shorter than the source", 8,
       [](Host &host) { host.work.height = 3; }, false},
      {"working bitmap taller than the source", 24,
       [](Host &host) { host.work.height = 5; }, false},
      {"1 bit, width 65535", 1, size(65535, 1), true},
      {"4 bits, width 65534", 4, size(65534, 1), true},
      {"8 bits, width 32767", 8, size(32767, 1), true},
      {"24 bits, width 8191", 24, size(8191, 1), true},
      {"height 65535", 1, size(1, 65535), true},
      {"height 0", 8, size(5, 0), true},
      {"one colour", 8, colours(1), true},
      {"256 colours", 1, colours(256), true},
      {"24 bits ignore colorsUsed", 24, colours(-5), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kernel().reset();
    Host host = makeHost(c.depth, 4, 4);
    c.change(host);
    int32_t result = save(host);
    EXPECT_EQ(host.prepares, 1);
    // A refused bitmap has already been prepared, so it must be released exactly once, as after a
    // success.
    EXPECT_EQ(host.releases, 1);
    // The 24-bit flag is set before prepareBitmap and stays set even when the bitmap is refused.
    EXPECT_EQ(host.convertFlags, c.depth == 24 ? FLT_CONVERT_24BIT : 0);
    if (c.accepted) {
      EXPECT_EQ(result, FLT_OK);
      expectPicture(host);
    } else {
      EXPECT_EQ(result, FLT_ERR_UNSUPPORTED);
      // Not even an open may be logged, since creating the file would already have changed what is
      // on the disk.
      EXPECT_TRUE(kernel().log.empty()) << kernel().logText();
      EXPECT_FALSE(kernel().exists(FILE_NAME));
      EXPECT_TRUE(host.rowIndices.empty());
    }
    fake::KernelTest::expectBalanced();
  }
}

// Every exit, at a palette depth and at 24 bits: the result, the kernel
// calls in their order (packedBuffer is block 1, writeBuffer block 2), what
// the file holds, and releaseBitmap once, after every kernel call.
TEST_F(Save, EveryExitReleasesWhatItAcquiredReleaseBitmapLast) {
  struct Exit {
    const char *name;
    bool large;  // output above one block
    // Arms the failure, either in the host's callbacks or in the fake kernel.
    std::function<void(Host &)> fault;
    // A callback's result comes back unchanged, be it 0, -3 or 2; failing kernel calls give the
    // module's own error codes.
    int32_t result;
    const char *ops;
    size_t fileSize;  // SIZE_MAX: no file; 1: the whole picture
    size_t rowsFetched;  // SIZE_MAX: all
  };
  // Markers outside the real values used in the table. WHOLE can be 1 because no exit expects a
  // file of one byte. NONE and ALL share a value but belong to different fields, while UNTIL_WRITE
  // must differ from ALL.
  constexpr size_t NONE = SIZE_MAX, WHOLE = 1, ALL = SIZE_MAX, UNTIL_WRITE = SIZE_MAX - 1;
  // failAlloc names the allocation that fails, shortWrite the write and the bytes it stores, with
  // -1 for an outright failure. When the second allocation fails, the file is closed before block
  // 1 is freed; from the first row on, both blocks are freed before the close. Row 150 of a large
  // picture comes after about 45 kB, so exactly one full block is on file by then.
  const Exit exits[] = {
      {"prepareBitmap returns 0", false, [](Host &h) { h.prepareResult = 0; }, 0, "", NONE, 0},
      {"prepareBitmap returns -3", false, [](Host &h) { h.prepareResult = -3; }, -3, "", NONE, 0},
      {"create fails", false, [](Host &) { kernel().failOpen = true; }, FLT_ERR_CREATE, "open",
       NONE, 0},
      {"packedBuffer not allocated", false, [](Host &) { kernel().failAlloc = 1; },
       FLT_ERR_NO_MEMORY, "open alloc close", 0, 0},
      {"writeBuffer not allocated", false, [](Host &) { kernel().failAlloc = 2; },
       FLT_ERR_NO_MEMORY, "open alloc alloc close free#1", 0, 0},
      {"getRow fails on the first row", false,
       [](Host &h) { h.failRowCall = 1; h.rowFailure = 0; }, 0,
       "open alloc alloc free#1 free#2 close", 0, 1},
      {"getRow returns 2 on a later row", true,
       [](Host &h) { h.failRowCall = 150; h.rowFailure = 2; }, 2,
       "open alloc alloc write free#1 free#2 close", 32767, 150},
      {"a block write stores less", true,
       [](Host &) { kernel().shortWrite = {1, 100}; }, FLT_ERR_WRITE,
       "open alloc alloc write free#1 free#2 close", 100, UNTIL_WRITE},
      {"a block write fails", true, [](Host &) { kernel().shortWrite = {1, -1}; },
       FLT_ERR_WRITE, "open alloc alloc write free#1 free#2 close", 0, UNTIL_WRITE},
      {"the last write fails", true, [](Host &) { kernel().shortWrite = {2, -1}; },
       FLT_ERR_WRITE, "open alloc alloc write write free#1 free#2 close", 32767, ALL},
      {"the only write stores less", false, [](Host &) { kernel().shortWrite = {1, 0}; },
       FLT_ERR_WRITE, "open alloc alloc write free#1 free#2 close", 0, ALL},
      {"success", false, [](Host &) {}, FLT_OK, "open alloc alloc write free#1 free#2 close",
       WHOLE, ALL},
      {"success in blocks", true, [](Host &) {}, FLT_OK,
       "open alloc alloc write write free#1 free#2 close", WHOLE, ALL},
  };
  // Both depths run the same table, because the order of calls and the clean-up must not depend on
  // whether rows are split into planes.
  for (int depth : {8, 24}) {
    for (const Exit &exit : exits) {
      SCOPED_TRACE(testing::Message() << depth << " bits: " << exit.name);
      // Nothing else in the loop clears failOpen, failAlloc or shortWrite, so without this reset
      // one exit's fault would carry over into the next.
      kernel().reset();
      // Large: 200 rows of 8-bit noise at width 300, or of 24-bit noise at
      // width 100 (about 61 kB either way); small: a few hundred bytes.
      Host host = depth == 8 ? makeHost(8, exit.large ? 300 : 20, exit.large ? 200 : 3, 16)
                             : makeHost(24, exit.large ? 100 : 7, exit.large ? 200 : 3);
      host.convertFlags = 0x100;
      // Has to follow both the reset and makeHost, which would otherwise undo or replace what the
      // fault sets.
      exit.fault(host);
      EXPECT_EQ(save(host), exit.result);
      EXPECT_EQ(savehost::kernelOps(), exit.ops);
      EXPECT_EQ(host.prepares, 1);
      EXPECT_EQ(host.releases, 1);
      // The host noted the length of the kernel log when releaseBitmap ran. If the log has not
      // grown since, no free or close came after it.
      EXPECT_EQ(host.kernelCallsAtRelease, kernel().log.size()) << "kernel calls after release";
      // The host's 0x100 survives every exit, and at 24 bits the module's flag is added to it,
      // even when prepareBitmap itself fails.
      EXPECT_EQ(host.convertFlags, depth == 24 ? 0x1100 : 0x100);
      if (exit.fileSize == NONE) {
        EXPECT_FALSE(kernel().exists(FILE_NAME));
      } else if (exit.fileSize == WHOLE) {
        expectPicture(host);
      } else {
        EXPECT_EQ(kernel().file(FILE_NAME).size(), exit.fileSize);
      }
      if (exit.rowsFetched == ALL) {
        EXPECT_EQ(host.rowIndices.size(), host.rows.size());
      } else if (exit.rowsFetched == UNTIL_WRITE) {
        // Stopped at the failed block: no row fetched after the write.
        EXPECT_LT(host.rowIndices.size(), host.rows.size());
        // Each entry is the number of writes logged when that row was fetched. The first write is
        // the one that fails, so a row fetched after it would show 1.
        for (int writes : host.writesAtRow) EXPECT_EQ(writes, 0);
      } else {
        EXPECT_EQ(host.rowIndices.size(), exit.rowsFetched);
      }
      fake::KernelTest::expectBalanced();
    }
  }
}

}  // namespace
