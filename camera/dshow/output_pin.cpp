/*
 * Connects the camera's output pin to a downstream input pin, agrees on a format and an allocator
 * with it, and hands both to the streamer that delivers frames. Connect() picks candidate formats
 * and try_connection() negotiates each; what it stores is what start_streaming() later passes on.
 * SetFormat() narrows the offer to one format and, when connected, reconnects this pin and the
 * pass-through filters behind it, or puts everything back. Two locks are involved: the owner's
 * recursive control lock serialises connection changes and is taken first, and data_ guards the
 * connection fields and the chosen format. As data_ is not recursive, the negotiating calls to
 * other pins are made without it.
 */
#include "output_pin.h"

#include "com_enum.h"
#include "media_type.h"
#include "media_types.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

namespace zelcam_camera {

using zelcam::picture::FrameFormat;

namespace {

// A media type this file made and owns, freed when it ends.
class OwnedType {
public:
    OwnedType() = default;
    // A copy would share the format block, and both destructors would free it.
    OwnedType(const OwnedType&) = delete;
    OwnedType& operator=(const OwnedType&) = delete;
    ~OwnedType() { free_media_type(type); }
    AM_MEDIA_TYPE type{};
};

// Enough buffers that downstream may hold one or two while the next is filled.
constexpr long buffer_count = 3;

// Asks for the larger of our needs and those of downstream, then announces the allocator only once
// its properties are settled. If downstream wants 5 buffers aligned to 16, it gets both; if it
// states nothing, the zeroes become 3 buffers, alignment 1 and no prefix. The result of
// GetAllocatorRequirements is ignored because an input pin may leave it unimplemented.
HRESULT set_up_allocator(IMemAllocator* allocator, IMemInputPin* input, std::size_t bytes) {
    ALLOCATOR_PROPERTIES wanted{};
    input->GetAllocatorRequirements(&wanted);
    ALLOCATOR_PROPERTIES asked{};
    asked.cBuffers = wanted.cBuffers > buffer_count ? wanted.cBuffers : buffer_count;
    asked.cbBuffer = static_cast<long>(bytes);
    asked.cbAlign = wanted.cbAlign > 0 ? wanted.cbAlign : 1;
    asked.cbPrefix = wanted.cbPrefix > 0 ? wanted.cbPrefix : 0;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT result = allocator->SetProperties(&asked, &actual);
    if (FAILED(result)) return result;
    // SetProperties can succeed and still grant something else than was asked. Fewer buffers than
    // three are tolerated, but a buffer smaller than a frame is not.
    if (actual.cBuffers < 1 || static_cast<std::size_t>(actual.cbBuffer) < bytes) return E_FAIL;
    return input->NotifyAllocator(allocator, FALSE);
}

// How far downstream a chain of pass-through filters is followed.
constexpr int chain_depth = 8;

// A connection downstream of ours, in another filter.
struct Link {
    ComPtr<IPin> output;
    ComPtr<IPin> input;
};

// The connections downstream of `input` whose output pins carry exactly
// `format`, that is
// our frames passed through (a Smart Tee, which the graph builders put after
// a capture pin for preview, forwards the type of its input unchanged), and
// those downstream of them, nearest first. When our format changes they must
// change with it: a tee reconnected on its input only keeps its outputs at
// the old size and drops every sample.
void collect_pass_through(IPin* input, const FrameFormat& format, int depth, std::vector<Link>& links) {
    // The depth limit ends the recursion even if the filters form a loop: the first call has depth
    // 0, so links are gathered at most 8 connections deep.
    if (input == nullptr || depth >= chain_depth) return;
    PIN_INFO info{};
    if (FAILED(input->QueryPinInfo(&info)) || info.pFilter == nullptr) return;
    // QueryPinInfo returns the filter with a reference, which the ComPtr releases on every way
    // out.
    ComPtr<IBaseFilter> filter(info.pFilter);
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        OwnedType carried;
        if (pin->ConnectionMediaType(&carried.type) != S_OK) continue;
        const auto carried_format = format_of(carried.type);
        // A filter that converts or scales shows another format on its output, so the chain ends
        // there and its connections are left alone.
        if (!carried_format || !same_format(*carried_format, format)) continue;
        ComPtr<IPin> next;
        if (pin->ConnectedTo(next.put()) != S_OK) continue;
        // Stored before going deeper, so a link comes before those that depend on it. With outputs
        // A and B on a tee and A1 behind A, the order is A, A1, B; SetFormat() relies on it to
        // change the upstream side first.
        links.push_back({pin, next});
        collect_pass_through(next.get(), format, depth + 1, links);
    }
}

// Whether `pin` is connected in `format`.
bool carries(IPin* pin, const FrameFormat& format) {
    OwnedType carried;
    // An unconnected pin answers with an error and so carries nothing, which is how SetFormat()
    // notices a connection that was left open.
    if (pin->ConnectionMediaType(&carried.type) != S_OK) return false;
    const auto carried_format = format_of(carried.type);
    return carried_format && same_format(*carried_format, format);
}

} // namespace

