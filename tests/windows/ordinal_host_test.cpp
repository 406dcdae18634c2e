// pictfilter.dll as a Windows host uses it: loaded with LoadLibraryA from
// beside this program, its entry points found by ordinal, and real work
// done through them with the real pictkernel.dll, which the host also
// reaches by ordinal (to open the file it hands to fltInfo).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_outcomes.h"
#include "interface/filter.h"
#include "interface/kernel.h"
#include "picture_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// GetProcAddress's result as the function type it is.
template <typename Function>
Function as(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

FARPROC byOrdinal(HMODULE dll, WORD ordinal) {
  return ::GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
}

using OpenFunction = int32_t(FLT_CALL *)(const char *, int32_t, int32_t);
using CloseFunction = int32_t(FLT_CALL *)(int32_t);
using DllMainFunction = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

// The two DLLs and what the host takes from them, all by ordinal.
struct Dlls {
  HMODULE module = nullptr, kernel = nullptr;
  DllMainFunction dllMain = nullptr;
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
  OpenFunction open = nullptr;
  CloseFunction close = nullptr;
};

Dlls &dlls() {
  static Dlls d = [] {
    Dlls loaded;
    loaded.module = ::LoadLibraryA("pictfilter.dll");
    if (loaded.module == nullptr) return loaded;
    // The module's imports brought the kernel library in.
    loaded.kernel = ::GetModuleHandleA("pictkernel.dll");
    loaded.dllMain = as<DllMainFunction>(byOrdinal(loaded.module, 1));
    loaded.info = as<FltInfoFunction>(byOrdinal(loaded.module, 100));
    loaded.load = as<FltLoadFunction>(byOrdinal(loaded.module, 101));
    loaded.save = as<FltSaveFunction>(byOrdinal(loaded.module, 102));
    if (loaded.kernel != nullptr) {
      loaded.open = as<OpenFunction>(byOrdinal(loaded.kernel, 218));
      loaded.close = as<CloseFunction>(byOrdinal(loaded.kernel, 217));
    }
    return loaded;
  }();
  return d;
}

// A folder of its own for the files the tests write.
fs::path scratch() {
  static fs::path folder = [] {
    fs::path f = fs::temp_directory_path() /
                 ("pictfilter-ordinal-host-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

void writeFile(const fs::path &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// getFileInfo as a host writes it: the file opened through the kernel
// library, fltInfo, the file closed.
int32_t FLT_CALL fileInfo(const char *fileName, FileInfo *info) {
  int32_t file = dlls().open(fileName, KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  if (file < 0) return FLT_ERR_OPEN;
  FileInfoRequest request{file, info};
  int32_t result = dlls().info(&request);
  dlls().close(file);
  return result;
}

class OrdinalHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dlls().module, nullptr) << "LoadLibraryA(pictfilter.dll) failed: " << ::GetLastError();
    ASSERT_NE(dlls().kernel, nullptr) << "pictkernel.dll was not loaded with the module";
  }
  static void TearDownTestSuite() { fs::remove_all(scratch()); }

  // Loads a picture file as a host does; rows as delivered.
  struct Loaded {
    int32_t result = 0;
    BitmapDescriptor bitmap{};
    std::vector<Bytes> rows;
  };
  static int32_t FLT_CALL keepRow(BitmapDescriptor *bitmap, const uint8_t *row, int32_t,
                                  FltOpaque data) {
    auto *loaded = reinterpret_cast<Loaded *>(data);
    size_t length = loaded->bitmap.bitsPerPixel == 24 ? 3u * static_cast<size_t>(bitmap->width)
                    : build::rowLength(loaded->bitmap.bitsPerPixel, bitmap->width);
    loaded->rows.emplace_back(row, row + length);
    return 1;
  }
  static Loaded load(const fs::path &path, int32_t depth, int32_t readBufferSize = 32768) {
    Loaded loaded;
    loaded.bitmap.bitsPerPixel = depth;
    std::string name = path.string();
    LoadRequest request{name.c_str(), &loaded.bitmap, keepRow,
                        reinterpret_cast<FltOpaque>(&loaded), fileInfo, readBufferSize};
    loaded.result = dlls().load(&request);
    return loaded;
  }
};

TEST_F(OrdinalHost, EntryPointsByOrdinalAreTheNamedOnesAndTheKernelHasNoNames) {
  const std::pair<WORD, const char *> entries[] = {
      {1, "DllMain"}, {100, "fltInfo"}, {101, "fltLoad"}, {102, "fltSave"}};
  for (auto [ordinal, name] : entries) {
    FARPROC byNumber = byOrdinal(dlls().module, ordinal);
    EXPECT_NE(byNumber, nullptr) << ordinal;
    EXPECT_EQ(byNumber, ::GetProcAddress(dlls().module, name)) << name;
  }
  EXPECT_EQ(byOrdinal(dlls().module, 2), nullptr);
  EXPECT_EQ(byOrdinal(dlls().module, 103), nullptr);

  const std::pair<WORD, const char *> operations[] = {
      {146, "kernelSetupBitmap"}, {183, "kernelPaletteNotice"}, {203, "kernelAlloc"},
      {208, "kernelFree"},        {217, "kernelClose"},         {218, "kernelOpen"},
      {219, "kernelRead"},        {220, "kernelSeek"},          {221, "kernelWrite"}};
  for (auto [ordinal, name] : operations) {
    EXPECT_NE(byOrdinal(dlls().kernel, ordinal), nullptr) << ordinal;
    EXPECT_EQ(::GetProcAddress(dlls().kernel, name), nullptr) << name << " is exported by name";
  }
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
    EXPECT_EQ(dlls().dllMain(dlls().module, reason, nullptr), TRUE) << reason;
}

// pictkernel.dll's operations as the module relies on them, on real files:
// bytes never translated, positions from the start, failures as -1 or null.
TEST_F(OrdinalHost, KernelOperationsByOrdinal) {
  using ReadWrite = int32_t(FLT_CALL *)(int32_t, void *, int32_t);
  using Seek = int32_t(FLT_CALL *)(int32_t, int32_t, int32_t);
  using Alloc = void *(FLT_CALL *)(int32_t);
  using Free = void(FLT_CALL *)(void *);
  auto read = as<ReadWrite>(byOrdinal(dlls().kernel, 219));
  auto seek = as<Seek>(byOrdinal(dlls().kernel, 220));
  auto write = as<ReadWrite>(byOrdinal(dlls().kernel, 221));
  auto alloc = as<Alloc>(byOrdinal(dlls().kernel, 203));
  auto release = as<Free>(byOrdinal(dlls().kernel, 208));
  const std::string path = (scratch() / "kernel.bin").string();

  // Created as fltSave creates its file, twice: the second open truncates.
  char bytes[] = {'a', '\n', '\r', 0x1A, 'b'};
  for (int pass = 0; pass < 2; ++pass) {
    int32_t file = dlls().open(path.c_str(), 0x8302, 0x80);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, bytes, 5), 5);
    EXPECT_EQ(dlls().close(file), 0);
  }
  EXPECT_EQ(fs::file_size(path), 5u) << "bytes were translated or not truncated";

  int32_t file = dlls().open(path.c_str(), 0x8000, 0x100);
  ASSERT_GE(file, 0);
  char got[8] = {};
  EXPECT_EQ(read(file, got, 8), 5);
  EXPECT_EQ(std::memcmp(got, bytes, 5), 0);
  EXPECT_EQ(seek(file, 1, 0), 1);
  EXPECT_EQ(seek(file, 2, 1), 3);
  EXPECT_EQ(seek(file, -3, 1), 0);
  EXPECT_EQ(read(file, got, 0), 0);
  EXPECT_EQ(read(file, got, -1), -1);
  EXPECT_NE(write(file, bytes, 1), 1) << "a file opened for reading took a write";
  EXPECT_EQ(dlls().close(file), 0);

  EXPECT_LT(dlls().open((scratch() / "missing.bin").string().c_str(), 0x8000, 0x100), 0);
  EXPECT_EQ(read(-1, got, 1), -1);
  EXPECT_EQ(write(-1, got, 1), -1);
  EXPECT_EQ(seek(-1, 0, 0), -1);
  EXPECT_EQ(dlls().close(-1), -1);

  void *block = alloc(0);
  EXPECT_NE(block, nullptr);
  release(block);
  EXPECT_EQ(alloc(-1), nullptr);
}

TEST_F(OrdinalHost, InfoOnAFileTheHostOpened) {
  std::vector<build::Colour> colours{{0, 0, 0}, {0xFFFF, 0x8080, 0}};
  std::vector<Bytes> rows(3, Bytes{0x12, 0x34});
  fs::path path = scratch() / "info.pict";
  writeFile(path, build::palettePicture(4, 3, 4, colours, rows));

  FileInfo info{};
  int32_t file = dlls().open(path.string().c_str(), KERNEL_OPEN_BINARY, KERNEL_PERMISSION_READ);
  ASSERT_GE(file, 0);
  FileInfoRequest request{file, &info};
  EXPECT_EQ(dlls().info(&request), FLT_OK);
  dlls().close(file);
  EXPECT_EQ(info.format, FORMAT_PICT);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.bitsPerPixel, 4);
  EXPECT_EQ(info.imageSize, 12);
  EXPECT_STREQ(info.compression, "Run Length");
  EXPECT_EQ(info.directColor, 0);
}

