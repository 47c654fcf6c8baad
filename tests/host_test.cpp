// The stand-in host runtime: worker tasks and barrier, progress, the
// repository, the heap counter, messages, scene queries (bounding box,
// lookup, camera, registrations), rays and samplers, and module loading.
#include "host/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sets the worker count for one test and restores the default afterwards.
class worker_count_guard {
public:
    explicit worker_count_guard(int n) { qorhost::set_worker_count(n); }
    // Goes back to the default count (0), not to the count that was set before the guard, so an
    // inner guard would also end an outer one's limit.
    ~worker_count_guard() { qorhost::set_worker_count(0); }
    // The count is shared by the whole process. A copy's destructor would put the default back
    // while the original guard is still meant to hold the limit.
    worker_count_guard(const worker_count_guard&) = delete;
    worker_count_guard& operator=(const worker_count_guard&) = delete;
};

// How many tasks run at the same moment, at most.
struct concurrency_probe {
    // Both counters are atomic because tasks on different workers enter and leave at the same
    // moment.
    std::atomic<int> active{0};
    std::atomic<int> peak{0};

    // Raises `peak` to the new count without a lock. If now is 3 and seen is 2, the exchange
    // stores 3. If another task has stored 4 in the meantime, the failed exchange loads 4 into
    // seen and the loop ends, since 3 is not above 4. A weak exchange may also fail for no reason,
    // and then the loop simply tries again.
    void enter() {
        const int now = active.fetch_add(1) + 1;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { active.fetch_sub(1); }
};

// Counts its runs and writes a plain (non-atomic) result, which the barrier
// must make visible to the waiting thread.
class probe_task final : public qorTask {
public:
    probe_task() = default;
    // The task does not own the probe, and a null one switches the concurrency count off. The
    // index decides the expected result, index * index.
    probe_task(concurrency_probe* probe, int index) : probe_(probe), index_(index) {}

    bool run() override {
        runs.fetch_add(1);
        if (probe_ != nullptr) probe_->enter();
        std::this_thread::sleep_for(200us);  // long enough for tasks to overlap
        result = index_ * index_;
        if (probe_ != nullptr) probe_->leave();
        return true;
    }

    // Atomic, unlike `result`, because a test may poll it from its own thread while the task is
    // still running.
    std::atomic<int> runs{0};
    // No square is negative, so -1 marks a task that has not run, even for index 0, whose result
    // is 0.
    int result = -1;

private:
    concurrency_probe* probe_ = nullptr;
    int index_ = 0;
};

TEST(HostTasks, EveryTaskRunsOnceBeforeTheBarrierAndWithinTheWorkerLimit) {
    constexpr int task_count = 64;
    for (const int workers : {1, 3, 0}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers << " (0: every core)");
        worker_count_guard guard(workers);
        // Read back from the host rather than taken from `workers`: in the last round that is 0,
        // which stands for the default count and would be no bound at all.
        const int limit = qorhost::worker_count();
        qorhost::scene s;
        concurrency_probe probe;
        std::vector<std::unique_ptr<probe_task>> tasks;
        for (int i = 0; i < task_count; ++i) {
            // The scene gets a raw pointer, so each task needs an address that stays put. The
            // vector may move its unique_ptrs as it grows, but not the tasks they point to. The
            // tasks have to live until the barrier has returned.
            tasks.push_back(std::make_unique<probe_task>(&probe, i));
            qor_add_thread_task(s, tasks.back().get(), true);
        }
        qor_thread_barrier(s);
        for (int i = 0; i < task_count; ++i) {
            EXPECT_EQ(tasks[std::size_t(i)]->runs.load(), 1) << "task " << i;
            EXPECT_EQ(tasks[std::size_t(i)]->result, i * i) << "task " << i;
        }
        // Only an upper bound: how many tasks really overlap depends on how the system schedules
        // the workers, so a peak below the limit is no failure.
        EXPECT_LE(probe.peak.load(), limit);
        EXPECT_EQ(probe.active.load(), 0);
    }
}

TEST(HostTasks, WorkerCountDefaultsToEveryCoreAndCanBeLimited) {
    const int all = qorhost::worker_count();
    EXPECT_GE(all, 1);
    {
        worker_count_guard guard(2);
        EXPECT_EQ(qorhost::worker_count(), 2);
        qorhost::set_worker_count(-5);  // not a count: back to the default
        EXPECT_EQ(qorhost::worker_count(), all);
    }
    EXPECT_EQ(qorhost::worker_count(), all);
}

