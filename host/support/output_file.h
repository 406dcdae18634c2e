// Files the host creates: outputs go to a temporary file beside the target
// and replace it only on success; views of preamble-less pictures are
// temporary copies. Temporary files are removed on failure, on exit, and
// when the program is stopped by SIGINT, SIGTERM or SIGHUP.
#ifndef PICT_HOST_OUTPUT_FILE_H
#define PICT_HOST_OUTPUT_FILE_H

#include <cstdio>
#include <string>

#include "host/cli/outcome.h"

namespace host {

// Call once at start, before any thread: remembers the umask and installs
// the signal handlers that remove temporary files.
void setUpFileHandling();

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  ~TemporaryFile();

  // Creates an empty file named from `pattern` (ending in XXXXXX).
  bool create(const std::string &pattern, Outcome &outcome, Failure failure);
  const std::string &path() const { return path_; }
  std::FILE *stream() const { return stream_; }
  // Closes the stream (so another party may write the file by name).
  bool close();
  // Leaves the file in place: the destructor no longer removes it.
  void keep();

 private:
  std::string path_;
  std::FILE *stream_ = nullptr;
  int slot_ = -1;
};

// An output that appears under its name only when complete.
class OutputFile {
 public:
  bool create(const std::string &target, Outcome &outcome);
  std::FILE *stream() const { return temp_.stream(); }
  const std::string &tempPath() const { return temp_.path(); }
  // Lets the module write the temporary file by name.
  void closeStream() { temp_.close(); }
  // Flushes to disk, gives the file the usual permissions and renames it
  // over the target.
  bool commit(Outcome &outcome);

 private:
  std::string target_;
  TemporaryFile temp_;
};

}  // namespace host

#endif
