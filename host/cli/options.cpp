// The option table, the getopt_long loop over it, and the help made from
// it. Adding an option is one row of OPTIONS (plus the field it sets).
#include "host/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/formats/image.h"

namespace host {

namespace {

// Bits of the commands an option applies to.
constexpr unsigned INFO = 1, CONVERT = 2, VERSION = 4, ANY = INFO | CONVERT | VERSION;

uint64_t number(const std::string &option, const std::string &text, uint64_t low, uint64_t high) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    usage(option + " needs a number, not '" + text + "'");
  const uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < low || v > high) usage(option + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  return v;
}

// A byte count, with an optional K, M or G (binary multiples).
uint64_t byteSize(const std::string &option, const std::string &text) {
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    const char last = digits.back();
    const int shift = last == 'K' || last == 'k' ? 10 : last == 'M' || last == 'm' ? 20 : last == 'G' || last == 'g' ? 30 : 0;
    if (shift != 0) {
      unit = uint64_t{1} << shift;
      digits.pop_back();
    }
  }
  const uint64_t most = (uint64_t{1} << 50) / unit;
  if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789") != std::string::npos)
    usage(option + " needs a size in bytes (with K, M or G), not '" + text + "'");
  const uint64_t v = std::strtoull(digits.c_str(), nullptr, 10);
  if (v < 1 || v > most) usage(option + " must be from 1 byte to 1 PiB, not '" + text + "'");
  return v * unit;
}

struct Option {
  const char *name;     // long name, without the dashes
  char letter;          // short name, or 0
  const char *value;    // name of its value in the help, or nullptr for a flag
  unsigned commands;    // where it applies
  const char *help;     // lines after the first are indented under it
  void (*apply)(Arguments &a, const std::string &value);
};

