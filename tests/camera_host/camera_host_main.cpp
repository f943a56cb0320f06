// camera_host.exe: a small host program that uses our camera the way meeting
// programs do, for tests that need a separate process. One line per fact on
// standard output; exit status 0 when everything asked for worked, 1 when
// not (an "error" line says what), 2 for a bad command line.
//
//   camera_host list
//       device <index> <CLSID> <friendly name>     one line per video input device
//   camera_host stream [options]
//       connected <type> <width>x<height> <image bytes>
//       threads <count>                            threads of this process begun in the
//           device's library (its streaming, frames and model threads), just before Stop
//       frames <received> <of the right length>
//       cpu <seconds>                              user and kernel time of this process, after Stop
//   camera_host cycles <count> [options]
//       Stop, change the size, Run; <count> times. The size changes by
//       disconnecting, SetFormat and connecting again, or with --resize
//       setformat by SetFormat on the connected pin alone
//       cycles <count> ok
//       handles <after warm-up> <at the end>       GetProcessHandleCount
//       memory <after warm-up> <at the end>        private bytes
//   camera_host grabber <rounds> [options]
//       The classic host graph: RenderStream(PIN_CATEGORY_CAPTURE) into the
//       system's Sample Grabber with a callback, with nothing after it or,
//       with --renderer, a Null Renderer after it. Each round runs, waits
//       for --frames frames and a few milliseconds more (a different phase
//       of the frame interval each round) and stops; the first round and
//       every second one after it pause first and run after --pause MS
//       (default 0)
//       round <n> <frames>                         as each round ends
//       first <time stamp> <arrival>               100 ns, of the round's
//           first sample: its start time, and the clock's time at its
//           arrival less the clock's time just before Run
//       rounds <count> ok
//   camera_host soak <seconds> [options]
//       pid <Windows process id, hex>
//       at <second> frames <n> gap <ms> since <ms> handles <n> memory <bytes>
//           one line a second: the frames of that second, the largest
//           interval between two frames that ended in it (the wait for the
//           first frame after Run is none), the time since
//           the newest frame (-1 before the first), handles and private bytes
//       soak <seconds> ok
//   camera_host mfsource <level> <folder>
//       The Media Foundation source of zelcam.dll beside this program, at
//       blur level <level>, one frame of each of its types saved in <folder>
//       (media_source_frames.h); options do not apply; not in the
//       32-bit host
//       frame <type> <width>x<height> <bytes>     one line per type
// options: --format I420|YUY2|NV12|RGB24|RGB32  --size WxH  --frames N
//          --connect render|direct|connect  --allocator own|none  --mta
//          --save FILE (the newest frame's bytes)  --name NAME (default: ours)
//          --resize reconnect|setformat  --pause MS  --renderer
#define STRSAFE_NO_DEPRECATE
#include <windows.h>
#include <psapi.h>
#include <qedit.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "camera_identity.h"
#include "capture_graph.h"
#include "library_threads.h"
#ifndef ZELCAM_HOST_WITHOUT_MEDIA_SOURCE
#include "media_source_frames.h"
#endif
#include "wide_text.h"

using namespace camera_host;

