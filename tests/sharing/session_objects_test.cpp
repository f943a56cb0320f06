// The session's owner mutex and frame block as Windows keeps them, under
// Wine: each object's security descriptor read back from the object itself,
// the names an AppContainer instance uses opening the very objects a desktop
// instance made, and an AppContainer instance that never owns nor makes
// anything.
//
// Wine has no AppContainers: every process here is a desktop one, and the
// container's side is played by passing Host::app_container. What Wine
// cannot show: that a container's "Local\" lands in its own namespace
// (Wine resolves it to the session's, so a wrong container name could pass
// the reading test only if it started with "Local\", which the name test
// rules out), that "Session\<id>\" from inside a container leads through
// \Sessions\BNOLINKS to the session's objects, and that the DACL and the
// implicit medium label are enforced: Wine admits any open, so the denials
// (another user, a container writing the block or asking for more than it
// is granted) are shown only as the entries that would make them.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame_block.h"
#include "owner_lock_win.h"
#include "session_objects_win.h"
#include "shared_view_win.h"
#include "unique_handle.h"

namespace {

namespace sharing = zelcam_camera::sharing;
using sharing::Host;

// The SID of the user this test runs as, read here rather than by the code
// under test.
std::vector<std::uint8_t> own_token_user() {
    HANDLE raw = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
    const UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    std::vector<std::uint8_t> user(needed);
    EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed));
    return user;
}

PSID sid_of(std::vector<std::uint8_t>& token_user) {
    return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

std::wstring text_of(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(unreadable)";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// A desktop instance on a thread of its own, as another program would be:
// it makes the session's mutex and, when `owning`, holds it until it ends.
class DesktopInstance {
public:
    explicit DesktopInstance(bool owning) {
        thread_ = std::thread([this, owning] {
            sharing::OwnerLock lock(Host::desktop);
            made_ = lock.valid();
            held_ = owning && lock.try_take();
            SetEvent(ready_.get());
            WaitForSingleObject(stop_.get(), 30000);
        });
        WaitForSingleObject(ready_.get(), 30000);
    }
    ~DesktopInstance() {
        SetEvent(stop_.get());
        thread_.join();
    }
    bool made() const { return made_; }
    bool held() const { return held_; }

private:
    UniqueHandle ready_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool made_ = false;
    bool held_ = false;
    std::thread thread_;
};

// Each object as a desktop instance makes it: owner this user; a DACL of
// exactly two allowing entries, not inherited, this user with all the
// object's rights and ALL APPLICATION PACKAGES with the least a reader in a
// container needs.
TEST(SessionObjects, EachObjectAdmitsThisUserAndContainersWithTheirRightsOnly) {
    auto user = own_token_user();
    PSID packages = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-15-2-1", &packages));

    sharing::OwnerLock lock(Host::desktop);
    ASSERT_TRUE(lock.valid());
    sharing::SharedView block(sharing::SharedView::Access::write, Host::desktop);
    ASSERT_NE(block.data(), nullptr);

    struct Row {
        const char* object;
        UniqueHandle handle; // opened by name with READ_CONTROL only: the object itself, not our handle
        DWORD user_access;
        DWORD packages_access;
    };
    Row rows[] = {
        {"owner mutex",
         UniqueHandle(OpenMutexW(READ_CONTROL, FALSE, sharing::session_object_name(L"Owner", Host::desktop).c_str())),
         MUTEX_ALL_ACCESS, SYNCHRONIZE | MUTEX_MODIFY_STATE},
        {"frame block",
         UniqueHandle(
             OpenFileMappingW(READ_CONTROL, FALSE, sharing::session_object_name(L"Frames", Host::desktop).c_str())),
         SECTION_ALL_ACCESS, SECTION_MAP_READ},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.object);
        ASSERT_TRUE(row.handle.valid()) << GetLastError();
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(row.handle.get(), SE_KERNEL_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                  nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(owner, nullptr);
        EXPECT_TRUE(EqualSid(owner, sid_of(user))) << text_of(owner);
        ASSERT_NE(dacl, nullptr) << "no DACL: everyone admitted";
        ASSERT_EQ(dacl->AceCount, 2);
        int user_entries = 0;
        int packages_entries = 0;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &entry));
            const auto* header = static_cast<ACE_HEADER*>(entry);
            ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
            EXPECT_EQ(header->AceFlags, 0) << "entry " << i;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if (EqualSid(sid, sid_of(user))) {
                ++user_entries;
                EXPECT_EQ(allowed->Mask, row.user_access);
            } else if (EqualSid(sid, packages)) {
                ++packages_entries;
                EXPECT_EQ(allowed->Mask, row.packages_access);
            } else {
                ADD_FAILURE() << "an entry for " << testing::PrintToString(text_of(sid));
            }
        }
        EXPECT_EQ(user_entries, 1);
        EXPECT_EQ(packages_entries, 1);
        LocalFree(descriptor);
    }
    LocalFree(packages);
}

