// Peers, temporary files, commands and anymap images for the
// interoperability tests; the module's load as RGB pixels (see peers.h).
#include "peers.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "fake_kernel.h"
#include "module_host.h"
#include "interface/kernel.h"

namespace interop {

namespace fs = std::filesystem;

// The shell's own lookup decides: `command -v` exits with 0 only when it can resolve the name. The
// name goes into the command line unquoted, so pass a plain program name.
bool havePeer(const std::string &program) {
  std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer of `pattern`,
  // which afterwards holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "pict-interop-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; leftovers
  // are tolerated.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and turns the write into a no-op, so this
  // check reports that case too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty result, not an exception; parsePnm then reports it
// as "not an anymap (0 bytes)".
Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// popen captures one stream only, so standard error takes a detour through a file in `scratch`.
// That file has a fixed name, so runs that overlap in time need separate scratch folders. The
// redirection is appended to the text, so in a pipeline it applies to the last command only.
Run run(const std::string &command, const TempDir &scratch) {
  Run result;
  const std::string errPath = scratch.path("stderr.txt");
  std::string full = command + " 2>" + errPath;
  FILE *pipe = popen(full.c_str(), "r");
  // The status is still its initial -1 here, so ok() is false when the command could not be
  // started.
  if (pipe == nullptr) return result;
  char chunk[65536];
  // Output is drained to its end before pclose waits for the child; a child with more output than
  // the pipe holds could not finish otherwise.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    result.out.insert(result.out.end(), chunk, chunk + n);
  int status = pclose(pipe);
  // A shell ended by a signal has no exit status and is reported as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Bytes err = readFile(errPath);
  result.err.assign(err.begin(), err.end());
  return result;
}

namespace {

// Reads the header fields of an anymap: whitespace and comments between
// decimal numbers.
struct PnmReader {
  const Bytes &bytes;
  size_t at = 0;

  // Leaves `at` on the byte just after the last digit, which parsePnm relies on to find where
  // binary samples begin. Returns false at the end of the data or on a byte that is not a digit.
  bool number(uint32_t &value) {
    for (;;) {
      while (at < bytes.size() && std::isspace(bytes[at])) ++at;
      if (at < bytes.size() && bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        // More whitespace or another comment may follow a comment, so skipping starts over.
        continue;
      }
      break;
    }
    if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
    uint64_t v = 0;
    while (at < bytes.size() && std::isdigit(bytes[at]) && v < 1u << 30) v = v * 10 + (bytes[at++] - '0');
    value = static_cast<uint32_t>(v);
    return true;
  }
};

}  // namespace

// Works in three steps: read the header, collect raw samples of whichever format into `values`,
// then convert them to RGB in one place. `image` is resized before the samples are read, so its
// contents count only when the result is true.
bool parsePnm(const Bytes &bytes, Image &image, std::string &why) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') {
    why = "not an anymap (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const int kind = bytes[1] - '0';
  // Kinds 1 to 3 are the plain forms of 4 to 6. Bitmaps (1 and 4) have no maxval field, so
  // `maxval` keeps its initial 1 for them.
  const bool plain = kind <= 3, bits = kind == 1 || kind == 4;
  const int channels = kind == 3 || kind == 6 ? 3 : 1;
  PnmReader reader{bytes, 2};
  uint32_t width = 0, height = 0, maxval = 1;
  if (!reader.number(width) || !reader.number(height) || (!bits && !reader.number(maxval)) ||
      maxval == 0 || maxval > 65535 || width > 1u << 16 || height > 1u << 16) {
    why = "bad anymap header";
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(static_cast<size_t>(width) * height, Rgb{});
  const size_t samples = image.pixels.size() * channels;
  std::vector<uint32_t> values;
  values.reserve(samples);
  if (plain) {
    for (size_t k = 0; k < samples; ++k) {
      uint32_t v = 0;
      // For example, "101" is three pixels here, while PnmReader::number would take it as one
      // number.
      if (bits) {  // plain PBM digits need no separators
        while (reader.at < bytes.size() && std::isspace(bytes[reader.at])) ++reader.at;
        if (reader.at >= bytes.size()) break;
        v = bytes[reader.at++] == '1';
      } else if (!reader.number(v)) {
        break;
      }
      values.push_back(v);
    }
  } else {
    size_t at = reader.at + 1;  // one whitespace byte ends the header
    if (bits) {
      // Each row is padded to a whole byte, with the leftmost pixel in the highest bit. At width
      // 10 the stride is 2, and x = 9 is bit 6 of the row's second byte.
      size_t stride = (width + 7) / 8;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          size_t i = at + y * stride + x / 8;
          // This leaves only the inner loop, but later rows start further on and stop at once too;
          // the sample count below then reports the shortage.
          if (i >= bytes.size()) break;
          values.push_back((bytes[i] >> (7 - x % 8)) & 1);
        }
    } else {
      // A maxval above 255 means two bytes per sample, high byte first.
      size_t width8 = maxval > 255 ? 2 : 1;
      for (size_t k = 0; k < samples && at + width8 <= bytes.size(); ++k, at += width8)
        values.push_back(width8 == 2 ? (uint32_t{bytes[at]} << 8) | bytes[at + 1] : bytes[at]);
    }
  }
  if (values.size() != samples) {
    why = "anymap data short: " + std::to_string(values.size()) + " of " + std::to_string(samples) +
          " samples";
    return false;
  }
  // 16-bit samples give their high byte, as the module reads colour
  // components; other ranges are scaled to 8 bits.
  auto scale = [maxval](uint32_t v) {
    // Clamping keeps a sample above maxval from wrapping around in the cast to 8 bits.
    v = std::min(v, maxval);
    if (maxval == 65535) return static_cast<uint8_t>(v >> 8);
    // Adding half of maxval rounds to the nearest value: 7 of 15 gives (1785 + 7) / 15 = 119. With
    // maxval 255 each sample comes out unchanged.
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
  };
  for (size_t p = 0; p < image.pixels.size(); ++p) {
    Rgb &px = image.pixels[p];
    if (bits) {
      uint8_t c = values[p] ? 0 : 255;  // 1 is black
      px = {c, c, c};
    } else if (channels == 1) {
      uint8_t c = scale(values[p]);
      px = {c, c, c};
    } else {
      px = {scale(values[3 * p]), scale(values[3 * p + 1]), scale(values[3 * p + 2])};
    }
  }
  return true;
}

namespace {

Bytes header(const char *magic, const Image &image, bool withMaxval) {
  std::string text = std::string(magic) + "\n" + std::to_string(image.width) + " " +
                     std::to_string(image.height) + "\n" + (withMaxval ? "255\n" : "");
  return Bytes(text.begin(), text.end());
}

}  // namespace

Bytes toPpm(const Image &image) {
  Bytes out = header("P6", image, true);
  for (const Rgb &p : image.pixels) out.insert(out.end(), {p.r, p.g, p.b});
  return out;
}

// Green and blue are dropped, so only a grey image survives a round trip through parsePnm.
Bytes toPgm(const Image &image) {
  Bytes out = header("P5", image, true);
  for (const Rgb &p : image.pixels) out.push_back(p.r);
  return out;
}

Bytes toPbm(const Image &image) {
  Bytes out = header("P4", image, false);
  for (int y = 0; y < image.height; ++y) {
    size_t start = out.size();
    // The new row starts as zero bytes, that is white, so only black pixels need setting and the
    // padding bits stay 0. At width 10 a row takes 2 bytes, and x = 9 sets 0x40 in the second.
    out.resize(start + (static_cast<size_t>(image.width) + 7) / 8, 0);
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y).r == 0) out[start + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return out;
}

std::string difference(const Image &expected, const Image &actual) {
  std::ostringstream text;
  // Equal sizes must be settled first, since the loop below uses one index for both pixel vectors.
  if (expected.width != actual.width || expected.height != actual.height) {
    text << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
         << "x" << expected.height;
    return text.str();
  }
  size_t differing = 0, first = 0;
  // The counter is raised only on a mismatch, and `first` is set only while it was still 0. Index
  // 25 at width 10 is then shown as x 5, y 2.
  for (size_t p = 0; p < expected.pixels.size(); ++p)
    if (!(expected.pixels[p] == actual.pixels[p]) && differing++ == 0) first = p;
  if (differing == 0) return "same";
  auto show = [](const Rgb &c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  };
  text << differing << " of " << expected.pixels.size() << " pixels differ; first at x "
       << first % expected.width << ", y " << first / expected.width << ": "
       << show(actual.pixels[first]) << ", expected " << show(expected.pixels[first]);
  return text.str();
}

namespace {

constexpr const char *LOADED_NAME = "peer.pict";

// Row callback for fltLoad: `data` carries the address of the Loaded that loadWithModule is
// filling. The row is copied, with its length computed from `info`, so `info` must be filled
// before loading starts.
int32_t FLT_CALL keepRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data) {
  Loaded &loaded = *reinterpret_cast<Loaded *>(data);
  loaded.rows.emplace_back(row, row + testhost::deliveredRowLength(loaded.info));
  return 1;
}

}  // namespace

