// Whole detections over loopback: the real library and real sockets, against a scripted encoder that is
// polite, hostile, or sends a signal while it is asked.
#include "detect/detection.h"
#include "libcommon/src/appliance_fixture.h"
#include "tests/fakes/network_namespace.h"
#include "tests/support/scripted_server.h"

#include <libcommon/libcommon.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr int statusId = 3;

// Sends a packet to two neighbouring ports every few milliseconds for as long as it lives.
class PacketSender {
public:
    PacketSender(std::string address, int port)
        : thread_([this, address = std::move(address), port] {
              while (!done_) {
                  send(address, port);
                  send(address, port + 1);
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~PacketSender() {
        done_ = true;
        thread_.join();
    }

private:
    static void send(const std::string& address, int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        sendto(fd, "packet", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(fd);
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What an encoder answers to each kind of request; "" is silence. The default is an encoder of API version 2
// that offers nothing.
class Encoder {
public:
    using Answers = std::map<std::string, scripted::Answer>; // by how the request begins

    explicit Encoder(Answers answers) : answers_(std::move(answers)) {}

    // By what the request's first line holds.
    std::string operator()(const std::string& request) const {
        const std::string line = request.substr(0, request.find('\r'));
        for (const auto& [words, answer] : answers_)
            if (line.find(words) != std::string::npos)
                return answer(request);
        if (line.find("HTTP.Version") != std::string::npos)
            return scripted::reply("200 OK", "Properties.API.HTTP.Version=2\n");
        if (line.find("Brand.ProdFullName") != std::string::npos)
            return scripted::reply("200 OK", "Brand.ProdFullName=Model 240\n");
        if (line.find("NbrOfSources") != std::string::npos)
            return scripted::reply("200 OK", "ImageSource.NbrOfSources=4\n");
        if (line.find("Image.Rotation") != std::string::npos)
            return scripted::reply("200 OK", "Image.Rotation=0\n");
        if (line.find("Image.Format") != std::string::npos)
            return scripted::reply("200 OK", "Properties.Image.Format=jpeg,mpeg4\n");
        return line.ends_with("RTSP/1.0") ? "RTSP/1.0 404 Not Found\r\n\r\n"
                                          : scripted::reply("404 Not Found", "");
    }

private:
    Answers answers_;
};

scripted::Answer always(const std::string& text) {
    return [text](const std::string&) { return text; };
}

std::string rtspReply(const std::string& headers = "") {
    return "RTSP/1.0 200 OK\r\nCSeq: 0\r\n" + headers + "\r\n";
}

// An encoder with one RTSP stream, sent by unicast to whoever asks.
class UnicastEncoder {
public:
    Encoder::Answers answers(bool withPackets = true) {
        return {{"DESCRIBE", always(rtspReply("Content-Length: 4\r\n") + "v=0\n")},
                {"SETUP", [this](const std::string& request) { return setup(request); }},
                {"PLAY",
                 [this, withPackets](const std::string&) {
                     if (withPackets)
                         sender_.emplace("127.0.0.1", port_);
                     return rtspReply();
                 }},
                {"TEARDOWN", always(rtspReply())}};
    }

private:
    std::string setup(const std::string& request) {
        const std::string wanted = "client_port=";
        const auto at = request.find(wanted);
        if (at == std::string::npos)
            return "RTSP/1.0 461 Unsupported Transport\r\n\r\n";
        port_ = std::atoi(request.c_str() + at + wanted.size());
        return rtspReply("Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=" +
                         std::to_string(port_) + "-" + std::to_string(port_ + 1) +
                         ";server_port=50000-50001\r\n");
    }

    int port_ = 0;
    std::optional<PacketSender> sender_;
};

class NetworkDetection : public ApplianceTest {
protected:
    NetworkDetection() {
        entry_.userName = "operator";
        entry_.password = "secret";
        entry_.sourceNumber = 1;
        std::signal(SIGUSR1, SIG_IGN);
        // Descriptor 0 may be closed: a sacrifice.
        input_ = dup(0);
        dup2(open("/dev/null", O_RDONLY), 0);
    }
    ~NetworkDetection() override {
        dup2(input_, 0);
        close(input_);
    }

    // Detects what answers at `port`; milliseconds in took_.
    bool detect(unsigned short port, int timeout) {
        write(parameterFile(0), "[Decoder]\nAutoDetectTimeout = " + std::to_string(timeout) + "\n");
        entry_.address = "127.0.0.1:" + std::to_string(port);
        const auto began = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        const bool result = detectSource(entry_, statusId);
        output_ = testing::internal::GetCapturedStdout();
        took_ = std::chrono::steady_clock::now() - began;
        return result;
    }

    bool detect(const Encoder& encoder, int timeout = 5) {
        const scripted::Server server(
            {scripted::readRequest(), scripted::answer(encoder), scripted::startOver()});
        return detect(server.port(), timeout);
    }

    static std::string trace() { return status(statusId, "DetectionTrace"); }

    SourceEntry entry_;
    std::string output_;
    std::chrono::steady_clock::duration took_{};

private:
    int input_;
};

TEST_F(NetworkDetection, MjpegIsFoundWhenNothingBetterIsOffered) {
    EXPECT_TRUE(
        detect(Encoder({{"Image.Format", always(scripted::reply("200 OK", "Properties.Image.Format=jpeg\n"))},
                        {"mjpg/video.cgi", always("HTTP/1.1 200 OK\r\n\r\n--boundary\r\n")}})));
    EXPECT_TRUE(entry_.detectedOK) << trace();
    EXPECT_EQ(entry_.detectedType, TYPE_MJPEG);
    EXPECT_EQ(entry_.connectMode, CONNECT_HTTP);
    EXPECT_EQ(entry_.rtspHost, "127.0.0.1");
    EXPECT_EQ(entry_.streamOptions, "camera=1");
    EXPECT_EQ(status(statusId, "VideoSourceType"), "mjpeg");
    EXPECT_EQ(status(statusId, "Model"), "Model 240");
    EXPECT_LT(took_, 4s);
}

TEST_F(NetworkDetection, DescriptionOverHttpIsFound) {
    entry_.configuredType = TYPE_SDP;
    EXPECT_TRUE(detect(Encoder(
        {{"guide.sdp",
          always(scripted::reply("200 OK", "m=video 5000 RTP/AVP 32\r\nc=IN IP4 239.192.0.7/16\r\n"))}})));
    EXPECT_EQ(entry_.detectedType, TYPE_SDP) << trace();
    EXPECT_EQ(entry_.rtspHost, "239.192.0.7");
    EXPECT_EQ(entry_.rtspPort, 5000);
}

TEST_F(NetworkDetection, UnicastIsFoundByItsPackets) {
    UnicastEncoder encoder;
    EXPECT_TRUE(detect(Encoder(encoder.answers())));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_UNICAST) << trace();
    EXPECT_EQ(entry_.connectMode, CONNECT_HTTP);
    EXPECT_THAT(output_, HasSubstr("gotData"));
    EXPECT_THAT(output_, HasSubstr("gotRTCP"));
    EXPECT_LT(took_, 4s);
}

TEST_F(NetworkDetection, CredentialsAreFoundToBeNeeded) {
    UnicastEncoder encoder;
    Encoder::Answers answers = encoder.answers();
    for (auto& [words, answer] : answers)
        answer = [inner = answer](const std::string& request) {
            const bool known =
                request.find("Authorization: Basic b3BlcmF0b3I6c2VjcmV0\r\n") != std::string::npos;
            return known ? inner(request) : "RTSP/1.0 401 Unauthorized\r\n\r\n";
        };
    EXPECT_TRUE(detect(Encoder(answers)));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_UNICAST) << trace();
    EXPECT_EQ(entry_.connectMode, CONNECT_HTTP_AUTH);
    EXPECT_EQ(trace().find("secret"), std::string::npos);
    EXPECT_EQ(log().find("secret"), std::string::npos);
}

TEST_F(NetworkDetection, MulticastIsFoundByItsPackets) {
    const std::string reason = enterNetworkNamespace();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    std::optional<PacketSender> sender;
    EXPECT_TRUE(detect(Encoder(
        {{"DESCRIBE", always(rtspReply())},
         {"SETUP",
          always(rtspReply(
              "Session: 7\r\nTransport: RTP/AVP;multicast;destination=239.192.0.9;port=5000-5001\r\n"))},
         {"PLAY",
          [&](const std::string&) {
              sender.emplace("239.192.0.9", 5000);
              return rtspReply();
          }},
         {"TEARDOWN", always(rtspReply())}})));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_MULTICAST) << trace();
    EXPECT_LT(took_, 4s);
}

TEST_F(NetworkDetection, StreamWithoutPacketsIsTakenOverTheConnection) {
    UnicastEncoder encoder;
    EXPECT_TRUE(detect(Encoder(encoder.answers(false)), 1));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_TCP) << trace();
    EXPECT_LT(took_, 4s);
}

TEST_F(NetworkDetection, RtspOverHttpIsFound) {
    EXPECT_TRUE(detect(Encoder({{"GET /mpeg4/1/media.orv", always("HTTP/1.1 200 OK\r\n\r\nstream")}})));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_HTTP) << trace();
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 is closed";
}

TEST_F(NetworkDetection, DetectionGoesOnWithDescriptorZeroClosed) {
    close(0); // as an earlier detection of RTSP over HTTP leaves it: the next socket is descriptor 0
    UnicastEncoder encoder;
    EXPECT_TRUE(detect(Encoder(encoder.answers())));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_UNICAST) << trace();
}

