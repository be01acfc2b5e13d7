// mjpeg_player and its encoder: requests, good streams, broken and hostile ones.
#include "appliance/players/programs/mjpeg_player_fixture.h"
#include "tests/support/certificate.h"

#include <libcommon/status.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace player {
namespace {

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

// The limit also applies to the first picture, which takes long on a loaded machine.
constexpr int stillMs = 4000;

TEST_F(MjpegPlayer, StreamWithoutNewPicturesIsTwentyThree) {
    scripted::Script stalling = pictureStream(7, 3);
    stalling.push_back(scripted::stall());
    EXPECT_EQ(statusAgainst(stalling, stillMs), 23);

    scripted::Script garbage = pictureStream(7, 3);
    garbage.push_back(scripted::sendEndlessly("not a part and not a picture "));
    EXPECT_EQ(statusAgainst(garbage, stillMs), 23);
}

// Moves for three pictures, then repeats its last one; the stream is longer than the limit.
scripted::Script frozenStream(int repetitions = stillMs / 40 + 50) {
    scripted::Script script = pictureStream(7, 3);
    const std::string last = part(jpegPicture(7, 2, 720, 576, 1));
    for (int i = 0; i < repetitions; ++i)
        script.push_back(later(last));
    return script;
}

TEST_F(MjpegPlayer, StillPictureDoesNotEndThePlayer) {
    FakeSupervisor::setParameters("[Player]\nStillAfter = 1\n");
    EXPECT_EQ(statusAgainst(frozenStream(), stillMs), 14);
    FakeSupervisor::setParameters("");
}

TEST_F(MjpegPlayer, StillPictureEndsThePlayerWhereThatIsAskedFor) {
    FakeSupervisor::setParameters("[Player]\nStillAfter = 1\nEndWhenStill = yes\n");
    EXPECT_EQ(statusAgainst(frozenStream(), 10'000), 23);
    FakeSupervisor::setParameters("[Player]\nStillAfter = 0\nEndWhenStill = yes\n");
    EXPECT_EQ(statusAgainst(frozenStream(), 10'000), 14) << "0: stillness is not looked for";
    // Only one bit of the mark's counter changes.
    FakeSupervisor::setParameters("[Player]\nStillAfter = 2\nEndWhenStill = yes\n");
    scripted::Script script{scripted::readRequest(), scripted::send(multipartHeader)};
    for (int i = 0; i < 50; ++i)
        script.push_back(later(part(jpegPicture(7, i % 2, 720, 576, 1)), milliseconds(100)));
    EXPECT_EQ(statusAgainst(script, 10'000), 14);
    FakeSupervisor::setParameters("");
}

// Whether the source's status is told, within the patience of the tests.
bool tells(bool told) {
    const std::int64_t until = gettimeusec() + 30'000'000;
    while (status(3, "Still").empty() == told && gettimeusec() < until)
        usleep(20'000);
    return status(3, "Still").empty() != told;
}

TEST_F(MjpegPlayer, StillPictureIsToldWhileItIsShown) {
    FakeSupervisor::setParameters("[Player]\nStillAfter = 1\n");
    scripted::Script script = pictureStream(7, 100);
    const std::string still = part(jpegPicture(7, 100));
    for (int i = 0; i < 350; ++i)
        script.push_back(later(i >= 100 && i < 200 ? part(jpegPicture(7, i)) : still));
    status(3, "Still", "77"); // left by a killed player
    const Server server(script);
    const pid_t pid = start(server);
    ASSERT_TRUE(supervisor_.arrived(pid, 0));
    EXPECT_EQ(status(3, "Still"), "77") << "it does not show yet";
    ASSERT_TRUE(supervisor_.letShow(pid));
    EXPECT_TRUE(tells(false)) << "it moves";
    EXPECT_TRUE(tells(true)) << "it stands still";
    EXPECT_TRUE(tells(false)) << "it moves again";
    EXPECT_TRUE(tells(true));
    EXPECT_GE(std::stoi(status(3, "Still")), 1);
    EXPECT_LT(std::stoi(status(3, "Still")), 60);
    kill(pid, SIGTERM);
    EXPECT_EQ(supervisor_.end(pid), 0);
    EXPECT_EQ(status(3, "Still"), "") << "it is cleared at the end";
    FakeSupervisor::setParameters("");
}

TEST_F(MjpegPlayer, BrokenPicturesBetweenWholeOnesDoNoHarm) {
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

// A picture of a few bytes whose header gives an enormous size.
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

TEST_F(MjpegPlayer, HttpsIsVerifiedAsConfigured) {
    const scripted::Certificate certificate;
    scripted::Options options;
    options.certificate = &certificate;
    const Server server(pictureStream(7, 250), options);
    EXPECT_EQ(supervisor_.end(start(server, {"-e"})), 11) << "no authority signed the certificate";

    const std::string authorities = FakeSupervisor::root() + "/authorities.pem";
    std::ofstream(authorities) << certificate.pem();
    FakeSupervisor::setParameters("[Network.TLS]\nCAFile = " + authorities + "\n");
    EXPECT_TRUE(supervisor_.arrived(start(server, {"-e"}), 0));

    FakeSupervisor::setParameters("[Network.TLS]\nVerify = no\n");
    EXPECT_TRUE(supervisor_.arrived(start(server, {"-e"}), 0));
}

} // namespace
} // namespace player