const Option OPTIONS[] = {
    {"to", 0, "FORMAT", CONVERT, "output kind: pict, png, bmp, ppm, pgm, pbm, pam,\njpg, tif, webp or svg (pictures drawn as SVG by\nthe renderer)",
     [](Arguments &a, const std::string &v) {
       a.convert.to = kindFromName(v);
       if (!writable(a.convert.to)) usage(std::string("--to takes ") + WRITTEN_KINDS + ", not '" + v + "'");
     }},
    {"resize", 0, "GEOMETRY", CONVERT,
     "scale the image: WxH fits it within W x H keeping its\n"
     "aspect (Wx or xH give one side), WxH! makes it exactly\n"
     "W x H, N% scales it by N percent; Mitchell filter in\n"
     "linear light. For drawings, rendering at --scale is\n"
     "sharper than resizing the raster",
     [](Arguments &a, const std::string &v) {
       if (!parseGeometry(v, a.convert.resize))
         usage("--resize takes WxH, WxH!, Wx, xH or N%, not '" + v + "'");
     }},
    {"thumbnail", 0, "N", CONVERT, "fit the image within N x N, quickly (a triangle filter)",
     [](Arguments &a, const std::string &v) {
       const auto n = static_cast<int32_t>(number("--thumbnail", v, 1, 65535));
       a.convert.resize.fit = ResizeRequest::Fit::Within;
       a.convert.resize.width = a.convert.resize.height = n;
       a.convert.resize.quick = true;
     }},
    {"quality", 0, "N", CONVERT, "JPEG and WebP quality, 1-100 (default 90 for JPEG,\n75 for WebP)",
     [](Arguments &a, const std::string &v) { a.convert.quality = static_cast<int>(number("--quality", v, 1, 100)); }},
    {"lossless", 0, nullptr, CONVERT, "WebP: lossless instead of lossy",
     [](Arguments &a, const std::string &) { a.convert.lossless = true; }},
    {"density", 0, "DPI", CONVERT,
     "the output's resolution in pixels per inch, DPI or\n"
     "XDPIxYDPI (1 to 65535); otherwise the input's, where it\n"
     "gives one (PICT, PNG, BMP, JPEG, TIFF, WebP), is kept",
     [](Arguments &a, const std::string &v) {
       const size_t x = v.find('x');
       const std::string first = v.substr(0, x), second = x == std::string::npos ? first : v.substr(x + 1);
       if (first.empty() || second.empty()) usage("--density takes DPI or XDPIxYDPI, not '" + v + "'");
       a.convert.density = {static_cast<double>(number("--density", first, 1, 65535)),
                            static_cast<double>(number("--density", second, 1, 65535))};
     }},
    {"compress", 0, "METHOD", CONVERT, "TIFF: deflate (the default) or lzw",
     [](Arguments &a, const std::string &v) {
       if (v != "deflate" && v != "lzw") usage("--compress takes deflate or lzw, not '" + v + "'");
       a.convert.lzw = v == "lzw";
     }},
    {"depth", 0, "N", CONVERT,
     "bits per pixel of a written picture: 1, 4, 8 or 24;\n"
     "default: the smallest that holds the image exactly\n"
     "(at most 2, 16 or 256 colours, else 24). Colours that\n"
     "do not fit are mapped to a palette chosen from the image",
     [](Arguments &a, const std::string &v) {
       if (v != "1" && v != "4" && v != "8" && v != "24") usage("--depth takes 1, 4, 8 or 24, not '" + v + "'");
       a.convert.depth = std::atoi(v.c_str());
       a.depthGiven = true;
     }},
    {"colors", 0, "N", CONVERT,
     "reduce to at most N colours (2 to 256), for every output\n"
     "kind: PNG and BMP become palette files, a picture takes\n"
     "the smallest depth that holds N, PNM keeps its kind with\n"
     "the reduced colours",
     [](Arguments &a, const std::string &v) { a.convert.colors = static_cast<int>(number("--colors", v, 2, 256)); }},
    {"dither", 0, nullptr, CONVERT,
     "when colours are reduced (--colors, a picture of --depth\n"
     "1, 4 or 8, or PBM), diffuse the error (Floyd-Steinberg) instead of\n"
     "taking the nearest colour",
     [](Arguments &a, const std::string &) { a.convert.dither = true; }},
    {"layout", 0, "LAYOUT", CONVERT,
     "of a written picture: portable (the default) lays it\n"
     "out by the published format where the filter's rules\n"
     "differ, so that other programs read it; filter keeps\n"
     "the filter module's bytes exactly",
     [](Arguments &a, const std::string &v) {
       if (v != "portable" && v != "filter") usage("--layout takes portable or filter, not '" + v + "'");
       a.convert.layout = v == "filter" ? Layout::Filter : Layout::Portable;
     }},
    {"render", 0, "WHEN", CONVERT,
     "draw pictures with pict's own QuickDraw renderer:\n"
     "auto (the default) renders every picture the filter\n"
     "module does not read right or that holds more than\n"
     "pixel maps (drawing, masks, QuickTime JPEG); always\n"
     "renders every picture; never uses the module alone",
     [](Arguments &a, const std::string &v) {
       if (v != "auto" && v != "always" && v != "never") usage("--render takes auto, always or never, not '" + v + "'");
       a.convert.render = v == "always" ? RenderChoice::Always : v == "never" ? RenderChoice::Never : RenderChoice::Auto;
     }},
    {"scale", 0, "N", CONVERT,
     "render at N pixels per picture point (1 to 16,\n"
     "default 1), so that drawings come out crisp",
     [](Arguments &a, const std::string &v) { a.convert.scale = static_cast<int32_t>(number("--scale", v, 1, 16)); }},
    {"partial", 0, nullptr, CONVERT,
     "a damaged or cut picture: write what the renderer drew\n"
     "before the damage (the exit status still says 5)",
     [](Arguments &a, const std::string &) { a.convert.partial = true; }},
    {"anti-alias", 0, nullptr, CONVERT,
     "smooth the renderer's text and edges when --scale is\n"
     "above 1 (as drawn on screens: not smoothed by default)",
     [](Arguments &a, const std::string &) { a.convert.antiAlias = true; }},
    {"output-dir", 'o', "DIR", CONVERT,
     "batch: write each FILE to DIR/NAME.EXT, keeping the\n"
     "folders of FILEs named relative to here (DIR and its\n"
     "subfolders are made if missing); goes on past failures\n"
     "and ends with a summary",
     [](Arguments &a, const std::string &v) { a.outputDir = v; }},
    {"recursive", 'r', nullptr, CONVERT,
     "batch: a FILE that is a folder stands for the images\n"
     "it holds, in its subfolders too (kinds told by content)",
     [](Arguments &a, const std::string &) { a.recursive = true; }},
    {"include", 0, "GLOB", CONVERT,
     "batch: from folders, only files whose names match GLOB\n"
     "(may be given again; '*.pct')",
     [](Arguments &a, const std::string &v) { a.include.push_back(v); }},
    {"no-clobber", 'n', nullptr, CONVERT,
     "batch: skip inputs whose output exists already (counted\n"
     "in the summary)",
     [](Arguments &a, const std::string &) { a.noClobber = true; }},
    {"jobs", 'j', "N", CONVERT, "batch: convert N files at a time (default: one per core)",
     [](Arguments &a, const std::string &v) { a.jobs = static_cast<unsigned>(number("--jobs", v, 1, 1024)); }},
    {"max-pixels", 0, "N", INFO | CONVERT,
     "refuse images of more than N pixels before reading\n"
     "them (default 268435456, that is 2^28). Without it,\n"
     "an image is also refused when its file is too small\n"
     "to fill it at the format's tightest packing (PNG's\n"
     "deflate 1032 bytes for one, at the file's own depth;\n"
     "a picture's PackBits 1024 pixels a byte; an RLE\n"
     "BMP's codes 255 pixels or a row per two bytes),\n"
     "with 2^20 to spare; giving N lifts that rule",
     [](Arguments &a, const std::string &v) {
       a.convert.limits.maxPixels = number("--max-pixels", v, 1, UINT64_MAX / 2);
       a.convert.limits.maxPixelsGiven = true;
     }},
    {"max-memory", 0, "SIZE", INFO | CONVERT,
     "the budget for memory that grows with an image, and\n"
     "for the copy of an input read from a pipe (default\n"
     "256M; K, M and G are binary multiples). Conversions\n"
     "that would need more are refused with status 7",
     // A 32-bit pict can hold no more than half its address space: a budget
     // beyond that would let sizes past what size_t counts through.
     [](Arguments &a, const std::string &v) {
       a.convert.limits.maxMemory = std::min<uint64_t>(byteSize("--max-memory", v), SIZE_MAX / 2);
     }},
    {"sync", 0, nullptr, CONVERT,
     "sync every output to disk before it is renamed into\n"
     "place (by default only outputs that replace a file are)",
     [](Arguments &a, const std::string &) { a.convert.sync = true; }},
    {"json", 0, nullptr, INFO, "one JSON object per file and line (see JSON LINES)",
     [](Arguments &a, const std::string &) { a.json = true; }},
    {"quiet", 'q', nullptr, INFO | CONVERT, "no notes and no progress bar",
     [](Arguments &a, const std::string &) { a.quiet = true; }},
    {"module", 0, "PATH", INFO | CONVERT | VERSION,
     "the filter module to load (default: libpictfilter.so\n"
     "beside pict, then in the installed library folder)",
     [](Arguments &a, const std::string &v) { a.module = v; }},
    {"help", 'h', nullptr, ANY, "this text; with a command, that command's help",
     [](Arguments &, const std::string &) {}},
    {"version", 0, nullptr, VERSION, "the version of pict, and the module's path when it loads",
     [](Arguments &, const std::string &) {}},
};
constexpr size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

