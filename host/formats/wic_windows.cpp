// The reader and writer every Windows Imaging Component format builds on:
// the reader opens the decoder over the file once its format has read the
// header and asked the limits, and hands out the first frame's rows as
// RGBA; the writer sets the encoder up, finds out whether it takes the
// image at all, and hands it the rows in strips of a few.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/formats/wic.h"

namespace host {
namespace wic {

// --- the header reader ---

bool HeaderReader::bytes(uint64_t at, void *to, size_t size) {
  // Keeps at + size from wrapping round and the offset within what a signed 64-bit seek can take.
  if (at > static_cast<uint64_t>(INT64_MAX) - size) return false;
  // Served from the window only if the whole range lies in it. With 65536 bytes held from offset
  // 0, four bytes at 65534 would end at 65538, so the window is read anew from 65534.
  if (at < windowAt_ || at + size > windowAt_ + windowSize_) {
    if (size > window_.size() || ::_fseeki64(file_, static_cast<__int64>(at), SEEK_SET) != 0) return false;
    // Start and size are set together, even after a short read, so they describe what the window
    // really holds. Near the file's end that is less than its full size.
    windowAt_ = at;
    windowSize_ = std::fread(window_.data(), 1, window_.size(), file_);
    if (size > windowSize_) return false;
  }
  std::memcpy(to, window_.data() + (at - windowAt_), size);
  return true;
}

bool HeaderReader::u8(uint64_t at, uint32_t &value) {
  uint8_t b = 0;
  if (!bytes(at, &b, 1)) return false;
  value = b;
  return true;
}

bool HeaderReader::u16(uint64_t at, uint32_t &value) {
  uint8_t b[2];
  if (!bytes(at, b, 2)) return false;
  // The bytes 01 02 give 0x0201 (513) in little-endian order and 0x0102 (258) in big-endian order.
  value = little_ ? uint32_t{b[0]} | uint32_t{b[1]} << 8 : uint32_t{b[0]} << 8 | uint32_t{b[1]};
  return true;
}

bool HeaderReader::u32(uint64_t at, uint32_t &value) {
  uint32_t a = 0, b = 0;
  // Built from two halves, each already in the file's byte order. Little-endian 78 56 34 12 gives
  // a = 0x5678 and b = 0x1234, joined as 0x12345678.
  if (!u16(at, a) || !u16(at + 2, b)) return false;
  value = little_ ? a | b << 16 : a << 16 | b;
  return true;
}

bool HeaderReader::u64(uint64_t at, uint64_t &value) {
  uint32_t a = 0, b = 0;
  if (!u32(at, a) || !u32(at + 4, b)) return false;
  // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  value = little_ ? uint64_t{a} | uint64_t{b} << 32 : uint64_t{a} << 32 | uint64_t{b};
  return true;
}

// Moves the file's position, which does not disturb bytes(): it seeks before each refill. Zero
// means an empty file or one whose size cannot be found.
uint64_t HeaderReader::fileSize() {
  if (::_fseeki64(file_, 0, SEEK_END) != 0) return 0;
  const __int64 end = ::_ftelli64(file_);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// --- the reader ---

namespace {

// A whole number of pixels per inch where WIC's is within what a count per
// metre can tell apart (PNG's 11811 a metre is 300 an inch, not 299.9994).
double whole(double perInch) {
  const double nearest = std::floor(perInch + 0.5);
  // One count per metre is 0.0254 per inch, so the tolerance is half of that, 0.0127. 2835 a metre
  // is 72.009 and becomes 72; 72.5 stays as it is.
  return std::fabs(perInch - nearest) <= 0.0254 / 2 ? nearest : perInch;
}

}  // namespace

// The container is kept as a reference, so the GUID passed in has to outlive the source. The file
// is taken over and closed by the destructor.
Source::Source(std::FILE *file, const char *kind, const GUID &container)
    : file_(file), kind_(kind), container_(container) {}

// Members are destroyed only after this body, so what may still use the file is released by hand
// before it is closed. com_ is declared first and therefore goes last, after the COM pointers.
Source::~Source() {
  rgba_.reset();
  frame_.reset();
  decoder_.reset();
  stream_.reset();
  factory_.reset();
  std::fclose(file_);
}

bool Source::open(Limits &limits, Outcome &outcome) {
  // Starts out little-endian; a format whose header says otherwise can switch with setLittle() in
  // peek().
  HeaderReader header(file_, true);
  if (!peek(header, limits, outcome)) return false;
  // HeaderReader answers false for a short read and a failed one alike, so the file's own error
  // flag tells whether reading went wrong.
  if (std::ferror(file_)) return outcome.fail(Failure::Input, "cannot read the file");
  // peek() leaves the file wherever its last read ended, and the decoder expects to begin at the
  // start.
  if (std::fseek(file_, 0, SEEK_SET) != 0) return outcome.fail(Failure::Input, "cannot read the file");
  if (!makeFactory(factory_, outcome, Failure::Format)) return false;
  HRESULT hr = factory_->CreateDecoder(container_, nullptr, decoder_.out());
  if (FAILED(hr))
    return unsupported(outcome, "the Windows Imaging Component has no decoder for it (" + hresult(hr) + ")");
  hr = decoder_->Initialize(stream_.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = decoder_->GetFrame(0, frame_.out());
  // Asked before the decoder's result, so that a disk error is reported as a read failure and not
  // as a damaged image.
  if (std::ferror(file_)) return outcome.fail(Failure::Input, "cannot read the file");
  if (FAILED(hr)) return refused(hr, outcome);
  UINT w = 0, h = 0;
  // The limits were asked with the header's sizes. If WIC sees another size, those answers do not
  // cover what it would decode, so the file is refused.
  if (FAILED(frame_->GetSize(&w, &h)) || w != frameWidth_ || h != frameHeight_)
    return damaged(outcome, "the Windows Imaging Component reads it as " + std::to_string(w) + " x " +
                                std::to_string(h) + " pixels, its header as " + std::to_string(frameWidth_) + " x " +
                                std::to_string(frameHeight_));
  double x = 0, y = 0;
  // WIC can report a resolution for a file that states none, so its figure is taken only when the
  // header has one. Otherwise density_ keeps its default.
  if (statesResolution_ && SUCCEEDED(frame_->GetResolution(&x, &y)) && x > 0 && y > 0) density_ = {whole(x), whole(y)};
  next_ = 0;
  return prepare(outcome);
}

// A format may override this to pass convert() something other than the plain frame.
bool Source::prepare(Outcome &outcome) { return convert(frame_.get(), outcome); }

bool Source::convert(IWICBitmapSource *from, Outcome &outcome) {
  // Sets up the conversion without running it over the image: pixels are decoded as CopyPixels
  // asks for them, so damage in the image data can first show in readRow().
  const HRESULT hr = ::WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, from, rgba_.out());
  if (FAILED(hr))
    return unsupported(outcome, "the Windows Imaging Component cannot make its pixels RGB (" + hresult(hr) + ")");
  return true;
}

bool Source::refused(HRESULT hr, Outcome &outcome) { return damaged(outcome, "unreadable (" + hresult(hr) + ")"); }

bool Source::damaged(Outcome &outcome, const std::string &why) {
  return outcome.fail(Failure::Format, std::string("damaged ") + kind_ + ": " + why);
}

bool Source::unsupported(Outcome &outcome, const std::string &why) {
  return outcome.fail(Failure::Unsupported, std::string(kind_) + " image: " + why + ": not supported");
}

bool Source::readRow(uint8_t *rgba, Outcome &outcome) {
  if (next_ >= height_) return outcome.fail(Failure::Internal, "read past the last row");
  const UINT stride = static_cast<UINT>(width_) * 4u;
  // A rectangle one row high, at the next row, across the full width.
  const WICRect row{0, next_, width_, 1};
  const HRESULT hr = rgba_->CopyPixels(&row, stride, stride, rgba);
  if (FAILED(hr)) return damaged(outcome, std::string(TRUNCATED) + " (" + hresult(hr) + ")");
  // Moves on only after success, so a failed row is not counted as read.
  ++next_;
  return true;
}

// WIC gives any row at any time.
bool Source::rewind(Outcome &) {
  next_ = 0;
  return true;
}

// --- the writer ---

namespace {

// Rows go to WIC in strips of at most this many rows and bytes.
constexpr size_t STRIP_ROWS = 8, STRIP_BYTES = 256 * 1024;

// Writes one option to the encoder's property bag.
HRESULT writeOption(IPropertyBag2 *options, const wchar_t *name, const VARIANT &value) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(name);
  // Write() wants a pointer to a VARIANT it may change, hence the copy. It is shallow, which is
  // enough for the plain numbers passed here.
  VARIANT copy = value;
  return options->Write(1, &option, &copy);
}

// An encoder writing to `stream`, set up for an image of `shape`.
HRESULT startEncoder(IWICImagingFactory *factory, IStream *stream, const SinkFormat &format, const ImageShape &shape,
                     Com<IWICBitmapEncoder> &encoder, Com<IWICBitmapFrameEncode> &frame) {
  Com<IPropertyBag2> options;
  // Each step runs only if those before it succeeded, so the first failure is the one returned.
  HRESULT hr = factory->CreateEncoder(format.container, nullptr, encoder.out());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), options.out());
  // Options have to be in the bag before the frame's Initialize() reads it. A quality of 80 is
  // passed as 0.8; zero leaves the encoder's default.
  if (SUCCEEDED(hr) && options && format.quality > 0) {
    VARIANT value{};
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(format.quality) / 100.0f;
    hr = writeOption(options.get(), L"ImageQuality", value);
  }
  if (SUCCEEDED(hr) && options && format.tiffCompression > 0) {
    VARIANT value{};
    value.vt = VT_UI1;
    value.bVal = static_cast<BYTE>(format.tiffCompression);
    hr = writeOption(options.get(), L"TiffCompressionMethod", value);
  }
  if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
  if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(shape.width), static_cast<UINT>(shape.height));
  if (SUCCEEDED(hr) && shape.density.known()) hr = frame->SetResolution(shape.density.x, shape.density.y);
  if (FAILED(hr)) return hr;
  const bool indexed = shape.indexed && format.keepsPalette;
  WICPixelFormatGUID pixels = indexed ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
  // SetPixelFormat may replace the format with the nearest one the encoder supports. The rows are
  // packed for exactly the wanted one, so a substitute counts as a failure.
  const WICPixelFormatGUID wanted = pixels;
  hr = frame->SetPixelFormat(&pixels);
  if (FAILED(hr)) return hr;
  if (pixels != wanted) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (!indexed) return S_OK;
  std::vector<WICColor> colours;
  // WIC colours are alpha, red, green, blue from the top byte down: red 0x12, green 0x34, blue
  // 0x56 becomes the opaque 0xFF123456.
  for (const Rgb &c : shape.palette)
    colours.push_back(0xFF000000u | static_cast<WICColor>(c.r) << 16 | static_cast<WICColor>(c.g) << 8 | c.b);
  if (colours.empty()) return E_INVALIDARG;
  // A TIFF's colour map has an entry for every 8-bit index.
  if (format.container == GUID_ContainerFormatTiff) colours.resize(256, 0xFF000000u);
  Com<IWICPalette> palette;
  hr = factory->CreatePalette(palette.out());
  if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
  if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.get());
  return hr;
}

