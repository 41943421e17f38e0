#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sampling/win/bgra_picture.h"
#include "sampling/win/desktop_duplication.h"

namespace monitor::win {

namespace {

using Microsoft::WRL::ComPtr;

// The first frame of a new duplication comes at once in practice; waiting a little for it
// saves a tick of black at the start.
constexpr UINT kFirstFrameWaitMs = 100;

/// One monitor: its duplication and the staging texture its frames are copied to.
struct Output {
    ScreenRect desktop;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIOutputDuplication> duplication;
    ComPtr<ID3D11Texture2D> staging;
    // Rows lie RowPitch bytes apart, which may be more than width * 4.
    D3D11_MAPPED_SUBRESOURCE mapped{};  // pData set while the last frame is mapped
};

class DxgiDuplication final : public DesktopDuplication {
public:
    ~DxgiDuplication() override { close(); }

    bool open() override {
        close();
        ComPtr<IDXGIFactory1> factory;
        if (!check(CreateDXGIFactory1(__uuidof(IDXGIFactory1), &factory), "CreateDXGIFactory1"))
            return false;
        ComPtr<IDXGIAdapter1> adapter;
        for (UINT a = 0; factory->EnumAdapters1(a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a) {
            ComPtr<ID3D11Device> device;
            ComPtr<ID3D11DeviceContext> context;
            ComPtr<IDXGIOutput> output;
            for (UINT o = 0; adapter->EnumOutputs(o, &output) != DXGI_ERROR_NOT_FOUND; ++o) {
                DXGI_OUTPUT_DESC desc{};
                if (!check(output->GetDesc(&desc), "IDXGIOutput::GetDesc")) return false;
                if (!desc.AttachedToDesktop) continue;
                if (!device && !check(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN,
                                                        nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                                        &device, nullptr, &context),
                                      "D3D11CreateDevice"))
                    return false;
                if (!openOutput(output.Get(), desc, device, context)) return false;
            }
        }
        if (m_outputs.empty()) {
            m_failure = {"EnumOutputs (no monitor on the desktop)", DXGI_ERROR_NOT_FOUND};
            return false;
        }
        for (const Output& out : m_outputs) m_bounds.add(out.desktop);
        for (Output& out : m_outputs)
            if (!take(out, kFirstFrameWaitMs)) return false;
        return true;
    }

    bool update() override {
        for (Output& out : m_outputs)
            if (!take(out, 0)) return false;
        return true;
    }

    ScreenRect bounds() const override { return m_bounds; }

    void fill(GridCache& cache) const override {
        for (const Output& out : m_outputs) {
            if (out.mapped.pData == nullptr) continue;
            fillFromBgra(cache, static_cast<const uint8_t*>(out.mapped.pData), out.mapped.RowPitch,
                         out.desktop, {out.desktop});
        }
    }

    PixelColour pixel(int32_t x, int32_t y) const override {
        for (const Output& out : m_outputs) {
            if (out.mapped.pData == nullptr || !out.desktop.contains(x, y)) continue;
            // Screen coordinates become offsets within this monitor's frame: with left 1920, top 0
            // and a RowPitch of 7680, the pixel (1925, 2) lies at 2 * 7680 + 5 * 4 = byte 15380.
            const auto* row = static_cast<const uint8_t*>(out.mapped.pData) +
                              static_cast<size_t>(y - out.desktop.top) * out.mapped.RowPitch;
            uint32_t bgra = 0;
            std::memcpy(&bgra, row + static_cast<size_t>(x - out.desktop.left) * 4, sizeof bgra);
            return colourFromBgra(bgra);
        }
        return kReadFailed;
    }

    const Failure& failure() const override { return m_failure; }

private:
    bool check(HRESULT result, const char* step) {
        if (SUCCEEDED(result)) return true;
        m_failure = {step, result};
        return false;
    }

