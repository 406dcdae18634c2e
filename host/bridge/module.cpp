// Finds libpictfilter.so, loads it with dlopen, tells it it was attached
// (DllMain) and looks up fltInfo, fltLoad and fltSave by name.
#include "host/bridge/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>

#ifndef PICT_MODULE_SOVERSION
#define PICT_MODULE_SOVERSION "0"
#endif
#ifndef PICT_INSTALL_LIBDIR_FROM_BINDIR
#define PICT_INSTALL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace host {

namespace {

using DllMainFunction = int32_t(FLT_CALL *)(void *, uint32_t, void *);
constexpr uint32_t PROCESS_ATTACH = 1;
constexpr uint32_t PROCESS_DETACH = 0;

std::string executableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::vector<std::string> moduleCandidates() {
  const std::string here = executableFolder();
  const std::string names[] = {"libpictfilter.so." PICT_MODULE_SOVERSION, "libpictfilter.so"};
  std::vector<std::string> result;
  for (const std::string &folder : {here, here + "/" PICT_INSTALL_LIBDIR_FROM_BINDIR})
    for (const std::string &name : names) result.push_back(folder + "/" + name);
  return result;
}

bool Module::load(const std::string &explicitPath, std::string &error) {
  std::vector<std::string> tried;
  if (!explicitPath.empty()) {
    // dlopen searches the library path for a bare name; a path is meant as one.
    tried.push_back(explicitPath.find('/') == std::string::npos ? "./" + explicitPath
                                                                 : explicitPath);
  } else {
    tried = moduleCandidates();
  }
  std::string reasons;
  for (const std::string &candidate : tried) {
    if (explicitPath.empty() && ::access(candidate.c_str(), F_OK) != 0) continue;
    void *handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = ::dlerror();
      reasons += "\n  " + candidate + ": " + (why ? why : "cannot be loaded");
      continue;
    }
    auto dllMain = reinterpret_cast<DllMainFunction>(::dlsym(handle, "DllMain"));
    auto info = reinterpret_cast<FltInfoFunction>(::dlsym(handle, "fltInfo"));
    auto load = reinterpret_cast<FltLoadFunction>(::dlsym(handle, "fltLoad"));
    auto save = reinterpret_cast<FltSaveFunction>(::dlsym(handle, "fltSave"));
    if (dllMain == nullptr || info == nullptr || load == nullptr || save == nullptr) {
      reasons += "\n  " + candidate + ": not a PICT filter module (entry points missing)";
      ::dlclose(handle);
      continue;
    }
    if (dllMain(handle, PROCESS_ATTACH, nullptr) != 1) {
      reasons += "\n  " + candidate + ": the module refused to attach";
      ::dlclose(handle);
      continue;
    }
    handle_ = handle;
    path_ = candidate;
    infoEntry = info;
    loadEntry = load;
    saveEntry = save;
    return true;
  }
  if (reasons.empty()) {
    reasons = "\n  not found in:";
    for (const std::string &candidate : tried) reasons += "\n    " + candidate;
  }
  error = "cannot load the PICT filter module (libpictfilter.so); use --module PATH:" + reasons;
  return false;
}

Module::~Module() {
  if (handle_ == nullptr) return;
  auto dllMain = reinterpret_cast<DllMainFunction>(::dlsym(handle_, "DllMain"));
  if (dllMain != nullptr) dllMain(handle_, PROCESS_DETACH, nullptr);
  ::dlclose(handle_);
}

}  // namespace host