// The whole corpus through the DLLs and real files gives the outcomes the
// module gives on Linux against the fake kernel.
TEST_F(OrdinalHost, CorpusOutcomesMatchTheGoldenList) {
  const fs::path root = PICT_CORPUS_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample corpus at " << root;
  auto files = corpus::files(root);
  ASSERT_FALSE(files.empty());
  std::ostringstream outcomes;
  for (const auto &[name, hasPreamble] : files) {
    SCOPED_TRACE(name);
    fs::path path = root / name;
    if (!hasPreamble) {  // a host gives such a picture a zeroed preamble
      Bytes bytes(512, 0);
      Bytes body = readFile(path);
      bytes.insert(bytes.end(), body.begin(), body.end());
      path = scratch() / "with-preamble.pict";
      writeFile(path, bytes);
    }
    std::string fileName = path.string();
    corpus::Delivery delivery;
    int32_t infoResult = fileInfo(fileName.c_str(), &delivery.info);
    BitmapDescriptor bitmap{};
    bitmap.bitsPerPixel = corpus::requestedDepth(delivery.info);
    LoadRequest request{fileName.c_str(), &bitmap, corpus::countRow,
                        reinterpret_cast<FltOpaque>(&delivery), fileInfo, 32768};
    int32_t result = dlls().load(&request);
    outcomes << name << "\t" << corpus::outcome(infoResult, delivery, bitmap, result) << "\n";
  }
  corpus::expectGolden(outcomes.str(), PICT_CORPUS_GOLDEN);
}