// Tasks start on a worker as soon as they are queued, with either flag, not
// only when someone waits at the barrier.
TEST(HostTasks, TasksStartWithoutTheBarrier) {
    for (const bool now : {true, false}) {
        SCOPED_TRACE(now ? "now" : "later");
        worker_count_guard guard(1);
        qorhost::scene s;
        probe_task task;
        qor_add_thread_task(s, &task, now);
        // The deadline turns a task that does not start into a failed expectation instead of a
        // test that hangs. The wait normally ends as soon as the worker picks the task up.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (task.runs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(task.runs.load(), 1);
        // `runs` goes up at the start of run(), so the task may still be sleeping or writing its
        // result here. It is declared after the scene and so destroyed before it, which makes this
        // wait necessary. The check below shows that the barrier does not run the task a second
        // time.
        qor_thread_barrier(s);
        EXPECT_EQ(task.runs.load(), 1);
    }
}

TEST(HostTasks, BarrierCoversTasksQueuedBeforeAWorkerCountChange) {
    worker_count_guard guard(2);
    qorhost::scene s;
    std::vector<std::unique_ptr<probe_task>> tasks;
    for (int i = 0; i < 48; ++i) {
        // Tasks 0 to 15 are queued with two workers, 16 to 31 with one and 32 to 47 with four. The
        // count changes while earlier tasks may still be waiting or running, and none of them may
        // be lost or run twice.
        if (i == 16) qorhost::set_worker_count(1);
        if (i == 32) qorhost::set_worker_count(4);
        tasks.push_back(std::make_unique<probe_task>(nullptr, i));
        qor_add_thread_task(s, tasks.back().get(), true);
    }
    qor_thread_barrier(s);
    for (const auto& t : tasks) EXPECT_EQ(t->runs.load(), 1);
}

TEST(HostTasks, ScenesWaitOnlyForTheirOwnTasksAndOnDestruction) {
    qorhost::scene a;
    // On the heap so that this scene can be ended by hand while its tasks are still alive to be
    // checked. As a plain local it would outlive tasks_b, and its destructor would come too late
    // for the test to look at the counts.
    auto b = std::make_unique<qorhost::scene>();
    std::vector<std::unique_ptr<probe_task>> tasks_a, tasks_b;
    for (int i = 0; i < 16; ++i) {
        tasks_a.push_back(std::make_unique<probe_task>(nullptr, i));
        tasks_b.push_back(std::make_unique<probe_task>(nullptr, i));
        qor_add_thread_task(a, tasks_a.back().get(), true);
        qor_add_thread_task(*b, tasks_b.back().get(), true);
    }
    qor_thread_barrier(a);
    for (const auto& t : tasks_a) EXPECT_EQ(t->runs.load(), 1);
    b.reset();  // no barrier: the scene waits before it goes
    for (const auto& t : tasks_b) EXPECT_EQ(t->runs.load(), 1);
    qor_thread_barrier(a);  // nothing left: returns at once
}

TEST(HostTasks, WithoutASceneATaskRunsOnTheCallingThread) {
    probe_task task;
    qor_add_thread_task(nullptr, &task, true);
    EXPECT_EQ(task.runs.load(), 1);
    qor_thread_barrier(nullptr);
}

// Queues a probe task into its scene when it runs, as a task that splits
// its work would.
class queueing_task final : public qorTask {
public:
    queueing_task(qorScene* s, probe_task* inner) : scene_(s), inner_(inner) {}
    bool run() override {
        // Queued before run() returns, so once a barrier has covered this task the inner one is
        // already in the scene, and the next barrier waits for it. The inner task is not owned
        // here and must outlive that second barrier.
        qor_add_thread_task(scene_, inner_, true);
        runs.fetch_add(1);
        return true;
    }
    std::atomic<int> runs{0};

private:
    qorScene* scene_;
    probe_task* inner_;
};