CapturePin::CapturePin(PinOwner& owner) : owner_(owner) {}

CapturePin::~CapturePin() {
    // The streaming thread has to end before the members are torn down.
    streamer_.stop_and_wait();
    free_media_type(connected_type_);
}

// An unconnected pin is no error, so the filter can run without it. When the streamer already
// runs, the call changes nothing, and the clock and start time passed in are not used.
HRESULT CapturePin::start_streaming(IReferenceClock* clock, REFERENCE_TIME start) {
    std::lock_guard<std::mutex> lock(data_);
    if (!connected_ || streamer_.running()) return S_OK;
    // Committed before the thread starts, because a decommitted allocator hands out no buffers.
    const HRESULT committed = allocator_->Commit();
    if (FAILED(committed)) return committed;
    // The target gets references of its own to the allocator, the input and the clock, so they
    // stay alive for the streamer independently of this pin's fields.
    StreamTarget target;
    target.allocator = allocator_;
    target.input = input_;
    target.format = connected_format_;
    target.clock = ComPtr<IReferenceClock>::share(clock);
    target.start = start;
    if (!streamer_.start(std::move(target))) {
        allocator_->Decommit();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CapturePin::stop_streaming(FILTER_STATE next) {
    // Without data_ held: downstream may ask this pin about its connection
    // from within Receive while the thread ends.
    if (next == State_Stopped)
        streamer_.stop_and_wait();
    else
        streamer_.stop();
    // The allocator is null when the pin was never connected or has been disconnected.
    std::lock_guard<std::mutex> lock(data_);
    if (allocator_) allocator_->Decommit();
}

HRESULT CapturePin::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    // IUnknown is answered through the IPin base each time, since COM compares objects by that
    // pointer. The casts matter for the others too: each interface is a separate base with an
    // address of its own.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
        *out = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IKsPropertySet)) {
        *out = static_cast<IKsPropertySet*>(this);
    } else if (IsEqualIID(iid, IID_IAMStreamConfig)) {
        *out = static_cast<IAMStreamConfig*>(this);
    } else if (IsEqualIID(iid, IID_IQualityControl)) {
        *out = static_cast<IQualityControl*>(this);
    } else if (IsEqualIID(iid, IID_IAMPushSource)) {
        *out = static_cast<IAMPushSource*>(this);
    } else if (IsEqualIID(iid, IID_IAMLatency)) {
        *out = static_cast<IAMLatency*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The pin has no count of its own: a reference to it keeps the whole filter alive, and the last
// release may delete the filter.
ULONG CapturePin::AddRef() { return owner_.filter()->AddRef(); }
ULONG CapturePin::Release() { return owner_.filter()->Release(); }

// Call with data_ held, as for offers(): both read chosen_. A chosen format replaces the 15
// capabilities altogether, so that nothing else can be connected.
std::vector<FrameFormat> CapturePin::offered() const {
    if (chosen_) return {*chosen_};
    return {capabilities().begin(), capabilities().end()};
}

bool CapturePin::offers(const FrameFormat& format) const {
    if (chosen_) return same_format(*chosen_, format);
    for (const auto& row : capabilities())
        if (same_format(row, format)) return true;
    return false;
}

// The control lock is held throughout, so the state checked here cannot be changed by another
// connection call. data_ is held only for short reads, because the receiver may question this pin
// while it decides.
HRESULT CapturePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (receiver == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> control(owner_.control());
    if (!owner_.stopped()) return VFW_E_NOT_STOPPED;
    std::vector<FrameFormat> candidates;
    {
        std::lock_guard<std::mutex> lock(data_);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        candidates = offered();
    }
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;

    // A complete type is tried as given; a partial one (or none) selects
    // among ours in order.
    if (type != nullptr && type->pbFormat != nullptr) {
        const auto format = format_of(*type);
        bool ours = false;
        {
            std::lock_guard<std::mutex> lock(data_);
            ours = format && offers(*format);
        }
        if (!ours) return VFW_E_TYPE_NOT_ACCEPTED;
        // The caller's own type is passed on, not one rebuilt from the format, so the receiver
        // sees fields such as an unspecified frame interval just as they were given.
        return try_connection(receiver, *type, *format);
    }
    // This stays the answer if a partial type rules out every candidate; otherwise the error of
    // the last attempt is returned.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (const auto& format : candidates) {
        OwnedType ours;
        if (!make_media_type(format, ours.type)) return E_OUTOFMEMORY;
        // With nothing chosen, a partial type that names only the YUY2 subtype skips rows 0 to 2
        // and tries rows 3 to 5, largest size first.
        if (type != nullptr && !partial_type_allows(*type, ours.type)) continue;
        const HRESULT result = try_connection(receiver, ours.type, format);
        if (SUCCEEDED(result)) return result;
        last = result;
    }
    return last;
}