// begin() sets the encoder up, writeRow() packs rows into strip_, and flush() hands the strip on
// when it is full or when finish() is called. The file is not closed here.
class Sink : public RowSink {
 public:
  Sink(std::FILE *file, const SinkFormat &format, Limits *limits) : file_(file), format_(format), limits_(limits) {}

  bool begin(const ImageShape &shape, Outcome &outcome) override {
    if (limits_ != nullptr && !limits_->rows(outcome, static_cast<uint64_t>(shape.width))) return false;
    shape_ = shape;
    // The same test as in startEncoder(). The two must agree, because the stride and packing of
    // the rows follow from it.
    indexed_ = shape.indexed && format_.keepsPalette;
    if (!makeFactory(factory_, outcome, Failure::Output)) return false;
    // One byte a pixel for indices, three for BGR, with no padding: a BGR row of 5 pixels is 15
    // bytes.
    stride_ = static_cast<size_t>(shape.width) * (indexed_ ? 1u : 3u);
    // An encoder refuses an image it cannot take (too many rows, say) only
    // at its first row: a first row to one that keeps nothing finds out
    // before the file is touched.
    {
      // Declared before the encoder and frame so that it is destroyed after them.
      Com<FileStream> nowhere(FileStream::over(nullptr));
      Com<IWICBitmapEncoder> encoder;
      Com<IWICBitmapFrameEncode> frame;
      std::vector<uint8_t> row(stride_, 0);
      HRESULT hr = startEncoder(factory_.get(), nowhere.get(), format_, shape, encoder, frame);
      if (SUCCEEDED(hr)) hr = frame->WritePixels(1, static_cast<UINT>(stride_), static_cast<UINT>(stride_), row.data());
      if (FAILED(hr))
        return outcome.fail(Failure::TooLarge, std::string("a ") + format_.kind + " image of " +
                                                   std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                                                   " pixels is more than the Windows Imaging Component writes (" +
                                                   hresult(hr) + ")");
    }
    // The same setup again, this time over the real file. These objects stay for the rows to come.
    const HRESULT hr = startEncoder(factory_.get(), stream_.get(), format_, shape, encoder_, frame_);
    if (FAILED(hr)) return failed(outcome, "the encoder refused the image (" + hresult(hr) + ")");
    // A stride of 300 would allow 873 rows and is held to 8; 60000 gives 4; 300000 gives 0, raised
    // to 1, so a very wide row still goes alone. The inner max avoids dividing by zero.
    stripRows_ = std::clamp<size_t>(STRIP_BYTES / std::max<size_t>(stride_, 1), 1, STRIP_ROWS);
    strip_.resize(stripRows_ * stride_);
    return true;
  }

