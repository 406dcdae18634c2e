// The reader matrix: pictures `pict` writes, in both layouts, at depths 1,
// 4, 8 and 24 and widths across every threshold of the format, decoded by
// `pict` itself, GraphicsMagick, ImageMagick, FreeImage (freeimage_decode)
// and LibreOffice (soffice, its SVG export's embedded bitmap), each held
// pixel for pixel against the source image; and the pictures GraphicsMagick,
// ImageMagick and netpbm write of the same sources, read by `pict`. Every
// cell that fails is listed in KNOWN_FAILURES with its reason and must keep
// failing, so a change on either side shows. The test prints the matrix as
// the README shows it and holds the README's copy to it.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "peers.h"

namespace {

namespace fs = std::filesystem;
using interop::Image;
using interop::Rgb;

enum class Reader { Pict, GraphicsMagick, ImageMagick, FreeImage, LibreOffice };
const Reader READERS[] = {Reader::Pict, Reader::GraphicsMagick, Reader::ImageMagick, Reader::FreeImage,
                          Reader::LibreOffice};
const char *readerName(Reader r) {
  switch (r) {
    case Reader::Pict: return "pict";
    case Reader::GraphicsMagick: return "GraphicsMagick";
    case Reader::ImageMagick: return "ImageMagick";
    case Reader::FreeImage: return "FreeImage";
    case Reader::LibreOffice: return "LibreOffice";
  }
  return "";
}

const char *const LAYOUTS[] = {"portable", "filter"};

// Pictures other programs write of the same sources, read by `pict`: the
// "layout" of their known failures is the writer's name.
struct Writer {
  const char *name, *command;  // SRC and OUT stand for the paths
};
const Writer WRITERS[] = {
    {"GraphicsMagick", "gm convert ppm:SRC pict:OUT"},
    {"ImageMagick", "convert-im6.q16 ppm:SRC pict:OUT"},
    {"netpbm", "ppmtopict SRC >OUT"},
};

struct Picture {
  int depth, width;
  bool flat;
  std::string name;
  Image source;
};

void addRange(std::vector<int> &widths, int from, int to, int step) {
  for (int w = from; w <= to; w += step) widths.push_back(w);
}

// Widths across the thresholds that matter at each depth (rows under 8
// bytes, counts at 200/250 bytes and at rowBytes 250), the rest sampled.
std::vector<int> widthsFor(int depth) {
  std::vector<int> w;
  addRange(w, 1, 9, 1);
  switch (depth) {
    case 1:
      addRange(w, 50, 90, 1);
      addRange(w, 195, 260, 5);
      addRange(w, 395, 505, 10);
      addRange(w, 1595, 1610, 1);
      addRange(w, 1620, 1980, 40);
      addRange(w, 1990, 2010, 1);
      break;
    case 4:
      addRange(w, 10, 16, 1);
      addRange(w, 50, 90, 5);
      addRange(w, 195, 260, 5);
      addRange(w, 395, 505, 1);
      addRange(w, 1595, 2005, 50);
      break;
    case 8:
      addRange(w, 50, 90, 5);
      addRange(w, 195, 260, 1);
      addRange(w, 395, 505, 10);
      addRange(w, 1595, 2005, 50);
      break;
    default:
      addRange(w, 50, 90, 1);
      addRange(w, 195, 260, 5);
      addRange(w, 395, 505, 10);
      addRange(w, 1595, 2005, 100);
      break;
  }
  w.push_back(3000);
  w.push_back(4000);
  std::sort(w.begin(), w.end());
  w.erase(std::unique(w.begin(), w.end()), w.end());
  return w;
}

// Noise over 2^depth distinct colours (any colour at 24 bits), or one colour.
Image makeSource(int depth, int width, bool flat, unsigned seed) {
  std::mt19937 random(seed);
  auto byte = [&] { return static_cast<uint8_t>(random()); };
  std::vector<Rgb> palette;
  if (depth != 24)
    for (size_t k = 0; k < (size_t{1} << depth); ++k)  // distinct: the index is in the blue channel
      palette.push_back({byte(), byte(), static_cast<uint8_t>(k * (256 >> depth) + (byte() % (256 >> depth)))});
  Image image;
  image.width = width;
  image.height = 3;
  image.pixels.resize(static_cast<size_t>(width) * 3);
  const Rgb one{byte(), byte(), byte()};
  for (Rgb &p : image.pixels) {
    if (flat) p = depth == 24 ? one : palette[1];
    else if (depth == 24) p = {byte(), byte(), byte()};
    else p = palette[random() % palette.size()];
  }
  return image;
}

// A PNG held in memory, as RGB.
bool decodePng(const std::string &png, Image &image, std::string &why) {
  png_image decoder{};
  decoder.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&decoder, png.data(), png.size())) {
    why = std::string("bad PNG: ") + decoder.message;
    return false;
  }
  decoder.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoder));
  if (!png_image_finish_read(&decoder, nullptr, pixels.data(), 0, nullptr)) {
    why = std::string("bad PNG: ") + decoder.message;
    png_image_free(&decoder);
    return false;
  }
  image.width = static_cast<int>(decoder.width);
  image.height = static_cast<int>(decoder.height);
  image.pixels.resize(pixels.size() / 3);
  for (size_t p = 0; p < image.pixels.size(); ++p) image.pixels[p] = {pixels[3 * p], pixels[3 * p + 1], pixels[3 * p + 2]};
  return true;
}

