// mjpeg_player as the supervisor runs it: against scripted encoders, polite and hostile.
#include "appliance/players/testing/fake_supervisor.h"
#include "appliance/players/testing/test_pictures.h"

#include "appliance/mark/frame_mark.h"
#include "appliance/screen/frame_store.h"
#include "tests/appliance/isolation.h"
#include "tests/support/certificate.h"

#include <libcommon/clock.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace player {
namespace {

using scripted::Server;
using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::Not;

class MjpegPlayer : public testing::Test {
protected:
    // The machine's message queues are not the tests': where that is allowed, each has its own.
    MjpegPlayer() : isolated_(appliance::isolate()) {}

    std::vector<std::string> line(unsigned short port, std::vector<std::string> more = {},
                                  int patienceMs = 10'000) {
        std::vector<std::string> arguments{"-m",
                                           "pal",
                                           "-o",
                                           "tv",
                                           "-n",
                                           "3",
                                           "-v",
                                           "-r",
                                           std::to_string(patienceMs),
                                           "-P",
                                           std::to_string(port)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.emplace_back("127.0.0.1");
        return arguments;
    }
    pid_t start(unsigned short port, std::vector<std::string> more = {}, int patienceMs = 10'000) {
        return supervisor_.start(PLAYER, line(port, std::move(more), patienceMs));
    }
    pid_t start(const Server& server, std::vector<std::string> more = {}, int patienceMs = 10'000) {
        return start(server.port(), std::move(more), patienceMs);
    }
    // What the screen's newest picture says of itself.
    std::optional<FrameMark> mark() {
        screen::Frame frame;
        if (!store_.newest(frame))
            return std::nullopt;
        return readFrameMark(reinterpret_cast<const std::uint8_t*>(frame.pixels.data()), frame.width,
                             frame.height, 4 * frame.width);
    }
    std::uint64_t waitForFrames(std::uint64_t count) {
        std::uint64_t number = store_.newestInfo().number;
        const std::uint64_t wanted = number + count;
        const std::int64_t until = gettimeusec() + 30'000'000;
        while (number < wanted && gettimeusec() < until)
            number = store_.wait(number, 1000);
        return number;
    }
    // The first one may be the only one: it may be there already.
    void waitForPictureOf(pid_t pid) {
        const std::int64_t until = gettimeusec() + 30'000'000;
        while (store_.newestInfo().pid != pid && gettimeusec() < until)
            store_.wait(store_.newestInfo().number, 20);
        EXPECT_EQ(store_.newestInfo().pid, pid);
    }
    std::uint32_t pixel(const screen::Frame& frame, int x, int y) {
        return frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                            static_cast<std::size_t>(x)];
    }
    // Runs against a script to its end: the exit status.
    std::optional<int> statusAgainst(scripted::Script script, int patienceMs = 400,
                                     std::vector<std::string> more = {}) {
        const Server server(std::move(script));
        return supervisor_.end(start(server, std::move(more), patienceMs));
    }