// One worker means one task at a time in the whole process, however many
// threads queue tasks into however many scenes; a task may queue another.
TEST(HostTasks, OneWorkerRunsOneTaskAtATimeAcrossScenesAndThreads) {
    worker_count_guard guard(1);
    concurrency_probe probe;
    constexpr int threads = 4;
    constexpr int per_thread = 12;
    std::vector<std::unique_ptr<probe_task>> tasks;
    for (int i = 0; i < threads * per_thread; ++i)
        tasks.push_back(std::make_unique<probe_task>(&probe, i));
    std::vector<std::thread> queuers;
    for (int t = 0; t < threads; ++t) {
        // Each thread has a scene of its own and a separate run of 12 tasks: thread 2 with i = 5
        // takes task 2 * 12 + 5 = 29. The vector is only read while the threads are alive, so it
        // needs no lock.
        queuers.emplace_back([&tasks, t] {
            qorhost::scene s;
            for (int i = 0; i < per_thread; ++i)
                qor_add_thread_task(s, tasks[std::size_t(t * per_thread + i)].get(), true);
            qor_thread_barrier(s);
        });
    }
    for (std::thread& q : queuers) q.join();
    for (const auto& task : tasks) EXPECT_EQ(task->runs.load(), 1);
    // Exactly 1, not just at most 1: tasks did run, so the peak is at least 1, and a higher value
    // would mean that two scenes had tasks running side by side.
    EXPECT_EQ(probe.peak.load(), 1);

    // With one worker the outer task occupies it while it queues the inner one, so queueing must
    // return without waiting for the inner task to run, or neither would finish. Two workers allow
    // the inner task to start while the outer one is still busy.
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        qorhost::set_worker_count(workers);
        qorhost::scene s;
        probe_task inner;
        queueing_task outer(s, &inner);
        qor_add_thread_task(s, &outer, true);
        qor_thread_barrier(s);
        EXPECT_EQ(outer.runs.load(), 1);
        qor_thread_barrier(s);  // covers the task queued by the task
        EXPECT_EQ(inner.runs.load(), 1);
    }
}

class throwing_task final : public qorTask {
public:
    bool run() override { throw std::runtime_error("boom"); }
};

// An exception has nowhere to go on a worker thread: it becomes an error
// message, and the barrier still returns.
TEST(HostTasks, ATaskThatThrowsIsReportedAndTheBarrierReturns) {
    qorhost::message_capture messages;
    qorhost::scene s;
    throwing_task bad;
    probe_task good;
    // Queued ahead of the good task, so that the good task's run shows the exception did not stop
    // work queued after it.
    qor_add_thread_task(s, &bad, true);
    qor_add_thread_task(s, &good, true);
    qor_thread_barrier(s);
    EXPECT_EQ(good.runs.load(), 1);
    // Compares the whole text, so it also shows that the failure is reported once and that the
    // good task reports nothing.
    EXPECT_EQ(messages.text(qorhost::severity::error), "worker task failed: boom\n");
}

// ---------------------------------------------------------------------------
// Progress

class progress_task final : public qorTask {
public:
    progress_task(qorScene* s, float step) : scene_(s), step_(step) {}
    bool run() override {
        qor_progress_add(scene_, step_);
        return true;
    }

private:
    qorScene* scene_;
    float step_;
};

TEST(HostProgress, ConcurrentAddsSumAndReachTheCallback) {
    qorhost::scene s;
    std::atomic<int> calls{0};
    std::atomic<float> highest{-1.0f};
    // The adds come from tasks on several workers, so the callback keeps its counts in atomics and
    // raises the highest value with the same exchange loop as concurrency_probe. Starting at -1
    // lets even a report of 0 register.
    s.set_progress_callback([&](float f) {
        calls.fetch_add(1);
        float seen = highest.load();
        while (f > seen && !highest.compare_exchange_weak(seen, f)) {
        }
    });
    qor_progress_set(s, 0.5f);
    EXPECT_EQ(s.progress(), 0.5f);
    qor_progress_set(s, 0.0f);
    // 64 steps of 1/64: every partial sum is exact in float, in any order.
    constexpr int steps = 64;
    std::vector<std::unique_ptr<progress_task>> tasks;
    for (int i = 0; i < steps; ++i) {
        tasks.push_back(std::make_unique<progress_task>(s, 1.0f / float(steps)));
        qor_add_thread_task(s, tasks.back().get(), true);
    }
    qor_thread_barrier(s);
    EXPECT_EQ(s.progress(), 1.0f);
    // Two direct sets and 64 adds make 66 calls: one for each change, with none merged or dropped.
    EXPECT_EQ(calls.load(), 2 + steps);
    // Shows that the callback is given the running total and not the step. With steps alone the
    // highest value would remain the 0.5 from the first set.
    EXPECT_EQ(highest.load(), 1.0f);
}

// ---------------------------------------------------------------------------
// Repository

