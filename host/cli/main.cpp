// The `pict` command: information about pictures and conversion between
// PICT and PNG, BMP and the Netpbm formats, through the filter module loaded
// at run time. `pict --help` lists the commands, options and exit statuses.
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/convert.h"
#include "host/formats/image.h"
#include "host/bridge/module.h"
#include "host/support/output_file.h"
#include "host/bridge/picture_load.h"

#ifndef PICT_VERSION
#define PICT_VERSION "0"
#endif

using namespace host;

namespace {

const char HELP[] =
    "Usage:\n"
    "  pict info [--json] FILE...\n"
    "  pict convert [OPTIONS] IN OUT\n"
    "  pict convert [OPTIONS] --to FORMAT -o DIR FILE...\n"
    "\n"
    "Reads Apple QuickDraw pictures (PICT, version 1 and 2, with or without the\n"
    "512-byte preamble) and writes version-2 pictures at 1, 4, 8 or 24 bits per\n"
    "pixel, through the filter module libpictfilter.so.\n"
    "\n"
    "Commands:\n"
    "  info       one line per file: width, height, bits per pixel, image size,\n"
    "             compression and direct colour, as the module reports them\n"
    "  convert    PICT to PNG, BMP, PPM, PGM, PBM or PAM, and those to PICT;\n"
    "             the output's kind comes from its extension or --to. With -o,\n"
    "             converts every FILE into DIR (batch), on several threads\n"
    "\n"
    "Options:\n"
    "  --to FORMAT       output kind: pict, png, bmp, ppm, pgm, pbm or pam\n"
    "  --depth N         bits per pixel of a written picture: 1, 4, 8 or 24;\n"
    "                    default: the smallest that holds the image exactly\n"
    "                    (at most 2, 16 or 256 colours, else 24). Colours that\n"
    "                    do not fit are mapped to a palette chosen from the image\n"
    "  --dither          with too many colours for --depth, diffuse the error\n"
    "                    (Floyd-Steinberg) instead of taking the nearest colour\n"
    "  --layout portable|filter\n"
    "                    of a written picture: portable (default) lays it out\n"
    "                    so that other programs read it; filter keeps the\n"
    "                    filter module's bytes exactly\n"
    "  -o, --output-dir DIR\n"
    "                    batch: write each FILE to DIR/NAME.EXT (DIR is made if\n"
    "                    missing); goes on past failures and ends with a summary\n"
    "  -j, --jobs N      batch: convert N files at a time (default: one per core)\n"
    "  --max-pixels N    refuse images of more than N pixels before reading\n"
    "                    them (default 268435456, that is 2^28)\n"
    "  --module PATH     the filter module to load (default: libpictfilter.so\n"
    "                    beside pict, then in the installed library folder)\n"
    "  --json            info: one JSON object per file and line, with the keys\n"
    "                    file, result, format, width, height, bitsPerPixel,\n"
    "                    imageSize, compression, directColor (message on failure)\n"
    "  -q, --quiet       no notes and no progress bar\n"
    "  -h, --help        this text\n"
    "  --version         the version of pict and the module path\n"
    "\n"
    "Transparency is composited on white when writing a picture or a format\n"
    "without alpha. Outputs are written to a temporary file beside the target\n"
    "and renamed over it only when complete: a failure never leaves a partial\n"
    "file and never harms an existing one.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  several files were given and at least one failed\n"
    "  2  usage error\n"
    "  3  the filter module cannot be loaded\n"
    "  4  an input cannot be opened or read\n"
    "  5  an input is not a picture or image that can be read, or is damaged\n"
    "  6  unsupported content (QuickTime compression, depth 16, drawing only, ...)\n"
    "  7  too large: over --max-pixels, or beyond what the output format holds\n"
    "  8  an output cannot be created or written\n"
    "  9  internal error: out of memory, or a broken host-module contract\n";

struct Arguments {
  std::string command;
  std::vector<std::string> files;
  ConvertOptions convert;
  std::string outputDir;
  std::string module;
  unsigned jobs = 0;
  bool json = false, quiet = false, depthGiven = false;
};

[[noreturn]] void usage(const std::string &message) {
  std::fprintf(stderr, "pict: %s\nTry 'pict --help'.\n", message.c_str());
  std::exit(static_cast<int>(Failure::Usage));
}

uint64_t number(const std::string &option, const std::string &text, uint64_t low, uint64_t high) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    usage(option + " needs a number, not '" + text + "'");
  uint64_t v = std::stoull(text);
  if (v < low || v > high) usage(option + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  return v;
}

Arguments parse(int argc, char **argv) {
  Arguments a;
  std::vector<std::string> args(argv + 1, argv + argc);
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool hasValue = false;
    if (options && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasValue = true;
    }
    auto take = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= args.size()) usage(arg + " needs a value");
      return args[++i];
    };
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      if (a.command.empty()) a.command = arg;
      else a.files.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      a.command = "version";
    } else if (arg == "--to") {
      a.convert.to = kindFromName(take());
      if (a.convert.to == FileKind::Unknown) usage("--to takes pict, png, bmp, ppm, pgm, pbm or pam");
    } else if (arg == "--depth") {
      std::string d = take();
      if (d != "1" && d != "4" && d != "8" && d != "24") usage("--depth takes 1, 4, 8 or 24");
      a.convert.depth = std::stoi(d);
      a.depthGiven = true;
    } else if (arg == "--dither") {
      a.convert.dither = true;
    } else if (arg == "--layout") {
      const std::string layout = take();
      if (layout != "portable" && layout != "filter") usage("--layout takes portable or filter");
      a.convert.layout = layout == "filter" ? Layout::Filter : Layout::Portable;
    } else if (arg == "-o" || arg == "--output-dir") {
      a.outputDir = take();
    } else if (arg == "-j" || arg == "--jobs") {
      a.jobs = static_cast<unsigned>(number(arg, take(), 1, 1024));
    } else if (arg == "--max-pixels") {
      a.convert.maxPixels = number(arg, take(), 1, UINT64_MAX / 2);
    } else if (arg == "--module") {
      a.module = take();
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      a.quiet = true;
    } else {
      usage("unknown option " + arg);
    }
  }
  return a;
}

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string failureText(const std::string &file, const Outcome &outcome) {
  std::string text = "pict: " + file + ": " + outcome.message;
  if (outcome.code != 0 && outcome.code != 1 && outcome.code > -1000)
    text += " (result " + std::to_string(outcome.code) + ")";
  return text;
}