    bool openOutput(IDXGIOutput* output, const DXGI_OUTPUT_DESC& desc,
                    const ComPtr<ID3D11Device>& device,
                    const ComPtr<ID3D11DeviceContext>& context) {
        ComPtr<IDXGIOutput1> output1;
        if (!check(output->QueryInterface(__uuidof(IDXGIOutput1), &output1),
                   "QueryInterface(IDXGIOutput1)"))
            return false;
        Output out;
        out.desktop = {desc.DesktopCoordinates.left, desc.DesktopCoordinates.top,
                       desc.DesktopCoordinates.right, desc.DesktopCoordinates.bottom};
        out.device = device;
        out.context = context;
        if (!check(output1->DuplicateOutput(device.Get(), &out.duplication), "DuplicateOutput"))
            return false;
        DXGI_OUTDUPL_DESC dupl{};
        out.duplication->GetDesc(&dupl);
        // A rotated monitor's frames come unrotated; GDI reads it as it is shown instead.
        if (dupl.Rotation != DXGI_MODE_ROTATION_IDENTITY &&
            dupl.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED) {
            m_failure = {"DuplicateOutput (a rotated monitor)", DXGI_ERROR_UNSUPPORTED};
            return false;
        }
        D3D11_TEXTURE2D_DESC texture{};
        // CopyResource needs source and destination of equal size and compatible format, so the
        // texture takes the duplication's own mode and the BGRA format in which its frames come.
        texture.Width = dupl.ModeDesc.Width;
        texture.Height = dupl.ModeDesc.Height;
        texture.MipLevels = 1;
        texture.ArraySize = 1;
        texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        texture.SampleDesc.Count = 1;
        texture.Usage = D3D11_USAGE_STAGING;
        texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if (!check(device->CreateTexture2D(&texture, nullptr, &out.staging), "CreateTexture2D"))
            return false;
        // Added only once complete; on an earlier return the local entry's ComPtrs release
        // whatever it had obtained.
        m_outputs.push_back(std::move(out));
        return true;
    }

    /// The output's next frame, if one came within waitMs, copied and mapped.
    bool take(Output& out, UINT waitMs) {
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComPtr<IDXGIResource> resource;
        const HRESULT got = out.duplication->AcquireNextFrame(waitMs, &info, &resource);
        // Returns before the mapping is touched, so fill() and pixel() go on reading the previous
        // frame.
        if (got == DXGI_ERROR_WAIT_TIMEOUT) return true;  // nothing new: the last frame stands
        if (!check(got, "AcquireNextFrame")) return false;
        ComPtr<ID3D11Texture2D> frame;
        const HRESULT asTexture = resource.As(&frame);
        if (SUCCEEDED(asTexture)) {
            // A mapped texture cannot be the target of a GPU copy. Resetting mapped along with the
            // unmapping keeps readers off the stale pointer and close() from unmapping twice.
            if (out.mapped.pData != nullptr) out.context->Unmap(out.staging.Get(), 0);
            out.mapped = {};
            out.context->CopyResource(out.staging.Get(), frame.Get());
        }
        // Released before the conversion result is checked, because the next AcquireNextFrame
        // fails while a frame is still held.
        out.duplication->ReleaseFrame();
        if (!check(asTexture, "IDXGIResource as ID3D11Texture2D")) return false;
        // Without the do-not-wait flag, Map blocks until the GPU has finished the copy, so the
        // memory holds the whole new frame.
        return check(out.context->Map(out.staging.Get(), 0, D3D11_MAP_READ, 0, &out.mapped),
                     "ID3D11DeviceContext::Map");
    }

    // Unmaps while the textures and contexts still exist, then empties the bounds so the next
    // open() joins rectangles afresh. m_failure is left alone, so it is meaningful only right
    // after a call returned false.
    void close() {
        for (Output& out : m_outputs)
            if (out.mapped.pData != nullptr) out.context->Unmap(out.staging.Get(), 0);
        m_outputs.clear();
        m_bounds = {};
    }

    std::vector<Output> m_outputs;
    ScreenRect m_bounds;
    Failure m_failure;
};

}  // namespace

std::unique_ptr<DesktopDuplication> makeDxgiDuplication() {
    return std::make_unique<DxgiDuplication>();
}

}  // namespace monitor::win
