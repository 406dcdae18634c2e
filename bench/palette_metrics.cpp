// How close a colour-reduced image is to its original: PSNR over the RGB
// samples, mean CIE76 colour difference (Lab, D65) and the number of
// distinct colours. Both files are binary PPM of the same size, maxval 255.
//   palette_metrics ORIGINAL.ppm REDUCED.ppm  ->  "PSNR DELTA_E COLOURS"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace {

bool readPpm(const char *path, int &width, int &height, std::vector<unsigned char> &rgb) {
  std::FILE *file = std::fopen(path, "rb");
  if (!file) return false;
  int maxval = 0;
  bool ok = std::fscanf(file, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 &&
            std::fgetc(file) != EOF && width > 0 && height > 0;
  if (ok) {
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    ok = std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size();
  }
  std::fclose(file);
  return ok;
}

double linear(double c) {
  c /= 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }

struct Lab {
  double l, a, b;
};

Lab toLab(const unsigned char *p) {
  const double r = linear(p[0]), g = linear(p[1]), b = linear(p[2]);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  const double fx = labF(x), fy = labF(y), fz = labF(z);
  return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: palette_metrics ORIGINAL.ppm REDUCED.ppm\n");
    return 2;
  }
  int w1, h1, w2, h2;
  std::vector<unsigned char> a, b;
  if (!readPpm(argv[1], w1, h1, a) || !readPpm(argv[2], w2, h2, b) || w1 != w2 || h1 != h2) {
    std::fprintf(stderr, "palette_metrics: cannot read two PPM images of one size\n");
    return 1;
  }
  double squares = 0, delta = 0;
  std::unordered_set<unsigned> colours;
  const size_t pixels = a.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char *p = &a[3 * i], *q = &b[3 * i];
    for (int k = 0; k < 3; ++k) squares += (p[k] - q[k]) * (p[k] - q[k]);
    if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
      const Lab x = toLab(p), y = toLab(q);
      delta += std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b));
    }
    colours.insert(unsigned{q[0]} << 16 | unsigned{q[1]} << 8 | q[2]);
  }
  const double mse = squares / static_cast<double>(a.size());
  const double psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
  std::printf("%.2f %.3f %zu\n", psnr, delta / static_cast<double>(pixels), colours.size());
  return 0;
}