// The pin's own fields are written only at the end, after everything was agreed, so a failed
// attempt leaves this pin unconnected and Connect() can go on to the next candidate. Call it with
// the control lock held and data_ free.
HRESULT CapturePin::try_connection(IPin* receiver, const AM_MEDIA_TYPE& type, const FrameFormat& format) {
    ComPtr<IMemInputPin> input;
    if (FAILED(receiver->QueryInterface(IID_IMemInputPin, input.put_void()))) return VFW_E_NO_TRANSPORT;
    // The receiver learns the type before the allocator is discussed, since its requirements can
    // depend on it. From here on the receiver considers itself connected, so each failure below
    // has to disconnect it.
    const HRESULT received = receiver->ReceiveConnection(this, &type);
    if (FAILED(received)) return received;

    // The allocator: downstream's if it offers one that takes our frames,
    // else the system's memory allocator.
    const std::size_t bytes = zelcam::picture::frame_bytes(format);
    ComPtr<IMemAllocator> allocator;
    HRESULT result = input->GetAllocator(allocator.put());
    if (SUCCEEDED(result)) result = set_up_allocator(allocator.get(), input.get(), bytes);
    // Covers both a receiver without an allocator and one whose allocator refused our frame size.
    if (FAILED(result)) {
        result = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  allocator.put_void());
        if (SUCCEEDED(result)) result = set_up_allocator(allocator.get(), input.get(), bytes);
    }
    if (FAILED(result)) {
        receiver->Disconnect();
        return result;
    }

    std::lock_guard<std::mutex> lock(data_);
    free_media_type(connected_type_);
    if (!copy_media_type(connected_type_, type)) {
        receiver->Disconnect();
        return E_OUTOFMEMORY;
    }
    connected_ = true;
    connected_format_ = format;
    peer_ = ComPtr<IPin>::share(receiver);
    input_ = std::move(input);
    allocator_ = std::move(allocator);
    return S_OK;
}

// Call with data_ held and the streamer stopped. It clears this side only; the peer is not told.
// chosen_ is kept, so the next connection offers the same format, and connected_format_ means
// nothing while connected_ is false.
void CapturePin::forget_connection() {
    if (allocator_) allocator_->Decommit();
    allocator_.reset();
    input_.reset();
    peer_.reset();
    free_media_type(connected_type_);
    connected_ = false;
}

