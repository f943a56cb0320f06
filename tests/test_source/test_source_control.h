// The test video input device, "ZelCam Test Source", as its tests drive it:
// its identity, what it plays (read from this user's registry on each Run
// and looked at again every 100 ms while it streams), the counts it keeps
// across processes, and its registration for the machine (Wine reads COM
// classes only from HKEY_LOCAL_MACHINE). Used by the device itself and by
// the programs that test with it. A second build of the same device,
// "ZelCam Test Source 2" (zelcam_test_source2.dll), is a second webcam of
// its own class, settings and counts, for tests that move between two.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "frame_format.h"

namespace test_source {

// One registration of the device: its class, its name among the video
// input devices, its settings below HKEY_CURRENT_USER\<settings_key> (
// `Picture`, REG_SZ, a picture file: none or one that cannot be decoded
// gives the camera library's built-in picture; `Mode`, REG_SZ, below:
// absent or unknown is photo) and the name of its counts' block.
struct Device {
    CLSID clsid;
    const wchar_t* clsid_text;
    const wchar_t* friendly_name;
    const wchar_t* settings_key;
    const wchar_t* counters_name;
};

// {2F3B015E-FF4A-4CB0-9DD4-CC3A261F62C4}
#define ZELCAM_TEST_SOURCE_CLSID_TEXT L"{2F3B015E-FF4A-4CB0-9DD4-CC3A261F62C4}"
inline constexpr Device first_device{{0x2f3b015e, 0xff4a, 0x4cb0, {0x9d, 0xd4, 0xcc, 0x3a, 0x26, 0x1f, 0x62, 0xc4}},
                                     ZELCAM_TEST_SOURCE_CLSID_TEXT,
                                     L"ZelCam Test Source",
                                     L"Software\\Zelvora Nimbrel\\ZelCam Test Source",
                                     L"Local\\ZelCam Test Source counts"};
// {7A61C0D2-3B8E-4F15-A2C4-5D0E9B1F3A77}
inline constexpr Device second_device{{0x7a61c0d2, 0x3b8e, 0x4f15, {0xa2, 0xc4, 0x5d, 0x0e, 0x9b, 0x1f, 0x3a, 0x77}},
                                      L"{7A61C0D2-3B8E-4F15-A2C4-5D0E9B1F3A77}",
                                      L"ZelCam Test Source 2",
                                      L"Software\\Zelvora Nimbrel\\ZelCam Test Source 2",
                                      L"Local\\ZelCam Test Source 2 counts"};

// The first device's, as most tests use only it.
constexpr CLSID clsid = first_device.clsid;
constexpr const wchar_t* friendly_name = first_device.friendly_name;
constexpr const wchar_t* settings_key = first_device.settings_key;

enum class Mode {
    photo,  // the picture, covering the frame, in every frame
    moving, // frame n (counted from Run) is the picture shifted right by moving_shift(n) pixels
    stall,  // Run succeeds, no frame is delivered while the mode lasts
    fail,   // Pause and Run from Stopped fail with HRESULT_FROM_WIN32(ERROR_BUSY), as a webcam another program holds
    lost,   // after failing_after frames of a stream the device is unplugged: EC_DEVICE_LOST, then no frame
    abort,  // after failing_after frames of a stream: EC_ERRORABORT (abort_result), then no frame
    single, // as photo, but held by one stream at a time, as most webcams: while any filter in any
            // process holds the device (from leaving Stopped to Stop), another's Pause and Run
            // from Stopped fail with HRESULT_FROM_WIN32(ERROR_BUSY)
};

// The frames a stream delivers in Mode lost or abort before its device fails.
constexpr std::uint64_t failing_after = 5;
// What Mode abort reports as EC_ERRORABORT's first parameter.
constexpr HRESULT abort_result = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

const wchar_t* mode_name(Mode mode);

struct Settings {
    std::wstring picture;
    Mode mode = Mode::photo;
};

Settings read_settings(const Device& device = first_device);
// Each writes one value (creating the key); false on failure.
bool write_picture(const std::wstring& path, const Device& device = first_device);
bool write_mode(Mode mode, const Device& device = first_device);
// Removes the settings key; true when it is gone.
bool clear_settings(const Device& device = first_device);

// The horizontal shift of frame `n` of the moving picture, in pixels: it
// goes right by 4 pixels a frame up to 160, then back to 0, and so on. The
// frame's column x shows the covered picture's column (x - shift) mod width.
constexpr int moving_shift(std::uint64_t n) {
    const auto phase = static_cast<int>(n % 80);
    return 4 * (phase <= 40 ? phase : 80 - phase);
}

// The counts of all instances of the device in all processes, kept in a named
// shared memory block that lives while any process holds it open (every
// process that loaded the device, and a test that opened it first).
struct Counts {
    long alive = 0;     // filters that exist now
    long streaming = 0; // filters that are running now
    long runs = 0;      // starts: Pause or Run from Stopped, failed ones included
    long frames = 0;    // frames delivered
    long failures = 0;  // EC_DEVICE_LOST and EC_ERRORABORT notices sent
    long held = 0;      // holds of the device in Mode single by running processes (left Stopped, not stopped since)
    zelcam::picture::FrameFormat format; // of the stream started last; width 0 before any
};

class Counters {
public:
    // Opens the device's block, creating it (all zero) when no process holds it.
    explicit Counters(const Device& device = first_device);
    Counters(const Counters&) = delete;
    Counters& operator=(const Counters&) = delete;
    ~Counters();

    bool valid() const { return block_ != nullptr; }
    Counts read() const; // all zero when not valid

    // For the device: each adds `delta` to one count.
    void add_alive(long delta);
    void add_streaming(long delta);
    void add_run();
    void add_frame();
    void add_failure();
    // Takes the device for one filter; false, and nothing taken, when
    // `alone` and another filter of a running process holds it. A
    // process that ended holding it holds it no more.
    bool take_device(bool alone);
    void release_device();
    long holders() const;
    void set_format(const zelcam::picture::FrameFormat& format);

private:
    HANDLE mapping_ = nullptr;
    volatile LONG* block_ = nullptr; // alive, streaming, runs, frames, pixel, width, height, failures, holders
};

// Registers the device for the machine from the library at `dll` (its own
// DllRegisterServer, as regsvr32 does), or removes it (DllUnregisterServer).
HRESULT register_source(const std::wstring& dll);
HRESULT unregister_source(const std::wstring& dll);

// What DllRegisterServer and DllUnregisterServer write and remove: the
// device's class (InprocServer32 = `dll`, ThreadingModel Both) and its entry
// among the video input devices, below HKEY_LOCAL_MACHINE\Software\Classes.
// Win32 error codes.
LSTATUS write_registration(const std::wstring& dll, const Device& device);
LSTATUS remove_registration(const Device& device);

} // namespace test_source