TEST(HostRepository, OnePointerPerSceneAndKey) {
    qorhost::scene a, b;
    int x = 0, y = 0, z = 0;
    // A slot belongs to a scene and a key together. These three handles differ in at least one of
    // the two, so the three pointers stored through them must not overwrite each other.
    qorRepository* ax = qor_repository_open(a, "skylight");
    qorRepository* ay = qor_repository_open(a, "other");
    qorRepository* bx = qor_repository_open(b, "skylight");
    ASSERT_NE(ax, nullptr);
    EXPECT_EQ(qor_repository_get_pointer(ax), nullptr);
    qor_repository_set_pointer(ax, &x);
    qor_repository_set_pointer(ay, &y);
    qor_repository_set_pointer(bx, &z);
    EXPECT_EQ(qor_repository_get_pointer(ax), &x);
    EXPECT_EQ(qor_repository_get_pointer(ay), &y);
    EXPECT_EQ(qor_repository_get_pointer(bx), &z);
    // A second handle on the same slot sees the same pointer, and the slot
    // keeps it after every handle is closed.
    qorRepository* again = qor_repository_open(a, "skylight");
    EXPECT_EQ(qor_repository_get_pointer(again), &x);
    for (qorRepository* r : {ax, ay, bx, again}) qor_repository_close(r);
    EXPECT_EQ(a.repository("skylight"), &x);
    EXPECT_EQ(a.repository("other"), &y);
    EXPECT_EQ(b.repository("skylight"), &z);
    EXPECT_EQ(b.repository("other"), nullptr);
    EXPECT_EQ(a.repository("never"), nullptr);
}

// Freeing a published block empties its slot and gives the block back to
// the heap; the other keys and scenes keep theirs, and a key without a block
// (or never opened) is left as it is.
TEST(HostRepository, FreeingAPublishedBlockEmptiesItsSlotOnly) {
    qorhost::scene a, b;
    const std::size_t before = qorhost::live_allocations();
    void* block = qor_malloc(64);
    ASSERT_NE(block, nullptr);
    int other = 0, elsewhere = 0;
    // Only `block` comes from the host heap. The other two pointers are to local variables, so
    // freeing anything but the one slot asked for would hand qor_free an address it did not
    // allocate. The casts give the three tuples one type, which the list in a range-for requires.
    for (auto [scene, key, pointer] :
         {std::tuple{&a, "skylight", block}, std::tuple{&a, "other", static_cast<void*>(&other)},
          std::tuple{&b, "skylight", static_cast<void*>(&elsewhere)}}) {
        qorRepository* slot = qor_repository_open(*scene, key);
        qor_repository_set_pointer(slot, pointer);
        qor_repository_close(slot);
    }
    a.free_repository_block("skylight");
    EXPECT_EQ(a.repository("skylight"), nullptr);
    EXPECT_EQ(qorhost::live_allocations(), before);
    EXPECT_EQ(a.repository("other"), &other);
    EXPECT_EQ(b.repository("skylight"), &elsewhere);
    // The first call has to clear the slot as well as free the block, or this one would free the
    // same block again.
    a.free_repository_block("skylight");  // empty now: nothing to free
    a.free_repository_block("never");
    EXPECT_EQ(a.repository("never"), nullptr);
    EXPECT_EQ(qorhost::live_allocations(), before);
}

TEST(HostRepository, ConcurrentReadersSeeThePublishedPointer) {
    qorhost::scene s;
    static int published = 42;
    qorRepository* writer = qor_repository_open(s, "shared");
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    std::atomic<int> seen{0};
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            qorRepository* r = qor_repository_open(s, "shared");
            while (qor_repository_get_pointer(r) == nullptr) std::this_thread::yield();
            if (*static_cast<int*>(qor_repository_get_pointer(r)) == 42) seen.fetch_add(1);
            qor_repository_close(r);
        });
    }
    // The readers are let go before the pointer is stored, so some of them may find the slot empty
    // and must see the pointer arrive through a handle they already hold.
    go.store(true);
    qor_repository_set_pointer(writer, &published);
    for (auto& t : readers) t.join();
    qor_repository_close(writer);
    EXPECT_EQ(seen.load(), 8);
}

// Handles are null when the scene or the key is missing, and the other calls accept such a handle:
// get gives null, while set and close do nothing. A caller can therefore go through the whole
// sequence without checking the handle.
TEST(HostRepository, NullSceneOrKeyGivesNoHandle) {
    qorhost::scene s;
    EXPECT_EQ(qor_repository_open(nullptr, "k"), nullptr);
    EXPECT_EQ(qor_repository_open(s, nullptr), nullptr);
    EXPECT_EQ(qor_repository_get_pointer(nullptr), nullptr);
    qor_repository_set_pointer(nullptr, &s);  // ignored
    qor_repository_close(nullptr);
}

// ---------------------------------------------------------------------------
// Heap

TEST(HostHeap, LiveAllocationsCountBlocksNotYetFreed) {
    const std::size_t before = qorhost::live_allocations();
    void* a = qor_malloc(100);
    void* b = qor_malloc(0);  // still a block of its own
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(qorhost::live_allocations(), before + 2);
    qor_free(nullptr);
    EXPECT_EQ(qorhost::live_allocations(), before + 2);
    qor_free(a);
    EXPECT_EQ(qorhost::live_allocations(), before + 1);
    qor_free(b);
    EXPECT_EQ(qorhost::live_allocations(), before);
}