Loaded loadWithModule(const Bytes &picture, int32_t readBufferSize) {
  Loaded loaded;
  fake::kernel().putFile(LOADED_NAME, picture);
  loaded.infoResult = testhost::fileInfoFromPicture(LOADED_NAME, &loaded.info);
  // loadResult keeps its initial 0 on this path, so check infoResult before reading anything into
  // it.
  if (loaded.infoResult != FLT_OK) return loaded;
  int32_t depth = loaded.info.bitsPerPixel;
  // An unlisted depth is replaced by 8 in the bitmap only; `info` keeps the reported depth, which
  // is what toImage goes by.
  loaded.bitmap.bitsPerPixel = depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32 ? depth : 8;
  LoadRequest request{LOADED_NAME, &loaded.bitmap, keepRow, reinterpret_cast<FltOpaque>(&loaded),
                      testhost::fileInfoFromPicture, readBufferSize};
  loaded.loadResult = fltLoad(&request);
  return loaded;
}

bool toImage(const Loaded &loaded, Image &image, std::string &why) {
  const int32_t width = loaded.info.width, height = loaded.info.height, depth = loaded.info.bitsPerPixel;
  // A delivered row length of 0 for a picture that has width marks a depth whose pixels cannot be
  // unpacked. Ruling out negative sizes here also keeps the casts to size_t below meaningful.
  if (width < 0 || height < 0 || (testhost::deliveredRowLength(loaded.info) == 0 && width > 0)) {
    why = "nothing to compare at " + std::to_string(depth) + " bits";
    return false;
  }
  // An exact row count is what makes the `loaded.rows[y]` lookup below valid for every y.
  if (loaded.rows.size() != static_cast<size_t>(height)) {
    why = std::to_string(loaded.rows.size()) + " rows delivered of " + std::to_string(height);
    return false;
  }
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height, Rgb{});
  const BitmapDescriptor &bitmap = loaded.bitmap;
  for (int y = 0; y < height; ++y) {
    const Bytes &row = loaded.rows[y];
    for (int x = 0; x < width; ++x) {
      Rgb &px = image.at(x, y);
      if (depth <= 8) {
        int perByte = 8 / depth;
        // Pixels are packed from the high bits down. At depth 4, x = 3 is in byte 1 with shift 8 -
        // 4 * 2 = 0, the low half; at depth 1, x = 0 has shift 7.
        int shift = 8 - depth * (x % perByte + 1);
        int index = (row[x / perByte] >> shift) & ((1 << depth) - 1);
        // Checked before the lookup so that an unused palette entry is not taken for a colour.
        // Pixels already converted stay in `image`.
        if (index >= bitmap.colorsUsed) {
          why = "index " + std::to_string(index) + " beyond a palette of " +
                std::to_string(bitmap.colorsUsed) + " at x " + std::to_string(x) + ", y " +
                std::to_string(y);
          return false;
        }
        const RGBQUAD &c = bitmap.bitmapInfo.bmiColors[index];
        px = {c.rgbRed, c.rgbGreen, c.rgbBlue};
      } else if (depth == 24) {
        px = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      } else {
        // Each plane is `width` bytes long and the first, alpha, is skipped: at width 100, x = 5
        // takes bytes 105, 205 and 305.
        px = {row[width + x], row[2 * width + x], row[3 * width + x]};
      }
    }
  }
  return true;
}

}  // namespace interop