TEST_F(NetworkDetection, EncoderThatIsNotThereIsErrorThirtyTwo) {
    const scripted::RefusedPort port;
    EXPECT_TRUE(detect(port.port(), 5));
    EXPECT_EQ(entry_.errorCode, 32) << trace();
    EXPECT_EQ(status(statusId, "ErrorCode"), "32");
    EXPECT_LT(took_, 4s);
}

TEST_F(NetworkDetection, EncoderThatRefusesItsModelIsErrorTwentyFour) {
    EXPECT_TRUE(detect(Encoder(
        {{"Brand.ProdFullName", always(scripted::reply("401 Unauthorized", "",
                                                       "WWW-Authenticate: Basic realm=\"encoder\"\r\n"))}})));
    EXPECT_EQ(entry_.errorCode, 24) << trace();
}

TEST_F(NetworkDetection, EncoderThatNeverAnswersIsErrorElevenWithinTwoTimeouts) {
    EXPECT_TRUE(detect(Encoder({{"", always("")}}), 1));
    EXPECT_EQ(entry_.errorCode, 11) << trace();
    EXPECT_LT(took_, 5s) << "version and model";
}

// ---- Hostile answers to DESCRIBE: an error or an acceptance, each request within its timeout. ----

struct Hostile {
    const char* name;
    std::string answer;
    bool accepted;
    std::chrono::milliseconds limit; // for the whole detection; the timeout is a second
};

