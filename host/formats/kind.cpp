// File kinds by name and by content.
#include "host/formats/kind.h"

#include <cstring>

namespace host {

namespace {

std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

FileKind kindFromName(const std::string &name) {
  const std::string n = lower(name);
  if (n == "pict" || n == "pct" || n == "pic") return FileKind::Pict;
  if (n == "png") return FileKind::Png;
  if (n == "bmp" || n == "dib") return FileKind::Bmp;
  if (n == "ppm" || n == "pnm") return FileKind::Ppm;
  if (n == "pgm") return FileKind::Pgm;
  if (n == "pbm") return FileKind::Pbm;
  if (n == "pam") return FileKind::Pam;
  return FileKind::Unknown;
}

FileKind kindFromExtension(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FileKind::Unknown;
  return kindFromName(path.substr(dot + 1));
}

const char *kindName(FileKind kind) {
  switch (kind) {
    case FileKind::Pict: return "PICT";
    case FileKind::Png: return "PNG";
    case FileKind::Bmp: return "BMP";
    case FileKind::Ppm: return "PPM";
    case FileKind::Pgm: return "PGM";
    case FileKind::Pbm: return "PBM";
    case FileKind::Pam: return "PAM";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

const char *kindExtension(FileKind kind) {
  switch (kind) {
    case FileKind::Pict: return "pict";
    case FileKind::Png: return "png";
    case FileKind::Bmp: return "bmp";
    case FileKind::Ppm: return "ppm";
    case FileKind::Pgm: return "pgm";
    case FileKind::Pbm: return "pbm";
    case FileKind::Pam: return "pam";
    case FileKind::Unknown: break;
  }
  return "";
}

FileKind sniffKind(const uint8_t *head, size_t length) {
  static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (length >= 8 && std::memcmp(head, pngSignature, 8) == 0) return FileKind::Png;
  if (length >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::Bmp;
  if (length >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
      (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' || head[2] == '#')) {
    switch (head[1]) {
      case '1': case '4': return FileKind::Pbm;
      case '2': case '5': return FileKind::Pgm;
      case '7': return FileKind::Pam;
      default: return FileKind::Ppm;
    }
  }
  return FileKind::Pict;
}

}  // namespace host
