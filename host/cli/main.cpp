// The `pict` command: information about pictures and conversion between
// PICT and PNG, BMP and the Netpbm formats, through the filter module loaded
// at run time. `pict --help` lists the commands, options and exit statuses.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/cli/batch.h"
#include "host/cli/convert.h"
#include "host/cli/json.h"
#include "host/cli/options.h"
#include "host/formats/image.h"
#include "host/bridge/module.h"
#include "host/bridge/stop_codes.h"
#include "host/base/output_file.h"
#include "host/base/paths.h"
#include "host/base/platform.h"
#include "host/base/temp_files.h"
#include "host/base/threads.h"
#include "host/bridge/picture_load.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef PICT_VERSION
// Used when the build defines no PICT_VERSION of its own.
#define PICT_VERSION "0"
#endif

using namespace host;

#ifdef _WIN32
// The C runtime expands wildcards (* and ?) in the arguments, as cmd.exe
// leaves that to the program; a pattern that matches nothing stays as it is.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {


// An outcome that names a file of its own is reported under that name instead of the one passed
// in. The numeric result is added just for codes that say something more: not 0, not 1, the value
// `pict info` prints for success, and not a stop raised by the host.
std::string failureText(const std::string &file, const Outcome &outcome) {
  std::string text = "pict: " + (outcome.file.empty() ? file : outcome.file) + ": " + outcome.message;
  if (outcome.code != 0 && outcome.code != 1 && !isHostStop(outcome.code))
    text += " (result " + std::to_string(outcome.code) + ")";
  return text;
}

// Works through the files in order and carries on after a failure. With --json a failed file still
// gets its object on standard output, carrying a message in place of the picture's fields; without
// it the failure goes to standard error.
int commandInfo(const Module &module, const Arguments &a) {
  if (a.files.empty()) usage("info needs at least one FILE");
  Failure worst = Failure::None;
  for (const std::string &file : a.files) {
    InfoReport r = inspectFile(module, file, a.convert.limits);
    const FileInfo &i = r.info;
    if (a.json) {
      // The module's code, or null when pict refused the file without it.
      const std::string result =
          r.outcome.ok() ? "1" : r.outcome.code != 0 ? std::to_string(r.outcome.code) : "null";
      std::string line = "{\"file\":" + jsonString(file);
      if (!isUtf8(file)) line += ",\"fileHex\":\"" + hexBytes(file) + "\"";
      line += ",\"result\":" + result + ",\"status\":" + std::to_string(static_cast<int>(r.outcome.failure));
      if (r.outcome.ok()) {
        // One byte longer than the field and zeroed, so the text ends in a NUL even when the field
        // is full and has none.
        char compression[sizeof i.compression + 1] = {};
        std::memcpy(compression, i.compression, sizeof i.compression);
        const bool picture = r.kind == FileKind::Pict;
        if (picture) line += ",\"format\":" + std::to_string(i.format);
        line += ",\"width\":" + std::to_string(i.width) + ",\"height\":" + std::to_string(i.height) +
                ",\"bitsPerPixel\":" + std::to_string(i.bitsPerPixel);
        if (picture) line += ",\"imageSize\":" + std::to_string(i.imageSize) + ",\"compression\":" + jsonString(compression);
        line += ",\"directColor\":" + std::string(i.directColor ? "true" : "false");
        if (picture) line += ",\"preamble\":" + std::string(r.preambleAdded ? "false" : "true");
        line += ",\"kind\":" + jsonString(kindName(r.kind)) + ",\"resolution\":" +
                (r.density.known() ? "[" + jsonNumber(r.density.x) + "," + jsonNumber(r.density.y) + "]" : std::string("null"));
        if (r.profileBytes != 0) line += ",\"profileBytes\":" + std::to_string(r.profileBytes);
        if (r.rendered) line += ",\"rendered\":true";
        if (r.drawingKnown) line += ",\"drawing\":" + censusJson(r.drawing);
      } else {
        line += ",\"message\":" + jsonString(r.outcome.message);
      }
      std::printf("%s}\n", line.c_str());
    } else if (r.outcome.ok()) {
      std::printf("%s\n", infoLine(file, r).c_str());
    } else {
      std::fprintf(stderr, "%s\n", failureText(file, r.outcome).c_str());
    }
    // A lone file passes its own failure on as the exit status; among several, one failure or ten
    // give Failure::Some.
    if (!r.outcome.ok()) worst = a.files.size() == 1 ? r.outcome.failure : Failure::Some;
  }
  std::fflush(stdout);
  return static_cast<int>(worst);
}

