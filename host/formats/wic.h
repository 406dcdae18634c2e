// What the Windows Imaging Component (windowscodecs) readers and writers
// share: COM pointers, COM for the thread, the factory, a stream over a C
// runtime FILE (so that WIC reads and writes the file itself rather than a
// copy of it in memory), and the reader and writer every format's file
// builds on (wic_windows.cpp).
#ifndef PICT_HOST_WIC_H
#define PICT_HOST_WIC_H

#include <wincodec.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/base/limits.h"
#include "host/base/outcome.h"
#include "host/formats/image.h"

namespace host {
namespace wic {

// A COM pointer released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T *p) : p_(p) {}
  Com(const Com &) = delete;
  Com &operator=(const Com &) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T *operator->() const { return p_; }
  T *get() const { return p_; }
  T **out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T *p_ = nullptr;
};

// COM for the current thread, for as long as a reader or writer lives.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComScope() {
    if (ok_) ::CoUninitialize();
  }
  ComScope(const ComScope &) = delete;
  ComScope &operator=(const ComScope &) = delete;

 private:
  bool ok_;
};

inline std::string hresult(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
  return text;
}

inline bool makeFactory(Com<IWICImagingFactory> &factory, Outcome &outcome, Failure failure) {
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(factory.out()));
  if (FAILED(hr))
    return outcome.fail(failure, "the Windows Imaging Component is not available (" + hresult(hr) + ")");
  return true;
}

// A stream over a FILE the caller keeps open (or, with none, one that takes
// and forgets whatever is written). It remembers the first write error.
class FileStream final : public IStream {
 public:
  static FileStream *over(std::FILE *file) { return new FileStream(file); }
  int error() const { return error_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *out = static_cast<IStream *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const auto left = static_cast<ULONG>(::InterlockedDecrement(&references_));
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void *data, ULONG size, ULONG *done) override {
    const size_t got = file_ == nullptr ? 0 : std::fread(data, 1, size, file_);
    if (done != nullptr) *done = static_cast<ULONG>(got);
    if (file_ != nullptr && std::ferror(file_)) return STG_E_READFAULT;
    return got == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG size, ULONG *done) override {
    size_t put = size;
    if (file_ != nullptr) {
      put = std::fwrite(data, 1, size, file_);
      if (put != size && error_ == 0) error_ = errno != 0 ? errno : EIO;
    } else {
      forgotten_ += size;
    }
    if (done != nullptr) *done = static_cast<ULONG>(put);
    return put == size ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *at) override {
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    if (file_ == nullptr) {
      // Where a stream that keeps nothing is: at its end, wherever asked.
      if (at != nullptr) at->QuadPart = forgotten_;
      return S_OK;
    }
    // STREAM_SEEK_SET, _CUR and _END are SEEK_SET, _CUR and _END.
    if (::_fseeki64(file_, move.QuadPart, static_cast<int>(origin)) != 0) return STG_E_INVALIDFUNCTION;
    if (at != nullptr) {
      const __int64 now = ::_ftelli64(file_);
      if (now < 0) return STG_E_INVALIDFUNCTION;
      at->QuadPart = static_cast<ULONGLONG>(now);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG *status, DWORD) override {
    if (status == nullptr) return STG_E_INVALIDPOINTER;
    *status = STATSTG{};
    status->type = STGTY_STREAM;
    status->grfMode = STGM_READWRITE;
    if (file_ == nullptr) {
      status->cbSize.QuadPart = forgotten_;
      return S_OK;
    }
    const __int64 now = ::_ftelli64(file_);
    if (now < 0 || ::_fseeki64(file_, 0, SEEK_END) != 0) return STG_E_ACCESSDENIED;
    const __int64 end = ::_ftelli64(file_);
    if (::_fseeki64(file_, now, SEEK_SET) != 0 || end < 0) return STG_E_ACCESSDENIED;
    status->cbSize.QuadPart = static_cast<ULONGLONG>(end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    return file_ == nullptr || std::fflush(file_) == 0 ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

 private:
  explicit FileStream(std::FILE *file) : file_(file) {}
  ~FileStream() = default;

  std::FILE *file_;
  LONG references_ = 1;
  ULONGLONG forgotten_ = 0;
  int error_ = 0;
};

// Little- or big-endian numbers of a file's header, read at an offset
// through a window of the file (a directory's entries come from one read);
// false past the end of the file.
class HeaderReader {
 public:
  HeaderReader(std::FILE *file, bool little) : file_(file), little_(little), window_(64 * 1024) {}
  void setLittle(bool little) { little_ = little; }
  bool bytes(uint64_t at, void *to, size_t size);
  bool u8(uint64_t at, uint32_t &value);
  bool u16(uint64_t at, uint32_t &value);
  bool u32(uint64_t at, uint32_t &value);
  bool u64(uint64_t at, uint64_t &value);
  uint64_t fileSize();

 private:
  std::FILE *file_;
  bool little_;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
  size_t windowSize_ = 0;
};

// A reader over WIC: the first frame of the file as RGBA rows. Each format
// reads its own header first (`peek`), so that the limits are asked with
// the sizes the file claims, checked against the file, before WIC
// allocates anything for them; WIC then decodes, from the file's start.
class Source : public RowSource {
 public:
  Source(std::FILE *file, const char *kind, const GUID &container);
  ~Source() override;
  bool open(Limits &limits, Outcome &outcome);
  bool readRow(uint8_t *rgba, Outcome &outcome) override;
  bool rewind(Outcome &outcome) override;
  Density density() const override { return density_; }

 protected:
  // Reads the header, sets the sizes and asks `limits` (what WIC holds
  // included).
  virtual bool peek(HeaderReader &header, Limits &limits, Outcome &outcome) = 0;
  // The rows' source once WIC has the frame: by default the frame as RGBA.
  virtual bool prepare(Outcome &outcome);
  // Why WIC refused the file.
  virtual bool refused(HRESULT hr, Outcome &outcome);
  bool damaged(Outcome &outcome, const std::string &why);
  bool unsupported(Outcome &outcome, const std::string &why);
  // The frame through a format conversion to 32-bit RGBA.
  bool convert(IWICBitmapSource *from, Outcome &outcome);

  wic::ComScope com_;
  std::FILE *file_;
  const char *kind_;
  const GUID &container_;
  Com<FileStream> stream_{FileStream::over(file_)};
  Com<IWICImagingFactory> factory_;
  Com<IWICBitmapDecoder> decoder_;
  Com<IWICBitmapFrameDecode> frame_;
  Com<IWICBitmapSource> rgba_;
  // The frame's size as the header gives it, which WIC must agree with.
  uint32_t frameWidth_ = 0, frameHeight_ = 0;
  bool statesResolution_ = false;  // the header gives one: WIC's is taken
  Density density_;
  int32_t next_ = 0;
};

// A writer over WIC: rows handed to the encoder in strips of a few.
struct SinkFormat {
  const GUID &container;
  const char *kind;       // "PNG", for messages
  bool keepsPalette;      // palette images as 8-bit indices, others as BGR
  int quality = 0;        // ImageQuality, 1-100, where given
  int tiffCompression = 0;  // TiffCompressionMethod, where given
};
std::unique_ptr<RowSink> makeSink(std::FILE *file, const SinkFormat &format, Limits *limits);

}  // namespace wic
}  // namespace host

#endif