int commandInfo(const Module &module, const Arguments &a) {
  if (a.files.empty()) usage("info needs at least one FILE");
  Failure worst = Failure::None;
  for (const std::string &file : a.files) {
    InfoReport r = inspectFile(module, file);
    const FileInfo &i = r.info;
    if (a.json) {
      std::string line = "{\"file\":" + jsonString(file) + ",\"result\":" +
                         std::to_string(r.outcome.ok() ? 1 : r.outcome.code);
      if (r.outcome.ok()) {
        char compression[sizeof i.compression + 1] = {};
        std::memcpy(compression, i.compression, sizeof i.compression);
        line += ",\"format\":" + std::to_string(i.format) + ",\"width\":" + std::to_string(i.width) +
                ",\"height\":" + std::to_string(i.height) + ",\"bitsPerPixel\":" + std::to_string(i.bitsPerPixel) +
                ",\"imageSize\":" + std::to_string(i.imageSize) + ",\"compression\":" + jsonString(compression) +
                ",\"directColor\":" + std::to_string(i.directColor);
      } else {
        line += ",\"message\":" + jsonString(r.outcome.message);
      }
      std::printf("%s}\n", line.c_str());
    } else if (r.outcome.ok()) {
      char compression[sizeof i.compression + 1] = {};
      std::memcpy(compression, i.compression, sizeof i.compression);
      std::printf("%s: %d x %d, %d bits per pixel, %s, image size %d bytes, %s%s\n", file.c_str(), i.width,
                  i.height, i.bitsPerPixel, i.directColor ? "direct colour" : "palette", i.imageSize, compression,
                  r.preambleAdded ? ", no preamble" : "");
    } else {
      std::fprintf(stderr, "%s\n", failureText(file, r.outcome).c_str());
    }
    if (!r.outcome.ok()) worst = a.files.size() == 1 ? r.outcome.failure : Failure::Some;
  }
  std::fflush(stdout);
  return static_cast<int>(worst);
}