namespace {

struct Options {
    std::string mode;
    int count = 0;
    VideoFormat format;
    int frames = 10;
    ConnectWay way = ConnectWay::render_stream;
    SinkAllocator allocator = SinkAllocator::own;
    bool mta = false;
    bool resize_connected = false;
    int pause_ms = 0;
    bool renderer = false;
    std::string save;
    std::wstring name = ZELCAM_CAMERA_FRIENDLY_NAME;
    int level = 0;      // mfsource's
    std::string folder; // mfsource's
};

bool parse_size(const std::string& text, VideoFormat& format) {
    return std::sscanf(text.c_str(), "%dx%d", &format.width, &format.height) == 2 && format.width > 0 &&
           format.height > 0;
}

bool parse(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.mode = argv[1];
#ifndef ZELCAM_HOST_WITHOUT_MEDIA_SOURCE
    if (options.mode == "mfsource") {
        if (argc != 4) return false;
        char* end = nullptr;
        const long level = std::strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || level < 0 || level > 10) return false;
        options.level = static_cast<int>(level);
        options.folder = argv[3];
        return true;
    }
#endif
    int i = 2;
    if (options.mode == "cycles" || options.mode == "grabber" || options.mode == "soak") {
        if (argc < 3 || (options.count = std::atoi(argv[2])) <= 0) return false;
        i = 3;
    } else if (options.mode != "list" && options.mode != "stream") {
        return false;
    }
    std::string format_name;
    std::string size;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--mta") {
            options.mta = true;
            continue;
        }
        if (option == "--renderer") {
            options.renderer = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (option == "--format") {
            format_name = value;
        } else if (option == "--size") {
            size = value;
        } else if (option == "--frames") {
            options.frames = std::atoi(value.c_str());
        } else if (option == "--connect") {
            if (value == "render") options.way = ConnectWay::render_stream;
            else if (value == "direct") options.way = ConnectWay::connect_direct;
            else if (value == "connect") options.way = ConnectWay::connect;
            else return false;
        } else if (option == "--allocator") {
            if (value == "own") options.allocator = SinkAllocator::own;
            else if (value == "none") options.allocator = SinkAllocator::none;
            else return false;
        } else if (option == "--resize") {
            if (value == "reconnect") options.resize_connected = false;
            else if (value == "setformat") options.resize_connected = true;
            else return false;
        } else if (option == "--pause") {
            options.pause_ms = std::atoi(value.c_str());
        } else if (option == "--save") {
            options.save = value;
        } else if (option == "--name") {
            options.name = widen(value);
        } else {
            return false;
        }
    }
    if (!format_name.empty() || !size.empty()) {
        options.format.subtype = subtype_named(format_name.empty() ? "YUY2" : format_name);
        if (options.format.subtype == GUID_NULL) return false;
        if (!parse_size(size.empty() ? "640x480" : size, options.format)) return false;
    }
    return options.frames > 0;
}

int fail(const char* what, HRESULT result) {
    std::printf("error %s 0x%08lx\n", what, static_cast<unsigned long>(result));
    return 1;
}

int list() {
    HRESULT error = S_OK;
    const auto devices = list_video_devices(error);
    if (FAILED(error)) return fail("listing", error);
    int index = 0;
    for (const auto& device : devices)
        std::printf("device %d %s %s\n", index++, narrow(device.clsid).c_str(), narrow(device.friendly_name).c_str());
    return 0;
}

// Frames of the connected length among the newest `count` samples.
std::size_t right_length(const SinkRecord& record, long image_bytes) {
    std::size_t right = 0;
    for (const auto& sample : record.samples) right += sample.length == image_bytes ? 1 : 0;
    return right;
}

int stream(const Options& options, CaptureGraph& graph, SinkFilter& sink, HMODULE library) {
    VideoFormat connected;
    long image_bytes = 0;
    bool bottom_up = false;
    if (!graph.connected_format(connected, image_bytes, bottom_up)) return fail("connected-format", E_FAIL);
    std::printf("connected %s %dx%d %ld\n", subtype_name(connected.subtype).c_str(), connected.width,
                connected.height, image_bytes);
    HRESULT result = graph.run();
    if (FAILED(result)) return fail("run", result);
    const auto wanted = static_cast<std::size_t>(options.frames);
    const bool arrived = sink.wait_for_samples(wanted, std::chrono::milliseconds(5000 + 100 * options.frames));
    std::printf("threads %zu\n", threads_begun_in(library));
    result = graph.stop();
    const SinkRecord record = sink.record();
    std::printf("frames %zu %zu\n", record.samples.size(), right_length(record, image_bytes));
    // Asked by the process itself: under Wine, GetProcessTimes of another
    // process gave figures that followed the asking process, not the child.
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        const auto seconds = [](const FILETIME& t) {
            return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
        };
        std::printf("cpu %.3f\n", seconds(kernel) + seconds(user));
    }
    if (!options.save.empty()) {
        std::ofstream out(options.save, std::ios::binary);
        out.write(reinterpret_cast<const char*>(record.newest.data()), static_cast<std::streamsize>(record.newest.size()));
        if (!out) return fail("save", E_FAIL);
    }
    if (FAILED(result)) return fail("stop", result);
    if (!arrived) return fail("frames", VFW_E_TIMEOUT);
    return 0;
}