std::ostream& operator<<(std::ostream& out, const Hostile& hostile) {
    return out << hostile.name;
}

class HostileDescription : public NetworkDetection, public testing::WithParamInterface<Hostile> {};

TEST_P(HostileDescription, EndsInTime) {
    entry_.configuredType = TYPE_RTSP_TCP;
    EXPECT_TRUE(detect(Encoder({{"DESCRIBE", always(GetParam().answer)}}), 1));
    EXPECT_EQ(entry_.detectedOK, GetParam().accepted) << trace();
    EXPECT_EQ(entry_.errorCode, GetParam().accepted ? 0 : 11);
    EXPECT_LT(took_, GetParam().limit) << trace();
}

std::string endlessHeader() {
    std::string text = "RTSP/1.0 200 OK\r\n";
    for (int i = 0; i < 10'000; ++i)
        text += "X-" + std::to_string(i) + ": filling\r\n";
    return text;
}

const std::string interleaved = std::string("$\0\0\4abcd", 8);

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileDescription,
    testing::Values(
        Hostile{"Silence", "", false, 6000ms}, //
        Hostile{"Garbage", std::string("\0\xff\x80garbage\n\n\r\n\r\n", 16), false, 6000ms},
        Hostile{"TruncatedHeader", "RTSP/1.0 200 OK\r\nCSeq: ", false, 6000ms},
        Hostile{"EndlessHeader", endlessHeader(), false, 6000ms},
        Hostile{"AnswerOfAnHttpServer", "HTTP/1.1 200 OK\r\n\r\n", true, 4000ms},
        Hostile{"HugeBodyThatNeverComes", rtspReply("Content-Length: 1000000000\r\n"), true, 5000ms},
        Hostile{"NegativeLength", rtspReply("Content-Length: -1\r\n"), true, 4000ms},
        Hostile{"WrongSequenceNumber", "RTSP/1.0 200 OK\r\nCSeq: 4711\r\n\r\n", true, 4000ms},
        Hostile{"InterleavedPacketsBefore", interleaved + interleaved + rtspReply(), true, 4000ms}),
    [](const auto& instance) { return instance.param.name; });

