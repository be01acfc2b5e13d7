// Encoders of every kind that work, and encoders that do not exist.
#include "detect/network_detection_fixture.h"

#include <libcommon/libcommon.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

namespace detect_test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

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
    if (!ownNetwork().empty())
        GTEST_SKIP() << ownNetwork();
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

TEST_F(NetworkDetection, DetectionWorksWithDescriptorZeroClosed) {
    close(0); // as an earlier detection of RTSP over HTTP leaves it: the next socket is descriptor 0
    UnicastEncoder encoder;
    EXPECT_TRUE(detect(Encoder(encoder.answers())));
    EXPECT_EQ(entry_.detectedType, TYPE_RTSP_UNICAST) << trace();
}

TEST_F(NetworkDetection, MissingEncoderIsErrorThirtyTwo) {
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

} // namespace
} // namespace detect_test
