// Loads the filter module at run time, as a host toolkit does: dlopen of
// libpictfilter.so, then its entry points by name.
#ifndef PICT_HOST_MODULE_H
#define PICT_HOST_MODULE_H

#include <string>
#include <vector>

#include "interface/filter.h"

namespace host {

class Module {
 public:
  Module() = default;
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;
  ~Module();

  // explicitPath: --module PATH, or empty to search beside the executable
  // and in the install's library folder. On failure `error` says why.
  bool load(const std::string &explicitPath, std::string &error);

  const std::string &path() const { return path_; }

  FltInfoFunction infoEntry = nullptr;
  FltLoadFunction loadEntry = nullptr;
  FltSaveFunction saveEntry = nullptr;

 private:
  void *handle_ = nullptr;
  std::string path_;
};

// Folders and names tried when no --module is given, best first.
std::vector<std::string> moduleCandidates();

}  // namespace host

#endif
