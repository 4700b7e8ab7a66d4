// The daemon's loop: a handler runs while its descriptor is readable, a handler removed by an
// earlier one in the same round no longer runs, a closed descriptor is dropped, and Stop ends
// the loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "service/event_loop.h"

namespace corvane {
namespace {

struct Pipe {
    std::array<int, 2> ends{-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends.data()), 0); }
    ~Pipe() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    [[nodiscard]] int readEnd() const { return ends[0]; }
    void Put() const { ASSERT_EQ(::write(ends[1], "x", 1), 1); }
    void Take() const {
        char byte = 0;
        ASSERT_EQ(::read(ends[0], &byte, 1), 1);
    }
};

TEST(EventLoop, RunsTheHandlersOfReadableDescriptorsUntilStopped) {
    Pipe first, removed, last, closed;
    service::EventLoop loop;
    std::string calls;
    loop.Add(first.readEnd(), [&] {
        calls += "first ";
        first.Take();
        loop.Remove(removed.readEnd());
        last.Put();
    });
    loop.Add(removed.readEnd(), [&] { calls += "removed "; });
    loop.Add(last.readEnd(), [&] {
        calls += "last";
        loop.Stop();
    });
    loop.Add(closed.readEnd(), [&] { calls += "closed "; });
    ::close(closed.ends[0]);
    closed.ends[0] = -1;
    first.Put();
    removed.Put();
    loop.Run();
    EXPECT_EQ(calls, "first last");
}

}  // namespace
}  // namespace corvane