std::string base64Decode(const std::string &text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (v < 0) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::string attribute(const std::string &tag, const std::string &name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// LibreOffice's SVG export of a picture: the bitmap of its one image, and
// where the page shows it. A picture at 72 dpi shows w pixels as w / 72
// inches, unless it is shrunk to fit the A4 page's 190 mm.
std::string libreOfficeImage(const std::string &svg, int width, Image &image) {
  const size_t at = svg.find("<image ");
  if (at == std::string::npos) return "no image in LibreOffice's drawing";
  const std::string tag = svg.substr(at, svg.find('>', at) - at);
  const std::string href = attribute(tag, "xlink:href"), prefix = "data:image/png;base64,";
  if (href.rfind(prefix, 0) != 0) return "LibreOffice's image is not an embedded PNG";
  std::string why;
  if (!decodePng(base64Decode(href.substr(prefix.size())), image, why)) return why;
  const double placed = std::atof(attribute(tag, "width").c_str()), expected = width * 2540.0 / 72.0;
  if (expected < 18000 && std::fabs(placed - expected) > 2 + expected / 50) {
    std::ostringstream text;
    text.precision(2);
    text << "placed " << placed / expected << " times as wide as at 72 dpi";
    return text.str();
  }
  return "";
}

std::string decodedDifference(const Picture &p, const std::string &ppmPath) {
  if (!fs::exists(ppmPath)) return "not read";
  Image image;
  std::string why;
  if (!interop::parsePnm(interop::readFile(ppmPath), image, why)) return why;
  return interop::difference(p.source, image);
}

// Runs `command(i)` for every i below n, several at a time.
template <typename Command>
void forEach(size_t n, Command command) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) command(i);
    });
  for (std::thread &t : threads) t.join();
}

