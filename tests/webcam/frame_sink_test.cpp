// The webcam graph's own pieces without a device: which media types the sink
// takes and which offered type the feed asks a device for, and the sink's pin
// driven as an upstream pin drives it.
#include "frame_sink.h"
#include "media_type.h"
#include "webcam_types.h"

#include <dvdmedia.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;
using namespace zelcam_camera;

// Builds the subtype GUID of a four-character code: the characters fill the first field with the
// first one in the lowest byte, and the rest is the base that such subtypes share. The loop runs
// from the last character down, so "I420" (49 34 32 30 in hex) gives 0x30323449. The array bound
// of 5 is four characters plus the terminator, which is not read.
GUID fourcc_subtype(const char (&code)[5]) {
    DWORD value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(code[i]);
    return GUID{value, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// A video type with its own format block (freed by the owner's destructor).
struct Type {
    AM_MEDIA_TYPE type{};
    // The interval counts units of 100 ns, so the default of 333333 is about 30 frames a second.
    Type(const GUID& subtype, LONG width, LONG height, WORD bits, bool info2 = false,
         REFERENCE_TIME interval = 333333) {
        type.majortype = MEDIATYPE_Video;
        type.subtype = subtype;
        type.bFixedSizeSamples = TRUE;
        // Both kinds of block hold a bitmap header, but at different offsets, so the block is made
        // first and the shared fields are then written through the pointer into it.
        BITMAPINFOHEADER* header = info2 ? new_format<VIDEOINFOHEADER2>(FORMAT_VideoInfo2, interval)
                                         : new_format<VIDEOINFOHEADER>(FORMAT_VideoInfo, interval);
        header->biSize = sizeof *header;
        header->biWidth = width;
        header->biHeight = height;
        header->biPlanes = 1;
        header->biBitCount = bits;
    }
    // A copy would hold the same format block, and both destructors would free it.
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;
    ~Type() { free_media_type(type); }

private:
    // A zeroed `Info` block of kind `formattype` with the frame interval set;
    // its bitmap header.
    template <typename Info>
    BITMAPINFOHEADER* new_format(const GUID& formattype, REFERENCE_TIME interval) {
        type.formattype = formattype;
        type.cbFormat = sizeof(Info);
        type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
        // CoTaskMemAlloc does not clear its memory; the fields that neither this function nor the
        // constructor sets must read as zero.
        std::memset(type.pbFormat, 0, type.cbFormat);
        auto* info = reinterpret_cast<Info*>(type.pbFormat);
        info->AvgTimePerFrame = interval;
        return &info->bmiHeader;
    }
};

struct TakenCase {
    const char* label;
    GUID subtype;
    LONG width, height;
    WORD bits;
    bool info2;
    // Empty where the type must be refused.
    std::optional<FrameFormat> expected;
};

TEST(WebcamTypes, TakesUncompressedFramesWithAPositiveHeight) {
    const TakenCase cases[] = {
        {"Yuy2", MEDIASUBTYPE_YUY2, 640, 480, 16, false, FrameFormat{PixelFormat::yuy2, 640, 480}},
        {"Nv12Info2", MEDIASUBTYPE_NV12, 1280, 720, 12, true, FrameFormat{PixelFormat::nv12, 1280, 720}},
        {"I420", fourcc_subtype("I420"), 321, 241, 12, false, FrameFormat{PixelFormat::i420, 321, 241}},
        {"IyuvIsI420", MEDIASUBTYPE_IYUV, 64, 48, 12, false, FrameFormat{PixelFormat::i420, 64, 48}},
        {"Rgb32", MEDIASUBTYPE_RGB32, 1920, 1080, 32, false, FrameFormat{PixelFormat::rgb32, 1920, 1080}},
        {"Rgb24Info2", MEDIASUBTYPE_RGB24, 3, 2, 24, true, FrameFormat{PixelFormat::rgb24, 3, 2}},
        {"TopDownRgb", MEDIASUBTYPE_RGB32, 640, -480, 32, false, std::nullopt},
        {"BitCountOfAnother", MEDIASUBTYPE_RGB24, 640, 480, 32, false, std::nullopt},
        {"Mjpeg", fourcc_subtype("MJPG"), 640, 480, 24, false, std::nullopt},
        {"Uyvy", MEDIASUBTYPE_UYVY, 640, 480, 16, false, std::nullopt},
        {"NoWidth", MEDIASUBTYPE_YUY2, 0, 480, 16, false, std::nullopt},
        {"TooLarge", MEDIASUBTYPE_YUY2, 8194, 480, 16, false, std::nullopt},
    };
    for (const TakenCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Type type(c.subtype, c.width, c.height, c.bits, c.info2);
        const auto format = taken_format(type.type);
        // Fatal on a mismatch, because the comparisons below dereference both optionals.
        ASSERT_EQ(format.has_value(), c.expected.has_value());
        if (!format) continue;
        EXPECT_EQ(format->pixel, c.expected->pixel);
        EXPECT_EQ(format->width, c.expected->width);
        EXPECT_EQ(format->height, c.expected->height);
    }
    // Not video, or a format block that is too small for its kind.
    Type audio(MEDIASUBTYPE_YUY2, 640, 480, 16);
    // The format block stays that of a valid YUY2 video type, so the major type alone must cause
    // the refusal.
    audio.type.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(taken_format(audio.type));
    Type cut(MEDIASUBTYPE_YUY2, 640, 480, 16, true);
    // The block still claims to be a VIDEOINFOHEADER2 but now gives the size of the smaller
    // VIDEOINFOHEADER.
    cut.type.cbFormat = sizeof(VIDEOINFOHEADER);
    EXPECT_FALSE(taken_format(cut.type));
}

TEST(WebcamTypes, PrefersTakenSubtypesThenSizeNear720pThenRateNear30) {
    const REFERENCE_TIME fps15 = 666667, fps30 = 333333, fps60 = 166667;
    // Listed from worst to best.
    const Type offered[] = {
        {fourcc_subtype("MJPG"), 1280, 720, 24, false, fps30},
        {MEDIASUBTYPE_RGB24, 1280, 720, 24, false, fps30},
        {MEDIASUBTYPE_RGB32, 1280, 720, 32, false, fps30},
        {fourcc_subtype("I420"), 1280, 720, 12, false, fps30},
        {MEDIASUBTYPE_NV12, 1280, 720, 12, true, fps30},
        {MEDIASUBTYPE_YUY2, 320, 180, 16, false, fps30},
        {MEDIASUBTYPE_YUY2, 1920, 1080, 16, false, fps30},
        {MEDIASUBTYPE_YUY2, 1280, 720, 16, false, fps15},
        {MEDIASUBTYPE_YUY2, 1280, 720, 16, false, fps60},
        {MEDIASUBTYPE_YUY2, 1280, 720, 16, false, fps30},
    };
    const std::size_t count = std::size(offered);
    std::vector<double> ranks;
    // A lower rank is a better offer. Subtype outweighs size: NV12 at 1280x720 stands before, so
    // ranks worse than, YUY2 at 320x180. Size outweighs rate: YUY2 at 1920x1080 and 30 frames a
    // second ranks worse than 1280x720 at 15.
    for (const Type& type : offered) {
        const auto rank = offered_rank(type.type);
        // Even MJPG has a rank, although taken_format() refuses it: a rank orders the offers and
        // does not say that the sink takes the type.
        ASSERT_TRUE(rank);
        ranks.push_back(*rank);
    }
    // Strictly falling neighbours prove the order of the whole list, with no ties.
    for (std::size_t i = 1; i < count; ++i) EXPECT_GT(ranks[i - 1], ranks[i]) << "entry " << i;
}

// A sample of `size` bytes from a memory allocator, filled with `fill`.
class Samples {
public:
    Samples() {
        EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   allocator_.put_void()),
                  S_OK);
        // Four buffers of 4 MiB each, with no special alignment and no prefix. The sizes must be
        // set before Commit(), and GetBuffer() gives out samples only after it.
        ALLOCATOR_PROPERTIES wanted{4, 4 << 20, 1, 0}, got{};
        EXPECT_EQ(allocator_->SetProperties(&wanted, &got), S_OK);
        EXPECT_EQ(allocator_->Commit(), S_OK);
    }
    ~Samples() { allocator_->Decommit(); }
    // Never waits: with every buffer out, no sample (and a failure).
    ComPtr<IMediaSample> make(const std::vector<std::uint8_t>& bytes) {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator_->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        if (!sample) return sample;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The bytes must fit one buffer of 4 MiB; the largest sample here has 6244.
        std::memcpy(data, bytes.data(), bytes.size());
        // The buffer is far larger than a frame, so this length is what makes a sample short or
        // long to the sink.
        sample->SetActualDataLength(static_cast<long>(bytes.size()));
        return sample;
    }

private:
    ComPtr<IMemAllocator> allocator_;
};