    const bool isolated_;
    FakeSupervisor supervisor_;
    screen::FrameStore store_;
};

TEST_F(MjpegPlayer, MeetsBothBarriersAndShowsOnlyAfterTheSecondRelease) {
    const Server server(pictureStream(7, 250));
    const std::int64_t begin = gettimeusec();
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    std::printf("from start to barrier 0: %.0f ms\n", static_cast<double>(gettimeusec() - begin) / 1000);
    EXPECT_FALSE(supervisor_.hasArrived(pid, 1));
    supervisor_.release(0, {pid});
    ASSERT_TRUE(supervisor_.arrived(pid, 1));
    EXPECT_EQ(store_.newestInfo().number, 0U) << "drew before its turn";
    const std::int64_t released = gettimeusec();
    supervisor_.release(1, {pid});
    ASSERT_GE(store_.wait(0, 30'000), 1U);
    const screen::FrameInfo first = store_.infosSince(0).front();
    std::printf("from the release to its first picture on the screen: %.1f ms\n",
                static_cast<double>(first.time - released) / 1000);
    EXPECT_EQ(first.pid, pid);
    EXPECT_EQ(first.source, 3);
    waitForFrames(3);
    const auto seen = mark();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->source, 7);
    waitForFrames(2);
    EXPECT_GT(mark()->counter, seen->counter) << "it does not move";
}

TEST_F(MjpegPlayer, AskedToLeaveItShowsUntilItIsReleased) {
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.letShow(pid));
    waitForFrames(2);
    kill(pid, SIGHUP);
    ASSERT_TRUE(supervisor_.arrived(pid, 1, 2));
    const std::uint64_t atArrival = store_.newestInfo().number;
    EXPECT_GT(waitForFrames(3), atArrival) << "it stopped before its release";
    supervisor_.release(1, {pid});
    EXPECT_EQ(supervisor_.end(pid), 0);
}

TEST_F(MjpegPlayer, AskedToLeaveBeforeItsTurnItStillTakesItsTurn) {
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    supervisor_.release(0, {pid});
    ASSERT_TRUE(supervisor_.arrived(pid, 1));
    kill(pid, SIGHUP);
    supervisor_.release(1, {pid});
    ASSERT_TRUE(supervisor_.arrived(pid, 1, 2));
    EXPECT_GE(store_.newestInfo().number, 1U);
    supervisor_.release(1, {pid});
    EXPECT_EQ(supervisor_.end(pid), 0);
}

TEST_F(MjpegPlayer, EndsAtOnceOnInterruptAndTermination) {
    for (const int number : {SIGINT, SIGTERM}) {
        const Server silent({scripted::readRequest(), scripted::stall()});
        const pid_t connecting = start(silent);
        ASSERT_TRUE(silent.waitForRequests(1));
        kill(connecting, number);
        EXPECT_EQ(supervisor_.end(connecting), 0);

        const Server server(pictureStream(7, 250));
        const pid_t waiting = start(server);
        ASSERT_TRUE(supervisor_.arrived(waiting, 0));
        kill(waiting, number);
        EXPECT_EQ(supervisor_.end(waiting), 0);

        const pid_t showing = start(server);
        ASSERT_TRUE(supervisor_.letShow(showing));
        waitForPictureOf(showing);
        kill(showing, number);
        EXPECT_EQ(supervisor_.end(showing), 0);
    }
}

TEST_F(MjpegPlayer, HangupBeforeTheFirstPictureEndsIt) {
    const Server silent({scripted::readRequest(), scripted::stall()});
    const pid_t pid = start(silent);
    ASSERT_TRUE(silent.waitForRequests(1));
    kill(pid, SIGHUP);
    EXPECT_EQ(supervisor_.end(pid), 0);
}

TEST_F(MjpegPlayer, EndsWhenItsBarrierIsRemoved) {
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    supervisor_.removeBarrier(pid);
    EXPECT_EQ(supervisor_.end(pid), 0);
}

TEST_F(MjpegPlayer, EndsWhenThereIsNoSupervisorToMeet) {
    const Server server(pictureStream(7, 250));
    supervisor_.removeQueue();
    EXPECT_EQ(supervisor_.end(start(server)), 0);
}

TEST_F(MjpegPlayer, DiesWithItsSupervisor) {
    const Server server(pictureStream(7, 250));
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t pid = supervisor_.start(PLAYER, line(server.port()));
        const bool told = write(pipes[1], &pid, sizeof pid) == sizeof pid;
        for (;;)
            pause();
        _exit(told ? 0 : 1);
    }
    pid_t pid = 0;
    ASSERT_EQ(read(pipes[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    kill(parent, SIGKILL);
    EXPECT_EQ(waitpid(parent, nullptr, 0), parent);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid) << "it did not become ours, or did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MjpegPlayer, NoConnectionOrNoPictureInTimeIsEleven) {
    const scripted::RefusedPort refused;
    EXPECT_EQ(supervisor_.end(start(refused.port())), 11);
    const scripted::FullBacklog full;
    EXPECT_EQ(supervisor_.end(start(full.port(), {}, 300)), 11);
    EXPECT_EQ(statusAgainst({scripted::stall()}), 11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::send(multipartHeader), scripted::stall()}),
              11);
    EXPECT_EQ(
        statusAgainst({scripted::readRequest(), scripted::send(scripted::reply("404 Not Found", "no"))}), 11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::send(scripted::reply("200 OK", "hello"))}),
              11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::close()}), 11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::reset()}), 11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(),
                             scripted::send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n"
                                            "Content-Length: 0\r\n\r\n")}),
              11);
}

