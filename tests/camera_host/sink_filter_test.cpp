// The sink filter and the list enumerator, driven directly the way a source
// pin drives its downstream pin: connect, agree an allocator, deliver samples
// in each state.
#define STRSAFE_NO_DEPRECATE
#include <gtest/gtest.h>

#include <dshow.h>

#include <cstring>

#include "com_enum.h"
#include "media_type.h"
#include "sink_filter.h"

using namespace camera_host;

namespace {

// An output pin that only answers what a downstream pin asks of its
// connector during ReceiveConnection.
class FakeOutputPin final : public IPin {
public:
    // Hands out the pointer without counting a reference, which works because the count is fixed
    // and the object lives on the test's stack. Other interfaces get a null pointer and
    // E_NOINTERFACE, so a sink that asks for more sees a plain pin.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and nothing here deletes the object. Its lifetime is the scope it
    // is declared in, whatever number of references a sink takes or drops.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The tests call ReceiveConnection on the sink's pin themselves, so no connection starts from
    // this side.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // E_UNEXPECTED, unlike the E_NOTIMPL of its neighbours, marks a call that makes no sense for
    // an output pin: it is the input pin that receives a connection.
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    // The one answer with content: an input pin that checks its connector's direction finds the
    // opposite end.
    STDMETHODIMP QueryDirection(PIN_DIRECTION* out) override {
        *out = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

// Ties COM's lifetime to a scope. Each test declares it first, so it is destroyed last, after the
// ComPtr locals below it have released their objects; with the order reversed they would release
// into an apartment already closed.
struct Com {
    Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Com() { CoUninitialize(); }
};

// A video type of `subtype`, 64x48, with its format block on the stack.
struct VideoType {
    // The pbFormat pointer in `type` points at this member, so a VideoType must stay where it was
    // built: a copy would still point into the first object.
    VIDEOINFOHEADER info{};
    AM_MEDIA_TYPE type{};
    // The defaults make a type the sink accepts. A test passes another major type or format GUID
    // to spoil just that one field, while the format block keeps the same bytes.
    explicit VideoType(const GUID& major = MEDIATYPE_Video, const GUID& format = FORMAT_VideoInfo) {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 64;
        info.bmiHeader.biHeight = 48;
        info.bmiHeader.biBitCount = 16;
        // Two bytes a pixel, matching the 16 bits above: 64 * 48 * 2 = 6144 bytes.
        info.bmiHeader.biSizeImage = 64 * 48 * 2;
        type.majortype = major;
        // The subtype is YUY2 even when the major type is audio, so a refusal of that case comes
        // from the major type and not from the subtype.
        type.subtype = MEDIASUBTYPE_YUY2;
        type.formattype = format;
        type.cbFormat = sizeof(info);
        type.pbFormat = reinterpret_cast<BYTE*>(&info);
    }
};

// Looks the pin up by its id, "In", and returns a reference the caller owns. The check is an
// EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a function
// that returns one.
ComPtr<IPin> input_pin(IBaseFilter* filter) {
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(L"In", pin.put()), S_OK);
    return pin;
}

TEST(SinkFilter, AcceptsVideoTypesOnly) {
    Com com;
    struct Case {
        const char* what;
        GUID major;
        GUID format;
        HRESULT expected;
    };
    const Case cases[] = {
        {"video, video info", MEDIATYPE_Video, FORMAT_VideoInfo, S_OK},
        {"audio", MEDIATYPE_Audio, FORMAT_VideoInfo, VFW_E_TYPE_NOT_ACCEPTED},
        {"video, no format block type", MEDIATYPE_Video, GUID_NULL, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new sink, so the connection made by the accepted case cannot turn a
        // later answer into VFW_E_ALREADY_CONNECTED.
        ComPtr<IBaseFilter> sink = make_sink(SinkAllocator::own);
        FakeOutputPin upstream;
        VideoType video(c.major, c.format);
        EXPECT_EQ(input_pin(sink.get())->ReceiveConnection(&upstream, &video.type), c.expected);
        AM_MEDIA_TYPE connected{};
        // Ties the pin's state to its answer: a refused type must leave the pin unconnected, and
        // an accepted one must be there to read back.
        EXPECT_EQ(sink_of(sink.get()).connection_type(connected), c.expected == S_OK);
        if (c.expected == S_OK) {
            EXPECT_EQ(connected.subtype, MEDIASUBTYPE_YUY2);
            // Stops the test here on a wrong size, since the memcmp below would otherwise read
            // past the end of a shorter block.
            ASSERT_EQ(connected.cbFormat, sizeof(VIDEOINFOHEADER));
            EXPECT_EQ(std::memcmp(connected.pbFormat, &video.info, sizeof(video.info)), 0);
            // The format block that came with `connected` belongs to the test, which has to free
            // it.
            free_media_type(connected);
            // A second connection while connected is refused.
            EXPECT_EQ(input_pin(sink.get())->ReceiveConnection(&upstream, &video.type), VFW_E_ALREADY_CONNECTED);
        }
    }
}

TEST(SinkFilter, OffersItsOwnAllocatorOrNone) {
    Com com;
    for (SinkAllocator mode : {SinkAllocator::own, SinkAllocator::none}) {
        ComPtr<IBaseFilter> sink = make_sink(mode);
        auto memory = input_pin(sink.get()).query<IMemInputPin>();
        ASSERT_TRUE(memory);
        ComPtr<IMemAllocator> offered;
        const HRESULT answer = memory->GetAllocator(offered.put());
        // In own mode this is the sink's allocator. In none mode it is still empty, and the branch
        // below fills it with one the test creates, as a source would have to.
        ComPtr<IMemAllocator> used = offered;
        if (mode == SinkAllocator::own) {
            ASSERT_EQ(answer, S_OK);
            ASSERT_TRUE(offered);
        } else {
            EXPECT_EQ(answer, VFW_E_NO_ALLOCATOR);
            EXPECT_FALSE(offered);
            ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                       used.put_void()),
                      S_OK);
        }
        // One buffer of 4096 bytes, alignment 1, no prefix. The size is set before NotifyAllocator
        // so that it is there to be read when the sink is told of the allocator.
        ALLOCATOR_PROPERTIES wanted{1, 4096, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        ASSERT_EQ(used->SetProperties(&wanted, &actual), S_OK);
        ASSERT_EQ(memory->NotifyAllocator(used.get(), FALSE), S_OK);
        const SinkRecord record = sink_of(sink.get()).record();
        EXPECT_TRUE(record.allocator_notified);
        // The sink must recognise its own allocator when it comes back, and must not claim the one
        // the test created.
        EXPECT_EQ(record.allocator_is_own, mode == SinkAllocator::own);
        EXPECT_EQ(record.buffer_size, 4096);
    }
}

// Samples are recorded in every state, with whether the filter ran; a
// stopped sink refuses them as DirectShow says.
TEST(SinkFilter, RecordsSamplesWithTheirStateTimesAndBytes) {
    Com com;
    ComPtr<IBaseFilter> sink = make_sink(SinkAllocator::own, true);
    SinkFilter& record_of = sink_of(sink.get());
    auto memory = input_pin(sink.get()).query<IMemInputPin>();
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(memory->GetAllocator(allocator.put()), S_OK);
    // A single 16-byte buffer. GetBuffer waits while no buffer is free, so each pass of the loop
    // depends on the previous sample being released, by the test and by the sink; a sink that kept
    // a reference would hang the test.
    ALLOCATOR_PROPERTIES wanted{1, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
    // GetBuffer fails on an allocator that is not committed.
    ASSERT_EQ(allocator->Commit(), S_OK);

    struct Step {
        const char* what;
        HRESULT (*enter)(IBaseFilter*);
        HRESULT expected;
        bool running;
    };
    // The steps share one sink and run in this order, so the record grows by one with each. The
    // stopped step expects an error from Receive and still expects the sample in the record.
    const Step steps[] = {
        {"paused", [](IBaseFilter* f) { return f->Pause(); }, S_OK, false},
        {"running", [](IBaseFilter* f) { return f->Run(0); }, S_OK, true},
        {"stopped", [](IBaseFilter* f) { return f->Stop(); }, VFW_E_WRONG_STATE, false},
    };
    // Counts the samples and is also their fill byte and the factor of their start time, so each
    // sample differs from the others in bytes and times.
    BYTE value = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.enter(sink.get()), S_OK);
        ComPtr<IMediaSample> sample;
        ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
        BYTE* bytes = nullptr;
        ASSERT_EQ(sample->GetPointer(&bytes), S_OK);
        std::memset(bytes, ++value, 16);
        // Only 10 of the 16 bytes count as data. A sink that recorded the buffer's capacity in
        // place of the actual length would fail the checks on `length` and `newest`.
        ASSERT_EQ(sample->SetActualDataLength(10), S_OK);
        // In 100 ns units 333333 is about 33.3 ms, one frame at 30 a second. The second sample
        // runs from 666666 to 999999.
        REFERENCE_TIME start = 333333 * value;
        REFERENCE_TIME stop = start + 333333;
        ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
        EXPECT_EQ(memory->Receive(sample.get()), step.expected);

        const SinkRecord record = record_of.record();
        // `value` was raised before delivery, so it equals the number of samples so far, the
        // refused one included.
        ASSERT_EQ(record.samples.size(), value);
        const SampleRecord& last = record.samples.back();
        EXPECT_EQ(last.while_running, step.running);
        EXPECT_EQ(last.length, 10);
        EXPECT_TRUE(last.has_time && last.has_stop);
        EXPECT_EQ(last.start, start);
        EXPECT_EQ(last.stop, stop);
        EXPECT_EQ(record.newest, std::vector<std::uint8_t>(10, value));
        EXPECT_EQ(record_of.frames().back(), record.newest);
    }
    // Equal bytes hash alike, different bytes not.
    const SinkRecord record = record_of.record();
    // The first sample holds ten bytes of 1 and the second ten bytes of 2.
    EXPECT_NE(record.samples[0].hash, record.samples[1].hash);
    // Three samples are already there, so a timeout of zero is enough. Nothing delivers a fourth,
    // so the next wait has to run out its 50 ms and return false.
    EXPECT_TRUE(record_of.wait_for_samples(3, std::chrono::milliseconds(0)));
    EXPECT_FALSE(record_of.wait_for_samples(4, std::chrono::milliseconds(50)));
    record_of.clear();
    EXPECT_TRUE(record_of.record().samples.empty());
    allocator->Decommit();
}

// The enumerator behind EnumPins and EnumMediaTypes.
TEST(ListEnumerator, NextSkipResetCloneFollowTheirContract) {
    Com com;
    ComPtr<IBaseFilter> sink = make_sink(SinkAllocator::none);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(sink->EnumPins(pins.put()), S_OK);
    IPin* got[2] = {nullptr, nullptr};
    // A value no call below can report, so the later check for 1 proves that Next wrote the count.
    ULONG fetched = 7;
    // Without a place for the count, a caller asking for two could not tell how many it got. The
    // refusal must not move the position either: the next call still finds the pin.
    EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
    // Two asked for and one there: the pin is handed over with the count 1, and S_FALSE says that
    // it fell short.
    EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    ASSERT_NE(got[0], nullptr);
    PIN_DIRECTION direction;
    EXPECT_EQ(got[0]->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);
    // Next gave the caller a reference, and `got` is a raw array that releases nothing by itself.
    got[0]->Release();
    // A null count is allowed when one item is asked for, as the result alone tells whether it
    // came. Here the list is used up, so S_FALSE and not E_INVALIDARG.
    EXPECT_EQ(pins->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(pins->Reset(), S_OK);
    // Skipping two in a list of one runs off the end, which gives S_FALSE. The Reset after it
    // brings the position back to the start for the clone.
    EXPECT_EQ(pins->Skip(2), S_FALSE);
    EXPECT_EQ(pins->Reset(), S_OK);
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(clone.put()), S_OK);
    EXPECT_EQ(pins->Skip(1), S_OK);
    // The clone keeps its own position: still before the pin.
    EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    got[0]->Release();
    EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // Media types come out as deep copies the caller frees.
    VideoType video;
    MediaTypeEnumerator::List types;
    types.emplace_back(new_media_type(video.type));
    types.emplace_back(new_media_type(video.type));
    // The second entry gets another subtype so that the checks below can tell the order in which
    // the types come out.
    types[1]->subtype = MEDIASUBTYPE_RGB32;
    ComPtr<IEnumMediaTypes> listed;
    // The list is moved in, so the enumerator owns the types from here on and the test frees only
    // what Next hands out.
    ASSERT_EQ(MediaTypeEnumerator::create(sink.get(), std::move(types), listed.put()), S_OK);
    AM_MEDIA_TYPE* out[3] = {};
    EXPECT_EQ(listed->Next(3, out, &fetched), S_FALSE);
    // Has to hold before out[0] and out[1] are dereferenced; the third slot is not filled.
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(out[0]->subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(out[1]->subtype, MEDIASUBTYPE_RGB32);
    // Separate format blocks let each type be deleted on its own; a shared one would be freed
    // twice below.
    EXPECT_NE(out[0]->pbFormat, out[1]->pbFormat);
    EXPECT_EQ(std::memcmp(out[1]->pbFormat, &video.info, sizeof(video.info)), 0);
    delete_media_type(out[0]);
    delete_media_type(out[1]);
}

} // namespace