struct Usage {
    DWORD handles = 0;
    SIZE_T private_bytes = 0;
};

// Wine 8 answers GetProcessHandleCount with 0 and fills no PrivateUsage;
// there, the handles are counted by asking about each handle value, and the
// private bytes are the commit charge (PagefileUsage, which Windows reports
// equal to PrivateUsage). Wine gives out the lowest free value, so the count
// ends after 1024 values in a row that name no handle: each question is a
// call to the server, and asking about all 16,384 values once a second in
// two hosts held the server up so long that the hosts fell behind.
Usage usage() {
    Usage now;
    GetProcessHandleCount(GetCurrentProcess(), &now.handles);
    if (now.handles == 0) {
        ULONG_PTR misses = 0;
        for (ULONG_PTR value = 4; value < 0x10000 && misses < 1024; value += 4) {
            DWORD flags = 0;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
                ++now.handles;
                misses = 0;
            } else {
                ++misses;
            }
        }
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)))
        now.private_bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    return now;
}

int cycles(const Options& options, CaptureGraph& graph, SinkFilter& sink) {
    // Alternates between two sizes of the asked type.
    VideoFormat sizes[2] = {options.format, options.format};
    if (sizes[0].subtype == GUID_NULL) sizes[0] = sizes[1] = {subtype_named("YUY2"), 640, 480};
    sizes[1].width = sizes[0].width == 1280 ? 640 : 1280;
    sizes[1].height = sizes[0].width == 1280 ? 480 : 720;
    // The first cycles fill the system's caches; growth is measured after them.
    const int warm_up = options.count > 20 ? 10 : 0;
    Usage start = usage();
    for (int cycle = 0; cycle < options.count; ++cycle) {
        if (cycle == warm_up) start = usage();
        const VideoFormat& format = sizes[(cycle + 1) % 2];
        HRESULT result =
            options.resize_connected ? graph.set_format_connected(format) : graph.reconnect(options.way, format);
        if (FAILED(result)) return fail("reconnect", result);
        VideoFormat connected;
        long image_bytes = 0;
        bool bottom_up = false;
        if (!graph.connected_format(connected, image_bytes, bottom_up) || connected.width != format.width ||
            connected.height != format.height)
            return fail("cycle-format", E_FAIL);
        sink.clear();
        if (FAILED(result = graph.run())) return fail("run", result);
        if (!sink.wait_for_samples(2, std::chrono::milliseconds(5000))) {
            std::printf("cycle %d no frames\n", cycle);
            return fail("cycle-frames", VFW_E_TIMEOUT);
        }
        const SinkRecord record = sink.record();
        if (right_length(record, image_bytes) != record.samples.size()) {
            std::printf("cycle %d wrong length\n", cycle);
            return fail("cycle-length", E_FAIL);
        }
    }
    if (HRESULT result = graph.stop(); FAILED(result)) return fail("stop", result);
    const Usage end = usage();
    std::printf("cycles %d ok\n", options.count);
    std::printf("handles %lu %lu\n", static_cast<unsigned long>(start.handles), static_cast<unsigned long>(end.handles));
    std::printf("memory %zu %zu\n", static_cast<std::size_t>(start.private_bytes),
                static_cast<std::size_t>(end.private_bytes));
    return 0;
}

