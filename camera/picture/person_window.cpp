#include "person_window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "live_frame.h"

namespace zelcam::picture {
namespace {

// The model's aspect, width over height.
constexpr double model_aspect = static_cast<double>(mask_width) / mask_height;

// Whether two boxes lie within a tenth of their size of each other on every
// side: the people have not moved.
bool close(const Window& a, const Window& b) {
    const double slack = 0.1 * std::max(a.height(), b.height());
    return std::abs(a.left - b.left) <= slack && std::abs(a.right - b.right) <= slack && std::abs(a.top - b.top) <= slack &&
        std::abs(a.bottom - b.bottom) <= slack;
}

} // namespace

PersonWindow::PersonWindow(int width, int height, PersonWindowSettings settings)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), settings_(settings) {
    settings_.margin = std::max(settings_.margin, 0.0);
    settings_.least_margin = std::clamp(settings_.least_margin, 0.0, settings_.margin);
    settings_.least_fill = std::clamp(settings_.least_fill, 0.0, 1.0);
    settings_.least_height = std::clamp(settings_.least_height, 0.05, 1.0);
    settings_.look_every = std::max(settings_.look_every, 1);
    settings_.least_kept = std::clamp(settings_.least_kept, 0.0, 1.0);
    next_ = held_ = whole();
    look_.assign(static_cast<std::size_t>(mask_width) * mask_height, 0);
    window_mask_ = part_ = look_;
    label_.assign(look_.size(), 0);
    stack_.assign(look_.size(), 0);
}

// The share of the person pixels (>= 0.5) of `from`, a mask of window `a`,
// that lie inside window `b` and that `to`, a mask of `b`, marks too; 1
// when none lie inside.
double PersonWindow::kept(const std::vector<unsigned char>& from, const Window& a, const float* to, const Window& b) {
    const double sx = a.width() / mask_width, sy = a.height() / mask_height;
    long inside = 0, both = 0;
    for (int y = 0; y < mask_height; ++y) {
        for (int x = 0; x < mask_width; ++x) {
            if (from[static_cast<std::size_t>(y) * mask_width + static_cast<std::size_t>(x)] == 0) continue;
            // The pixel's centre in the other mask.
            const double u = (a.left + (x + 0.5) * sx - b.left) / b.width() * mask_width;
            const double v = (a.top + (y + 0.5) * sy - b.top) / b.height() * mask_height;
            if (u < 0 || v < 0 || u >= mask_width || v >= mask_height) continue;
            ++inside;
            both += to[static_cast<std::size_t>(v) * mask_width + static_cast<std::size_t>(u)] >= 0.5f;
        }
    }
    return inside > 0 ? static_cast<double>(both) / static_cast<double>(inside) : 1.0;
}

Window PersonWindow::whole() const { return Window{0, 0, static_cast<double>(width_), static_cast<double>(height_)}; }

void PersonWindow::look_again() {
    next_ = whole();
    since_look_ = 0;
}

void PersonWindow::hold(const Window& window) {
    next_ = held_ = window;
}

Window PersonWindow::around(const Window& box) const {
    const double margin = settings_.margin * box.height();
    double w = box.width() + 2 * margin, h = box.height() + 2 * margin;
    h = std::max({h, w / model_aspect, settings_.least_height * height_});
    w = h * model_aspect;
    // The frame's own aspect may differ from the model's: a window as wide
    // or as high as the frame is the whole frame.
    if (w >= width_ || h >= height_) return whole();
    const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const double left = std::clamp(cx - w / 2, 0.0, width_ - w), top = std::clamp(cy - h / 2, 0.0, height_ - h);
    return Window{left, top, left + w, top + h};
}

