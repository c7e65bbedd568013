#include <windows.h>
#include <wincodec.h>

#include "ui/icon.h"

namespace zelk::ui {

namespace {

template <class T>
struct comPtr {
  T* p = nullptr;
  ~comPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() { return p; }
};

}  // namespace

// The Windows Imaging Component's PNG encoder, from BGRA pixels (it writes
// them as 8-bit RGBA, not premultiplied).
std::string encodePNG(const std::vector<uint8_t>& rgba, int n) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string out;
  {
    std::vector<uint8_t> bgra(rgba);
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    comPtr<IWICImagingFactory> factory;
    comPtr<IStream> stream;
    comPtr<IWICBitmapEncoder> encoder;
    comPtr<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    const UINT side = static_cast<UINT>(n);
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
              SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(side, side)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
              IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
              SUCCEEDED(frame->WritePixels(side, side * 4, static_cast<UINT>(bgra.size()), bgra.data())) &&
              SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    HGLOBAL mem = nullptr;
    if (ok && SUCCEEDED(GetHGlobalFromStream(stream.p, &mem))) {
      STATSTG st{};
      stream->Stat(&st, STATFLAG_NONAME);
      if (const void* data = GlobalLock(mem)) {
        out.assign(static_cast<const char*>(data), static_cast<size_t>(st.cbSize.QuadPart));
        GlobalUnlock(mem);
      }
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return out;
}

}  // namespace zelk::ui