// In libstrmiids.a but in no header of mingw's.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

// The Sample Grabber's callback: counts samples, and keeps the first one's
// stream time beside the stream time it arrived at.
class GrabberCallback final : public ISampleGrabberCB {
public:
    // Counts from now; `clock` and `start` place arrivals on the stream's time.
    void arm(IReferenceClock* clock, REFERENCE_TIME start) {
        std::lock_guard<std::mutex> lock(mutex_);
        clock_ = ComPtr<IReferenceClock>::share(clock);
        start_ = start;
        count_ = 0;
        first_sample_ = first_arrival_ = 0;
    }
    // Waits until `count` samples arrived since arm(), at most `timeout`.
    bool wait_for(long count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }
    long count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    void first(REFERENCE_TIME& sample, REFERENCE_TIME& arrival) {
        std::lock_guard<std::mutex> lock(mutex_);
        sample = first_sample_;
        arrival = first_arrival_;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on main's stack, longer than the graph.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_++ == 0) {
            REFERENCE_TIME begin = 0, end = 0;
            if (sample != nullptr && SUCCEEDED(sample->GetTime(&begin, &end))) first_sample_ = begin;
            REFERENCE_TIME now = 0;
            if (clock_ && SUCCEEDED(clock_->GetTime(&now))) first_arrival_ = now - start_;
        }
        arrived_.notify_all();
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    ComPtr<IReferenceClock> clock_;
    REFERENCE_TIME start_ = 0;
    long count_ = 0;
    REFERENCE_TIME first_sample_ = 0;
    REFERENCE_TIME first_arrival_ = 0;
};

int grabber(const Options& options, const ComPtr<IBaseFilter>& camera) {
    ComPtr<IBaseFilter> grabber_filter;
    HRESULT result = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      grabber_filter.put_void());
    if (FAILED(result)) return fail("grabber", result);
    auto grabber = grabber_filter.query<ISampleGrabber>();
    if (!grabber) return fail("grabber", E_NOINTERFACE);
    AM_MEDIA_TYPE video{};
    video.majortype = MEDIATYPE_Video;
    GrabberCallback callback;
    if (FAILED(result = grabber->SetMediaType(&video))) return fail("grabber-type", result);
    if (FAILED(result = grabber->SetCallback(&callback, 0))) return fail("grabber-callback", result);
    CaptureGraph graph;
    if (FAILED(result = graph.build(camera, grabber_filter))) return fail("build", result);
    if (options.renderer) {
        ComPtr<IBaseFilter> renderer;
        if (FAILED(result = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                             renderer.put_void())))
            return fail("renderer", result);
        result = graph.connect_through(options.format, renderer);
    } else {
        result = graph.connect(ConnectWay::render_stream, options.format);
    }
    if (FAILED(result)) return fail("connect", result);
    // Like most hosts, it leaves the clock to the graph, which picks one at
    // the first Pause or Run.
    auto media_filter = graph.graph().query<IMediaFilter>();
    if (!media_filter) return fail("media-filter", E_NOINTERFACE);
    for (int round = 0; round < options.count; ++round) {
        const bool pause_first = round % 2 == 0;
        if (pause_first) {
            if (FAILED(result = graph.pause())) return fail("pause", result);
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
        }
        ComPtr<IReferenceClock> clock;
        media_filter->GetSyncSource(clock.put());
        REFERENCE_TIME before_run = 0;
        if (clock) clock->GetTime(&before_run);
        callback.arm(clock.get(), before_run);
        if (FAILED(result = graph.run())) return fail("run", result);
        const bool arrived = callback.wait_for(options.frames, std::chrono::milliseconds(5000 + 40 * options.frames));
        // Stops at every phase of the frame interval in turn, so that some
        // Stops meet a sample on its way downstream.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 37));
        REFERENCE_TIME sample = 0, arrival = 0;
        callback.first(sample, arrival);
        std::printf("round %d %ld\n", round, callback.count());
        if (arrived) std::printf("first %lld %lld\n", static_cast<long long>(sample), static_cast<long long>(arrival));
        std::fflush(stdout);
        if (FAILED(result = graph.stop())) return fail("stop", result);
        if (!arrived) return fail(pause_first ? "frames-after-pause" : "frames", VFW_E_TIMEOUT);
    }
    std::printf("rounds %d ok\n", options.count);
    return 0;
}

