// Runs whole `pict` conversions in-process: any bytes, as an input file, go
// through `info` and then to every output kind, with the real module loaded
// as pict loads it and the default limits (the memory budget, the pixels in
// proportion to the input). Nothing may crash, leak, hang or allocate past
// the budget; every refusal must be a failure of the input with a message,
// and no temporary file may stay behind.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/bridge/module.h"
#include "host/bridge/picture_load.h"
#include "host/cli/convert.h"
#include "host/base/output_file.h"

#ifndef PICT_MODULE
#error "PICT_MODULE must name the filter module to load"
#endif

namespace {

void check(bool ok, const char *what, const std::string &detail = "") {
  if (!ok) {
    std::fprintf(stderr, "conversion_fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
  }
}

const host::Module &module() {
  static host::Module *m = [] {
    auto *loaded = new host::Module;
    std::string error;
    check(loaded->load(PICT_MODULE, error), "cannot load the module:", error);
    host::useModuleForCallbacks(loaded);
    return loaded;
  }();
  return *m;
}

// A refusal names a fault of the input, never of the host.
void checkOutcome(const host::Outcome &outcome, const char *kind) {
  if (outcome.ok()) return;
  check(!outcome.message.empty(), "a failure without a message for", kind);
  const host::Failure f = outcome.failure;
  check(f == host::Failure::Format || f == host::Failure::Unsupported || f == host::Failure::TooLarge ||
            f == host::Failure::Input,
        "a failure of the host for", std::string(kind) + ": " + outcome.message);
}

size_t entries(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  check(dir != nullptr, "cannot list", folder);
  size_t n = 0;
  while (dirent *e = ::readdir(dir)) n += e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.');
  ::closedir(dir);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const host::Module &m = module();
  host::Outcome made;
  std::string folder;
  check(host::privateFolder(folder), "no private folder");
  {
    host::TemporaryFile input;
    check(input.createPrivate("fuzz-", made, host::Failure::Input), "cannot make the input", made.message);
    check((size == 0 || std::fwrite(data, 1, size, input.stream()) == size) && input.close(), "cannot write the input");

    host::InfoReport info = host::inspectFile(m, input.path());
    checkOutcome(info.outcome, "info");
    check(info.outcome.ok() || (info.info.width >= 0 && info.info.height >= 0), "a negative size");

    // Every output kind for a small image; one, chosen by the input's size,
    // for a larger one, and none past 2^21 pixels (info only; the renderer's
    // fuzzer draws such pictures within its own pixel limit), so that a run
    // under the sanitizers stays well under its time limit however many
    // pixels a few bytes may rightly claim.
    static const host::FileKind kinds[] = {host::FileKind::Pict, host::FileKind::Png,  host::FileKind::Bmp,
                                           host::FileKind::Ppm,  host::FileKind::Pgm,  host::FileKind::Pbm,
                                           host::FileKind::Pam,  host::FileKind::Jpeg, host::FileKind::Tiff,
                                           host::FileKind::Webp};
    constexpr size_t n = sizeof kinds / sizeof kinds[0];
    const uint64_t pixels = info.outcome.ok() ? uint64_t(info.info.width) * uint64_t(info.info.height) : 0;
    const bool large = pixels > (1u << 18), huge = pixels > (1u << 21);
    for (size_t k = large ? size % n : 0; !huge && k < (large ? size % n + 1 : n); ++k) {
      const host::FileKind kind = kinds[k];
      host::ConvertOptions options;
      options.to = kind;
      const std::string output = folder + "/out." + host::kindExtension(kind);
      host::FileReport report = host::convertFile(m, input.path(), output, options);
      checkOutcome(report.outcome, host::kindName(kind));
      std::remove(output.c_str());
    }
  }
  check(entries(folder) == 0, "temporary files left in", folder);
  return 0;
}
