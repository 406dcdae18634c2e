// The Python extension `pictfilter._pictfilter`: pict's info, load and save
// over the host's own code paths (host/cli/convert, host/bridge), so Python
// gets the same pictures, checks and messages as `pict`. The GIL is released
// while a file is converted; pixels cross as buffer-protocol objects, so
// NumPy is welcome but not needed.
#include <dlfcn.h>
#include <unistd.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/bridge/module.h"
#include "host/bridge/picture_load.h"
#include "host/bridge/picture_save.h"
#include "host/bridge/picture_view.h"
#include "host/bridge/portable_layout.h"
#include "host/bridge/stop_codes.h"
#include "host/cli/convert.h"
#include "host/formats/kind.h"
#include "host/formats/pixels.h"
#include "host/base/output_file.h"

namespace py = pybind11;

namespace {

// --- the module, loaded once per process -----------------------------------

std::string folderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Beside this extension first (a wheel carries the module with it), then
// where `cmake --install` put it.
std::vector<std::string> moduleCandidates() {
  std::vector<std::string> result;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void *>(&folderOf), &self) != 0 && self.dli_fname != nullptr)
    result.push_back(folderOf(self.dli_fname) + "/libpictfilter.so." PICT_MODULE_SOVERSION);
#ifdef PICT_PYTHON_INSTALLED_MODULE
  result.push_back(PICT_PYTHON_INSTALLED_MODULE);
#endif
#ifdef PICT_PYTHON_BUILD_MODULE
  result.push_back(PICT_PYTHON_BUILD_MODULE);
#endif
  return result;
}

struct Failed {
  host::Outcome outcome;
  std::string file;
};

const host::Module &theModule() {
  static host::Module module;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    const char *chosen = std::getenv("PICTFILTER_MODULE");
    if (chosen != nullptr && *chosen != '\0') {
      if (!module.load(chosen, error)) return;
    } else {
      std::string reasons;
      for (const std::string &candidate : moduleCandidates()) {
        if (::access(candidate.c_str(), F_OK) != 0) continue;
        std::string why;
        if (module.load(candidate, why)) return host::useModuleForCallbacks(&module);
        reasons += "\n  " + why;
      }
      error = "cannot load the PICT filter module (libpictfilter.so); set PICTFILTER_MODULE to its path";
      error += reasons.empty() ? std::string(": not found") : reasons;
      return;
    }
    host::useModuleForCallbacks(&module);
  });
  if (module.infoEntry == nullptr) {
    Failed failed;
    failed.outcome.fail(host::Failure::Module, error);
    throw failed;
  }
  return module;
}

// --- failures as Python exceptions ------------------------------------------