const Option &optionNamed(const char *name) {
  for (const Option &o : OPTIONS)
    if (std::strcmp(o.name, name) == 0) return o;
  std::abort();  // only called with names from the table
}

struct CommandText {
  Command command;
  const char *name;
  unsigned bit;
  const char *usage;
  const char *description;
};

const CommandText COMMANDS[] = {
    {Command::Info, "info", INFO, "  pict info [OPTIONS] FILE...\n",
     "  info       one line per file: width, height, bits per pixel, image size,\n"
     "             compression and direct colour, as the module reports them\n"},
    {Command::Convert, "convert", CONVERT,
     "  pict convert [OPTIONS] IN OUT\n"
     "  pict convert [OPTIONS] --to FORMAT -o DIR FILE...\n",
     "  convert    PICT to PNG, BMP, PPM, PGM, PBM, PAM, JPEG, TIFF or WebP,\n"
     "             and those and GIF to PICT;\n"
     "             the output's kind comes from its extension or --to. With -o,\n"
     "             converts every FILE into DIR (batch), on several threads\n"},
};

const char ABOUT[] =
    "Reads Apple QuickDraw pictures (PICT, version 1 and 2, with or without the\n"
    "512-byte preamble) and writes version-2 pictures at 1, 4, 8 or 24 bits per\n"
    "pixel, through the filter module libpictfilter.so.\n";

