// The mask worker built with a damaged model resource (the model cut short)
// or none: no mask ever, and no crash, however it is used.
#include <gtest/gtest.h>

#include "mask_worker.h"

#include <windows.h>

#include <vector>

namespace {

TEST(UnusableModel, NoMaskAndNoCrash) {
    std::vector<float> rgb(256 * 144 * 3, 0.5f);
    std::vector<float> mask(256 * 144);
    {
        zelcam_camera::MaskWorker first;
        zelcam_camera::MaskWorker second;
        for (int i = 0; i < 20; ++i) {
            first.submit(rgb.data());
            second.submit(rgb.data());
            Sleep(10);
            EXPECT_FALSE(first.newest(mask.data()));
            EXPECT_FALSE(second.newest(mask.data()));
        }
    }
    zelcam_camera::MaskWorker later;
    later.submit(rgb.data());
    Sleep(100);
    EXPECT_FALSE(later.newest(mask.data()));
}

} // namespace