// pictfilter._errors.from_outcome builds the exception of the right class.
void raiseOutcome(const Failed &failed) {
  const host::Outcome &o = failed.outcome;
  const bool hasCode = o.code != 0 && o.code != 1 && !host::isHostStop(o.code);
  py::object make = py::module_::import("pictfilter._errors").attr("from_outcome");
  py::object error = make(static_cast<int>(o.failure), py::bytes(o.file.empty() ? failed.file : o.file),
                          py::bytes(o.message), hasCode ? py::object(py::int_(o.code)) : py::object(py::none()));
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

void check(const host::Outcome &outcome, const std::string &file) {
  if (outcome.ok()) return;
  throw Failed{outcome, file};
}

// --- pixels --------------------------------------------------------------------

// A decoded image: rows of RGB (3 bytes a pixel) or, for palette pictures
// asked for as such, of palette indices (1 byte a pixel) with the palette.
struct Pixels {
  int32_t width = 0, height = 0;
  size_t channels = 3;
  int bits = 24;  // the picture's own depth: 1, 4, 8 for palette pictures
  std::vector<uint8_t> data;
  std::vector<uint8_t> palette;  // r, g, b per entry
  std::vector<std::string> notes;
};

class PixelsSink : public host::RowSink {
 public:
  PixelsSink(Pixels &pixels, bool keepIndices) : pixels_(pixels), keepIndices_(keepIndices) {}

  bool begin(const host::ImageShape &shape, host::Outcome &) override {
    shape_ = shape;
    pixels_.width = shape.width;
    pixels_.height = shape.height;
    pixels_.bits = shape.indexed ? shape.bits : 24;
    pixels_.channels = shape.indexed && keepIndices_ ? 1 : 3;
    pixels_.palette.clear();
    for (const host::Rgb &c : shape.palette) pixels_.palette.insert(pixels_.palette.end(), {c.r, c.g, c.b});
    pixels_.data.assign(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * pixels_.channels, 0);
    next_ = 0;
    return true;
  }

  bool writeRow(const uint8_t *row, host::Outcome &outcome) override {
    if (next_ >= pixels_.height) return outcome.fail(host::Failure::Internal, "more rows than the image holds");
    const size_t w = static_cast<size_t>(pixels_.width);
    uint8_t *out = pixels_.data.data() + static_cast<size_t>(next_) * w * pixels_.channels;
    if (pixels_.channels == 1) {
      std::memcpy(out, row, w);
    } else if (shape_.indexed) {
      const size_t entries = shape_.palette.size();
      for (size_t x = 0; x < w; ++x) {
        const host::Rgb &c = shape_.palette[row[x] < entries ? row[x] : 0];
        out[3 * x] = c.r;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.b;
      }
    } else {
      host::rgbaToRgb(row, out, w);
    }
    ++next_;
    return true;
  }

  bool finish(host::Outcome &) override { return true; }

 private:
  Pixels &pixels_;
  bool keepIndices_;
  host::ImageShape shape_;
  int32_t next_ = 0;
};

// Rows of a Python buffer (height x width, or x 1, 3 or 4 channels, any
// strides) handed to the save as RGBA.
class BufferSource : public host::RowSource {
 public:
  explicit BufferSource(const py::buffer_info &view) : view_(view) {
    height_ = static_cast<int32_t>(view.shape[0]);
    width_ = static_cast<int32_t>(view.shape[1]);
    channels_ = view.ndim == 3 ? view.shape[2] : 1;
    hasAlpha_ = channels_ == 4;
  }
  bool readRow(uint8_t *rgba, host::Outcome &) override {
    const auto *row = static_cast<const uint8_t *>(view_.ptr) + next_ * view_.strides[0];
    const py::ssize_t step = view_.strides[1], band = view_.ndim == 3 ? view_.strides[2] : 0;
    for (py::ssize_t x = 0; x < width_; ++x, rgba += 4) {
      const uint8_t *p = row + x * step;
      if (channels_ < 3) {
        rgba[0] = rgba[1] = rgba[2] = p[0];
        rgba[3] = 0xFF;
      } else {
        rgba[0] = p[0];
        rgba[1] = p[band];
        rgba[2] = p[2 * band];
        rgba[3] = channels_ == 4 ? p[3 * band] : 0xFF;
      }
    }
    ++next_;
    return true;
  }
  bool rewind(host::Outcome &) override {
    next_ = 0;
    return true;
  }

 private:
  const py::buffer_info &view_;
  py::ssize_t channels_ = 1;
  py::ssize_t next_ = 0;
};

// --- the three calls -----------------------------------------------------------

py::dict info(const std::string &path) {
  const host::Module &module = theModule();
  host::InfoReport report;
  {
    py::gil_scoped_release unlocked;
    report = host::inspectFile(module, path);
  }
  check(report.outcome, path);
  const FileInfo &i = report.info;
  char compression[sizeof i.compression + 1] = {};
  std::memcpy(compression, i.compression, sizeof i.compression);
  py::dict d;
  d["format"] = i.format;
  d["width"] = i.width;
  d["height"] = i.height;
  d["bitsPerPixel"] = i.bitsPerPixel;
  d["imageSize"] = i.imageSize;
  d["compression"] = std::string(compression);
  d["directColor"] = i.directColor;
  d["preamble"] = !report.preambleAdded;
  d["kind"] = std::string(host::kindName(report.kind));
  if (report.density.known()) {
    py::list resolution;
    resolution.append(report.density.x);
    resolution.append(report.density.y);
    d["resolution"] = resolution;
  } else {
    d["resolution"] = py::none();
  }
  if (report.profileBytes != 0) d["profileBytes"] = report.profileBytes;
  // What the renderer will draw, by kind of opcode, as pict info --json says.
  if (report.drawingKnown) d["drawing"] = py::module_::import("json").attr("loads")(host::censusJson(report.drawing));
  if (report.rendered) d["rendered"] = true;
  return d;
}

Pixels load(const std::string &path, const std::string &render, int scale, bool indices) {
  // pict's --render and --scale.
  if (render != "auto" && render != "never" && render != "always")
    throw py::value_error("render takes 'auto', 'always' or 'never', not '" + render + "'");
  if (scale < 1 || scale > 16) throw py::value_error("scale takes 1 to 16, not " + std::to_string(scale));
  const host::Module &module = theModule();
  Pixels pixels;
  PixelsSink sink(pixels, indices);
  host::ConvertOptions options;
  options.into = &sink;
  options.render = render == "always" ? host::RenderChoice::Always
                   : render == "never" ? host::RenderChoice::Never
                                       : host::RenderChoice::Auto;
  options.scale = scale;
  host::FileReport report;
  {
    py::gil_scoped_release unlocked;
    report = host::convertFile(module, path, std::string(), options);
  }
  check(report.outcome, path);
  pixels.notes = std::move(report.notes);
  return pixels;
}

std::vector<std::string> save(const std::string &path, const py::buffer &buffer, int depth, bool dither,
                              const std::string &layout) {
  if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 24)
    throw py::value_error("depth takes 1, 4, 8 or 24, not " + std::to_string(depth));
  if (layout != "portable" && layout != "filter")
    throw py::value_error("layout takes 'portable' or 'filter', not '" + layout + "'");
  const py::buffer_info view = buffer.request();
  if (view.itemsize != 1 || (view.format != "B" && view.format != "b" && view.format != "c"))
    throw py::type_error("pixels must be bytes (uint8), not of format '" + view.format + "'");
  const bool channelsOk = view.ndim == 2 || (view.ndim == 3 && (view.shape[2] == 1 || view.shape[2] == 3 ||
                                                                 view.shape[2] == 4));
  if (!channelsOk) throw py::value_error("pixels must be height x width, or height x width x 1, 3 or 4 channels");
  if (view.shape[0] < 1 || view.shape[1] < 1 || view.shape[0] > INT32_MAX || view.shape[1] > INT32_MAX)
    throw py::value_error("pixels must hold at least one row of one pixel");
  const host::Module &module = theModule();
  host::Outcome outcome;
  std::vector<std::string> notes;
  {
    py::gil_scoped_release unlocked;
    BufferSource source(view);
    host::OutputFile out;
    const host::SaveOptions options{depth, dither};
    if (out.createForName(path, outcome) && host::savePicture(module, out.tempPath(), source, options, outcome, notes) &&
        (layout == "filter" || host::applyPortableLayout(out.tempPath(), outcome, notes)))
      out.commit(outcome);
  }
  if (outcome.failure == host::Failure::Output && outcome.file.empty()) outcome.file = path;
  check(outcome, path);
  return notes;
}