// A save host: one working bitmap with a palette, rows served from memory.
struct SaveHost {
  int32_t depth = 8;
  BitmapDescriptor source{}, work{};
  std::vector<Bytes> rows;  // top row first; blue-green-red for 24 bits
  Bytes rowBuffer;
  int prepares = 0, releases = 0;
};

int32_t FLT_CALL prepareBitmap(BitmapDescriptor *, BitmapDescriptor **workBitmap, int32_t,
                               int32_t *, uint8_t **rowBuffer, int32_t, FltOpaque callbackData,
                               FltOpaque, void *scratch) {
  auto &host = *reinterpret_cast<SaveHost *>(callbackData);
  ++host.prepares;
  // releaseBitmap gets no callback data: the host keeps itself in the
  // scratch area the module sets aside for it.
  static_assert(sizeof(SaveHost *) <= FLT_PREPARE_SCRATCH_SIZE);
  SaveHost *self = &host;
  std::memcpy(scratch, &self, sizeof self);
  host.rowBuffer.assign(host.rows.empty() ? 1 : host.rows[0].size(), 0);
  *workBitmap = &host.work;
  *rowBuffer = host.rowBuffer.data();
  return 1;
}

int32_t FLT_CALL releaseBitmap(BitmapDescriptor *, BitmapDescriptor **, int32_t *, uint8_t **,
                               void *scratch) {
  SaveHost *host = nullptr;
  std::memcpy(&host, scratch, sizeof host);
  ++host->releases;
  return 1;
}

