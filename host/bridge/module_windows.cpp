// Finds pictfilter.dll beside the program, loads it with LoadLibraryA (the
// loader tells DllMain and brings in pictkernel.dll, whose operations the
// module imports by ordinal) and takes fltInfo, fltLoad and fltSave by their
// ordinals, as a Windows host toolkit does.
#include <windows.h>

#include "host/bridge/module.h"

namespace host {

namespace {

constexpr WORD ORDINAL_DLL_MAIN = 1, ORDINAL_INFO = 100, ORDINAL_LOAD = 101, ORDINAL_SAVE = 102;

FARPROC byOrdinal(HMODULE dll, WORD ordinal) {
  return ::GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
}

template <typename Function>
Function as(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

std::string executableFolder() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    if (n < buffer.size()) {
      std::string path(buffer.data(), n);
      size_t slash = path.find_last_of("\\/");
      return slash == std::string::npos ? "." : path.substr(0, slash);
    }
    if (buffer.size() >= 32768) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::string lastError() {
  DWORD code = ::GetLastError();
  char *text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
    result.pop_back();
  return result;
}

bool isPath(const std::string &name) { return name.find_first_of("\\/:") != std::string::npos; }

}  // namespace

std::vector<std::string> moduleCandidates() { return {executableFolder() + "\\pictfilter.dll"}; }

bool Module::load(const std::string &explicitPath, std::string &error) {
  // LoadLibraryA searches the system's folders for a bare name; a name given
  // with --module is meant as a path.
  const std::string candidate = explicitPath.empty() ? moduleCandidates().front()
                                : isPath(explicitPath) ? explicitPath
                                                       : ".\\" + explicitPath;
  // No dialog box when the DLL or its kernel library is missing.
  const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE dll = ::LoadLibraryA(candidate.c_str());
  const std::string why = dll == nullptr ? lastError() : "";
  ::SetErrorMode(oldMode);
  if (dll == nullptr) {
    error = "cannot load the PICT filter module (pictfilter.dll); use --module PATH:\n  " + candidate +
            ": " + why;
    return false;
  }
  auto info = as<FltInfoFunction>(byOrdinal(dll, ORDINAL_INFO));
  auto load = as<FltLoadFunction>(byOrdinal(dll, ORDINAL_LOAD));
  auto save = as<FltSaveFunction>(byOrdinal(dll, ORDINAL_SAVE));
  if (byOrdinal(dll, ORDINAL_DLL_MAIN) == nullptr || info == nullptr || load == nullptr || save == nullptr) {
    ::FreeLibrary(dll);
    error = "cannot load the PICT filter module (pictfilter.dll); use --module PATH:\n  " + candidate +
            ": not a PICT filter module (ordinals 1, 100, 101, 102 missing)";
    return false;
  }
  handle_ = dll;
  path_ = candidate;
  infoEntry = info;
  loadEntry = load;
  saveEntry = save;
  return true;
}

Module::~Module() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace host