// ---- SIGUSR1 while the encoder is asked: detection ends at once, whatever the timeout. ----

// Sends the signal while the request that holds `words` is waiting for its answer, which never comes.
Encoder::Answers signalDuring(Encoder::Answers answers, const std::string& words) {
    // The map's order decides which of two matching answers is found; this one must be the only one.
    answers.erase(words);
    answers[words] = [](const std::string&) {
        kill(getpid(), SIGUSR1);
        return std::string();
    };
    return answers;
}

class InterruptedRequest : public NetworkDetection, public testing::WithParamInterface<const char*> {};

TEST_P(InterruptedRequest, EndsTheDetectionAtOnce) {
    UnicastEncoder encoder;
    EXPECT_FALSE(detect(Encoder(signalDuring(encoder.answers(), GetParam())), 30)) << trace();
    EXPECT_LT(took_, 4s) << trace();
    EXPECT_FALSE(entry_.detectedOK);
    EXPECT_EQ(status(statusId, "ErrorCode"), "");
    EXPECT_THAT(trace(), HasSubstr(" interrupted\n"));
}

INSTANTIATE_TEST_SUITE_P(Requests, InterruptedRequest,
                         testing::Values("HTTP.Version", "Brand.ProdFullName", "NbrOfSources",
                                         "Image.Rotation", "Image.Format", "DESCRIBE", "SETUP", "PLAY"),
                         [](const auto& instance) {
                             std::string name = instance.param;
                             std::erase(name, '.');
                             return name;
                         });

TEST_F(NetworkDetection, SignalWhilePacketsAreWaitedForEndsItAtOnce) {
    UnicastEncoder encoder;
    Encoder::Answers answers = encoder.answers(false);
    std::thread signaller;
    answers["PLAY"] = [&](const std::string&) {
        // Once the answer is on its way the detection can only be opening its sockets or waiting.
        signaller = std::thread([] {
            std::this_thread::sleep_for(50ms);
            kill(getpid(), SIGUSR1);
        });
        return rtspReply();
    };
    entry_.configuredType = TYPE_RTSP_UNICAST;
    EXPECT_FALSE(detect(Encoder(answers), 30));
    signaller.join();
    EXPECT_LT(took_, 4s);
    EXPECT_THAT(trace(), HasSubstr("-> interrupted\n"));
}

} // namespace