int32_t FLT_CALL getRow(BitmapDescriptor *, BitmapDescriptor *, uint8_t *destination,
                        int32_t rowIndex, int32_t, int32_t, FltOpaque callbackData, FltOpaque) {
  auto &host = *reinterpret_cast<SaveHost *>(callbackData);
  const Bytes &row = host.rows.at(static_cast<size_t>(rowIndex));
  std::memcpy(destination, row.data(), row.size());
  return 1;
}

SaveHost makeSaveHost(int32_t depth, int32_t width, int32_t height) {
  SaveHost host;
  host.depth = depth;
  host.source.width = host.work.width = width;
  host.source.height = host.work.height = height;
  host.work.bitsPerPixel = depth;
  host.work.colorsUsed = depth == 24 ? 0 : 1 << depth;
  for (int k = 0; k < 256; ++k)
    host.work.bitmapInfo.bmiColors[k] = {static_cast<BYTE>(k), static_cast<BYTE>(k * 7),
                                         static_cast<BYTE>(255 - k), 0};
  std::mt19937 random(static_cast<unsigned>(depth));
  size_t length = depth == 24 ? 3u * static_cast<size_t>(width) : build::rowLength(depth, width);
  host.rows.assign(static_cast<size_t>(height), Bytes(length));
  for (Bytes &row : host.rows)
    for (uint8_t &b : row) b = static_cast<uint8_t>(random() % 3 == 0 ? 0x55 : random());
  return host;
}

int32_t save(SaveHost &host, const std::string &fileName, SaveRequest &request) {
  request = SaveRequest{};
  request.fileName = fileName.c_str();
  request.bitmap = &host.source;
  request.bitsPerPixel = host.depth;
  request.callbackData = reinterpret_cast<FltOpaque>(&host);
  request.prepareBitmap = prepareBitmap;
  request.releaseBitmap = releaseBitmap;
  request.getRow = getRow;
  return dlls().save(&request);
}

// Saved and loaded again through the DLLs: the same rows, the same palette.
// Widths whose rows end inside a byte, and one long enough for two-byte
// row counts.
TEST_F(OrdinalHost, SaveAndLoadRoundTrips) {
  struct Case {
    int32_t depth, width, height;
  };
  for (Case c : {Case{1, 61, 5}, Case{4, 27, 4}, Case{8, 300, 3}, Case{24, 33, 6}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", width " + std::to_string(c.width));
    SaveHost host = makeSaveHost(c.depth, c.width, c.height);
    fs::path path = scratch() / ("round-trip-" + std::to_string(c.depth) + ".pict");
    SaveRequest request;
    ASSERT_EQ(save(host, path.string(), request), FLT_OK);
    EXPECT_EQ(host.prepares, 1);
    EXPECT_EQ(host.releases, 1);

    Loaded loaded = load(path, c.depth);
    ASSERT_EQ(loaded.result, FLT_OK);
    EXPECT_EQ(loaded.rows, host.rows);
    if (c.depth != 24) {
      ASSERT_EQ(loaded.bitmap.colorsUsed, host.work.colorsUsed);
      for (int k = 0; k < host.work.colorsUsed; ++k) {
        const RGBQUAD &got = loaded.bitmap.bitmapInfo.bmiColors[k];
        const RGBQUAD &want = host.work.bitmapInfo.bmiColors[k];
        EXPECT_EQ(got.rgbRed, want.rgbRed) << k;
        EXPECT_EQ(got.rgbGreen, want.rgbGreen) << k;
        EXPECT_EQ(got.rgbBlue, want.rgbBlue) << k;
      }
    }
  }
}