class FrameSink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Byte i is i * 7 + seed modulo 256: seed 2 gives 2, 9, 16 and so on, and wraps to 5 at i = 37.
// Patterns of different seeds differ at every position, so bytes left from an earlier sample show
// up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

TEST_F(FrameSink, KeepsTheNewestWholeFrameWhileRunning) {
    auto slot = std::make_shared<NewestFrame>();
    {
        // The inner block releases the filter, its pins and the samples before the slot's owners
        // are counted at the end.
        const ComPtr<IBaseFilter> sink = create_frame_sink(slot);
        ASSERT_TRUE(sink);
        const ComPtr<IPin> pin = frame_sink_pin(*sink.get());
        const auto input = pin.query<IMemInputPin>();
        ASSERT_TRUE(input);
        // Any pin serves as the connector here: the sink only keeps it.
        const ComPtr<IBaseFilter> other = create_frame_sink(std::make_shared<NewestFrame>());
        const ComPtr<IPin> connector = frame_sink_pin(*other.get());

        const Type mjpeg(fourcc_subtype("MJPG"), 64, 48, 24);
        EXPECT_EQ(pin->ReceiveConnection(connector.get(), &mjpeg.type), VFW_E_TYPE_NOT_ACCEPTED);
        const Type yuy2(MEDIASUBTYPE_YUY2, 64, 48, 16);
        ASSERT_EQ(pin->ReceiveConnection(connector.get(), &yuy2.type), S_OK);
        // YUY2 takes two bytes a pixel: 6144 bytes.
        const std::size_t size = 64 * 48 * 2;
        Samples samples;

        // Stopped: refused, nothing kept.
        EXPECT_EQ(input->Receive(samples.make(pattern(size, 1)).get()), VFW_E_WRONG_STATE);
        EXPECT_FALSE(slot->fresh);

        ASSERT_EQ(sink->Run(0), S_OK);
        // Cleared first, so that the signal found below can only come from this sample.
        ResetEvent(slot->event.get());
        EXPECT_EQ(input->Receive(samples.make(pattern(size, 2)).get()), S_OK);
        // A wait of zero only tests the event: Receive() must have signalled it before returning.
        // It ran on this thread, so the slot is read here without its lock.
        EXPECT_EQ(WaitForSingleObject(slot->event.get(), 0), WAIT_OBJECT_0);
        EXPECT_TRUE(slot->fresh);
        EXPECT_EQ(slot->format.pixel, PixelFormat::yuy2);
        EXPECT_EQ(slot->format.width, 64);
        EXPECT_EQ(slot->bytes, pattern(size, 2));
        const ULONGLONG arrived = slot->arrived;
        EXPECT_NE(arrived, 0u);

        // A short sample is no frame; a longer one gives the frame's bytes.
        slot->fresh = false;
        // One byte too few still returns S_OK: the sample is dropped without an error to the
        // upstream pin.
        EXPECT_EQ(input->Receive(samples.make(pattern(size - 1, 3)).get()), S_OK);
        EXPECT_FALSE(slot->fresh);
        EXPECT_EQ(input->Receive(samples.make(pattern(size + 100, 4)).get()), S_OK);
        std::vector<std::uint8_t> expected = pattern(size + 100, 4);
        // Of the 6244 bytes sent, the first 6144 are the frame.
        expected.resize(size);
        EXPECT_EQ(slot->bytes, expected);

        // A new format comes with its first sample.
        const Type rgb(MEDIASUBTYPE_RGB24, 5, 3, 24);
        // Rows of RGB24 are padded to four bytes: 5 * 3 = 15 becomes 16, so three rows take 48
        // bytes.
        ComPtr<IMediaSample> changed = samples.make(pattern(16 * 3, 5));
        // A type attached to a sample changes the format in mid-stream, without a new connection.
        ASSERT_EQ(changed->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&rgb.type)), S_OK);
        EXPECT_EQ(input->Receive(changed.get()), S_OK);
        changed.reset();
        EXPECT_EQ(slot->format.pixel, PixelFormat::rgb24);
        EXPECT_EQ(slot->format.width, 5);
        EXPECT_EQ(slot->format.height, 3);
        // The padding byte of each row is kept as it was sent.
        EXPECT_EQ(slot->bytes, pattern(16 * 3, 5));

        ASSERT_EQ(sink->Stop(), S_OK);
        slot->fresh = false;
        // The sample has the right size for the current format, so only the stopped state can
        // refuse it.
        EXPECT_EQ(input->Receive(samples.make(pattern(16 * 3, 6)).get()), VFW_E_WRONG_STATE);
        EXPECT_FALSE(slot->fresh);
        // Comes after Stop(), since a DirectShow pin is disconnected only while its filter is
        // stopped.
        EXPECT_EQ(pin->Disconnect(), S_OK);
    }
    // The filter is gone; the slot is the test's alone.
    EXPECT_EQ(slot.use_count(), 1);
}

} // namespace