// Prints what a job reports, and the progress bar, one writer at a time.
class Reporter {
 public:
  Reporter(size_t total, bool bar, bool quiet) : total_(total), bar_(bar), quiet_(quiet) {}

  // Called from the worker threads. The lock covers the whole sequence of clearing the bar,
  // printing, counting and redrawing, so lines from two files cannot mix and the bar stays below
  // the messages.
  void report(const std::string &file, const FileReport &r) {
    std::lock_guard<Mutex> lock(mutex_);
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

  // With no memory to spare: fixed words, no allocation.
  void outOfMemory(const std::string &file) {
    // The bar is cleared but not redrawn, because drawBar builds strings and could run out of
    // memory again; the next report draws it.
    std::lock_guard<Mutex> lock(mutex_);
    clearBar();
    std::fprintf(stderr, "pict: %s: out of memory\n", file.c_str());
    ++failed_;
    ++done_;
  }

  void end() {
    std::lock_guard<Mutex> lock(mutex_);
    clearBar();
  }
  size_t failed() const { return failed_; }
  size_t done() const { return done_; }

 private:
  void clearBar() {
    // Returns to the first column and erases to the end of the line. The caller holds the mutex,
    // as for drawBar.
    if (bar_) std::fputs("\r\033[K", stderr);
  }
  void drawBar() {
    if (!bar_) return;
    const size_t done = done_, failed = failed_;
    // Integer division rounds down, so the bar is full only when all the work is done: 3 of 12
    // gives 3 * 30 / 12 = 7 marks and 23 dashes. A total of 0 counts as full and avoids dividing
    // by zero.
    const size_t width = 30, filled = total_ ? done * width / total_ : width;
    std::string bar(filled, '#');
    bar += std::string(width - filled, '-');
    std::fprintf(stderr, "[%s] %zu/%zu%s", bar.c_str(), done, total_,
                 failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    std::fflush(stderr);
  }

  Mutex mutex_;
  // Files to be converted, without those skipped by --no-clobber.
  size_t total_;
  // Read without the lock by the summary after a stop signal.
  std::atomic<size_t> done_{0}, failed_{0};
  bool bar_, quiet_;
};

// The batch under way, for the summary a stop signal prints.
struct BatchProgress {
  const Reporter *reporter = nullptr;
  size_t total = 0, skipped = 0;
};
// Filled in before sayInterrupted is registered. It points at a Reporter local to commandConvert,
// so the registration has to be withdrawn before that function returns.
BatchProgress gBatch;

// Says what was done before the stop, with fixed buffers (no allocation).
void sayInterrupted() {
  const Reporter *r = gBatch.reporter;
  if (r == nullptr) return;
  const size_t done = r->done(), failed = r->failed();
  char text[200];
  // With 10 files to do, 2 skipped, 4 done and 1 of those failed, this says 3 of 12 converted, 1
  // failed, 2 skipped and 6 not done, which add up to 12. The leading newline leaves an unfinished
  // bar on its own line.
  const int n = std::snprintf(text, sizeof text,
                              "\npict: interrupted: converted %zu of %zu files, %zu failed, %zu skipped (already there), "
                              "%zu not done\n",
                              done - failed, gBatch.total + gBatch.skipped, failed, gBatch.skipped, gBatch.total - done);
  // snprintf returns the length the full text would have had, so the count is capped at the 199
  // characters the buffer can hold.
  if (n > 0) std::fwrite(text, 1, static_cast<size_t>(std::min<int>(n, int{sizeof text} - 1)), stderr);
}

// Turns the arguments into a list of input and output pairs, either the one pair given or the plan
// for a folder, then lets worker threads take pairs from it. Returns 0 when nothing failed, the
// file's own failure when the list held one pair, and Failure::Some otherwise.
int commandConvert(const Module &module, Arguments &a) {
  // A palette of depth d holds 1 << d colours: --colors 17 with --depth 4 is refused, as 17 > 16,
  // while 16 passes. Depth 24 has no palette and is refused with any colour count.
  if (a.convert.colors != 0 && a.depthGiven &&
      (a.convert.depth == 24 || a.convert.colors > 1 << a.convert.depth))
    usage("--colors " + std::to_string(a.convert.colors) + " does not fit --depth " +
          std::to_string(a.convert.depth) + (a.convert.depth == 24 ? " (a palette depth, 1, 4 or 8, holds it)" :
                                             " (" + std::to_string(1 << a.convert.depth) + " colours)"));
  // Checked here for a folder only. For a single output the kind may still be Unknown, to be taken
  // from the file's extension, so that case repeats the test once the kind is settled.
  if (a.depthGiven && a.convert.to != FileKind::Pict && !a.outputDir.empty())
    usage("--depth applies to PICT output only");
  std::vector<std::pair<std::string, std::string>> work;  // input, output
  size_t skipped = 0;                                     // --no-clobber
  if (a.outputDir.empty()) {
    if (a.files.size() != 2) usage("convert needs IN and OUT (or --to FORMAT -o DIR FILE... for many files)");
    // A kind named with --to wins over the extension.
    if (a.convert.to == FileKind::Unknown) a.convert.to = kindFromExtension(a.files[1]);
    if (a.convert.to == FileKind::Gif)
      usage("pict reads GIF but does not write it; it writes " + std::string(WRITTEN_KINDS));
    if (a.convert.to == FileKind::Unknown)
      usage("cannot tell the output format from '" + a.files[1] + "'; name it with --to " + WRITTEN_KINDS);
    if (a.depthGiven && a.convert.to != FileKind::Pict) usage("--depth applies to PICT output only");
    work.emplace_back(a.files[0], a.files[1]);
  } else {
    if (a.convert.to == FileKind::Unknown) usage("-o DIR needs --to FORMAT");
    if (!writable(a.convert.to)) usage("pict reads GIF but does not write it; it writes " + std::string(WRITTEN_KINDS));
    if (a.files.empty()) usage("convert -o DIR needs at least one FILE");
    BatchRequest request{a.files, a.outputDir, a.convert.to, a.recursive, a.include};
    std::vector<BatchJob> jobs;
    std::string error;
    if (!planBatch(request, jobs, error)) {
      std::fprintf(stderr, "pict: %s\n", error.c_str());
      return static_cast<int>(Failure::Input);
    }
    for (const BatchJob &job : jobs) {
      const size_t slash = lastSeparator(job.output);
      const std::string folder = job.output.substr(0, slash);
      // Folders are made while the list is built, before any conversion starts, so a folder that
      // cannot be made ends the command with no file converted.
      if (!makeFolders(folder)) {
        std::fprintf(stderr, "pict: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return static_cast<int>(Failure::Output);
      }
      struct stat status {};
      if (a.noClobber && ::stat(job.output.c_str(), &status) == 0) {
        ++skipped;
        continue;
      }
      work.emplace_back(job.input, job.output);
    }
  }

  const bool batch = !a.outputDir.empty();
  // The bar needs a batch, no --quiet and a terminal on standard error, so its control codes do
  // not end up in a redirected log.
  Reporter reporter(work.size(), batch && !a.quiet && ::isatty(2), a.quiet);
  // Sized before the workers start and never resized. A worker writes only the slot whose index it
  // drew, so the reports need no lock.
  std::vector<FileReport> reports(work.size());
  std::map<std::string, size_t> firstUse;
  std::vector<bool> clash(work.size(), false);
  // emplace refuses a key already present, so the first pair with a given output keeps it and
  // later ones are marked: if pairs 0 and 3 share an output, 0 is converted and 3 reported as a
  // usage failure. Without this two threads could write the same output. The workers only read the
  // marks, which matters as vector<bool> packs neighbours into shared storage.
  for (size_t i = 0; i < work.size(); ++i)
    if (!firstUse.emplace(work[i].second, i).second) clash[i] = true;

  if (batch && !a.quiet) {
    gBatch = BatchProgress{&reporter, work.size(), skipped};
    sayOnStop(sayInterrupted);
  }
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    // fetch_add hands every index to exactly one worker; a worker stops when it draws one past the
    // end.
    for (size_t i; (i = next.fetch_add(1)) < work.size();) {
      try {
        if (clash[i]) {
          reports[i].outcome.fail(Failure::Usage, "output " + work[i].second + " is already written from " +
                                                      work[firstUse[work[i].second]].first);
        } else {
          reports[i] = convertFile(module, work[i].first, work[i].second, a.convert);
        }
        reporter.report(work[i].first, reports[i]);
      } catch (const std::bad_alloc &) {
        // Caught per file, so running out of memory on one picture leaves the others to go on, and
        // no bad_alloc from a conversion escapes the thread. The failure is stored as well,
        // because the exit status for a single file is read from its report.
        reports[i].outcome.failure = Failure::Internal;
        reporter.outOfMemory(work[i].first);
      }
    }
  };
  unsigned jobs = a.jobs ? a.jobs : hardwareThreads();
  // More threads than files would find nothing to do.
  if (jobs > work.size()) jobs = static_cast<unsigned>(work.size());
  runWorkers(jobs, worker);
  // Withdrawn while the Reporter still exists; a stop signal after this no longer prints the batch
  // summary.
  sayOnStop(nullptr);
  reporter.end();

  if (batch && !a.quiet) {
    std::string also;
    if (reporter.failed()) also += ", " + std::to_string(reporter.failed()) + " failed";
    if (skipped) also += ", " + std::to_string(skipped) + " skipped (already there)";
    // Skipped files count in the total but not as converted: 10 to do, 2 skipped and 1 failed
    // reads "converted 9 of 12 files".
    std::fprintf(stderr, "pict: converted %zu of %zu files%s\n", work.size() - reporter.failed(), work.size() + skipped,
                 also.c_str());
  }
  if (reporter.failed() == 0) return 0;
  if (work.size() == 1) return static_cast<int>(reports[0].outcome.failure);
  return static_cast<int>(Failure::Some);
}

// Help is answered before the module is looked for, so it works without one. The other commands
// share the set-up and the load, and the module is a local that outlives the command it is passed
// to.
int run(int argc, char **argv) {
  Arguments a = parseArguments(argc, argv);
  if (a.command == Command::Help) {
    std::fputs(helpText(a.helpFor).c_str(), stdout);
    return 0;
  }
  setUpFileHandling();
  platform::useUtf8Console();
  // A reader that stops early makes a write to standard output fail with
  // EPIPE, told and cleaned up like any other failure, rather than kill us.
  platform::ignoreBrokenPipes();
  Module module;
  std::string error;
  // The result is kept rather than acted on at once, because the version command reports a failed
  // load and still succeeds; for info and convert it is fatal.
  const bool loaded = module.load(a.module, error);
  if (a.command == Command::Version) {
    // The version needs no module; the module's path is told when it loads.
    std::printf("pict %s\n", PICT_VERSION);
    if (loaded) std::printf("module %s\n", module.path().c_str());
    else std::printf("module not loaded: %s\n", error.c_str());
    return 0;
  }
  if (!loaded) {
    std::fprintf(stderr, "pict: %s\n", error.c_str());
    return static_cast<int>(Failure::Module);
  }
  useModuleForCallbacks(&module);
  const int status = a.command == Command::Info ? commandInfo(module, a) : commandConvert(module, a);
  // The registered pointer refers to the local module, so it is cleared before that goes out of
  // scope.
  useModuleForCallbacks(nullptr);
  return status;
}

}  // namespace

// Out of memory outside one file's work: clean up and say so.
int main(int argc, char **argv) {
  // Conversions catch their own bad_alloc in the worker loop; what arrives here comes from
  // elsewhere, such as parsing the arguments or building the work list.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    removeAllTemporaries();
    std::fputs("pict: out of memory\n", stderr);
    return static_cast<int>(Failure::Internal);
  }
}
