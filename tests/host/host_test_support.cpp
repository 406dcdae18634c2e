// Helpers for the host's tests; see host_test_support.h.
#include "host_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/formats/image.h"

namespace hosttest {

namespace {

// Works depth first, because rmdir only removes an empty folder. opendir doubles as the folder
// test: a path it cannot open is unlinked as a file.
void removeTree(const std::string &path) {
  DIR *dir = ::opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent *entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      removeTree(path + "/" + name);
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// The shell takes everything between single quotes literally, so only a single quote needs care:
// it closes the string, adds an escaped quote and opens it again. a'b becomes 'a'\''b'.
std::string quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty string, with no failure reported.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ScratchFolder::ScratchFolder() {
  const char *base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pict-host-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp overwrites the six X in place, so it needs a writable buffer that ends in a NUL.
  name.push_back(0);
  if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch folder";
  path_ = name.data();
}

ScratchFolder::~ScratchFolder() { removeTree(path_); }

std::vector<std::string> ScratchFolder::list() const {
  std::vector<std::string> names;
  DIR *dir = ::opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (dirent *entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion only returns from this function; the calling test runs on unless it checks
  // for the failure.
  ASSERT_TRUE(out.good()) << path;
}

Bytes readFile(const std::string &path) {
  std::string text = slurp(path);
  return Bytes(text.begin(), text.end());
}

bool exists(const std::string &path) {
  struct stat status {};
  // stat follows links, so a link whose target is missing counts as absent.
  return ::stat(path.c_str(), &status) == 0;
}

uint32_t Image::colour(int32_t x, int32_t y) const {
  // Four bytes a pixel, row by row: in an image 10 wide, (3, 2) starts at byte (2 * 10 + 3) * 4 =
  // 92. Nothing checks the range, so x and y must lie inside the image.
  const uint8_t *p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void writePng(const std::string &path, const Image &image, double dpiX, double dpiY, const Bytes &profile) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<host::RowSink> sink = host::makeSink(host::FileKind::Png, file);
  host::Outcome outcome;
  host::ImageShape shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.density = {dpiX, dpiY};
  shape.profile = profile;
  bool ok = sink->begin(shape, outcome);
  for (int32_t y = 0; ok && y < image.height; ++y)
    ok = sink->writeRow(&image.rgba[static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4], outcome);
  ok = ok && sink->finish(outcome);
  // The sink was given this FILE, so it is destroyed before the file closes. The assertion comes
  // last, since returning earlier would leave the file open.
  sink.reset();
  std::fclose(file);
  ASSERT_TRUE(ok) << outcome.message;
}

void writePamWithAlpha(const std::string &path, const Image &image) {
  std::string head = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), image.rgba.begin(), image.rgba.end());
  writeFile(path, bytes);
}

Image readImage(const std::string &path) {
  Image image;
  Bytes head = readFile(path);
  host::Outcome outcome;
  auto source = host::openSource(path, host::sniffKind(head.data(), head.size()), uint64_t{1} << 30, outcome);
  EXPECT_TRUE(source) << path << ": " << outcome.message;
  // The caller gets an image of width and height 0. A row that fails later keeps the full size
  // instead, with zeros in the rows not reached.
  if (!source) return image;
  image.width = source->width();
  image.height = source->height();
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  for (int32_t y = 0; y < image.height; ++y)
    if (!source->readRow(&image.rgba[static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4], outcome)) {
      ADD_FAILURE() << path << ": " << outcome.message;
      break;
    }
  return image;
}

Image patternImage(int32_t width, int32_t height, uint32_t colours) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < image.rgba.size() / 4; ++i) {
    // Spread the colour numbers over the cube so neighbours differ.
    const uint32_t n = static_cast<uint32_t>((i * 7 + i / static_cast<size_t>(width)) % colours);
    // The multiplier is odd, so different n below 2^24 keep different low 24 bits.
    const uint32_t c = (n * 2654435761u) & 0xFFFFFFu;
    // Small palettes take the product's top 24 bits: n = 1 gives 0x9E3779, and red then becomes
    // 0x9E ^ 1 = 0x9F.
    const uint32_t v = colours <= 256 ? (n * 0x9E3779B1u) >> 8 : c;
    // With two colours n is 0 or 1, which gives pure black and white.
    image.rgba[4 * i] = static_cast<uint8_t>(colours == 2 ? n * 255 : (v >> 16) ^ n);
    image.rgba[4 * i + 1] = static_cast<uint8_t>(colours == 2 ? n * 255 : v >> 8);
    image.rgba[4 * i + 2] = static_cast<uint8_t>(colours == 2 ? n * 255 : v);
    image.rgba[4 * i + 3] = 0xFF;
  }
  return image;
}

PictRun pict(const std::vector<std::string> &arguments) {
  ScratchFolder capture;
  std::string command = quote(PICT_PROGRAM);
  for (const std::string &a : arguments) command += " " + quote(a);
  command += " >" + quote(capture / "out") + " 2>" + quote(capture / "err") + " </dev/null";
  PictRun run;
  int status = std::system(command.c_str());
  // Death by a signal is reported as shells do it: signal 11 gives 139.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // Both files must be read before returning, because capture deletes its folder when it goes out
  // of scope.
  run.out = slurp(capture / "out");
  run.err = slurp(capture / "err");
  return run;
}

}  // namespace hosttest
