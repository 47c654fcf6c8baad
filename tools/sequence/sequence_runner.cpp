/*
 * Renders a list of jobs in parallel by giving each slot of share_items one renderer and one
 * progress entry, both indexed by the slot number. A renderer's callback stores its frame's
 * fraction in that slot, and each store or finished frame recomputes the total for the shared bar.
 * The slots share no renderer, so the atomics in the progress object are the state this code
 * shares between them.
 */
#include "tools/sequence/sequence_runner.h"

#include <algorithm>
#include <atomic>

#include "tools/sequence/shared_items.h"

namespace {

// The sequence's fraction done: whole frames plus the fractions of the
// frames in flight, one slot per renderer.
class sequence_progress {
public:
    sequence_progress(progress_bar& bar, std::size_t frames, std::size_t slots)
        : bar_(bar), frames_(frames), slots_(slots) {
        for (auto& s : slots_) s.store(0.0f, std::memory_order_relaxed);
    }

    void frame_fraction(std::size_t slot, float fraction) {
        slots_[slot].store(std::clamp(fraction, 0.0f, 1.0f), std::memory_order_relaxed);
        show();
    }
    void frame_done(std::size_t slot) {
        slots_[slot].store(0.0f, std::memory_order_relaxed);
        done_.fetch_add(1, std::memory_order_relaxed);
        show();
    }

private:
    void show() {
        float in_flight = 0.0f;
        for (const auto& s : slots_) in_flight += s.load(std::memory_order_relaxed);
        // With 10 frames, 3 done and two in flight at 0.5 and 0.25, the bar gets 3.75 / 10 =
        // 0.375.
        const double done = double(done_.load(std::memory_order_relaxed)) + double(in_flight);
        bar_.update(frames_ == 0 ? 1.0f : float(done / double(frames_)));
    }

    progress_bar& bar_;
    std::size_t frames_;
    std::vector<std::atomic<float>> slots_;
    std::atomic<std::size_t> done_{0};
};

}  // namespace

void render_frames(const std::vector<sequence_job>& jobs, int frames_in_flight,
                   const frame_renderer_factory& make_renderer, progress_bar& bar) {
    if (jobs.empty()) return;
    // At least one slot and no more than there are jobs, the same clamp share_items applies, so a
    // slot number always has a renderer.
    const std::size_t slots =
        std::clamp<std::size_t>(std::size_t(std::max(frames_in_flight, 1)), 1, jobs.size());
    std::vector<std::unique_ptr<frame_renderer>> renderers;
    renderers.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i) renderers.push_back(make_renderer());

    sequence_progress progress(bar, jobs.size(), slots);
    try {
        share_items(jobs.size(), slots, [&](std::size_t slot, std::size_t i) {
            renderers[slot]->render(
                jobs[i], [&progress, slot](float f) { progress.frame_fraction(slot, f); });
            progress.frame_done(slot);
        });
    } catch (...) {
        // The bar is finished before the failure travels on, as it is on success.
        bar.finish();
        throw;
    }
    bar.finish();
}