bool quietly(const std::string &command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Which pictures fail in a reader, and why. `content`: 'n' noise only, 'f'
// flat only, 'a' both.
struct KnownFailure {
  const char *layout;
  Reader reader;
  int depth, from, to;
  char content;
  const char *reason;
};

const KnownFailure KNOWN_FAILURES[] = {
#include "reader_matrix_known.inc"
};

class ReaderMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char *program : {"gm", "convert-im6.q16", "soffice", "ppmtopict"})
      if (!interop::havePeer(program)) missing_ += std::string(missing_.empty() ? "" : ", ") + program;
    if (!fs::exists(PICT_FREEIMAGE_DECODE)) missing_ += ", freeimage_decode";
    if (!missing_.empty()) return;
    scratch_ = new interop::TempDir;
    // PICT_MATRIX_DIR keeps the pictures and what the readers made of them.
    const char *keep = std::getenv("PICT_MATRIX_DIR");
    root_ = keep != nullptr && *keep ? keep : scratch_->path("matrix");
    for (const char *folder : {"source", "portable", "filter"}) fs::remove_all(root_ + "/" + folder);
    const std::string src = root_ + "/source";
    fs::create_directories(src);
    for (int depth : {1, 4, 8, 24})
      for (int width : widthsFor(depth))
        for (bool flat : {false, true}) {
          Picture p{depth, width, flat, "d" + std::to_string(depth) + "-w" + std::to_string(width) + (flat ? "-flat" : "-noise"), {}};
          p.source = makeSource(depth, width, flat, static_cast<unsigned>(width * 7 + depth));
          interop::writeFile(src + "/" + p.name + ".ppm", interop::toPpm(p.source));
          pictures_.push_back(std::move(p));
        }
    for (const char *layout : LAYOUTS) {
      const std::string dir = root_ + "/" + layout;
      for (const char *sub : {"", "/pict", "/gm", "/im", "/fi", "/lo", "/profile"}) fs::create_directories(dir + sub);
      for (int depth : {1, 4, 8, 24})
        quietly(std::string(PICT_PROGRAM) + " convert -q --to pict --layout " + layout + " --depth " +
                std::to_string(depth) + " -o " + dir + " " + src + "/d" + std::to_string(depth) + "-w*.ppm");
      forEach(pictures_.size(), [&](size_t i) {
        const std::string in = dir + "/" + pictures_[i].name + ".pict";
        quietly("gm convert pict:" + in + " -depth 8 ppm:" + dir + "/gm/" + pictures_[i].name + ".ppm");
        quietly("convert-im6.q16 pict:" + in + " -depth 8 ppm:" + dir + "/im/" + pictures_[i].name + ".ppm");
      });
      quietly(std::string(PICT_PROGRAM) + " convert -q --to ppm -o " + dir + "/pict " + dir + "/*.pict");
      quietly(std::string(PICT_FREEIMAGE_DECODE) + " " + dir + "/fi " + dir + "/*.pict");
      convertWithLibreOffice(dir);
      for (const Picture &p : pictures_) {
        auto &cells = outcomes_[layout][p.name];
        cells[Reader::Pict] = decodedDifference(p, dir + "/pict/" + p.name + ".ppm");
        cells[Reader::GraphicsMagick] = decodedDifference(p, dir + "/gm/" + p.name + ".ppm");
        cells[Reader::ImageMagick] = decodedDifference(p, dir + "/im/" + p.name + ".ppm");
        cells[Reader::FreeImage] = decodedDifference(p, dir + "/fi/" + p.name + ".pict.ppm");
        const std::string svg = dir + "/lo/" + p.name + ".svg";
        std::string &lo = cells[Reader::LibreOffice];
        if (!fs::exists(svg)) {
          lo = "not read";
        } else {
          Image image;
          const interop::Bytes bytes = interop::readFile(svg);
          lo = libreOfficeImage(std::string(bytes.begin(), bytes.end()), p.width, image);
          if (lo.empty()) lo = interop::difference(p.source, image);
        }
      }
    }
    for (const Writer &writer : WRITERS) {
      const std::string dir = root_ + "/" + writer.name;
      fs::remove_all(dir);
      fs::create_directories(dir + "/pict");
      forEach(pictures_.size(), [&](size_t i) {
        std::string command = writer.command;
        command.replace(command.find("SRC"), 3, src + "/" + pictures_[i].name + ".ppm");
        command.replace(command.find("OUT"), 3, dir + "/" + pictures_[i].name + ".pict");
        if (!quietly(command)) fs::remove(dir + "/" + pictures_[i].name + ".pict");
      });
      quietly(std::string(PICT_PROGRAM) + " convert -q --to ppm -o " + dir + "/pict " + dir + "/*.pict");
      for (const Picture &p : pictures_)
        written_[writer.name][p.name] = !fs::exists(dir + "/" + p.name + ".pict")
                                            ? "not written"
                                            : decodedDifference(p, dir + "/pict/" + p.name + ".ppm");
    }
  }

  // soffice ends early, with status 0, on long lists of files: a hundred
  // at a time, and once more for those left without a drawing.
  static void convertWithLibreOffice(const std::string &dir) {
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> left;
      for (const Picture &p : pictures_)
        if (!fs::exists(dir + "/lo/" + p.name + ".svg")) left.push_back(p.name + ".pict");
      for (size_t from = 0; from < left.size(); from += 100) {
        std::string command = "cd " + dir + " && soffice -env:UserInstallation=file://" + dir +
                              "/profile --headless --convert-to svg --outdir lo";
        for (size_t i = from; i < std::min(left.size(), from + 100); ++i) command += " " + left[i];
        quietly(command);
      }
    }
  }

  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << "not installed: " << missing_;
  }

  static const KnownFailure *knownFailure(const char *layout, Reader reader, const Picture &p) {
    for (const KnownFailure &k : KNOWN_FAILURES)
      if (std::string(k.layout) == layout && k.reader == reader && k.depth == p.depth && p.width >= k.from &&
          p.width <= k.to && (k.content == 'a' || k.content == 's' || k.content == (p.flat ? 'f' : 'n')))
        return &k;
    return nullptr;
  }

  static std::string missing_, root_;
  static interop::TempDir *scratch_;
  static std::vector<Picture> pictures_;
  static std::map<std::string, std::map<std::string, std::map<Reader, std::string>>> outcomes_;
  static std::map<std::string, std::map<std::string, std::string>> written_;  // writer, picture
};

