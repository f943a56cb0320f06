// The window the person model looks at: placed around the people a mask
// shows, held while they stay, and the whole frame looked at again at the
// start, when they reach its edge or leave, every so many masks, and kept
// when a closer look loses one of two people.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "live_frame.h"
#include "person_window.h"

namespace zelcam::picture::testing {
namespace {

constexpr int width = 1280, height = 720;
const Window whole{0, 0, width, height};

// The mask of `window` that shows people on the given boxes (frame pixels).
std::vector<float> mask_of(const Window& window, std::initializer_list<Window> people) {
    std::vector<float> mask(static_cast<std::size_t>(mask_width) * mask_height, 0.0f);
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) {
            const double fx = window.left + (x + 0.5) * window.width() / mask_width;
            const double fy = window.top + (y + 0.5) * window.height() / mask_height;
            for (const Window& p : people) {
                if (fx >= p.left && fx < p.right && fy >= p.top && fy < p.bottom) mask[static_cast<std::size_t>(y * mask_width + x)] = 1.0f;
            }
        }
    }
    return mask;
}

bool contains(const Window& outer, const Window& inner, double margin) {
    return inner.left - outer.left >= margin - 1e-9 && inner.top - outer.top >= margin - 1e-9 &&
        outer.right - inner.right >= margin - 1e-9 && outer.bottom - inner.bottom >= margin - 1e-9;
}

// A person found in the whole frame gets a window of the model's aspect
// around them, inside the frame, at least the least height; the same person
// in that window keeps it exactly, a small move keeps it too.
TEST(PersonWindow, PlacesAWindowAroundThePersonAndHoldsIt) {
    struct Case {
        Window person;
        double least_height;  // the window's, in frame pixels
    };
    for (const Case c : {Case{{500, 400, 700, 720}, 320}, Case{{40, 560, 120, 720}, 288}, Case{{900, 200, 1100, 500}, 300}}) {
        PersonWindow person(width, height);
        EXPECT_TRUE(person.next() == whole);
        EXPECT_TRUE(person.found(mask_of(whole, {c.person}).data(), whole));
        const Window w = person.next();
        ASSERT_FALSE(w == whole);
        EXPECT_NEAR(w.width() / w.height(), static_cast<double>(mask_width) / mask_height, 1e-9);
        EXPECT_GE(w.left, 0);
        EXPECT_GE(w.top, 0);
        EXPECT_LE(w.right, width);
        EXPECT_LE(w.bottom, height);
        EXPECT_GE(w.height(), c.least_height - 1e-9);
        // The margin, a fifth of the person's height, where the frame leaves room.
        const Window room{std::max(c.person.left - 0.2 * c.person.height(), 0.0), std::max(c.person.top - 0.2 * c.person.height(), 0.0),
            std::min(c.person.right + 0.2 * c.person.height(), double{width}), std::min(c.person.bottom + 0.2 * c.person.height(), double{height})};
        EXPECT_TRUE(contains(w, room, 0)) << w.left << "," << w.top << " " << w.width() << "x" << w.height();
        for (const double move : {0.0, 4.0, -4.0}) {
            const Window moved{c.person.left + move, c.person.top, c.person.right + move, c.person.bottom};
            EXPECT_TRUE(person.found(mask_of(w, {moved}).data(), w));
            EXPECT_TRUE(person.next() == w) << "moved " << move;
        }
    }
}

// Back to the whole frame: nobody in the window, someone reaching out of
// it, the person moving towards its edge (a new window around them, not the
// whole frame), and every look_every masks; a look that finds the person
// where they were keeps the window and is not used.
TEST(PersonWindow, LooksAgainWhenTheWindowMayMissSomeone) {
    const Window seated{500, 400, 700, 720};
    PersonWindowSettings settings;
    settings.look_every = 5;
    const auto placed = [&] {
        PersonWindow person(width, height, settings);
        person.found(mask_of(whole, {seated}).data(), whole);
        return person;
    };
    {
        PersonWindow person = placed();
        const Window w = person.next();
        person.found(mask_of(w, {}).data(), w);
        EXPECT_TRUE(person.next() == whole) << "nobody";
    }
    {
        PersonWindow person = placed();
        const Window w = person.next();
        person.found(mask_of(w, {seated, Window{w.left - 50, 450, w.left + 40, 600}}).data(), w);
        EXPECT_TRUE(person.next() == whole) << "an arm out of the window";
    }
    {
        PersonWindow person = placed();
        const Window w = person.next();
        person.found(mask_of(w, {seated}).data(), w);
        const Window near_edge{w.right - 210, 400, w.right - 10, 720};
        person.found(mask_of(w, {near_edge}).data(), w);
        EXPECT_FALSE(person.next() == whole);
        EXPECT_FALSE(person.next() == w);
        EXPECT_TRUE(contains(person.next(), near_edge, 0));
    }
    {
        PersonWindow person = placed();
        const Window w = person.next();
        for (int i = 0; i < settings.look_every - 1; ++i) person.found(mask_of(w, {seated}).data(), w);
        EXPECT_TRUE(person.next() == w);
        person.found(mask_of(w, {seated}).data(), w);
        EXPECT_TRUE(person.next() == whole) << "the look every so many masks";
        // A window mask still on its way changes nothing.
        person.found(mask_of(w, {seated}).data(), w);
        EXPECT_TRUE(person.next() == whole);
        EXPECT_FALSE(person.found(mask_of(whole, {seated}).data(), whole));
        EXPECT_TRUE(person.next() == w);
        // A look that finds someone come in moves the window over both.
        for (int i = 0; i < settings.look_every; ++i) person.found(mask_of(w, {seated}).data(), w);
        const Window visitor{100, 300, 250, 720};
        EXPECT_TRUE(person.found(mask_of(whole, {seated, visitor}).data(), whole));
        EXPECT_TRUE(contains(person.next(), visitor, 0));
        EXPECT_TRUE(contains(person.next(), seated, 0));
    }
}

// Two people found by a look; the window's first mask shows only one: the
// window is given up and the whole frame kept while they stay, tried again
// once they have moved.
TEST(PersonWindow, KeepsTheWholeFrameWhenTheWindowLosesSomeone) {
    const Window left{200, 400, 400, 720}, right{800, 400, 1000, 720};
    PersonWindow person(width, height);
    person.found(mask_of(whole, {left, right}).data(), whole);
    const Window w = person.next();
    ASSERT_FALSE(w == whole);
    EXPECT_FALSE(person.found(mask_of(w, {left}).data(), w));
    EXPECT_TRUE(person.next() == whole);
    EXPECT_TRUE(person.found(mask_of(whole, {left, right}).data(), whole));
    EXPECT_TRUE(person.next() == whole);
    const Window moved{left.left + 150, left.top, left.right + 150, left.bottom};
    EXPECT_TRUE(person.found(mask_of(whole, {moved, right}).data(), whole));
    EXPECT_FALSE(person.next() == whole);
}

} // namespace
} // namespace zelcam::picture::testing
