// unicastplayer as the supervisor runs it: MPEG-2 in every container, and streams that are not MPEG-2.
#include "appliance/players/testing/player_test.h"
#include "appliance/players/testing/test_pictures.h"
#include "appliance/players/testing/test_stream.h"

#include "appliance/streams/mpeg2_container.h"

namespace player {
namespace {

using scripted::Server;
using streams::Mpeg2Container;
using testing::HasSubstr;

// Sends the stream in real time, in pieces of one picture's duration.
scripted::Script paced(const std::string& stream, int pictures) {
    scripted::Script script{scripted::readRequest(),
                            scripted::send("HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\n\r\n")};
    const std::size_t piece = stream.size() / static_cast<std::size_t>(pictures) + 1;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        script.push_back(later(stream.substr(at, piece)));
    return script;
}

class UnicastPlayer : public PlayerTest {
protected:
    pid_t start(const Server& server, int patienceMs = 10'000, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{
            "-m", "pal", "-o", "tv", "-n", "6", "-v", "-r", std::to_string(patienceMs)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {"-P", std::to_string(server.port()), "127.0.0.1"});
        return supervisor_.start(PLAYER, arguments);
    }
    static const std::string& stream() {
        static const std::string one = mpeg2Stream(5, 100);
        return one;
    }
};

TEST_F(UnicastPlayer, ShowsElementaryProgramAndTransportStreams) {
    ASSERT_FALSE(stream().empty());
    const std::pair<std::string, Mpeg2Container> forms[] = {
        {stream(), Mpeg2Container::elementary},
        {packed(stream(), "mpegpsmux"), Mpeg2Container::program},
        {packed(stream(), "mpegtsmux"), Mpeg2Container::transport},
        // Joined in the middle of a packet; the packets before the next tables can't be decoded.
        {packed(mpeg2Stream(5, 10), "mpegtsmux").substr(1000) + packed(stream(), "mpegtsmux"),
         Mpeg2Container::transport},
    };
    for (const auto& [bytes, container] : forms) {
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(streams::containerOf(bytes.substr(0, streams::containerBytes)), container);
        const Server server(paced(bytes, 100));
        showsAndLeaves(start(server), 5);
        EXPECT_EQ(store_.newestInfo().source, 6);
        EXPECT_THAT(server.requests().at(0),
                    testing::StartsWith("GET /vexo-cgi/mpeg2/video.cgi HTTP/1.1\r\n"));
    }
}

TEST_F(UnicastPlayer, EndsWithTheStream) {
    const Server ending(paced(stream(), 100));
    const pid_t pid = start(ending);
    ASSERT_TRUE(supervisor_.letShow(pid));
    EXPECT_EQ(supervisor_.end(pid), 14);

    scripted::Script stalling = paced(stream().substr(0, stream().size() / 4), 25);
    stalling.push_back(scripted::stall());
    const Server stalls(stalling);
    // The limit also applies to the first picture, which takes long on a loaded machine.
    EXPECT_EQ(supervisor_.end(start(stalls, 4000)), 23);
}

TEST_F(UnicastPlayer, NoPictureIsEleven) {
    const auto statusAgainst = [&](const scripted::Script& script) {
        const Server server(script);
        return supervisor_.end(start(server, 500));
    };
    const scripted::Step ask = scripted::readRequest();
    const scripted::Step good = scripted::send("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(statusAgainst({ask, scripted::send(scripted::reply("404 Not Found", ""))}), 11);
    EXPECT_EQ(statusAgainst({ask, good, scripted::stall()}), 11);
    EXPECT_EQ(statusAgainst({ask, good, scripted::sendEndlessly("no video at all ")}), 11);
    EXPECT_EQ(statusAgainst({ask, good, scripted::sendEndlessly(std::string("\0\0\1\xb3", 4))}), 11);
    EXPECT_EQ(statusAgainst({ask, good, scripted::sendEndlessly(std::string("\0\0\1\xba", 4))}), 11);
    EXPECT_EQ(statusAgainst({ask, good, scripted::sendEndlessly("G" + std::string(187, '\xff'))}), 11);
}

TEST_F(UnicastPlayer, CredentialsAreSent) {
    scripted::Script script{
        scripted::readRequest(),
        scripted::send(scripted::reply("401 Unauthorized", "", "WWW-Authenticate: Basic realm=\"x\"\r\n"))};
    const scripted::Script rest = paced(stream(), 100);
    script.insert(script.end(), rest.begin(), rest.end());
    const Server server(script);
    EXPECT_TRUE(supervisor_.arrived(start(server, 10'000, {"-u", "viewer", "-p", "secret"}), 0));
    EXPECT_THAT(server.requests().at(1), HasSubstr("Authorization: Basic dmlld2VyOnNlY3JldA=="));
}

} // namespace
} // namespace player