bool PersonWindow::found(const float* mask, const Window& window) {
    // The people's box in mask pixels.
    int x0 = mask_width, y0 = mask_height, x1 = -1, y1 = -1;
    for (int y = 0; y < mask_height; ++y) {
        const float* row = mask + static_cast<std::size_t>(y) * mask_width;
        for (int x = 0; x < mask_width; ++x) {
            if (!(row[x] >= 0.5f)) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    const bool was_whole = window == whole();
    // A window's mask that comes in while a look is under way is composed
    // but moves nothing.
    if (!was_whole && next_ == whole()) return true;
    const double sx = window.width() / mask_width, sy = window.height() / mask_height;
    const Window box{window.left + x0 * sx, window.top + y0 * sy, window.left + (x1 + 1) * sx, window.top + (y1 + 1) * sy};
    const auto keep = [&](std::vector<unsigned char>& to) {
        for (std::size_t i = 0; i < to.size(); ++i) to[i] = mask[i] >= 0.5f;
    };

    if (was_whole) {
        since_look_ = 0;
        if (held_ != whole()) {
            // A look while a window is held: the window's masks are finer,
            // so the look is only composed when it shows the people
            // elsewhere; one that lost them (the model misses a small
            // person now and then) or shows them where they were keeps the
            // window.
            const bool lost = x1 < 0 || kept(window_mask_, held_, mask, window) < settings_.least_kept;
            if (lost || (well_inside(box, held_) && fills(box, held_))) {
                next_ = held_;
                return false;
            }
            keep(look_);
            box_of_look_ = box;
            hold(around(box));
            checks_ = true;
            return true;
        }
        if (x1 < 0) return true;
        keep(look_);
        box_of_look_ = box;
        if (failed_ && close(box, failed_box_)) return true;
        failed_ = false;
        hold(around(box));
        checks_ = true;
        return true;
    }

    if (x1 < 0) {
        // Nobody: the person left the window, or the model lost them.
        look_again();
        return true;
    }
    // The first mask of a window placed by a look keeps what the look found
    // inside it, or the window is given up for as long as the people stay.
    if (checks_) {
        checks_ = false;
        if (loses_someone(mask, window)) {
            failed_ = true;
            failed_box_ = box_of_look_;
            look_again();
            held_ = whole();
            return false;
        }
    }
    keep(window_mask_);
    // Touching the window's edge where the frame goes on: what lies beyond
    // is unknown.
    const bool touches = (x0 == 0 && window.left > 0.5) || (y0 == 0 && window.top > 0.5) ||
        (x1 == mask_width - 1 && window.right < width_ - 0.5) || (y1 == mask_height - 1 && window.bottom < height_ - 0.5);
    if (touches || ++since_look_ >= settings_.look_every) {
        look_again();
        return true;
    }
    // Kept while the box lies well inside the window held and fills enough
    // of it.
    if (!(well_inside(box, held_) && fills(box, held_))) hold(around(box));
    return true;
}

bool PersonWindow::loses_someone(const float* mask, const Window& window) {
    // The look's people apart: its person pixels labelled by 4-connected
    // part, the parts of at least a tenth of them each checked alone.
    const auto n = static_cast<std::size_t>(mask_width) * mask_height;
    std::fill(label_.begin(), label_.end(), 0);
    long total = 0;
    for (const unsigned char v : look_) total += v;
    int parts = 0;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (look_[seed] == 0 || label_[seed] != 0) continue;
        ++parts;
        std::size_t top = 0;
        stack_[top++] = seed;
        label_[seed] = parts;
        long size = 0;
        while (top > 0) {
            const std::size_t i = stack_[--top];
            ++size;
            const std::size_t x = i % mask_width;
            const std::size_t next[4] = {x > 0 ? i - 1 : n, x + 1 < mask_width ? i + 1 : n, i >= mask_width ? i - mask_width : n,
                i + mask_width < n ? i + mask_width : n};
            for (const std::size_t j : next) {
                if (j < n && look_[j] != 0 && label_[j] == 0) {
                    label_[j] = parts;
                    stack_[top++] = j;
                }
            }
        }
        if (10 * size < total) continue;
        for (std::size_t i = 0; i < n; ++i) part_[i] = label_[i] == parts;
        if (kept(part_, whole(), mask, window) < settings_.least_kept) return true;
    }
    return false;
}

bool PersonWindow::well_inside(const Window& box, const Window& window) const {
    const double least = settings_.least_margin * box.height();
    return (box.left - window.left >= least || window.left < 0.5) && (box.top - window.top >= least || window.top < 0.5) &&
        (window.right - box.right >= least || window.right > width_ - 0.5) &&
        (window.bottom - box.bottom >= least || window.bottom > height_ - 0.5);
}

bool PersonWindow::fills(const Window& box, const Window& window) const {
    return box.height() >= settings_.least_fill * window.height() ||
        window.height() <= settings_.least_height * height_ + 0.5;
}

} // namespace zelcam::picture