// A picture in two bands, the first ending at an odd offset: the load
// follows the real kernel's seek positions to the second band, whatever
// the read-ahead size.
TEST_F(OrdinalHost, MultiBandPicture) {
  const uint16_t heights[] = {3, 4};
  std::vector<build::Colour> colours{{0, 0, 0}, {0x1111, 0x2222, 0x3333}, {0xFFFF, 0, 0x8000}};
  for (uint16_t width = 5; width < 40; ++width) {
    build::Picture p;
    p.preamble().v2({0, 0, 7, width}).defHilite().clip({0, 0, 7, width});
    std::vector<Bytes> rows;
    size_t firstBandEnd = 0;
    uint16_t top = 0;
    for (uint16_t height : heights) {
      auto map = build::palettePixMap(width, height, 8, colours);
      map.srcRect = {top, 0, static_cast<uint16_t>(top + height), width};
      if (top > 0) p.evenPad();
      p.pixMap(map);
      for (uint16_t y = 0; y < height; ++y) {
        Bytes row(width);
        for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>((x + top + y) % 3);
        p.row(row.size(), build::pack(row));
        rows.push_back(row);
      }
      if (top == 0) firstBandEnd = p.size();
      top = static_cast<uint16_t>(top + height);
    }
    p.evenPad().end();
    if (firstBandEnd % 2 == 0) continue;

    fs::path path = scratch() / "bands.pict";
    writeFile(path, p.bytes);
    for (int32_t readAhead : {16, 32768}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", read-ahead " + std::to_string(readAhead));
      Loaded loaded = load(path, 8, readAhead);
      ASSERT_EQ(loaded.result, FLT_OK);
      EXPECT_EQ(loaded.rows, rows);
    }
    return;
  }
  FAIL() << "no width gave a first band with an odd end";
}

TEST_F(OrdinalHost, FailuresAreResultCodes) {
  fs::path missing = scratch() / "missing.pict";
  // The host's getFileInfo finds no file.
  EXPECT_EQ(load(missing, 8).result, FLT_ERR_UNSUPPORTED);

  // The host vouches for a file that is not there: the module's open fails.
  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = 8;
  std::string name = missing.string();
  LoadRequest request{name.c_str(), &bitmap, keepRow, 0,
                      [](const char *, FileInfo *info) FLT_CALL -> int32_t {
                        info->format = FORMAT_PICT;
                        info->width = info->height = 2;
                        info->bitsPerPixel = 8;
                        return 1;
                      },
                      32768};
  EXPECT_EQ(dlls().load(&request), FLT_ERR_OPEN);

  // A target in a folder that does not exist cannot be created; the
  // working bitmap still goes back.
  SaveHost host = makeSaveHost(8, 4, 2);
  SaveRequest saveRequest;
  fs::path unwritable = scratch() / "no-such-folder" / "out.pict";
  EXPECT_EQ(save(host, unwritable.string(), saveRequest), FLT_ERR_CREATE);
  EXPECT_EQ(host.prepares, 1);
  EXPECT_EQ(host.releases, 1);
  EXPECT_FALSE(fs::exists(unwritable));

  // A depth the module does not write: no callback, no file.
  SaveHost deep = makeSaveHost(8, 4, 2);
  deep.depth = 32;
  fs::path target = scratch() / "deep.pict";
  EXPECT_EQ(save(deep, target.string(), saveRequest), FLT_ERR_BITS_PER_PIXEL);
  EXPECT_EQ(deep.prepares + deep.releases, 0);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