// The names a container uses, "Session\<id>\" and the desktop name's own
// tail, open the objects a desktop instance made: the mutex it holds is held
// seen through them, and the frame it publishes is read through them.
TEST(SessionObjects, ContainerNamesOpenTheObjectsADesktopInstanceMade) {
    auto user = own_token_user();
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const std::wstring desktop = sharing::session_object_name(L"Owner", Host::desktop);
    const std::wstring container = sharing::session_object_name(L"Owner", Host::app_container);
    const std::wstring tail =
        L"ZelCam.Live." + std::to_wstring(sharing::layout_version) + L"." + text_of(sid_of(user)) + L".Owner";
    EXPECT_EQ(desktop, L"Local\\" + tail);
    EXPECT_EQ(container, L"Session\\" + std::to_wstring(session) + L"\\" + tail);

    {
        const DesktopInstance owner(true);
        ASSERT_TRUE(owner.held());
        const UniqueHandle seen(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, container.c_str()));
        ASSERT_TRUE(seen.valid()) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(seen.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not the owner's mutex";
    }

    sharing::SharedView written(sharing::SharedView::Access::write, Host::desktop);
    ASSERT_NE(written.data(), nullptr);
    sharing::format_block(written.data(), written.size());
    const zelcam::picture::FrameFormat format{zelcam::picture::PixelFormat::rgb32, 64, 48};
    const std::vector<std::uint8_t> bytes(zelcam::picture::frame_bytes(format), 0x5A);
    sharing::Outgoing out;
    out.format = format;
    out.bytes = bytes.data();
    out.device = 42;
    ASSERT_TRUE(sharing::publish(written.data(), written.size(), out, GetTickCount64()));
    const sharing::SharedView read(sharing::SharedView::Access::read, Host::app_container);
    ASSERT_NE(read.data(), nullptr);
    sharing::SharedFrame frame;
    ASSERT_EQ(sharing::read_newest(read.data(), read.size(), 0, frame), sharing::ReadResult::fresh);
    EXPECT_EQ(frame.device, 42u);
    EXPECT_EQ(frame.bytes, bytes);
}

// A container instance makes no object, never keeps the mutex, and tells a
// desktop owner from none, whichever came first.
TEST(SessionObjects, AContainerInstanceNeverOwnsAndMakesNothing) {
    const std::wstring owner_name = sharing::session_object_name(L"Owner", Host::desktop);
    const std::wstring frames_name = sharing::session_object_name(L"Frames", Host::desktop);
    const auto exists = [](HANDLE opened) {
        const UniqueHandle handle(opened);
        return handle.valid();
    };

    struct Row {
        const char* desktop;
        bool desktop_there;
        bool desktop_owning;
        bool others_hold; // what the container's look must find
    };
    const Row rows[] = {
        {"no desktop instance", false, false, false},
        {"a desktop instance, not owning", true, false, false},
        {"a desktop owner", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desktop);
        std::unique_ptr<DesktopInstance> desktop;
        if (row.desktop_there) desktop = std::make_unique<DesktopInstance>(row.desktop_owning);
        {
            sharing::OwnerLock container(Host::app_container);
            EXPECT_TRUE(container.valid());
            EXPECT_FALSE(container.try_take());
            EXPECT_FALSE(container.held());
            EXPECT_EQ(container.others_hold(), row.others_hold);
            const sharing::SharedView block(sharing::SharedView::Access::write, Host::app_container);
            EXPECT_EQ(block.data(), nullptr);
        }
        EXPECT_EQ(exists(OpenMutexW(SYNCHRONIZE, FALSE, owner_name.c_str())), row.desktop_there);
        EXPECT_FALSE(exists(OpenFileMappingW(FILE_MAP_READ, FALSE, frames_name.c_str())));
        if (row.desktop_there && !row.desktop_owning) {
            // The container's look left the mutex free: a desktop instance
            // (on a thread of its own: a mutex is its holder thread's again
            // for the asking) takes it.
            const DesktopInstance next(true);
            EXPECT_TRUE(next.held());
        }
    }

    // A container instance that started first finds the owner that came
    // after, and none again once it ended.
    sharing::OwnerLock container(Host::app_container);
    container.try_take();
    EXPECT_FALSE(container.others_hold());
    {
        const DesktopInstance owner(true);
        ASSERT_TRUE(owner.made() && owner.held());
        container.try_take();
        EXPECT_TRUE(container.others_hold());
    }
    container.try_take();
    EXPECT_FALSE(container.others_hold());
}

} // namespace