// `pict convert IN OUT`: any kind pict reads to any kind it writes, the
// output kind from `to` or OUT's extension; the output appears only when
// complete. Returns the notes.
std::vector<std::string> convert(const std::string &input, const std::string &output, const std::string &to,
                                 int depth, bool dither, const std::string &layout) {
  host::ConvertOptions options;
  options.to = to.empty() ? host::kindFromExtension(output) : host::kindFromName(to);
  if (options.to == host::FileKind::Unknown)
    throw py::value_error(to.empty() ? "cannot tell the output's kind from its name; give to="
                                     : "to names no kind pict writes: '" + to + "'");
  if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 24)
    throw py::value_error("depth takes 1, 4, 8 or 24, not " + std::to_string(depth));
  if (layout != "portable" && layout != "filter")
    throw py::value_error("layout takes 'portable' or 'filter', not '" + layout + "'");
  options.depth = depth;
  options.dither = dither;
  options.layout = layout == "filter" ? host::Layout::Filter : host::Layout::Portable;
  const host::Module &module = theModule();
  host::FileReport report;
  {
    py::gil_scoped_release unlocked;
    report = host::convertFile(module, input, output, options);
  }
  check(report.outcome, input);
  return report.notes;
}

}  // namespace

PYBIND11_MODULE(_pictfilter, m) {
  m.doc() = "PICT pictures through the pictfilter module and the pict host's code";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failed &failed) {
      raiseOutcome(failed);
    }
  });

  py::class_<Pixels>(m, "Pixels", py::buffer_protocol())
      .def_readonly("width", &Pixels::width)
      .def_readonly("height", &Pixels::height)
      .def_readonly("bits", &Pixels::bits)
      .def_readonly("notes", &Pixels::notes)
      .def_property_readonly("channels", [](const Pixels &p) { return p.channels; })
      .def_property_readonly("palette",
                             [](const Pixels &p) -> py::object {
                               if (p.palette.empty()) return py::none();
                               return py::bytes(reinterpret_cast<const char *>(p.palette.data()), p.palette.size());
                             })
      .def_buffer([](Pixels &p) -> py::buffer_info {
        const auto h = static_cast<py::ssize_t>(p.height), w = static_cast<py::ssize_t>(p.width);
        const auto c = static_cast<py::ssize_t>(p.channels);
        if (c == 1) return py::buffer_info(p.data.data(), 1, "B", 2, {h, w}, {w, py::ssize_t{1}}, false);
        return py::buffer_info(p.data.data(), 1, "B", 3, {h, w, c}, {w * c, c, py::ssize_t{1}}, false);
      });

  m.def("info", &info, py::arg("path"));
  m.def("load", &load, py::arg("path"), py::arg("render") = "auto", py::arg("scale") = 1,
        py::arg("indices") = false);
  m.def("save", &save, py::arg("path"), py::arg("pixels"), py::arg("depth") = 0, py::arg("dither") = false,
        py::arg("layout") = "portable");
  m.def("convert", &convert, py::arg("input"), py::arg("output"), py::arg("to") = "", py::arg("depth") = 0,
        py::arg("dither") = false, py::arg("layout") = "portable");
  m.def("picture_version", [](const py::bytes &head) {
    const std::string bytes = head;
    return host::pictureVersion(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  }, py::arg("head"));
  m.attr("HEAD_LENGTH") = host::PREAMBLE_DETECTION_LENGTH;
  m.def("module_path", [] { return theModule().path(); });
}