// Refused requests: by size (every block of that size, none of another,
// never a zero-byte one) or after a number granted; nested, the newest
// decides and the outer one again once it ends; each counts its own.
TEST(HostHeap, FailureInjectorsNestAndCountTheirRefusals) {
    // Tells whether a request was granted and returns the block at once, so the live count ends
    // where it began. After a refusal this frees a null pointer, which leaves the count alone.
    const auto take = [](std::size_t bytes) {
        void* p = qor_malloc(bytes);
        qor_free(p);
        return p != nullptr;
    };
    const std::size_t before = qorhost::live_allocations();
    {
        // The outer rule grants two requests. The first 64 uses one; the four requests in the
        // inner scope are decided there and cost it nothing; the next 48 uses the second. The last
        // two, of 48 and 1 bytes, are refused, hence refused() == 2.
        const auto exhausted = qorhost::heap_failure::after(2);
        EXPECT_TRUE(take(64));
        {
            const auto no_48 = qorhost::heap_failure::of_size(48);
            EXPECT_FALSE(take(48));
            EXPECT_FALSE(take(48));
            EXPECT_TRUE(take(64));  // not this one's size; the outer rule is not asked
            EXPECT_TRUE(take(0));
            EXPECT_EQ(no_48.refused(), 2u);
        }
        EXPECT_TRUE(take(48));  // the outer rule's second grant
        EXPECT_FALSE(take(48));
        EXPECT_FALSE(take(1));
        EXPECT_EQ(exhausted.refused(), 2u);
    }
    EXPECT_TRUE(take(48));
    EXPECT_EQ(qorhost::live_allocations(), before);
}

TEST(HostHeapDeathTest, FailureInjectorsEndedOutOfOrderAbort) {
    // Locals end in reverse order by themselves, so the outer injector is put on the heap to be
    // deleted while the inner one is still in force. The statement runs in a child process, and
    // its error output must contain the given text.
    EXPECT_DEATH(
        {
            auto* outer = new qorhost::heap_failure(qorhost::heap_failure::after(0));
            const auto inner = qorhost::heap_failure::of_size(8);
            delete outer;
        },
        "out of order");
}

// ---------------------------------------------------------------------------
// Messages

TEST(HostMessages, CaptureKeepsEachSeverityAndTheFormattedText) {
    qorhost::message_capture capture;
    qor_info("mode %d\n", 3);
    qor_note("Saving \"%s\"\n", "sky.hdr");
    qor_warning("t = %f\n", 1.0);
    qor_warning("cos_theta = %f\n", -0.5);
    qor_error("Out of memory!\n");
    EXPECT_EQ(capture.text(qorhost::severity::info), "mode 3\n");
    EXPECT_EQ(capture.text(qorhost::severity::note), "Saving \"sky.hdr\"\n");
    // Messages of one severity are joined in the order they were sent, with nothing added between
    // them: the line breaks are those of the two format strings.
    EXPECT_EQ(capture.text(qorhost::severity::warning), "t = 1.000000\ncos_theta = -0.500000\n");
    EXPECT_EQ(capture.count(qorhost::severity::warning), 2u);
    EXPECT_EQ(capture.count(qorhost::severity::error), 1u);
    // A copy, ordered by time across the severities: info, note, warning, warning, error. Index 2
    // is therefore the first warning.
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].level, qorhost::severity::warning);
    capture.clear();
    EXPECT_TRUE(capture.entries().empty());
}

TEST(HostMessages, LongMessagesArriveWhole) {
    qorhost::message_capture capture;
    for (const std::size_t length : {255u, 256u, 257u, 10000u}) {
        SCOPED_TRACE(length);
        capture.clear();
        const std::string long_text(length, 'x');
        qor_note("[%s]\n", long_text.c_str());
        // The brackets and the newline add three characters, so length 255 makes a message of 258.
        // Finding the closing bracket and the newline shows that the end was not cut off.
        EXPECT_EQ(capture.text(qorhost::severity::note), "[" + long_text + "]\n");
    }
}

TEST(HostMessages, NestedCapturesRestoreTheOuterOne) {
    qorhost::message_capture outer;
    {
        qorhost::message_capture inner;
        qor_note("inner\n");
        EXPECT_EQ(inner.count(qorhost::severity::note), 1u);
    }
    qor_note("outer\n");
    // An exact match also shows that the inner message did not pass through to the outer capture.
    EXPECT_EQ(outer.text(qorhost::severity::note), "outer\n");
}