std::string stemOf(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Prints what a job reports, and the progress bar, one writer at a time.
class Reporter {
 public:
  Reporter(size_t total, bool bar, bool quiet) : total_(total), bar_(bar), quiet_(quiet) {}

  void report(const std::string &file, const FileReport &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
    if (!quiet_)
      for (const std::string &note : r.notes) std::fprintf(stderr, "pict: %s: note: %s\n", file.c_str(), note.c_str());
    if (!r.outcome.ok()) {
      std::fprintf(stderr, "%s\n", failureText(file, r.outcome).c_str());
      ++failed_;
    }
    ++done_;
    drawBar();
  }

  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
  }
  size_t failed() const { return failed_; }

 private:
  void clearBar() {
    if (bar_) std::fputs("\r\033[K", stderr);
  }
  void drawBar() {
    if (!bar_) return;
    const size_t width = 30, filled = total_ ? done_ * width / total_ : width;
    std::string bar(filled, '#');
    bar += std::string(width - filled, '-');
    std::fprintf(stderr, "[%s] %zu/%zu%s", bar.c_str(), done_, total_,
                 failed_ ? (", " + std::to_string(failed_) + " failed").c_str() : "");
    std::fflush(stderr);
  }

  std::mutex mutex_;
  size_t total_, done_ = 0, failed_ = 0;
  bool bar_, quiet_;
};

int commandConvert(const Module &module, Arguments &a) {
  if (a.depthGiven && a.convert.to != FileKind::Pict && !a.outputDir.empty())
    usage("--depth applies to PICT output only");
  std::vector<std::pair<std::string, std::string>> work;  // input, output
  if (a.outputDir.empty()) {
    if (a.files.size() != 2) usage("convert needs IN and OUT (or --to FORMAT -o DIR FILE... for many files)");
    if (a.convert.to == FileKind::Unknown) a.convert.to = kindFromExtension(a.files[1]);
    if (a.convert.to == FileKind::Unknown)
      usage("cannot tell the output format from '" + a.files[1] + "'; name it with --to");
    if (a.depthGiven && a.convert.to != FileKind::Pict) usage("--depth applies to PICT output only");
    work.emplace_back(a.files[0], a.files[1]);
  } else {
    if (a.convert.to == FileKind::Unknown) usage("-o DIR needs --to FORMAT");
    if (a.files.empty()) usage("convert -o DIR needs at least one FILE");
    struct stat status {};
    if (::stat(a.outputDir.c_str(), &status) != 0 && ::mkdir(a.outputDir.c_str(), 0777) != 0) {
      std::fprintf(stderr, "pict: cannot make %s: %s\n", a.outputDir.c_str(), std::strerror(errno));
      return static_cast<int>(Failure::Output);
    }
    std::string folder = a.outputDir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const std::string &file : a.files)
      work.emplace_back(file, folder + "/" + stemOf(file) + "." + kindExtension(a.convert.to));
  }

  const bool batch = !a.outputDir.empty();
  Reporter reporter(work.size(), batch && !a.quiet && ::isatty(2), a.quiet);
  std::vector<FileReport> reports(work.size());
  std::map<std::string, size_t> firstUse;
  std::vector<bool> clash(work.size(), false);
  for (size_t i = 0; i < work.size(); ++i)
    if (!firstUse.emplace(work[i].second, i).second) clash[i] = true;

  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      if (clash[i]) {
        reports[i].outcome.fail(Failure::Usage, "output " + work[i].second + " is already written from " +
                                                    work[firstUse[work[i].second]].first);
      } else {
        reports[i] = convertFile(module, work[i].first, work[i].second, a.convert);
      }
      reporter.report(work[i].first, reports[i]);
    }
  };
  unsigned jobs = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (jobs > work.size()) jobs = static_cast<unsigned>(work.size());
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread &t : threads) t.join();
  reporter.end();

  if (batch && !a.quiet)
    std::fprintf(stderr, "pict: converted %zu of %zu files%s\n", work.size() - reporter.failed(), work.size(),
                 reporter.failed() ? (", " + std::to_string(reporter.failed()) + " failed").c_str() : "");
  if (reporter.failed() == 0) return 0;
  if (work.size() == 1) return static_cast<int>(reports[0].outcome.failure);
  return static_cast<int>(Failure::Some);
}

}  // namespace

int main(int argc, char **argv) {
  Arguments a = parse(argc, argv);
  if (a.command.empty()) usage("no command given");
  if (a.command != "info" && a.command != "convert" && a.command != "version")
    usage("unknown command '" + a.command + "'");
  setUpFileHandling();
  Module module;
  std::string error;
  if (!module.load(a.module, error)) {
    std::fprintf(stderr, "pict: %s\n", error.c_str());
    return static_cast<int>(Failure::Module);
  }
  useModuleForCallbacks(&module);
  int status;
  if (a.command == "version") {
    std::printf("pict %s\nmodule %s\n", PICT_VERSION, module.path().c_str());
    status = 0;
  } else if (a.command == "info") {
    status = commandInfo(module, a);
  } else {
    status = commandConvert(module, a);
  }
  useModuleForCallbacks(nullptr);
  return status;
}