const char PIPES[] =
    "Files:\n"
    "  A FILE or IN of '-' is standard input and an OUT of '-' is standard\n"
    "  output (name the output kind with --to). A picture read from standard\n"
    "  input, or any input that is not a regular file, is first copied to a\n"
    "  temporary file, because the module reads pictures by name; standard\n"
    "  output gets the output only once it is complete. Write ./- for a file\n"
    "  that is named '-'.\n"
    "\n"
    "  Transparency is composited on white when writing a picture or a format\n"
    "  without alpha. Outputs are written to a temporary file beside the target\n"
    "  and renamed over it only when complete: a failure never leaves a partial\n"
    "  file and never harms an existing one.\n";

const char JSON_LINES[] =
    "JSON lines:\n"
    "  info --json prints one object per FILE, in valid UTF-8: \"file\" (the\n"
    "  name as given; bytes that are not UTF-8 become U+FFFD, and the exact\n"
    "  name is then also in \"fileHex\", two hexadecimal digits a byte),\n"
    "  \"result\" (the module's result code: 1 for success, a negative code on\n"
    "  failure, null when pict refused the file before asking the module),\n"
    "  \"status\" (the exit status this file alone gives), and on success\n"
    "  \"format\", \"width\", \"height\", \"bitsPerPixel\", \"imageSize\",\n"
    "  \"compression\", \"directColor\" and \"preamble\" (false for a picture\n"
    "  without the 512-byte preamble), on failure \"message\". For a picture\n"
    "  the renderer reads, \"drawing\" counts its opcodes by kind (\"drawing\",\n"
    "  \"pixelMap\", \"text\", \"state\", \"comment\", \"reserved\"); a picture\n"
    "  only the renderer draws has \"rendered\": true and its size, 24 bits.\n";

const char EXIT_STATUS[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  several files were given and at least one failed\n"
    "  2  usage error\n"
    "  3  the filter module cannot be loaded\n"
    "  4  an input cannot be opened or read\n"
    "  5  an input is not a picture or image that can be read, or is damaged\n"
    "  6  unsupported content (QuickTime compression, depth 16, drawing only,\n"
    "     or an image kind pict does not read: HEIF, JPEG 2000, QOI, ...)\n"
    "  7  too large: over --max-pixels or --max-memory, more pixels than the\n"
    "     input's size can hold, or beyond what the output format holds\n"
    "  8  an output cannot be created or written\n"
    "  9  internal error: out of memory, or a broken host-module contract\n";

std::string optionLines(unsigned commands) {
  std::string text;
  for (const Option &o : OPTIONS) {
    if ((o.commands & commands) == 0) continue;
    std::string head = "  ";
    head += o.letter ? std::string("-") + o.letter + ", " : "";
    head += std::string("--") + o.name;
    if (o.value) head += std::string(" ") + o.value;
    const size_t column = 20;
    if (head.size() + 2 > column) text += head + "\n" + std::string(column, ' ');
    else text += head + std::string(column - head.size(), ' ');
    for (const char *c = o.help; *c; ++c) {
      text += *c;
      if (*c == '\n') text += std::string(column, ' ');
    }
    text += '\n';
  }
  return text;
}

// "Usage: A" and "  or:  B" lines, as GNU programs (and help2man) have them.
std::string usageLines(const std::string &lines) {
  std::string text;
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = lines.substr(start + 2, end - start - 2);  // without the indent
    text += (text.empty() ? "Usage: " : "  or:  ") + line + "\n";
  }
  return text;
}