TEST(HostMessages, MessagesFromManyThreadsAreAllKept) {
    qorhost::message_capture capture;
    constexpr int threads = 8, each = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < each; ++i) qor_info("%d:%d\n", t, i);
        });
    }
    for (auto& th : pool) th.join();
    // Only the number is checked, 8 * 200 = 1600, because the order in which the threads' messages
    // arrive is not fixed.
    EXPECT_EQ(capture.count(qorhost::severity::info), std::size_t(threads * each));
}

TEST(HostMessages, DefaultSinkPrefixesTheSeverityAndAddsNoNewline) {
    testing::internal::CaptureStderr();
    qor_warning("Unknown info request '%d'\n", 7);
    qor_error("No global skylight module parameters\n");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed,
              "warning: Unknown info request '7'\nerror: No global skylight module parameters\n");

    // An empty sink brings the default back rather than losing messages.
    qorhost::message_capture capture;
    // Setting a sink returns the one it replaces, here the capture's own. It is kept so that it
    // can be put back after the default sink has been tried.
    const qorhost::message_sink captured = qorhost::set_message_sink({});
    testing::internal::CaptureStderr();
    qor_note("Saving\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "note: Saving\n");
    qorhost::set_message_sink(captured);
    EXPECT_EQ(capture.count(qorhost::severity::note), 0u);
}

TEST(HostMessages, SetSinkReturnsThePreviousSink) {
    qorhost::message_capture outer;
    // Declared before the sinks because the lambda holds a reference to it. It stores strings
    // rather than views, since the text of a message need not outlive the call that delivers it.
    std::vector<std::string> got;
    qorhost::message_sink previous = qorhost::set_message_sink(
        [&got](qorhost::severity, std::string_view text) { got.emplace_back(text); });
    qor_info("one\n");
    qorhost::message_sink mine = qorhost::set_message_sink(previous);
    qor_info("two\n");  // back on the previous sink
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "one\n");
    EXPECT_EQ(outer.text(qorhost::severity::info), "two\n");
    ASSERT_TRUE(mine);
    // Calling the returned sink directly proves it is the lambda installed above: got grows to 2,
    // although "two" went to the outer capture.
    mine(qorhost::severity::info, "direct\n");
    EXPECT_EQ(got.size(), 2u);
}

// ---------------------------------------------------------------------------
// Scene queries

TEST(HostScene, BoundingBoxRequestGivesTheSceneBox) {
    qorhost::scene_options options;
    const double lo[3] = {-3.5, -2.0, 0.25}, hi[3] = {4.0, 5.5, 1e6};
    std::copy_n(lo, 3, options.bounds_min);
    std::copy_n(hi, 3, options.bounds_max);
    qorhost::scene s(options);
    qorRay ray = qorhost::make_ray(s, nullptr);
    double box[6] = {};
    // The box comes back as six numbers, the three minima first and then the three maxima, so
    // box[3 + i] is the upper bound on axis i.
    ASSERT_TRUE(qor_info(ray, qor_info_bounding_box, box));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box[i], lo[i]);
        EXPECT_EQ(box[3 + i], hi[i]);
    }
    const double lo2[3] = {0, 0, 0}, hi2[3] = {1, 2, 3};
    // The ray was made before this change and still reports the new box, so the bounds are read
    // from the scene at each request and not stored in the ray.
    s.set_bounds(lo2, hi2);
    ASSERT_TRUE(qor_info(ray, qor_info_bounding_box, box));
    EXPECT_EQ(box[5], 3.0);

    // Unknown requests and rays without a scene are not answered, and the
    // output is left alone.
    double untouched[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(qor_info(ray, static_cast<qorInfo2>(513), untouched));
    const qorRay lost = qorhost::make_ray(nullptr, nullptr);
    EXPECT_FALSE(qor_info(lost, qor_info_bounding_box, untouched));
    for (const double v : untouched) EXPECT_EQ(v, 7.0);
}