TEST_F(MjpegPlayer, EndOfTheStreamIsFourteen) {
    for (const scripted::Step& last : {scripted::close(), scripted::reset()}) {
        scripted::Script script = pictureStream(7, 5);
        script.push_back(last);
        EXPECT_EQ(statusAgainst(script, 10'000), 14);
    }
}

TEST_F(MjpegPlayer, PictureThatStandsStillIsTwentyThree) {
    scripted::Script stalling = pictureStream(7, 3);
    stalling.push_back(scripted::stall());
    EXPECT_EQ(statusAgainst(stalling), 23);

    scripted::Script frozen = pictureStream(7, 3);
    for (int i = 0; i < 100; ++i)
        frozen.push_back(later(part(jpegPicture(7, 2))));
    EXPECT_EQ(statusAgainst(frozen), 23) << "the same picture again and again";

    scripted::Script garbage = pictureStream(7, 3);
    garbage.push_back(scripted::sendEndlessly("neither a part nor a picture "));
    EXPECT_EQ(statusAgainst(garbage), 23);
}

TEST_F(MjpegPlayer, PictureThatMovesALittleDoesNotStandStill) {
    // Only the mark's counter changes, and of that only one bit.
    scripted::Script script{scripted::readRequest(), scripted::send(multipartHeader)};
    for (int i = 0; i < 30; ++i)
        script.push_back(later(part(jpegPicture(7, i % 2, 720, 576, 1))));
    EXPECT_EQ(statusAgainst(script, 400), 14);
}

TEST_F(MjpegPlayer, StillPicturesThatAreBrokenBetweenWholeOnesDoNoHarm) {
    scripted::Script script = pictureStream(7, 2);
    const std::string whole = jpegPicture(7, 2);
    script.push_back(later(part(whole.substr(0, whole.size() / 2))));
    script.push_back(later(part(whole.substr(0, whole.size() / 2) + "\xff\xd9")));
    script.push_back(later(part("")));
    script.push_back(later(part("GIF89a nonsense")));
    for (int i = 3; i < 250; ++i)
        script.push_back(later(part(jpegPicture(7, i))));
    const Server server(script);
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.letShow(pid));
    const std::int64_t until = gettimeusec() + 30'000'000;
    while ((!mark() || mark()->counter < 8) && gettimeusec() < until)
        waitForFrames(1);
    EXPECT_GE(mark()->counter, 8);
    EXPECT_TRUE(supervisor_.running(pid));
}

TEST_F(MjpegPlayer, HostileAnswersAreElevenInTime) {
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::sendEndlessly("X-Header: no end\r\n")}, 2000),
              11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::send("HTTP/1.1 200 OK\r\nX: "),
                             scripted::sendEndlessly("xxxxxxxxxxxxxxxx")},
                            2000),
              11);
    EXPECT_EQ(
        statusAgainst({scripted::readRequest(), scripted::sendEndlessly(std::string("\0\xff\x80", 3))}, 2000),
        11);
    EXPECT_EQ(statusAgainst({scripted::readRequest(),
                             scripted::send("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic "
                                            "realm=\"x\"\r\n\r\n"),
                             scripted::sendEndlessly("no ")},
                            2000, {"-u", "viewer", "-p", "secret"}),
              11);
    EXPECT_EQ(
        statusAgainst({scripted::readRequest(), scripted::sendSlowly(multipartHeader, milliseconds(30))}),
        11);
}

// A picture that claims to be enormous, with little behind it.
TEST_F(MjpegPlayer, EnormousPicturesAreNotDecoded) {
    std::string bomb = jpegPicture(7, 0, 64, 64);
    const std::size_t size = bomb.find("\xff\xc0");
    ASSERT_NE(size, std::string::npos);
    for (std::size_t i = 5; i < 9; ++i)
        bomb[size + i] = '\xff';
    EXPECT_EQ(statusAgainst({scripted::readRequest(), scripted::send(multipartHeader),
                             scripted::send(part(bomb)), scripted::stall()}),
              11);
}