const CommandText *commandNamed(const std::string &name) {
  for (const CommandText &c : COMMANDS)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

[[noreturn]] void usage(const std::string &message) {
  std::fprintf(stderr, "pict: %s\nTry 'pict --help'.\n", message.c_str());
  std::exit(2);
}

std::string helpText(Command command) {
  for (const CommandText &c : COMMANDS) {
    if (c.command != command) continue;
    return usageLines(c.usage) + "\n" + c.description + "\nOptions:\n" + optionLines(c.bit) + "\n" + PIPES +
           (command == Command::Info ? std::string("\n") + JSON_LINES : std::string()) + "\n" + EXIT_STATUS;
  }
  std::string usages;
  for (const CommandText &c : COMMANDS) usages += c.usage;
  std::string text = usageLines(usages + "  pict help [COMMAND]\n  pict --version\n") + "\n";
  text += ABOUT;
  text += "\nCommands:\n";
  for (const CommandText &c : COMMANDS) text += c.description;
  text += "  help       this text, or the help of one command\n";
  text += "\nOptions:\n" + optionLines(ANY) + "\n" + PIPES + "\n" + JSON_LINES + "\n" + EXIT_STATUS;
  return text;
}

Arguments parseArguments(int argc, char **argv) {
  std::string shorts = ":";  // a leading ':' tells a missing value from an unknown option
  std::vector<struct option> longs;
  for (size_t i = 0; i < OPTION_COUNT; ++i) {
    const Option &o = OPTIONS[i];
    if (o.letter) shorts += std::string(1, o.letter) + (o.value ? ":" : "");
    longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, static_cast<int>(256 + i)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  struct Seen {
    const Option *option;
    std::string value;
  };
  std::vector<Seen> seen;
  bool help = false, version = false;
  opterr = 0;
  optind = 0;  // 0 resets GNU getopt fully
  for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    const Option *option = nullptr;
    if (c >= 256 && static_cast<size_t>(c - 256) < OPTION_COUNT) {
      option = &OPTIONS[c - 256];
    } else if (c == '?' || c == ':') {
      const std::string spelled = optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt)
                                                             : std::string(argv[optind - 1]);
      if (c == ':') usage("option " + spelled + " needs a value");
      usage("unknown option " + spelled);
    } else {
      for (const Option &o : OPTIONS)
        if (o.letter == c) option = &o;
    }
    if (option == nullptr) usage("unknown option");
    if (option == &optionNamed("help")) help = true;
    if (option == &optionNamed("version")) version = true;
    seen.push_back({option, optarg ? optarg : ""});
  }

  Arguments a;
  std::vector<std::string> words(argv + optind, argv + argc);
  unsigned bit = VERSION;
  if (!words.empty()) {
    const std::string name = words.front();
    words.erase(words.begin());
    if (name == "help") {
      a.command = Command::Help;
      if (words.size() > 1) usage("help takes at most one COMMAND");
      if (!words.empty()) {
        const CommandText *c = commandNamed(words.front());
        if (c == nullptr) usage("no command '" + words.front() + "'; the commands are info and convert");
        a.helpFor = c->command;
      }
      bit = ANY;
    } else {
      const CommandText *c = commandNamed(name);
      if (c == nullptr) usage("unknown command '" + name + "'");
      a.command = c->command;
      bit = c->bit;
      if (version) usage("--version takes no command");
    }
  } else if (version) {
    a.command = Command::Version;
  } else if (help) {
    a.command = Command::Help;
    bit = ANY;  // `pict -q --help`: the options of every command may stand beside it
  } else {
    usage("no command given");
  }
  if (help && a.command != Command::Help) {
    a.helpFor = a.command;
    a.command = Command::Help;
    return a;
  }
  for (const Seen &s : seen) {
    if ((s.option->commands & bit) == 0) {
      const CommandText *c = nullptr;
      for (const CommandText &t : COMMANDS)
        if (t.bit == bit) c = &t;
      usage(std::string("--") + s.option->name + " does not apply to " +
            (c ? std::string("'pict ") + c->name + "'" : std::string("--version")));
    }
    s.option->apply(a, s.value);
  }
  a.files = std::move(words);
  return a;
}

}  // namespace host