std::string ReaderMatrix::missing_, ReaderMatrix::root_;
interop::TempDir *ReaderMatrix::scratch_ = nullptr;
std::vector<Picture> ReaderMatrix::pictures_;
std::map<std::string, std::map<std::string, std::map<Reader, std::string>>> ReaderMatrix::outcomes_;
std::map<std::string, std::map<std::string, std::string>> ReaderMatrix::written_;

// Widths as ranges of consecutive tested widths: "1-4, 201-250".
std::string ranges(const std::vector<int> &chosen, const std::vector<int> &tested) {
  std::string text;
  for (size_t i = 0; i < tested.size(); ++i) {
    if (std::find(chosen.begin(), chosen.end(), tested[i]) == chosen.end()) continue;
    size_t j = i;
    while (j + 1 < tested.size() && std::find(chosen.begin(), chosen.end(), tested[j + 1]) != chosen.end()) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(tested[i]) + (j > i ? "-" + std::to_string(tested[j]) : "");
    i = j;
  }
  return text;
}

// Every picture reads pixel for pixel unless its cell is a known failure,
// and every known failure still fails.
TEST_F(ReaderMatrix, EveryPictureReadsExactlyOrFailsForItsKnownReason) {
  std::map<const KnownFailure *, int> failing;  // of the cells that fail for some pictures only
  for (const char *layout : LAYOUTS)
    for (const Picture &p : pictures_)
      for (Reader reader : READERS) {
        const std::string &outcome = outcomes_[layout][p.name][reader];
        const KnownFailure *known = knownFailure(layout, reader, p);
        if (known == nullptr)
          EXPECT_EQ(outcome, "same") << layout << " layout, " << readerName(reader) << ", " << p.name;
        else if (known->content == 's')
          failing[known] += outcome != "same";
        else
          EXPECT_NE(outcome, "same") << layout << " layout, " << readerName(reader) << ", " << p.name
                                     << " now reads: no longer \"" << known->reason << "\"";
      }
  for (const KnownFailure &k : KNOWN_FAILURES) {
    if (k.content != 's') continue;
    EXPECT_GT(failing[&k], 0) << k.layout << " layout, " << readerName(k.reader) << ", " << k.depth
                              << " bits: every picture now reads; no longer \"" << k.reason << "\"";
  }
}

