/*
 * Exercises queued file access: reads, writes, length calls, a full queue, waiting callers,
 * closing and shut-down. Tests open a file through the fixture, fill parameter records with
 * request and hand them over; results come back in those same records, filled in from another
 * thread. A record, its buffer and its userdata therefore have to stay in place until the request
 * is done. Tests reach that point with a last request that waits, or with a length call, which
 * runs behind whatever was queued before it. Completion functions leave their traces in a Log or
 * in global counters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/asyncfile.h"
#include "kiv/fileops.h"
#include "kiv/objfree.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Written out as letters.txt, so the byte at position p is kAlphabet[p] and a read's result shows
// where it was taken from.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz";

// Completion bookkeeping: the order of completions and the thread they ran on.
struct Log {
    std::mutex mutex;
    std::vector<long> order;
    std::thread::id thread;
};

// Identifies a request by its position, so tests that check the order give each request a
// different one.
void record(t_asyncfile_params *p)
{
    auto *log = static_cast<Log *>(p->userdata);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->order.push_back(static_cast<long>(p->position));
    log->thread = std::this_thread::get_id();
}

// The cast drops the signature, so this parameter type is the last place where the compiler checks
// that a completion takes the parameter record.
method fn(void (*f)(t_asyncfile_params *)) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

class AsyncFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder per test name keeps files made by one test, such as new.bin, from being met by
        // another that expects them missing.
        dir_ = kivtest::tempHome() + "/async-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        kivtest::writeFile(dir_ + "/letters.txt", kAlphabet);
        path_ = kivtest::pathIdOf(dir_);
    }
    t_asyncfile *open(const char *name, short permission)
    {
        t_asyncfile *f = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. Callers check for null themselves.
        EXPECT_EQ(asyncfile_create(name, path_, permission, 'TEXT', &f, 7), 0);
        return f;
    }
    std::string dir_;
    short path_ = 0;
};

t_asyncfile_params request(t_asyncfile *f, t_int64 position, t_int64 count, void *buf, Log *log, t_int32 flags = 0)
{
    t_asyncfile_params p{};
    p.file = f;
    p.position = position;
    p.count = count;
    p.buffer = buf;
    // Without a log the completion stays null, so the outcome is seen only in the record and the
    // buffer.
    p.completion = log ? fn(record) : nullptr;
    p.userdata = log;
    p.flags = flags;
    return p;
}

TEST_F(AsyncFile, ReadsCompleteInQueueOrderEachAtItsPosition)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->flags, 7);
    EXPECT_EQ(f->permission, PATH_READ_PERM);
    Log log;
    // Four zeroed bytes for three-byte reads: the last one stays zero and ends the string for the
    // comparisons below.
    char a[4] = {}, b[4] = {}, c[4] = {};
    t_asyncfile_params pa = request(f, 10, 3, a, &log), pb = request(f, 2, 3, b, &log),
                       pc = request(f, 20, 3, c, &log, ASYNCFILE_FLAGS_WAIT);
    ASSERT_EQ(asyncfile_read(&pa), 0);
    ASSERT_EQ(asyncfile_read(&pb), 0);
    ASSERT_EQ(asyncfile_read(&pc), 0);
    // The waiting read returned after its own completion, so all three ran.
    std::lock_guard<std::mutex> lock(log.mutex);
    // The positions are deliberately not ascending, so a queue sorted by position would give 2,
    // 10, 20 and fail here.
    EXPECT_EQ(log.order, (std::vector<long>{10, 2, 20}));
    EXPECT_NE(log.thread, std::this_thread::get_id());
    EXPECT_STREQ(a, "klm");
    EXPECT_STREQ(b, "cde");
    EXPECT_STREQ(c, "uvw");
    for (auto *p : {&pa, &pb, &pc}) {
        EXPECT_EQ(p->kind, ASYNCFILE_READ);
        EXPECT_EQ(p->result, 0);
        EXPECT_EQ(p->count, 3);
        EXPECT_EQ(p->countmoved, 3);
    }
    EXPECT_EQ(asyncfile_close(f), 0);
}

TEST_F(AsyncFile, ReadPastTheEndGivesEndOfFileAndTheBytesMoved)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // The file has 26 bytes, so from position 24 only 2 of the 5 asked for exist. The call itself
    // still returns 0; the end of file shows in result, and count is overwritten with the 2 bytes
    // moved.
    t_asyncfile_params p = request(f, 24, 5, buf, nullptr, ASYNCFILE_FLAGS_WAIT);
    ASSERT_EQ(asyncfile_read(&p), 0);
    EXPECT_EQ(p.result, SYSFILE_ERR_EOF);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.countmoved, 2);
    EXPECT_STREQ(buf, "yz");
    EXPECT_EQ(asyncfile_close(f), 0);
}

TEST_F(AsyncFile, WritesAndLengthsOnACreatedFile)
{
    t_asyncfile *f = open("new.bin", PATH_WRITE_PERM); // missing: created
    ASSERT_NE(f, nullptr);
    char hello[] = "hello", world[] = "world";
    // The first write covers bytes 0 to 4 and the second 8 to 12, which makes the length 13 and
    // leaves a gap at 5 to 7.
    t_asyncfile_params w1 = request(f, 0, 5, hello, nullptr), w2 = request(f, 8, 5, world, nullptr);
    ASSERT_EQ(asyncfile_write(&w1), 0);
    ASSERT_EQ(asyncfile_write(&w2), 0);
    t_int64 len = -1;
    // Carried out behind the two writes.
    EXPECT_EQ(asyncfile_geteof(f, &len), 0);
    EXPECT_EQ(len, 13);
    EXPECT_EQ(w2.kind, ASYNCFILE_WRITE);
    EXPECT_EQ(w2.countmoved, 5);
    EXPECT_EQ(asyncfile_seteof(f, 10), 0);
    EXPECT_EQ(asyncfile_geteof(f, &len), 0);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(asyncfile_close(f), 0);
    // The gap reads as zeros, and cutting at 10 leaves only "wo" of "world". The explicit length
    // is needed because the text holds zero bytes.
    EXPECT_EQ(kivtest::readFile(dir_ + "/new.bin"), std::string("hello\0\0\0wo", 10));

    // Cleared because the closed record's old address would otherwise make the null check below
    // meaningless.
    f = nullptr;
    EXPECT_EQ(asyncfile_create("missing.txt", path_, PATH_READ_PERM, 0, &f, 0), SYSFILE_ERR_NOTFOUND);
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.txt"));
    EXPECT_EQ(asyncfile_create("missing.txt", path_, PATH_READ_PERM, 0, nullptr, 0), -1);
}

TEST_F(AsyncFile, RequestsWithoutAFileCompleteWithMinusOne)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM); // starts the thread
    ASSERT_NE(f, nullptr);
    t_asyncfile closed{}; // as a record looks once its file is closed
    Log log;
    char buf[4] = {};
    for (t_asyncfile *which : {&closed, static_cast<t_asyncfile *>(nullptr)}) {
        t_asyncfile_params p = request(which, 5, 3, buf, &log, ASYNCFILE_FLAGS_WAIT);
        // A value the call would not produce by itself, so the -1 below is known to have been
        // written by the request.
        p.result = 99;
        ASSERT_EQ(asyncfile_read(&p), 0);
        EXPECT_EQ(p.result, -1);
    }
    EXPECT_EQ(log.order.size(), 2u); // the completion was still called
    t_int64 len = 5;
    EXPECT_EQ(asyncfile_geteof(&closed, &len), -1);
    EXPECT_EQ(asyncfile_seteof(&closed, 3), -1);
    EXPECT_EQ(asyncfile_read(nullptr), -1);
    EXPECT_EQ(asyncfile_write(nullptr), -1);
    EXPECT_EQ(asyncfile_close(f), 0);
}

TEST_F(AsyncFile, AFailedCloseIsReported)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->file, nullptr);
    // The record's descriptor swapped for one that is not open: its close fails.
    const int real = f->file->sf_fork;
    // The real descriptor is kept aside and closed by hand at the end, since the record no longer
    // knows it.
    f->file->sf_fork = 1 << 30;
    EXPECT_NE(asyncfile_close(f), 0);
    ::close(real);
}

std::promise<void> *g_gate = nullptr;
std::atomic<long> g_done{0};
void blockOnGate(t_asyncfile_params *)
{
    // A promise hands out its future only once, so just one request per gate may use this
    // completion.
    g_gate->get_future().wait();
    g_done++;
}
void countDone(t_asyncfile_params *) { g_done++; }

TEST_F(AsyncFile, AFullQueueRefusesTheNextRequest)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM);
    ASSERT_NE(f, nullptr);
    std::promise<void> gate;
    g_gate = &gate;
    g_done = 0;
    // Sized once and never grown while requests are pending, since growing would move the records
    // and buffers.
    std::vector<t_asyncfile_params> ps(ASYNCFILE_QUEUE_SIZE + 1);
    std::vector<char> bufs(ps.size());
    for (size_t i = 0; i < ps.size(); i++) {
        ps[i] = request(f, static_cast<t_int64>(i % 26), 1, &bufs[i], nullptr);
        ps[i].completion = fn(i == 0 ? blockOnGate : countDone);
    }
    // One in progress (held by its completion) and the rest queued.
    for (size_t i = 0; i < ASYNCFILE_QUEUE_SIZE; i++)
        ASSERT_EQ(asyncfile_read(&ps[i]), 0) << i;
    // The request whose completion is held still counts towards the limit, so this one is refused.
    // A refused request must not run its completion, or the total checked below would be too high.
    EXPECT_EQ(asyncfile_read(&ps.back()), -1);
    gate.set_value();
    ps.back().flags = ASYNCFILE_FLAGS_WAIT;
    // Tries again until a place is free, for about five seconds at most. The accepted request
    // waits and is last in the queue, so once it returns all the others are done too.
    for (int i = 0; i < 1000 && asyncfile_read(&ps.back()) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_done.load(), ASYNCFILE_QUEUE_SIZE + 1);
    for (size_t i = 0; i < ps.size(); i++)
        ASSERT_EQ(bufs[i], kAlphabet[i % 26]) << i;
    EXPECT_EQ(asyncfile_close(f), 0);
}

// Waiting callers on many threads, mixed with requests nobody waits for: each
// waiting caller resumes only once its own completion function has returned.
std::atomic<long> g_slowDone{0};
void slowComplete(t_asyncfile_params *p)
{
    // The pause comes before the flag is set, so a caller resumed as soon as its bytes were read,
    // and not after its completion, would most likely find done still 0.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    static_cast<std::atomic<int> *>(p->userdata)->store(1);
    g_slowDone++;
}

TEST_F(AsyncFile, EachWaiterResumesAfterItsOwnRequest)
{
    t_asyncfile *f = open("letters.txt", PATH_READ_PERM);
    ASSERT_NE(f, nullptr);
    g_slowDone = 0;
    constexpr int kThreads = 6, kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // These locals end with each round. That works because side is queued before p by
                // the same thread, so it has finished once the wait for p is over.
                std::atomic<int> done{0}, ignored{0};
                char buf = 0, other = 0;
                t_asyncfile_params side = request(f, (t + i + 1) % 26, 1, &other, nullptr);
                side.completion = fn(slowComplete);
                side.userdata = &ignored;
                // With t = 2 and i = 25 this reads position 27 % 26 = 1, a "b", while side reads
                // position 2.
                t_asyncfile_params p = request(f, (t + i) % 26, 1, &buf, nullptr, ASYNCFILE_FLAGS_WAIT);
                p.completion = fn(slowComplete);
                p.userdata = &done;
                if (asyncfile_read(&side) != 0 || asyncfile_read(&p) != 0 || !done.load() ||
                    buf != kAlphabet[(t + i) % 26] || !ignored.load())
                    failures++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // 6 threads times 40 rounds times 2 requests gives 480 completions.
    EXPECT_EQ(g_slowDone.load(), kThreads * kEach * 2);
    EXPECT_EQ(asyncfile_close(f), 0);
}

// Run in a child process: shut-down cannot be undone.
int shutDownChild(t_asyncfile *f)
{
    Log log;
    char bufs[3][2] = {};
    t_asyncfile_params ps[3] = {request(f, 0, 1, bufs[0], &log), request(f, 1, 1, bufs[1], &log),
                                request(f, 2, 1, bufs[2], &log)};
    for (auto &p : ps)
        asyncfile_read(&p);
    // Has to finish the three queued requests before it returns, as the log and buffers are
    // examined straight afterwards.
    quittask_exec();
    bool earlier = log.order == std::vector<long>{0, 1, 2} && bufs[2][0] == 'c';
    t_asyncfile_params late = request(f, 3, 1, bufs[0], &log);
    bool refused = asyncfile_read(&late) == -1 && asyncfile_geteof(f, nullptr) == -1;
    // Gives a late request that was wrongly carried out time to appear as a fourth log entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With no thread left, closing still closes the file and frees the record.
    bool closed = asyncfile_close(f) == 0;
    return earlier && refused && closed && log.order.size() == 3 ? 0 : 1;
}

TEST_F(AsyncFile, ShutDownFinishesEarlierRequestsThenRefuses)
{
    // This style starts the test program anew for the child. A plain fork copies only the calling
    // thread, so a file thread started by an earlier test would be missing there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutDownChild(open("letters.txt", PATH_READ_PERM))), ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace KIV_TEST_UNIT