TEST(HostScene, LookupFindsEntriesByKindAndName) {
    qorhost::scene s;
    int shader_entry = 0, other_kind = 0, replaced = 0;
    s.add_lookup_entry(0, "skylight", &replaced);
    s.add_lookup_entry(0, "skylight", &shader_entry);  // the later entry wins
    s.add_lookup_entry(1, "skylight", &other_kind);
    qorRender* render = qor_get_scene_render(*s.get());
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(s.lookup_count(), 0);

    qorLookup* lookup = render->lookup();
    ASSERT_NE(lookup, nullptr);
    EXPECT_TRUE(lookup->find(0, "skylight"));
    EXPECT_EQ(lookup->handle(), &shader_entry);
    EXPECT_TRUE(lookup->find(1, "skylight"));
    EXPECT_EQ(lookup->handle(), &other_kind);
    EXPECT_FALSE(lookup->find(0, "sky"));
    // A failed find clears the handle. Otherwise the entry found just before, other_kind, could be
    // taken for the answer to this search.
    EXPECT_EQ(lookup->handle(), nullptr);
    EXPECT_FALSE(lookup->find(2, "skylight"));
    EXPECT_FALSE(lookup->find(0, nullptr));
    lookup->release();

    render->lookup()->release();
    // Counts the lookup objects handed out, not the searches: two lookup() calls, although find
    // was called five times. Each object is released once by whoever asked for it.
    EXPECT_EQ(s.lookup_count(), 2);
}

TEST(HostScene, CameraExistsOnlyWhenAsked) {
    qorhost::scene with;
    ASSERT_NE(qor_camera_get(*with.get()), nullptr);
    EXPECT_EQ(qor_camera_get(*with.get()), with.camera());
    EXPECT_EQ(with.camera()->environment, nullptr);
    EXPECT_EQ(with.camera()->to_world[0], 1.0);

    qorhost::scene_options options;
    options.has_camera = false;
    qorhost::scene without(options);
    EXPECT_EQ(qor_camera_get(*without.get()), nullptr);
    EXPECT_EQ(without.camera(), nullptr);
}

// Adds nothing to the base: the registration test only compares addresses, so two installers
// differ by being separate objects.
class named_installer final : public qorInstaller {};

class test_sky final : public qorSky {
public:
    void compute_sky_map(qorScene*, float*, int, int) override {}
    void get_sun_direction(double out[3]) override { out[0] = out[1] = out[2] = 0.0; }
    void set_sun_direction(const double*) override {}
    void clear_sun_direction() override {}
};

TEST(HostScene, RegistrationsReplaceAndCount) {
    qorhost::scene s;
    named_installer first, second, module_a, module_b;
    EXPECT_TRUE(qor_register_shader(s, "hapke", &first));
    EXPECT_TRUE(qor_register_shader(s, "hapke", &second));
    EXPECT_EQ(s.shader("hapke"), &second);
    // Counts the calls, so registering the same name twice gives 2 although only the later
    // installer is kept.
    EXPECT_EQ(s.shader_registrations("hapke"), 2);
    EXPECT_EQ(s.shader("minnaert"), nullptr);
    EXPECT_EQ(s.shader_registrations("minnaert"), 0);

    // Shaders and geometry are separate name spaces.
    EXPECT_TRUE(qor_register_geometry(s, "hapke", &first));
    EXPECT_EQ(s.geometry("hapke"), &first);
    EXPECT_EQ(s.shader("hapke"), &second);
    EXPECT_EQ(s.geometry_registrations("hapke"), 1);

    EXPECT_FALSE(qor_register_shader(nullptr, "x", &first));
    EXPECT_FALSE(qor_register_shader(s, nullptr, &first));

    EXPECT_EQ(qor_register_dso_installer(s, &module_a), 1);
    EXPECT_EQ(qor_register_dso_installer(s, &module_b), 1);
    // A repeated module still reports success but is not listed again: the list below has module_a
    // and module_b once each, in the order they were first registered.
    EXPECT_EQ(qor_register_dso_installer(s, &module_a), 1);  // already known
    EXPECT_EQ(s.modules(), (std::vector<const qorInstaller*>{&module_a, &module_b}));

    EXPECT_EQ(s.sky(), nullptr);
    test_sky sky1, sky2;
    qor_set_sky(*s.get(), &sky1);
    qor_set_sky(*s.get(), &sky2);
    EXPECT_EQ(s.sky(), &sky2);
}

// ---------------------------------------------------------------------------
// Rays and samplers