// Lines are flushed as they are written: whoever watches the output file
// sees a host that stopped as one whose lines stopped.
int soak(const Options& options, CaptureGraph& graph, SinkFilter& sink) {
    std::printf("pid %lx\n", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fflush(stdout);
    if (HRESULT result = graph.run(); FAILED(result)) return fail("run", result);
    const std::uint64_t start = sink.now_us();
    std::uint64_t newest = 0; // the newest frame's arrival; 0: none yet
    bool steady = true;
    for (int second = 1; second <= options.count; ++second) {
        // Paced by the sink's clock, so that the seconds do not drift.
        const std::uint64_t due = start + static_cast<std::uint64_t>(second) * 1000000u;
        for (std::uint64_t now = sink.now_us(); now < due; now = sink.now_us())
            Sleep(static_cast<DWORD>(std::min<std::uint64_t>((due - now) / 1000 + 1, 100)));
        const auto samples = sink.take_samples();
        double gap = 0.0;
        for (const auto& sample : samples) {
            if (newest != 0) gap = std::max(gap, static_cast<double>(sample.arrival_us - newest) / 1000.0);
            newest = sample.arrival_us;
        }
        const double since = newest != 0 ? static_cast<double>(sink.now_us() - newest) / 1000.0 : -1.0;
        steady = steady && !samples.empty();
        const Usage now = usage();
        std::printf("at %d frames %zu gap %.1f since %.1f handles %lu memory %zu\n", second, samples.size(), gap,
                    since, static_cast<unsigned long>(now.handles), static_cast<std::size_t>(now.private_bytes));
        std::fflush(stdout);
    }
    if (HRESULT result = graph.stop(); FAILED(result)) return fail("stop", result);
    if (!steady) return fail("soak-frames", VFW_E_TIMEOUT);
    std::printf("soak %d ok\n", options.count);
    return 0;
}

int run(const Options& options) {
    if (options.mode == "list") return list();
#ifndef ZELCAM_HOST_WITHOUT_MEDIA_SOURCE
    if (options.mode == "mfsource") return media_source_frames(options.level, options.folder);
#endif
    HRESULT error = S_OK;
    ComPtr<IBaseFilter> camera = bind_device(options.name, error);
    if (!camera) return fail("bind", error);
    if (options.mode == "grabber") return grabber(options, camera);
    ComPtr<IBaseFilter> sink_filter = make_sink(options.allocator);
    SinkFilter& sink = sink_of(sink_filter.get());
    CaptureGraph graph;
    if (FAILED(error = graph.build(camera, sink_filter))) return fail("build", error);
    if (FAILED(error = graph.connect(options.way, options.format))) return fail("connect", error);
    if (options.mode == "soak") return soak(options, graph, sink);
    // The filter's vtable lies in the image of the library that made it.
    const HMODULE library = module_holding(*reinterpret_cast<void* const*>(camera.get()));
    return options.mode == "stream" ? stream(options, graph, sink, library) : cycles(options, graph, sink);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: camera_host list | stream [options] | cycles N [options] | grabber N [options] |\n"
                   "       soak SECONDS [options] | mfsource LEVEL FOLDER\n",
                   stderr);
        return 2;
    }
    // Media Foundation's objects are free-threaded: mfsource runs in the MTA.
    const bool mta = options.mta || options.mode == "mfsource";
    const HRESULT com = CoInitializeEx(nullptr, mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return fail("com", com);
    const int status = run(options);
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