  bool writeRow(const uint8_t *row, Outcome &outcome) override {
    uint8_t *to = strip_.data() + rows_ * stride_;
    if (indexed_) {
      std::memcpy(to, row, stride_);
    } else {
      rowToRgb(shape_, row, to);
      // rowToRgb() gives red first and the encoder was set to blue first, so the outer bytes
      // change places: 10 20 30 becomes 30 20 10.
      for (size_t x = 0; x + 2 < stride_; x += 3) std::swap(to[x], to[x + 2]);
    }
    return ++rows_ < stripRows_ || flush(outcome);
  }

  bool finish(Outcome &outcome) override {
    if (!flush(outcome)) return false;
    // The frame is committed before the encoder that contains it. The flush comes last because the
    // C runtime may hold bytes back until then, and a full disk would only show there.
    if (FAILED(frame_->Commit()) || FAILED(encoder_->Commit()) || stream_->error() != 0 || std::fflush(file_) != 0)
      return written(outcome, "the encoder failed");
    return true;
  }

 private:
  bool flush(Outcome &outcome) {
    // Nothing is left over when the row count is a multiple of the strip's, so finish() may find
    // the strip empty.
    if (rows_ == 0) return true;
    const HRESULT hr = frame_->WritePixels(static_cast<UINT>(rows_), static_cast<UINT>(stride_),
                                           static_cast<UINT>(rows_ * stride_), strip_.data());
    rows_ = 0;
    if (FAILED(hr)) return written(outcome, "the encoder refused a row (" + hresult(hr) + ")");
    return true;
  }

  // A failure, told by the file's error when writing it was what failed.
  bool written(Outcome &outcome, const std::string &why) {
    const int error = stream_->error();
    return failed(outcome, error != 0 ? std::strerror(error) : why);
  }

  bool failed(Outcome &outcome, const std::string &why) {
    return outcome.fail(Failure::Output, std::string("cannot write the ") + format_.kind + ": " + why);
  }

  // Declared first so that it is destroyed last: COM must stay up until the pointers below are
  // released.
  ComScope com_;
  std::FILE *file_;
  SinkFormat format_;
  ImageShape shape_;
  bool indexed_ = false;
  // Initialised from file_, which therefore has to be declared above it.
  Com<FileStream> stream_{FileStream::over(file_)};
  Limits *limits_;
  Com<IWICImagingFactory> factory_;
  Com<IWICBitmapEncoder> encoder_;
  Com<IWICBitmapFrameEncode> frame_;
  size_t stride_ = 0, stripRows_ = 1, rows_ = 0;
  std::vector<uint8_t> strip_;
};

}  // namespace

std::unique_ptr<RowSink> makeSink(std::FILE *file, const SinkFormat &format, Limits *limits) {
  return std::make_unique<Sink>(file, format, limits);
}

}  // namespace wic
}  // namespace host
