#include "tests/splash/picture.h"

#include <objbase.h>
#include <wincodec.h>

namespace tolbek_test {

// Releases a COM pointer when leaving the scope.
template <typename T>
struct Released {
    T* pointer = nullptr;
    ~Released()
    {
        if (pointer != nullptr) pointer->Release();
    }
};

Picture decode_png(const std::wstring& path)
{
    Picture picture;
    // The first factory class: Windows 7 and Wine both provide it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Released<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer)))) {
        return picture;
    }
    Released<IWICBitmapDecoder> decoder;
    if (FAILED(factory.pointer->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, &decoder.pointer))) {
        return picture;
    }
    Released<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder.pointer->GetFrame(0, &frame.pointer))) return picture;
    Released<IWICBitmapSource> converted;
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.pointer, &converted.pointer))) {
        return picture;
    }
    UINT width = 0, height = 0;
    if (FAILED(converted.pointer->GetSize(&width, &height))) return picture;
    std::vector<uint32_t> pixels((size_t)width * height);
    UINT stride = width * 4;
    if (FAILED(converted.pointer->CopyPixels(nullptr, stride, stride * height,
                                             reinterpret_cast<BYTE*>(pixels.data())))) {
        return picture;
    }
    picture.width = (int)width;
    picture.height = (int)height;
    picture.pixels = std::move(pixels);
    return picture;
}

}  // namespace tolbek_test