TEST_F(MjpegPlayer, EndlessPartsAndEndlessNoiseTakeNoMemory) {
    for (const std::string& endless :
         {std::string("Content-Type: image/jpeg\r\nContent-Length: 1000000000\r\n\r\n\xff\xd8"),
          std::string("Content-Type: image/jpeg\r\n\r\n\xff\xd8"), std::string("X: ")}) {
        const Server server({scripted::readRequest(), scripted::send(multipartHeader),
                             scripted::send(endless), scripted::sendEndlessly(std::string(65536, '\x55'))});
        const pid_t pid = start(server, {}, 1500);
        std::size_t most = 0;
        while (supervisor_.running(pid)) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/statm");
            std::size_t all = 0;
            std::size_t resident = 0;
            file >> all >> resident;
            most = std::max(most, resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
            usleep(10'000);
        }
        EXPECT_EQ(supervisor_.end(pid), 11);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(most, 100U << 20);
#endif
    }
}

TEST_F(MjpegPlayer, RequestsAreValidInEveryFormOfTheStreamOptions) {
    const std::vector<std::pair<std::string, std::string>> forms{
        {"", "GET /vexo-cgi/mjpg/video.cgi HTTP/1.1\r\n"},
        {"?", "GET /vexo-cgi/mjpg/video.cgi HTTP/1.1\r\n"},
        {"?&compression=30", "GET /vexo-cgi/mjpg/video.cgi?compression=30 HTTP/1.1\r\n"},
        {"camera=1&resolution=640x480",
         "GET /vexo-cgi/mjpg/video.cgi?camera=1&resolution=640x480 HTTP/1.1\r\n"},
        {"camera=1&resolution=4 CIF\r\nX: y",
         "GET /vexo-cgi/mjpg/video.cgi?camera=1&resolution=4%20CIF%0D%0AX:%20y "
         "HTTP/1.1\r\n"},
    };
    for (const auto& [options, request] : forms) {
        const Server server({scripted::readRequest(), scripted::close()});
        EXPECT_EQ(supervisor_.end(start(server, {"-t", options})), 11);
        ASSERT_EQ(server.requests().size(), 1U);
        EXPECT_THAT(server.requests()[0], testing::StartsWith(request));
        EXPECT_THAT(server.requests()[0], Not(HasSubstr("Authorization")));
    }
}

const std::string basicChallenge = "WWW-Authenticate: Basic realm=\"encoder\"\r\n";
const std::string digestChallenge =
    "WWW-Authenticate: Digest realm=\"encoder\", nonce=\"abc\", qop=\"auth\", algorithm=MD5\r\n";

TEST_F(MjpegPlayer, CredentialsAnswerBasicAndDigest) {
    for (const auto& [challenge, answer] :
         {std::pair{basicChallenge, "Authorization: Basic dmlld2VyOnNlY3JldA=="},
          std::pair{digestChallenge, "Authorization: Digest username=\"viewer\""}}) {
        scripted::Script script{scripted::readRequest(),
                                scripted::send(scripted::reply("401 Unauthorized", "", challenge))};
        const scripted::Script stream = pictureStream(7, 250);
        script.insert(script.end(), stream.begin(), stream.end());
        const Server server(script);
        const pid_t pid = start(server, {"-u", "viewer", "-p", "secret"});
        ASSERT_TRUE(supervisor_.arrived(pid, 0));
        ASSERT_EQ(server.requests().size(), 2U);
        EXPECT_THAT(server.requests()[1], HasSubstr(answer));
    }
    EXPECT_THAT(FakeSupervisor::log(), Not(HasSubstr("secret")));
}

TEST_F(MjpegPlayer, WrongCredentialsAreEleven) {
    const scripted::Script script{scripted::readRequest(),
                                  scripted::send(scripted::reply("401 Unauthorized", "", basicChallenge)),
                                  scripted::startOver()};
    EXPECT_EQ(statusAgainst(script, 10'000, {"-u", "viewer", "-p", "wrong"}), 11);
    EXPECT_EQ(statusAgainst(script, 10'000), 11);
}

TEST_F(MjpegPlayer, CredentialsCannotBeSeenOnItsCommandLine) {
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server, {"-u", "the-user", "-p", "the-password"});
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string seen((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_THAT(seen, HasSubstr("127.0.0.1"));
    EXPECT_THAT(seen, Not(HasSubstr("the-user")));
    EXPECT_THAT(seen, Not(HasSubstr("the-password")));
}

TEST_F(MjpegPlayer, HttpsIsVerifiedAsConfigured) {
    const scripted::Certificate certificate;
    scripted::Options options;
    options.certificate = &certificate;
    const Server server(pictureStream(7, 250), options);
    EXPECT_EQ(supervisor_.end(start(server, {"-e"})), 11) << "nobody vouches for it";

    const std::string authorities = FakeSupervisor::root() + "/authorities.pem";
    std::ofstream(authorities) << certificate.pem();
    FakeSupervisor::setParameters("[Network.TLS]\nCAFile = " + authorities + "\n");
    EXPECT_TRUE(supervisor_.arrived(start(server, {"-e"}), 0));

    FakeSupervisor::setParameters("[Network.TLS]\nVerify = no\n");
    EXPECT_TRUE(supervisor_.arrived(start(server, {"-e"}), 0));
}

TEST_F(MjpegPlayer, PicturesFillTheScreenOrAreFramed) {
    struct Case {
        int width, height;
        bool framed;
    };
    for (const Case& one :
         {Case{640, 480, false}, Case{352, 288, false}, Case{704, 576, false}, Case{1280, 720, true}}) {
        scripted::Script script{scripted::readRequest(), scripted::send(multipartHeader)};
        for (int i = 0; i < 3; ++i)
            script.push_back(scripted::send(part(quarteredJpeg(one.width, one.height))));
        script.push_back(scripted::stall());
        const Server server(script);
        const pid_t pid = start(server);
        ASSERT_TRUE(supervisor_.letShow(pid));
        waitForPictureOf(pid);
        screen::Frame frame;
        ASSERT_TRUE(store_.newest(frame));
        const auto near = [](std::uint32_t colour, std::uint32_t wanted) {
            bool all = true;
            for (const int shift : {0, 8, 16})
                all = all && std::abs(static_cast<int>(colour >> shift & 0xff) -
                                      static_cast<int>(wanted >> shift & 0xff)) < 24;
            return all;
        };
        EXPECT_PRED2(near, pixel(frame, 0, one.framed ? 90 : 0), 0xff0000U) << one.width;
        EXPECT_PRED2(near, pixel(frame, 719, 288 - 8), 0x00ff00U) << one.width;
        EXPECT_PRED2(near, pixel(frame, 0, one.framed ? 490 : 575), 0x0000ffU) << one.width;
        EXPECT_PRED2(near, pixel(frame, 719, 288 + 8), 0xffffffU) << one.width;
        if (one.framed) {
            EXPECT_PRED2(near, pixel(frame, 360, 0), 0U);
            EXPECT_PRED2(near, pixel(frame, 360, 71), 0U);
            EXPECT_PRED2(near, pixel(frame, 360, 575), 0U);
        }
        kill(pid, SIGTERM);
        EXPECT_EQ(supervisor_.end(pid), 0);
    }
}

TEST_F(MjpegPlayer, TurnedPictureStandsOnItsHead) {
    const Server server({scripted::readRequest(), scripted::send(multipartHeader),
                         scripted::send(part(quarteredJpeg(720, 576))), scripted::stall()});
    const pid_t pid = start(server, {"-f"});
    ASSERT_TRUE(supervisor_.letShow(pid));
    waitForPictureOf(pid);
    screen::Frame frame;
    ASSERT_TRUE(store_.newest(frame));
    EXPECT_GT(pixel(frame, 700, 550) & 0xff0000, 0xe00000U) << "red, bottom right";
    EXPECT_LT(pixel(frame, 700, 550) & 0xffff, 0x4000U);
}

TEST_F(MjpegPlayer, ScreenIsInTheModeThatThePlayerWasGiven) {
    ASSERT_TRUE(store_.reset(screen::VideoMode::pal));
    const Server server(pictureStream(7, 250));
    std::vector<std::string> arguments = line(server.port());
    arguments[1] = "ntsc";
    const pid_t pid = supervisor_.start(PLAYER, arguments);
    ASSERT_TRUE(supervisor_.letShow(pid));
    waitForFrames(2);
    EXPECT_EQ(store_.mode(), screen::VideoMode::ntsc);
    EXPECT_EQ(mark()->source, 7);
}

TEST_F(MjpegPlayer, SurvivesAScreenThatIsResetOrBlankedUnderIt) {
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.letShow(pid));
    waitForFrames(2);
    screen::FrameStore other;
    ASSERT_TRUE(other.reset(screen::VideoMode::ntsc));
    waitForFrames(2);
    EXPECT_EQ(mark()->source, 7);
    ASSERT_TRUE(other.blank());
    waitForFrames(2);
    EXPECT_GT(store_.newestInfo().time, store_.blankedAt());
    EXPECT_TRUE(supervisor_.running(pid));
}

TEST_F(MjpegPlayer, WrongUseIsTwo) {
    EXPECT_EQ(supervisor_.end(supervisor_.start(PLAYER, {"-m", "secam", "127.0.0.1"})), 2);
    EXPECT_EQ(supervisor_.end(supervisor_.start(PLAYER, {})), 2);
}

TEST_F(MjpegPlayer, SoundThatFailsDoesNotDisturbThePicture) {
    // The same script answers the request for sound: with pictures, which are no sound.
    const Server server(pictureStream(7, 250));
    const pid_t pid = start(server, {"-a"});
    ASSERT_TRUE(supervisor_.letShow(pid));
    ASSERT_TRUE(server.waitForRequests(2));
    waitForFrames(10);
    EXPECT_TRUE(supervisor_.running(pid));
    EXPECT_THAT(testing::PrintToString(server.requests()), HasSubstr("/vexo-cgi/audio/receive.cgi"));
}

} // namespace
} // namespace player