TEST(HostRay, ShadeAndShadowGoThroughTheHooks) {
    qorhost::scene s;
    qorRay ray = qorhost::make_ray(s, nullptr);
    EXPECT_EQ(ray.scene, s.get());
    float rgb[3] = {9.0f, 9.0f, 9.0f};
    EXPECT_FALSE(ray.shade(rgb));  // no renderer behind the ray
    EXPECT_EQ(rgb[0], 9.0f);
    EXPECT_TRUE(ray.trace_shadow(rgb, ray));  // nothing blocks the light
    EXPECT_EQ(rgb[0], 9.0f);

    // Keeps the addresses the hooks receive, so that the test can tell the caller's own rays from
    // copies. The hook lambdas capture nothing and reach this record through the context pointer,
    // the last member of `hooks`.
    struct record {
        const qorRay* shaded = nullptr;
        const qorRay* parent = nullptr;
    } seen;
    const qorRayHooks hooks{[](void* context, const qorRay& r, float* result) {
                                static_cast<record*>(context)->shaded = &r;
                                result[0] = 0.25f;
                                return true;
                            },
                            [](void* context, const qorRay&, float* colour, const qorRay& parent) {
                                static_cast<record*>(context)->parent = &parent;
                                colour[1] = 0.5f;
                                return false;
                            },
                            &seen};
    ray.hooks = &hooks;
    qorRay shadow = qorhost::make_ray(s, nullptr);
    shadow.hooks = &hooks;
    EXPECT_TRUE(ray.shade(rgb));
    EXPECT_EQ(seen.shaded, &ray);
    EXPECT_EQ(rgb[0], 0.25f);
    EXPECT_FALSE(shadow.trace_shadow(rgb, ray));
    // The parent is the ray passed as the argument, not the shadow ray the call is made on.
    EXPECT_EQ(seen.parent, &ray);
    EXPECT_EQ(rgb[1], 0.5f);
}

TEST(HostSamplers, RandomSamplerIsUniformInTheHalfOpenInterval) {
    constexpr int draws = 200000;
    // The fixed seed gives the same draws on each run, so the statistical bounds below cannot fail
    // now and then by chance.
    qorhost::random_sampler sampler(7);
    double sum = 0.0, sum_sq = 0.0;
    int below_tenth = 0;
    for (int i = 0; i < draws; ++i) {
        const float u = sampler.uniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += double(u);
        sum_sq += double(u) * double(u);
        if (u < 0.1f) ++below_tenth;
    }
    // Mean 1/2 and second moment 1/3 of U(0,1); the standard errors are
    // 0.29/sqrt(N) and 0.30/sqrt(N), about 6.6e-4: allow six of them.
    EXPECT_NEAR(sum / draws, 0.5, 4e-3);
    // The spread of u * u is sqrt(1/5 - 1/9) = 0.298. Divided by sqrt(200000) = 447 it gives
    // 6.7e-4, and six times that is the 4e-3 allowed.
    EXPECT_NEAR(sum_sq / draws, 1.0 / 3.0, 4e-3);
    // P(u < 0.1) = 0.1, standard error 6.7e-4.
    EXPECT_NEAR(double(below_tenth) / draws, 0.1, 4e-3);
}

TEST(HostSamplers, RandomSamplerRepeatsPerSeed) {
    qorhost::random_sampler a(99), b(99), c(100);
    int same_as_other_seed = 0;
    for (int i = 0; i < 100; ++i) {
        const float x = a.uniform();
        EXPECT_EQ(x, b.uniform());
        // c is drawn in every pass, so the three samplers stay in step. A few equal values are
        // tolerated because two unrelated sequences of floats may coincide now and then.
        if (x == c.uniform()) ++same_as_other_seed;
    }
    EXPECT_LT(same_as_other_seed, 3);
}

TEST(HostSamplers, SequenceSamplerCyclesAndCounts) {
    qorhost::sequence_sampler sampler({0.25f, 0.5f, 0.75f});
    // Three values and five draws: the fourth draw wraps round to 0.25 and the fifth gives 0.5
    // again.
    const float expected[] = {0.25f, 0.5f, 0.75f, 0.25f, 0.5f};
    for (const float e : expected) EXPECT_EQ(sampler.uniform(), e);
    EXPECT_EQ(sampler.draws(), 5u);
    // With no values to cycle through, a draw gives 0 instead of reading from an empty list.
    qorhost::sequence_sampler empty({});
    EXPECT_EQ(empty.uniform(), 0.0f);
}

// ---------------------------------------------------------------------------
// Modules

TEST(HostModule, LoadFailuresNameThePathAndTheCause) {
    const std::string missing = std::string(SKYLIGHT_BINARY_DIR) + "/no_such_module.so";
    try {
        qorhost::module m(missing);
        // FAIL records the failure and returns from the test, so a wrongly successful load is not
        // mistaken for the expected exception and the second half is skipped.
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // A real shared object without the entry point: the host library itself.
    const std::string host = std::string(SKYLIGHT_BINARY_DIR) + "/libqorhost.so";
    // This file exists and is a shared object, so the load has to fail later, at the search for
    // the entry point. The message must then name the missing symbol as well as the path.
    try {
        qorhost::module m(host);
        FAIL() << "the host library has no qor_initialize";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(host), std::string::npos) << what;
        EXPECT_NE(what.find("qor_initialize"), std::string::npos) << what;
    }
}

}  // namespace