// Connections are started from the output side, so nobody has reason to call this on a capture
// pin.
HRESULT CapturePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// Ends this side alone; the other pin gets a Disconnect of its own from whoever separates the two.
// S_FALSE reports that there was nothing to undo.
HRESULT CapturePin::Disconnect() {
    std::lock_guard<std::recursive_mutex> control(owner_.control());
    if (!owner_.stopped()) return VFW_E_NOT_STOPPED;
    // Waits before taking data_, for the same reason as stop_streaming().
    streamer_.stop_and_wait();
    std::lock_guard<std::mutex> lock(data_);
    if (!connected_) return S_FALSE;
    forget_connection();
    return S_OK;
}

HRESULT CapturePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(data_);
    if (!connected_) {
        *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    *pin = ComPtr<IPin>(peer_).detach();
    return S_OK;
}

HRESULT CapturePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(data_);
    if (!connected_) {
        // Zeroed so that a caller who frees the type despite the error finds no stray pointers in
        // it.
        std::memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return copy_media_type(*type, connected_type_) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = owner_.filter();
    info->pFilter->AddRef();
    info->dir = PINDIR_OUTPUT;
    // wcsncpy adds no terminator when the name fills the space, hence the last character is set by
    // hand.
    wcsncpy(info->achName, name, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = L'\0';
    return S_OK;
}

HRESULT CapturePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

// The string goes to the caller, who frees it with CoTaskMemFree. Its size includes the
// terminator: a name of 7 characters takes 8 * 2 = 16 bytes.
HRESULT CapturePin::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    const std::size_t bytes = (std::wcslen(name) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

// A refused type gives S_FALSE, which still counts as success, so callers have to compare with
// S_OK, as SetFormat() does with its peer.
HRESULT CapturePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    const auto format = format_of(*type);
    std::lock_guard<std::mutex> lock(data_);
    return format && offers(*format) ? S_OK : S_FALSE;
}

// The list is a snapshot: formats are copied under data_ and the types are built after it is
// released, so a later SetFormat() does not alter an enumerator already handed out.
HRESULT CapturePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    *types = nullptr;
    MediaTypeEnumerator::List list;
    try {
        std::vector<FrameFormat> formats;
        {
            std::lock_guard<std::mutex> lock(data_);
            formats = offered();
        }
        for (const auto& format : formats) {
            OwnedType ours;
            if (!make_media_type(format, ours.type)) return E_OUTOFMEMORY;
            MediaTypeEnumerator::Item item(new_media_type(ours.type));
            if (!item) return E_OUTOFMEMORY;
            list.push_back(std::move(item));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return MediaTypeEnumerator::create(static_cast<IPin*>(this), std::move(list), types);
}

HRESULT CapturePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
// End of stream and flushes are sent to input pins, so an output pin answers them as unexpected.
HRESULT CapturePin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CapturePin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CapturePin::EndFlush() { return E_UNEXPECTED; }
HRESULT CapturePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT CapturePin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

// Tells graph builders that this is a capture pin. With `data` null it only reports the size
// needed; `returned` is filled before the buffer is checked, so a caller whose buffer is too small
// learns the size as well.
HRESULT CapturePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD data_bytes, DWORD* returned) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (returned != nullptr) *returned = sizeof(GUID);
    if (data == nullptr) return returned != nullptr ? S_OK : E_POINTER;
    if (data_bytes < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

HRESULT CapturePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// Works in three steps: settle the cases that need no reconnection, ask the peer and save the old
// state, then reconnect from this pin outwards. A failure in the last step undoes the whole
// change.
HRESULT CapturePin::SetFormat(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    const auto format = format_of(*type);
    if (!format) return VFW_E_INVALIDMEDIATYPE;
    std::unique_lock<std::recursive_mutex> control(owner_.control());
    OwnedType ours;
    if (!make_media_type(*format, ours.type)) return E_OUTOFMEMORY;
    ComPtr<IPin> peer;
    {
        std::lock_guard<std::mutex> lock(data_);
        // Comes before the test for a stopped filter, so choosing the format already in use
        // succeeds even while streaming. It still sets chosen_, which pins later connections to
        // it.
        if (connected_ && same_format(connected_format_, *format)) {
            chosen_ = *format;
            return S_OK;
        }
        if (!owner_.stopped()) return VFW_E_NOT_STOPPED;
        if (!connected_) {
            // Nothing to reconnect: the choice takes effect at the next Connect().
            chosen_ = *format;
            return S_OK;
        }
        peer = peer_;
    }
    // Connected in another format: downstream must take the new one, then
    // the graph connects the two pins again, and every filter that passes
    // our frames through is connected again downstream in the new format too.
    if (peer->QueryAccept(&ours.type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    FrameFormat before;
    std::optional<FrameFormat> chosen_before;
    OwnedType before_type;
    {
        std::lock_guard<std::mutex> lock(data_);
        before = connected_format_;
        chosen_before = chosen_;
        if (!copy_media_type(before_type.type, connected_type_)) return E_OUTOFMEMORY;
        // Set before reconnecting, because offers() accepts only the chosen format: with 1920x1080
        // chosen earlier, a reconnection in 640x480 would otherwise be refused by this very pin.
        chosen_ = *format;
    }
    std::vector<Link> chain;
    try {
        // Gathered while the old connections still stand, since they are recognised by the old
        // format and a reconnection may break them.
        collect_pass_through(peer.get(), before, 0, chain);
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(data_);
        chosen_ = chosen_before;
        return E_OUTOFMEMORY;
    }
    // The graph may reconnect on a thread of its own, which takes the
    // control lock to disconnect and connect this pin.
    control.unlock();
    HRESULT result = reconnect(ours.type);
    // A successful call does not prove the format: Reconnect() takes no type, so what was really
    // agreed is read back from the pin.
    if (SUCCEEDED(result) && !carries(this, *format)) result = VFW_E_INVALIDMEDIATYPE;
    std::size_t changed = 0;
    // The counter also moves past a link that failed: if the second of three fails, `changed` ends
    // at 2.
    for (; SUCCEEDED(result) && changed < chain.size(); ++changed) {
        result = reconnect_downstream(chain[changed].output.get(), chain[changed].input.get(), ours.type);
        if (SUCCEEDED(result) && !carries(chain[changed].output.get(), *format)) result = VFW_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(result)) return S_OK;

    // Downstream cannot take the new format all the way: the whole chain goes
    // back to the old one, so the graph streams as before, and the caller
    // learns that nothing changed. The pin that failed may have been left
    // unconnected, hence it is put back too.
    {
        std::lock_guard<std::mutex> lock(data_);
        // Restored first, or this pin would refuse its old format below.
        chosen_ = chosen_before;
    }
    if (!carries(this, before)) reconnect(before_type.type);
    // Looks at the links up to index `changed`, nearest first, and carries() passes over those
    // still in the old format. The results are not examined, as the caller gets the error that
    // started the return.
    for (std::size_t index = 0; index < chain.size() && index <= changed; ++index)
        if (!carries(chain[index].output.get(), before))
            reconnect_downstream(chain[index].output.get(), chain[index].input.get(), before_type.type);
    // Refusals met while connecting are reported as the invalid media type a SetFormat() caller
    // expects; other errors pass unchanged.
    return result == VFW_E_TYPE_NOT_ACCEPTED || result == VFW_E_NO_ACCEPTABLE_TYPES ? VFW_E_INVALIDMEDIATYPE
                                                                                      : result;
}

HRESULT CapturePin::reconnect_downstream(IPin* output, IPin* input, const AM_MEDIA_TYPE& type) {
    IFilterGraph* graph = owner_.graph();
    if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
    // A connection that failed to take another type is left open by the
    // graph: it is made anew between the same two pins.
    ComPtr<IPin> peer;
    if (output->ConnectedTo(peer.put()) != S_OK) return graph->ConnectDirect(output, input, &type);
    ComPtr<IFilterGraph2> graph2;
    if (FAILED(graph->QueryInterface(IID_IFilterGraph2, graph2.put_void()))) return E_NOINTERFACE;
    // ReconnectEx is needed here because plain Reconnect has no way to name the type.
    return graph2->ReconnectEx(output, &type);
}

HRESULT CapturePin::reconnect(const AM_MEDIA_TYPE& type) {
    IFilterGraph* graph = owner_.graph();
    if (graph != nullptr) {
        ComPtr<IFilterGraph2> graph2;
        if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, graph2.put_void())))
            return graph2->ReconnectEx(this, &type);
        // Without IFilterGraph2 no type can be passed, so the format is steered by chosen_, which
        // leaves this pin a single one to offer once it is set.
        return graph->Reconnect(this);
    }
    // Outside a graph the two pins are connected again directly.
    std::lock_guard<std::recursive_mutex> control(owner_.control());
    // Tested again because SetFormat() gave up the control lock before calling, so the filter may
    // have started meanwhile. The peer is read afresh for the same reason.
    if (!owner_.stopped()) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer;
    {
        std::lock_guard<std::mutex> lock(data_);
        peer = peer_;
    }
    if (!peer) return VFW_E_NOT_CONNECTED;
    // The peer goes first: if it refuses, this side still holds its connection unchanged.
    const HRESULT released = peer->Disconnect();
    if (FAILED(released)) return released;
    {
        std::lock_guard<std::mutex> lock(data_);
        // Without this, Connect() would answer that the pin is already connected. The local `peer`
        // keeps the other pin alive once peer_ is cleared.
        forget_connection();
    }
    return Connect(peer.get(), &type);
}

HRESULT CapturePin::GetFormat(AM_MEDIA_TYPE** type) {
    if (type == nullptr) return E_POINTER;
    FrameFormat format;
    {
        std::lock_guard<std::mutex> lock(data_);
        // The connection wins over the choice, and the choice over the default, I420 at 1920x1080.
        // The caller receives a type of its own to free.
        format = connected_ ? connected_format_ : chosen_ ? *chosen_ : capabilities().front();
    }
    OwnedType ours;
    if (!make_media_type(format, ours.type)) return E_OUTOFMEMORY;
    *type = new_media_type(ours.type);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::GetNumberOfCapabilities(int* count, int* size) {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = capability_count;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

// Lists all capabilities even when a format is chosen, so a host can still see the alternatives.
// Index 14 is the last; 15 gives S_FALSE, the end of the list, while a negative index is an error.
// `caps` must have room for a whole VIDEO_STREAM_CONFIG_CAPS.
HRESULT CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (type == nullptr || caps == nullptr) return E_POINTER;
    *type = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (index >= capability_count) return S_FALSE;
    const FrameFormat& format = capabilities()[static_cast<std::size_t>(index)];
    OwnedType ours;
    if (!make_media_type(format, ours.type)) return E_OUTOFMEMORY;
    *type = new_media_type(ours.type);
    if (*type == nullptr) return E_OUTOFMEMORY;
    const VIDEO_STREAM_CONFIG_CAPS row = stream_caps(format);
    std::memcpy(caps, &row, sizeof row);
    return S_OK;
}

// Quality messages are accepted but change nothing: the frame rate does not adapt to a slow
// renderer.
HRESULT CapturePin::Notify(IBaseFilter*, Quality) { return S_OK; }
HRESULT CapturePin::SetSink(IQualityControl*) { return S_OK; }

HRESULT CapturePin::GetLatency(REFERENCE_TIME* latency) {
    if (latency == nullptr) return E_POINTER;
    *latency = frame_interval;
    return S_OK;
}

HRESULT CapturePin::GetPushSourceFlags(ULONG* flags) {
    if (flags == nullptr) return E_POINTER;
    *flags = 0;
    return S_OK;
}

HRESULT CapturePin::SetPushSourceFlags(ULONG) { return E_NOTIMPL; }
// Offsets cannot be set, which agrees with the getters below reporting zero for both the offset
// and its maximum.
HRESULT CapturePin::SetStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

HRESULT CapturePin::GetStreamOffset(REFERENCE_TIME* offset) {
    if (offset == nullptr) return E_POINTER;
    *offset = 0;
    return S_OK;
}

HRESULT CapturePin::GetMaxStreamOffset(REFERENCE_TIME* offset) {
    if (offset == nullptr) return E_POINTER;
    *offset = 0;
    return S_OK;
}

HRESULT CapturePin::SetMaxStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

} // namespace zelcam_camera
