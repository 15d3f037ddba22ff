// Headless runs do not depend on how they became headless: every patcher case
// gives the same standard output and exit status with "-nogui" (a display
// named, never contacted) and with no display at all.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivprocess.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// A display nobody serves: it listens where X clients connect first (the
// abstract socket of its number) and counts the connections it is offered.
class UnservedDisplay {
public:
    UnservedDisplay()
    {
        for (int n = 640; n < 700 && fd_ < 0; ++n) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(a.sun_path + 1, path.data(), path.size()); // sun_path[0] = 0: abstract
            const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && listen(fd, 8) == 0) {
                fd_ = fd;
                name_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
        if (fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~UnservedDisplay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    const std::string &name() const { return name_; }
    int connections() const { return count_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ++count_;
                    close(c); // the client sees the server go away
                }
            }
        }
    }
    int fd_ = -1;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
};

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(const std::vector<std::string> &args, const std::string &display)
{
    apptest::KivProcess kiv;
    if (!kiv.start(args, display))
        return {-1, "", ""};
    int status = kiv.finish(30000);
    return {status, kiv.out(), kiv.err()};
}

fs::path patcherDir() { return fs::path(KIV_TEST_SOURCE_DIR) / "tests" / "patchers"; }

// Every patcher file of the folder, and one that does not exist (status 1).
std::vector<std::string> cases()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(patcherDir(), ec))
        if (e.path().extension() == ".kivpat" || e.path().extension() == ".pat")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    names.push_back("no_such_patcher.kivpat");
    return names;
}

class HeadlessRun : public ::testing::TestWithParam<std::string> {};

TEST_P(HeadlessRun, NoguiAndNoDisplayGiveTheSameOutputAndStatus)
{
    UnservedDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no free display number";
    const std::string file = (patcherDir() / GetParam()).string();
    const Outcome nogui = run({"-nogui", "-time=100", file}, display.name());
    const Outcome nodisplay = run({"-time=100", file}, "");
    EXPECT_EQ(nogui.status, nodisplay.status) << nogui.err << "\n----\n" << nodisplay.err;
    EXPECT_TRUE(nogui.status == 0 || nogui.status == 1) << nogui.status << "\n" << nogui.err;
    EXPECT_EQ(nogui.out, nodisplay.out);
    EXPECT_EQ(display.connections(), 0) << "-nogui contacted the display";
}

std::string testName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = fs::path(info.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Patchers, HeadlessRun, ::testing::ValuesIn(cases()), testName);

// The probe above sees a run that does want the display.
TEST(HeadlessRunProbe, ARunWithoutNoguiContactsTheNamedDisplay)
{
    UnservedDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no free display number";
    run({"-time=100"}, display.name());
    EXPECT_GE(display.connections(), 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