// Every picture a peer writes reads in `pict` as its source, unless its
// cell is a known failure.
TEST_F(ReaderMatrix, PicturesOtherProgramsWriteReadExactlyInPict) {
  for (const Writer &writer : WRITERS)
    for (const Picture &p : pictures_) {
      const std::string &outcome = written_[writer.name][p.name];
      const KnownFailure *known = knownFailure(writer.name, Reader::Pict, p);
      if (known == nullptr)
        EXPECT_EQ(outcome, "same") << "written by " << writer.name << ", " << p.name;
      else
        EXPECT_NE(outcome, "same") << "written by " << writer.name << ", " << p.name << " now reads: no longer \""
                                   << known->reason << "\"";
    }
}

// The matrix as the README shows it: per layout, depth and reader, the
// tested widths that do not read exactly.
// A cell of the tables: the tested widths of that depth that fail.
std::string failingWidths(const std::vector<Picture> &pictures, int depth,
                          const std::function<bool(const Picture &)> &fails) {
  std::vector<int> noise, flat;
  for (const Picture &p : pictures)
    if (p.depth == depth && fails(p)) (p.flat ? flat : noise).push_back(p.width);
  const std::vector<int> tested = widthsFor(depth);
  if (noise.empty() && flat.empty()) return "all";
  if (noise == flat) return "all but " + ranges(noise, tested);
  std::string cell;
  if (!noise.empty()) cell += "noise: all but " + ranges(noise, tested);
  if (!flat.empty()) cell += std::string(cell.empty() ? "" : "; ") + "flat: all but " + ranges(flat, tested);
  return cell;
}

std::string matrixTable(const std::vector<Picture> &pictures,
                        std::map<std::string, std::map<std::string, std::map<Reader, std::string>>> &outcomes,
                        std::map<std::string, std::map<std::string, std::string>> &written) {
  std::ostringstream table;
  table << "| Layout | Depth | pict | GraphicsMagick | ImageMagick | FreeImage | LibreOffice |\n"
           "|---|---|---|---|---|---|---|\n";
  for (const char *layout : LAYOUTS)
    for (int depth : {1, 4, 8, 24}) {
      table << "| " << layout << " | " << depth;
      for (Reader reader : READERS)
        table << " | " << failingWidths(pictures, depth, [&](const Picture &p) {
          return outcomes[layout][p.name][reader] != "same";
        });
      table << " |\n";
    }
  table << "\n| Written by | Depth of the source | Read by pict |\n|---|---|---|\n";
  for (const Writer &writer : WRITERS)
    for (int depth : {1, 4, 8, 24})
      table << "| " << writer.name << " | " << depth << " | "
            << failingWidths(pictures, depth, [&](const Picture &p) { return written[writer.name][p.name] != "same"; })
            << " |\n";
  return table.str();
}

TEST_F(ReaderMatrix, ReadmeShowsTheMatrix) {
  const std::string table = matrixTable(pictures_, outcomes_, written_);
  std::cout << table;
  for (const char *layout : LAYOUTS)
    for (Reader reader : READERS) {
      size_t exact = 0;
      for (const Picture &p : pictures_) exact += outcomes_[layout][p.name][reader] == "same";
      std::cout << layout << " layout, " << readerName(reader) << ": " << exact << " of " << pictures_.size()
                << " pictures pixel-exact\n";
    }
  std::ifstream in(PICT_README);
  std::stringstream readme;
  readme << in.rdbuf();
  EXPECT_NE(readme.str().find(table), std::string::npos) << "README.md's reader matrix differs; it is now:\n" << table;
}

}  // namespace
